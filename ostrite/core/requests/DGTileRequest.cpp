// Tile requests: one tile of a parent image request.

#include "ostrite/core/requests/DGTileRequest.hpp"

#include "corwick/cache/XTCacheCOWRequest.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

namespace {

// Builds tile requests from a parent image request and copies them, carrying the parent as a bare
// pointer that background work turns into counted references. Creation runs from the parent's key
// through a clipped tile key to the base initialiser, and only then takes over the parent's
// settings. One mutex guards the image and the background references, and replaced or returned
// references are dropped outside it.
void setUpTileRequestClass(fnd::ClassBuilder<DGTileRequest>& builder)
{
    builder.method(
        "setParentRequest:", [](DGTileRequest& request, std::span<const fnd::Value> args) {
            // A call without arguments clears the parent.
            request.setParentRequest(args.empty() ? nullptr : args[0].as<DGImageRequest>().get());
            return fnd::Value();
        });
}

} // namespace

FND_DEFINE_CLASS(DGTileRequest, setUpTileRequestClass)

DGTileRequest::~DGTileRequest() = default;

fnd::Ref<DGTileRequest> DGTileRequest::createWithImageRequest(
    DGImageRequest* parent, const DGRect_st& area, int64_t tileIndex)
{
    auto request = fnd::Ref<DGTileRequest>::adopt(new DGTileRequest());
    return request->initWithImageRequest(parent, area, tileIndex) ? request : nullptr;
}

bool DGTileRequest::initWithImageRequest(
    DGImageRequest* parent, const DGRect_st& area, int64_t tileIndex)
{
    if (!parent)
        return false;
    fnd::Ref<DGImageKey> parentKey = parent->imageKey();
    if (!parentKey)
        return false;
    // Only the part of the tile inside the parent's region is asked for.
    const DGRect_st region = DGIntersectionRect(area, parentKey->extent());
    // With a parent extent of 40 by 30 at the origin, a 16 by 16 area at (32, 16) gives a key for
    // 8 by 14.
    fnd::Ref<DGImageKey> tileKey = parentKey->newKeyForTileArea(region, tileIndex);
    if (!tileKey || !initWithKey(tileKey))
        return false;
    setIsSynchronous(parent->isSynchronous());
    setFlagWord(parent->flags());
    setParentRequest(parent);
    tileIndex_ = tileIndex;
    return true;
}

fnd::Ref<XTCacheRequest> DGTileRequest::copyOnWrite()
{
    return XTCacheCOWRequest::createWithRequest(fnd::Ref<XTCacheRequest>::retain(this), nullptr);
}

void DGTileRequest::beginBackground()
{
    DGImageRequest* parent = parentRequest();
    if (!parent)
        return;
    std::lock_guard<std::mutex> held(lock_);
    backgroundParents_.push_back(fnd::Ref<DGImageRequest>::retain(parent));
}

void DGTileRequest::endBackground()
{
    // Declared before the guard because locals are destroyed in reverse order: if this is the last
    // reference, the parent's destructor runs with the mutex already free.
    fnd::Ref<DGImageRequest> parent;
    std::lock_guard<std::mutex> held(lock_);
    // Covers a begin that found no parent and so stored nothing.
    if (backgroundParents_.empty())
        return;
    // The newest stored reference goes back, whatever the current parent is, so changing or
    // clearing the parent in between doesn't unbalance the pair.
    parent = std::move(backgroundParents_.back());
    backgroundParents_.pop_back();
    // `parent` is released after the lock, when this scope ends.
}

void DGTileRequest::setReadyHandler(DGImageReady*) { }

fnd::Ref<fnd::Object> DGTileRequest::image() const
{
    std::lock_guard<std::mutex> held(lock_);
    return image_;
}

void DGTileRequest::setImage(const fnd::Ref<fnd::Object>& image)
{
    // Holds the new image first and the replaced one after the swap, which is then released once
    // the guard is gone.
    fnd::Ref<fnd::Object> old = image;
    std::lock_guard<std::mutex> held(lock_);
    std::swap(old, image_);
}

fnd::Ref<XTCacheRequest> DGTileRequest::copyRequest() const
{
    auto copy = fnd::Ref<DGTileRequest>::adopt(new DGTileRequest());
    return copy->initCopyOfRequest(*this) ? copy : nullptr;
}

bool DGTileRequest::initCopyOfRequest(const DGImageRequest& source)
{
    if (!DGImageRequest::initCopyOfRequest(source))
        return false;
    // A source that is not a tile leaves the index at -1 and the image null.
    if (const auto* tile = dynamic_cast<const DGTileRequest*>(&source)) {
        tileIndex_ = tile->tileIndex_;
        image_ = tile->image();
    }
    return true;
}

fnd::String DGTileRequest::descriptionWithPrefix(const fnd::String& prefix) const
{
    return fnd::format("%@<DGTileRequest:%p parentRequest:%p\n%@>", prefix,
        static_cast<const void*>(this), static_cast<const void*>(parentRequest()),
        DGImageRequest::descriptionWithPrefix(fnd::format("%@\t\t", prefix)));
}
