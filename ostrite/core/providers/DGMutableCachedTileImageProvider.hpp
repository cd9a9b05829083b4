#pragma once
// DGMutableCachedTileImageProvider: the writable form of a tiled cached
// provider, made by a mutable image over a copy of the source provider's
// request (and so a copy of its tile grid) on the same cache. Writes are
// copy-on-write per tile: the first write to a tile asks the cache for a
// copy of the tile's page under a copy-on-write key (the cache's
// copy-on-write factory makes it), writes there, and keeps the copy pinned
// for the provider's life, since its pixels exist in no other page; later
// writes to that tile reuse the copy until resetCopyOnWriteFlag, after which
// the next write to a tile copies it again. The source image's pages are
// never written.
// Ownership: as DGCachedImageProvider, plus the references of every page
// written by copy-on-write (released with the provider).
// Threads: as DGCachedTileImageProvider; writes of one provider are not
// interleaved with its reads from other threads. The pinned set is guarded
// by a mutex held only while it changes.

#include "ostrite/core/pages/DGImageDataProvider.hpp"
#include "ostrite/core/providers/DGCachedTileImageProvider.hpp"

#include <mutex>
#include <vector>

class DGMutableCachedTileImageProvider : public DGCachedTileImageProvider, public DGMutableImageDataProvider {
    FND_CLASS(DGMutableCachedTileImageProvider, DGCachedTileImageProvider)
public:
    /// initWithImageProvider: the source's cache and a copy of its request;
    /// null when the source is not a cached provider.
    static fnd::Ref<DGMutableCachedTileImageProvider> createWithImageProvider(const fnd::Ref<DGImageProvider>& source);

    /// The part of `area` inside the roi, from `source` (the pixel at the
    /// area's origin, rows `sourceRowBytes` apart) through processPixelsInArea.
    void setPixelsForArea(DGRect_st area, const void* source, size_t sourceRowBytes) override;
    /// The processor over every tile meeting `area`, each tile copied on its
    /// first write (see the header comment).
    void processPixelsInArea(DGRect_st area, DGImageProcessor* processor) override;
    /// Clears the written mark of every tile of the image.
    void resetCopyOnWriteFlag() override;

    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

protected:
    DGMutableCachedTileImageProvider() = default;
    ~DGMutableCachedTileImageProvider() override = default;
    bool initWithImageProvider(const fnd::Ref<DGImageProvider>& source);

private:
    mutable std::mutex pinnedLock_; // guards pinnedPages_
    std::vector<fnd::Ref<XTCachePageRef>> pinnedPages_;
};
