#pragma once
// DGJPEGDecodeRequest: asks the tier-3 cache for the decoded pixels of a
// JPEG-compressed cache payload. Its key is a DGJPEGDecodeKey made from the
// payload page's image key; the bytes come either from the payload page
// itself (through a page reference, read when the request is decoded) or
// from a private copy made when the request was created. Exactly one of the
// two is set. The
// request is synchronous and a tier-3 request from creation on; the JPEG
// decode factory answers it.
// Ownership: the request holds its page reference (so the payload page stays
// pinned while the request lives) and owns its copy of the bytes, which its
// copies share (the bytes never change). Raw pointer parameters are borrowed.
// Threads: as DGImageRequest; the data sources are set at creation and never
// change, so any thread may read them. The payload page's bytes are read
// under that page's lock and its backing's read focus.

#include "corwick/cache/XTCachePageRef.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include <cstdint>
#include <memory>

class DGJPEGDecodeRequest final : public DGImageRequest {
    FND_CLASS(DGJPEGDecodeRequest, DGImageRequest)
public:
    /// initWithJPEGDataRef: a request over the bytes of the referenced page,
    /// keyed by a decode key of that page's image key; the reference is kept.
    /// Null without a reference or when the page's key is not an image key.
    static fnd::Ref<DGJPEGDecodeRequest> createWithJPEGDataRef(const fnd::Ref<XTCachePageRef>& jpegDataRef);
    /// initWithJPEGKey:data:length: a request over a private copy of `length`
    /// bytes at `data`, keyed by a decode key of `key`. Null for a null key or
    /// bytes, a zero length, or when the copy cannot be allocated.
    static fnd::Ref<DGJPEGDecodeRequest> createWithJPEGKey(const DGImageKey* key, const void* data, uint32_t length);

    /// The referenced payload page (borrowed, pinned by the request); null for a request over a copy.
    XTCachePage* jpegDataPage() const noexcept { return jpegDataRef_ ? jpegDataRef_->page() : nullptr; }
    /// The page reference (null for a request over a copy).
    const fnd::Ref<XTCachePageRef>& jpegDataRef() const noexcept { return jpegDataRef_; }
    /// jpegData:ofLength: the private copy (borrowed, lives as long as the
    /// request); false without one or when an out argument is missing.
    bool jpegData(const uint8_t** data, uint32_t* length) const;

    /// A copy with the same page reference or the same bytes.
    fnd::Ref<XTCacheRequest> copyRequest() const override;
    /// "%@<DGJPEGDecodeRequest:%p\n%@\n%@>": the page reference's text one
    /// tab deeper, the image request's two tabs deeper.
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

protected:
    bool initCopyOfRequest(const DGImageRequest& source) override;

private:
    DGJPEGDecodeRequest() = default;
    ~DGJPEGDecodeRequest() override = default;
    /// The image-request initialiser on a decode key of `dataKey`, synchronous and tier-3.
    bool initWithJPEGDataKey(const DGImageKey* dataKey);

    fnd::Ref<XTCachePageRef> jpegDataRef_;
    std::shared_ptr<const uint8_t[]> jpegData_; // the private copy; shared by copies
    uint32_t length_ = 0;
};
