#pragma once
// DGEmptyImageRequest: asks for an empty buffer of a given size and format
// standing for the image of a key; the empty-image factory fills it with the
// request's fill value. It is purgable and synchronous from creation on.
// Ownership and threads: as DGImageRequest; currentExtent is the caller's.

#include "ostrite/core/requests/DGImageRequest.hpp"

#include <cfloat>

class DGEmptyImageRequest final : public DGImageRequest {
    FND_CLASS(DGEmptyImageRequest, DGImageRequest)
    /// initWithKey:size:format: on the key's DGEmptyImageKey; nil when `key`
    /// is not an image key.
    static fnd::Ref<DGEmptyImageRequest> createWithKey(
        const fnd::Ref<XTCacheKey>& key, const DGSize_st& size, int format);
    /// initWithKey:size: the key's own format.
    static fnd::Ref<DGEmptyImageRequest> createWithKey(
        const fnd::Ref<XTCacheKey>& key, const DGSize_st& size);

    /// FLT_MAX.
    float fillValue() const noexcept { return fillValue_; }
    const DGRect_st& currentExtent() const noexcept { return currentExtent_; }
    void setCurrentExtent(const DGRect_st& extent) noexcept { currentExtent_ = extent; }

    fnd::Ref<XTCacheRequest> copyRequest() const override;
    /// "<DGEmptyImageRequest fillValue:%0.2f %@>".
    fnd::String description() const override;

protected:
    bool initCopyOfRequest(const DGImageRequest& source) override;

private:
    DGEmptyImageRequest() = default;
    ~DGEmptyImageRequest() override = default;
    bool initWithKey(const fnd::Ref<XTCacheKey>& key, const DGSize_st& size, int format);
    using DGImageRequest::initWithKey;

    float fillValue_ = FLT_MAX;
    DGRect_st currentExtent_ {};
};
