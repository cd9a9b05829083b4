#pragma once
// DGImageRenderRequest: a request for a processed image. The host sets its
// master image request, its adjustment description and its RAW decode
// settings before handing it to the engine; the render factory reads them and
// sets the region of the master it renders (masterROI). Render requests are
// tier-3 requests (isRenderRequest).
// The adjustment description is the render pipeline's object, carried here
// opaquely: any fnd::Object, copied with its own copy() (an object that does
// not copy is shared by the copy) and shown by its descriptionWithPrefix.
// Ownership: the request owns its master request, description and RAW
// dictionary (the setters retain).
// Threads: confined; the fields are set before the request is handed to a
// cache; masterROI, under a lock of its own, by the render factory while it
// renders (the request's tiles render on several threads at once).

#include "fnd/Dictionary.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include <mutex>

class DGImageRenderRequest : public DGImageRequest {
    FND_CLASS(DGImageRenderRequest, DGImageRequest)
    /// initWithKey: the image request's initialiser, then render request YES
    /// and accelerated NO. Nil for a null key.
    static fnd::Ref<DGImageRenderRequest> createWithKey(const fnd::Ref<XTCacheKey>& key);

    /// Borrowed; null until set.
    DGImageRequest* masterImageRequest() const noexcept { return masterImageRequest_.get(); }
    void setMasterImageRequest(DGImageRequest* request);
    /// The adjustment description (borrowed); null until set.
    fnd::Object* renderDescription() const noexcept { return renderDescription_.get(); }
    void setRenderDescription(fnd::Object* description);
    /// The RAW decode settings (borrowed); null until set.
    fnd::Dictionary* rawDictionary() const noexcept { return rawDictionary_.get(); }
    void setRawDictionary(fnd::Dictionary* dictionary);
    /// The region of the master being rendered (master pixels): the last one
    /// set, as the tiles of one request may render on several threads at once.
    DGRect_st masterROI() const noexcept
    {
        std::lock_guard lock(masterROILock_);
        return masterROI_;
    }
    void setMasterROI(const DGRect_st& roi) noexcept
    {
        std::lock_guard lock(masterROILock_);
        masterROI_ = roi;
    }
    const DGSize_st& masterImageSize() const noexcept { return masterImageSize_; }
    void setMasterImageSize(const DGSize_st& size) noexcept { masterImageSize_ = size; }
    /// Render on the graphics processor.
    bool isAccelerated() const noexcept { return accelerated_; }
    void setAccelerated(bool accelerated) noexcept { accelerated_ = accelerated; }
    /// The key's scale quality (0 without an image key).
    int32_t scaleQuality() const;

    /// Straight to the image request's.
    void setIsAborted(bool aborted) override;

    /// The image-request copy plus copies of the master request, the
    /// description and the RAW dictionary; master ROI, master size and the
    /// accelerated flag start cleared.
    fnd::Ref<XTCacheRequest> copyRequest() const override;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;
    fnd::String description() const override { return descriptionWithPrefix(fnd::String()); }

protected:
    DGImageRenderRequest() = default;
    ~DGImageRenderRequest() override;
    bool initWithKey(const fnd::Ref<XTCacheKey>& key) override;
    bool initCopyOfRequest(const DGImageRequest& source) override;

private:
    fnd::Ref<DGImageRequest> masterImageRequest_;
    fnd::Ref<fnd::Object> renderDescription_;
    fnd::Ref<fnd::Dictionary> rawDictionary_;
    mutable std::mutex masterROILock_; // a leaf: held only to read or write masterROI_
    DGRect_st masterROI_ {};
    DGSize_st masterImageSize_ {};
    bool accelerated_ = false;
};
