#pragma once
// DGImageCachePageDataInputStreamer: a byte stream over the stored form of an
// image cache page: the raster's rows, bpr bytes apart, from the backing's
// first byte to its memory length. It keeps a page reference, so the page
// stays pinned and alive while the stream exists. The delivered layout (the
// page's size, row bytes and format at creation) is fixed when the streamer
// is made.
// Positions count bytes of the page's stored form. When the page's row bytes
// change after creation (the page was re-keyed), each stored row delivers
// only min(recorded row bytes, stored row bytes) bytes and the rest of the
// stored row is skipped, so reads never mix two layouts within a row.
// Ownership: the streamer owns its page reference and its scratch buffer;
// streamData's answer belongs to the streamer until its next streamData call
// or its release.
// Threads: confined to one reader at a time, which brackets its reads with
// lock() and unlock() (the page backing's focus); unlock() hands the stream
// over to the next reader. Debug and sanitizer builds check it
// (fnd/OwnerThread.hpp).

#include "ostrite/core/pages/DGImageDataProvider.hpp"

#include "corwick/cache/XTCachePageRef.hpp"
#include "fnd/OwnerThread.hpp"

#include <cstdint>

class DGImageCachePage;

class DGImageCachePageDataInputStreamer final : public DGImageDataInputStreamer {
    FND_CLASS(DGImageCachePageDataInputStreamer, DGImageDataInputStreamer)
    /// initWithCachePage:imageData: null without a page or a descriptor (the
    /// descriptor's content is ignored: the page's own layout is recorded).
    static fnd::Ref<DGImageCachePageDataInputStreamer> createWithCachePage(DGImageCachePage* page, const DGImageData* imageData);

    const DGImageData* imageData() const override { return &destInfo_; }
    /// The page the stream reads (pinned by the streamer).
    DGImageCachePage* page() const noexcept;

    // XTStream.
    bool openStream() override { return true; }
    void closeStream() override { }
    fnd::Ref<fnd::Error> getStreamError() override { return nullptr; }
    /// The page backing's focus.
    void lock() override;
    void unlock() override;
    /// The backing's memory length.
    int64_t streamLength() override;
    int64_t streamPosition() override { return offset_; }
    bool rewindStream() override;
    /// Back by `distance`, to 0 at most; always true.
    bool rewindStream(int64_t distance) override;
    /// To the end of the data.
    bool advanceStream() override;
    /// Forward by `distance`, stopping at the stream length; true when the
    /// whole distance was moved.
    bool advanceStream(int64_t distance, int64_t* distanceMoved) override;

    // XTIStream.
    /// The recorded row bytes.
    uint32_t preferredStreamBlockSize() override { return destInfo_.rowBytes; }
    /// Up to `length` bytes from the position (fewer at the end; 0 and true at the end).
    bool readStream(void* destination, uint32_t length, uint32_t* read) override;
    /// The next bytes in the streamer's scratch buffer; null for an absent or
    /// zero length, a failed allocation or a failed read.
    const uint8_t* streamData(uint32_t* length) override;

    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;
    fnd::String description() const override;

    ~DGImageCachePageDataInputStreamer() override;

private:
    DGImageCachePageDataInputStreamer() = default;

    fnd::Ref<XTCachePageRef> pageRef_;
    int64_t offset_ = 0;
    DGImageData destInfo_;
    uint8_t* buffer_ = nullptr; // owned (malloc)
    uint32_t bufferLength_ = 0;
    [[no_unique_address]] fnd::HandedOwner reader_;
};
