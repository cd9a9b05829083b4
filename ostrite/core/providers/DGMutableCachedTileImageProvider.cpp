// The writable tiled cached provider: copy-on-write of tiles.

#include "ostrite/core/providers/DGMutableCachedTileImageProvider.hpp"

#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/providers/DGMutableCachedImageProvider.hpp"
#include "ostrite/core/requests/DGTileRequest.hpp"

#include "corwick/cache/XTCacheCOWRequest.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

FND_DEFINE_CLASS(DGMutableCachedTileImageProvider)

fnd::Ref<DGMutableCachedTileImageProvider> DGMutableCachedTileImageProvider::createWithImageProvider(
    const fnd::Ref<DGImageProvider>& source)
{
    auto provider = fnd::Ref<DGMutableCachedTileImageProvider>::adopt(new DGMutableCachedTileImageProvider());
    return provider->initWithImageProvider(source) ? provider : nullptr;
}

bool DGMutableCachedTileImageProvider::initWithImageProvider(const fnd::Ref<DGImageProvider>& source)
{
    auto* cached = dynamic_cast<DGCachedImageProvider*>(source.get());
    if (!cached)
        return false;
    // The grid is made before the request is copied, so that the copy holds
    // copies of the very tile requests (and the layout) of the source.
    cached->request()->tiles();
    auto copy = fnd::dynamicRefCast<DGImageRequest>(cached->request()->copyRequest());
    return initWithRequest(copy, cached->cache());
}

void DGMutableCachedTileImageProvider::setPixelsForArea(DGRect_st area, const void* source, size_t sourceRowBytes)
{
    dgcached::setPixelsThroughProcessor(*this, extent(), area, source, sourceRowBytes);
}

void DGMutableCachedTileImageProvider::processPixelsInArea(DGRect_st area, DGImageProcessor* processor)
{
    if (!processor)
        return;
    for (const auto& entry : tileEntriesForArea(area)) {
        fnd::Ref<XTCacheRequest> tile = entry->request();
        if (!tile)
            continue;
        // The entry keeps its old request until the write has gone through; inUse carries the
        // candidate, so a failed copy leaves the entry as it was.
        fnd::Ref<XTCacheRequest> inUse = tile;
        bool copiesOnWrite = false;
        // An entry modified by an earlier write already points to its own copy, so its request is
        // used as it stands; copying again would pin another page for each write.
        if (!entry->isModified()) {
            if (auto* cowing = dynamic_cast<XTCacheCOWing*>(tile.get())) {
                auto cow = fnd::dynamicRefCast<XTCacheCOWRequest>(cowing->copyOnWrite());
                if (cow) {
                    cow->setSourceCache(cache_);
                    if (auto* source = XTCacheRequestAs<DGTileRequest>(cow->sourceRequest().get()))
                        source->setParentRequest(request_.get());
                    // The copy must exist before it is written.
                    cow->setIsSynchronous(true);
                    inUse = cow;
                    copiesOnWrite = true;
                }
            }
        }
        fnd::Ref<XTCachePageRef> ref = copiesOnWrite ? cache_->newObjectForRequest(inUse.get()) : fetchSynchronously(*inUse);
        DGImageCachePage* page = dgcached::imagePage(ref.get());
        // A missing or unready page is skipped without a report, and the tiles after it are still
        // processed. The entry keeps its request and mark, so the next write to an unmodified tile
        // tries the copy again.
        if (!page || !page->isReady())
            continue;
        page->processPixelsInArea(area, processor);
        if (copiesOnWrite) {
            // Request and mark change together: the mark without the new request would send the
            // next write to the uncopied page, and the request without the mark would cause a
            // second copy.
            entry->setRequest(inUse);
            entry->setIsModified(true);
            std::lock_guard held(pinnedLock_);
            // The list only grows: with write, write, reset, write on one tile, the first and the
            // last write each add a page, and both stay until the provider goes.
            pinnedPages_.push_back(ref);
        }
    }
}

void DGMutableCachedTileImageProvider::resetCopyOnWriteFlag()
{
    // Only the marks are cleared. Entries keep their copied requests, so pixels written so far
    // stay in the image, and the next write starts from that request.
    for (const auto& entry : tileEntriesForArea(extent()))
        entry->setIsModified(false);
}

fnd::String DGMutableCachedTileImageProvider::descriptionWithPrefix(const fnd::String& prefix) const
{
    fnd::String pages;
    {
        // The lock covers just the walk over the list; the base class description is built after
        // it is released.
        std::lock_guard held(pinnedLock_);
        for (const auto& ref : pinnedPages_)
            pages = fnd::format("%@%s%p", pages, pages.isEmpty() ? "" : ", ", static_cast<const void*>(ref->page()));
    }
    return fnd::format("%@<DGMutableCachedTileImageProvider:%p\nPinned Pages:{(%@)}\n%@>", prefix,
        static_cast<const void*>(this), pages,
        DGCachedTileImageProvider::descriptionWithPrefix(fnd::format("%@\t", prefix)));
}
