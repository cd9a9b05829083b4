// Empty-image requests: a filled buffer of a given size and format.

#include "ostrite/core/requests/DGEmptyImageRequest.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"
#include "ostrite/core/keys/DGEmptyImageKey.hpp"

// Wraps an image key in an empty-image key of the wanted size and format and builds the base
// request on it. Both creators end in initWithKey, the shorter one after taking the format from
// the key; copies go through initCopyOfRequest instead, which adds the fill value and extent to
// what the base class copies.
FND_DEFINE_CLASS(DGEmptyImageRequest)

fnd::Ref<DGEmptyImageRequest> DGEmptyImageRequest::createWithKey(
    const fnd::Ref<XTCacheKey>& key, const DGSize_st& size, int format)
{
    auto request = fnd::Ref<DGEmptyImageRequest>::adopt(new DGEmptyImageRequest());
    return request->initWithKey(key, size, format) ? request : nullptr;
}

fnd::Ref<DGEmptyImageRequest> DGEmptyImageRequest::createWithKey(
    const fnd::Ref<XTCacheKey>& key, const DGSize_st& size)
{
    const auto* imageKey = dynamic_cast<const DGImageKey*>(key.get());
    if (!imageKey)
        return nullptr;
    return createWithKey(key, size, imageKey->format());
}

bool DGEmptyImageRequest::initWithKey(
    const fnd::Ref<XTCacheKey>& key, const DGSize_st& size, int format)
{
    const auto* imageKey = dynamic_cast<const DGImageKey*>(key.get());
    if (!imageKey)
        return false;
    // The base request is keyed by this new key, not by the caller's, so size and format become
    // part of what is asked for.
    fnd::Ref<DGEmptyImageKey> emptyKey = DGEmptyImageKey::createWithKey(imageKey, format, size);
    if (!emptyKey || !DGImageRequest::initWithKey(emptyKey))
        return false;
    setIsPurgable(true);
    setIsSynchronous(true);
    fillValue_ = FLT_MAX;
    return true;
}

fnd::Ref<XTCacheRequest> DGEmptyImageRequest::copyRequest() const
{
    auto copy = fnd::Ref<DGEmptyImageRequest>::adopt(new DGEmptyImageRequest());
    return copy->initCopyOfRequest(*this) ? copy : nullptr;
}

bool DGEmptyImageRequest::initCopyOfRequest(const DGImageRequest& source)
{
    if (!DGImageRequest::initCopyOfRequest(source))
        return false;
    // A source of another request class still copies its base part; the fill value then stays
    // FLT_MAX and the extent zero.
    if (const auto* empty = dynamic_cast<const DGEmptyImageRequest*>(&source)) {
        fillValue_ = empty->fillValue_;
        currentExtent_ = empty->currentExtent_;
    }
    return true;
}

fnd::String DGEmptyImageRequest::description() const
{
    return fnd::format("<DGEmptyImageRequest fillValue:%0.2f %@>", static_cast<double>(fillValue_),
        DGImageRequest::description());
}
