#pragma once
// DGImageJPEGCachePage: an image cache page that keeps its image
// JPEG-compressed, so that large cached images take a fraction of their raw
// size. Its backing holds one complete JPEG stream (from offset 0 to the
// memory length) of the page's size, without alpha, at the page's quality;
// the key carries the native JPEG format. Writers hand the page an image,
// which it encodes into its backing; readers get decoded pixels either as an
// engine image decoded on demand through a JPEG decode request in the
// tier-3 cache, or as a decoded raw page in the tier-3 cache (decodedData),
// which the page keeps while it is pinned.
// bpr() is the row bytes of the raw raster the page stands for; it decides
// whether two JPEG pages may exchange their compressed bytes, and never
// addresses the stored bytes.
// Ownership: the page owns its options dictionary and a reference to its
// decoded page (dropped when its last pin goes). Images answered by
// decodedJPEGImageCopyData are the caller's and decode a copy of the stream. Pointer parameters are borrowed.
// Threads: as DGImageCachePage. The quality and the options are guarded by
// a small mutex, the decoded-page reference by another; decodedData copies
// the stream under the page lock and the backing's read focus, lets both go,
// then fills the decoded page under that page's lock and update focus (a
// decode of this page into tier 3 locks this page under the tier-3 page), so
// callers of decodedData and decodedJPEGImageCopyData do not hold this
// page's lock. Writers (copyImage,
// copyPage) may hold it. rotateImage is called with the page lock and the
// rotate lock held (rotate lock first) and lets the page lock go while it
// decodes and turns the image.

#include "ostrite/core/pages/DGImageCachePage.hpp"

#include "corwick/files/XTStream.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "ostrite/core/engine/DGLockRanks.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

class DGImage;

class DGImageJPEGCachePage final : public DGImageCachePage {
    FND_CLASS(DGImageJPEGCachePage, DGImageCachePage)
public:
    /// initWithRequest: re-keys the request to the native JPEG format (its
    /// bpr and capacity then 0) when it asks for another; required size = the
    /// suggested capacity, else a tenth of the raw size (row bytes of the
    /// arriving format x roi height); quality kDGJPEGCompressionQuality. Null
    /// without an image key or when the sizes do not fit 32 bits.
    static fnd::Ref<DGImageJPEGCachePage> createWithRequest(DGImageRequest& request);
    /// As for a raw page, with a tenth of the raw size, the request left unchanged.
    bool updatePagePropertiesWithRequest(DGImageRequest& request) override;

    // Encoder settings.
    float JPEGQuality() const;
    void setJPEGQuality(float quality);
    /// The encoder options (the page's; a mutable dictionary): the caller's
    /// entries and, set afresh at every call, the lossy quality and has-alpha NO.
    fnd::Ref<fnd::Dictionary> JPEGOptions();
    /// Keeps a mutable copy of `options` (null: an empty dictionary).
    void setJPEGOptions(const fnd::Dictionary* options);

    // Encoding.
    /// encodeImage:asJPEGDataIntoStream: `image` at the page's size as JPEG into `stream`.
    bool encodeImageAsJPEGDataIntoStream(DGImage* image, XTOStream& stream);
    /// encodeImageAsJPEGData: the JPEG bytes of `image` at the page's size (empty on failure).
    fnd::Ref<fnd::Data> encodeImageAsJPEGData(DGImage* image);

    // Decoding.
    /// decodedJPEGImageCopyData: an engine image of the decoded stream, or
    /// null. The bytes are copied first (under the page lock and read focus),
    /// with `copyData` or without: a decode that read this page in place
    /// would lock it under the tier-3 page it fills (see decodedData).
    fnd::Ref<DGImage> decodedJPEGImageCopyData(bool copyData);
    /// A reference to a ready raw page in the tier-3 cache holding the
    /// decoded pixels, or null (no bytes, bytes that do not decode, no tier-3
    /// cache, or no page to be had even at a reduced size).
    fnd::Ref<XTCachePageRef> decodedData() override;
    /// A scratch ARGB8 raw page of the page's size in the tier-3 cache (the
    /// old decoded page dropped first); null without a tier-3 cache.
    fnd::Ref<XTCachePageRef> emptyDecodedData();
    /// Drops the decoded page and removes the tier-3 object of the page's key.
    void removeCachedDecodedData();
    /// decodeJPEGImage:toBuffer:bufferLength: copies min(row bytes x height,
    /// length) bytes of `image`'s data into `buffer`; the count copied (0 for
    /// no image, no data or no buffer).
    static size_t decodeJPEGImage(const cg::Image* image, void* buffer, size_t length);

    // Readers: the same operation on the decoded image; nothing when it does not decode.
    fnd::Ref<DGImageDataInputStreamer> newImageDataInputStreamerForImageData(const DGImageData* imageData) override;
    fnd::Ref<cg::Image> cgImageFromBytes() override;
    [[nodiscard]] bool provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect) override;
    /// Core Image reads the page through the provider callback, which lands in provideImageData.
    using DGImageCachePage::provideImageData;

    // Writers.
    /// Encodes `image` into the backing: directly when it is an engine image
    /// of the page's size and colour space, else drawn first into the ARGB8
    /// scratch page at the page's size. The ready flag becomes the result;
    /// the page is marked modified. `from` and `flip` are not used.
    [[nodiscard]] bool copyImage(DGImageDataProvider& image, DGRect_st from, DGRect_st to, bool flip) override;
    using DGImageCachePage::copyImage;
    /// From a JPEG page of the same size: its row bytes, then the raw copy
    /// (compressed bytes when rectangles, format and row bytes agree, else
    /// drawn and re-encoded). From any other page: its image encoded over the region.
    [[nodiscard]] bool copyPage(DGImageCachePage& source, DGRect_st from, DGRect_st to) override;
    using DGImageCachePage::copyPage;

    // Rotation.
    /// Decodes a copy of the bytes, turns the image to `rotation`, re-keys the
    /// page to the turned size and encodes the turned image. False, with key
    /// and data unchanged, when it does not decode or turn. The caller holds
    /// the rotate lock and the page lock.
    [[nodiscard]] bool rotateImage(int64_t rotation) override;
    void lockForRotate() { rotateLock_.lock(); }
    void unlockForRotate() { rotateLock_.unlock(); }

    // Page behaviour.
    bool isCompressedPage() const override { return true; }
    /// The base unpin; at 0 pins the decoded page is let go.
    int32_t unpin() override;
    /// The raw page's behaviour, then the other JPEG page's quality.
    void copyPageDataFromPage(XTCachePage& source) override;
    /// The raw page's copy with the same quality (no options, no decoded page).
    fnd::Ref<XTCachePage> copyPage() const override;
    /// "%@<DGImageJPEGCachePage:%p\nDecoded:\n%@>".
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

private:
    DGImageJPEGCachePage() = default;
    ~DGImageJPEGCachePage() override = default;
    /// The image encoded into the backing; false leaves the page not ready.
    bool encodeIntoBacking(DGImage* image);
    /// Tells the store and its warehouse that the backing's capacity changed.
    void accountCapacityChange(uint32_t before, uint32_t after);
    /// The held decoded page (its own lock).
    fnd::Ref<XTCachePageRef> heldDecodedData() const;
    fnd::Ref<XTCachePageRef> exchangeDecodedData(fnd::Ref<XTCachePageRef> ref);
    /// What decodedData decodes: the stream's image, the decoded page's key
    /// and format, and the pixels' generation when it was planned.
    struct DecodePlan {
        fnd::Ref<cg::Image> image;
        fnd::Ref<DGImageKey> decodedKey;
        int decodedFormat = 0;
        uint64_t generation = 0;
    };
    /// The plan of decodedData from a copy of the stream, under the page lock
    /// (a stream of other dimensions re-keys the page); false when it does
    /// not decode.
    bool planDecodeLocked(const uint8_t* bytes, uint32_t length, DecodePlan* plan);
    /// The tier-3 page of the plan, filled, with this page's lock not held.
    fnd::Ref<XTCachePageRef> fillDecoded(const DecodePlan& plan);
    /// Drops the decoded page and every tier-3 object that may hold the old pixels.
    void forgetDecodedPixels();

    mutable std::mutex settingsLock_; // quality_ and options_
    float quality_ = 0.8f;
    fnd::Ref<fnd::Dictionary> options_;
    mutable std::mutex decodedLock_; // decodedData_
    fnd::Ref<XTCachePageRef> decodedData_;
    std::atomic<uint64_t> decodeGeneration_ { 0 }; // counts drops of the decoded pixels
    fnd::RankedLock<std::mutex> rotateLock_ { kDGRotateLockRank }; // keeps two rotations of the page apart
};
