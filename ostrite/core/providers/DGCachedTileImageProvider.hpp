#pragma once
// DGCachedTileImageProvider: the tiled cached image, the provider of
// ordinary file, master and render images. The image is its request's grid
// of tiles (DGTileArray); each tile is its own tile request and cache page.
// A read turns its rectangle into the tiles it meets, copies the tiles the
// cache holds ready, then asks the cache synchronously for the missing ones
// (the factories fill them on their threads), waits for tiles another
// request is filling, and copies them in turn. Core Image reads the image in
// tiles of the engine's Core Image tile size, each call naming exactly the
// rectangle it wants.
// Rectangles are the image's pixel coordinates (the request's roi), origin
// top left, rows downward; a read writes each pixel at its place relative to
// the rectangle asked for and leaves the destination outside the roi as it was.
// Ownership: as DGCachedImageProvider; tiles are never pinned by this class.
// Threads: as DGCachedImageProvider: concurrent reads are safe (each tile
// request's synchronous switch is counted); rotation is for a provider no
// other thread is reading. Reads block while tiles are filled.

#include "ostrite/core/providers/DGCachedImageProvider.hpp"
#include "ostrite/core/requests/DGTileArray.hpp"

#include <cstdint>

class DGCachedTileImageProvider : public DGCachedImageProvider {
    FND_CLASS(DGCachedTileImageProvider, DGCachedImageProvider)
public:
    /// initWithRequest:cache: the base initialiser.
    static fnd::Ref<DGCachedTileImageProvider> createWithRequest(
        const fnd::Ref<DGImageRequest>& request, const fnd::Ref<XTCache>& cache);

    /// The request's tile grid (null when none can be made).
    fnd::Ref<DGTileArray> tiles() const;
    /// Tiles across x tiles down.
    uint64_t tileCount() const;
    /// The request of the tile that holds `point` (null outside the grid).
    fnd::Ref<XTCacheRequest> tileRequestForImagePoint(DGPoint_st point) const;
    /// The tile's page, fetched; handed back without ownership (parked in the
    /// innermost autorelease pool; without one it lives until the thread ends).
    XTCachePageRef* tileCachePageRefForImagePoint(DGPoint_st point) const;

    /// NO when aborted; else isReadyForRect of the roi.
    bool isReady() override;
    /// Every tile meeting `rect` is ready (NO when none meets it or one is aborted).
    bool isReadyForRect(DGRect_st rect) override;
    /// Tiles are never pinned: nothing.
    fnd::Ref<XTCachePageRef> pinImage() override { return nullptr; }
    void unpinImage() override { }
    /// NO for an image whose longer side reaches DGReadAllAtOnceMaxSize; else
    /// prefetchDataInRect of the roi.
    bool prefetchData() override;
    /// Starts every missing tile of `rect` in the background; YES when all were ready.
    bool prefetchDataInRect(DGRect_st rect) override;
    /// Fetches the first missing tile of `rect` as user-interaction work and
    /// answers whether it is ready (YES without fetching when all are).
    bool prefetchOneTileInRect(DGRect_st rect) override;
    /// One call per ready tile meeting `rect`, with an image of the tile's page.
    void processReadyTiles(DGReadyTileVisitor& visitor, DGRect_st rect) override;
    /// Turns every tile page and the grid to `degrees`; NO when aborted or a page cannot turn.
    bool rotateImage(int64_t degrees) override;

    /// The tiled read (see the header comment). NO for a null destination or
    /// rectangle, an empty rectangle, row bytes shorter than the rectangle's
    /// rows, a shutting-down engine, or a tile that could not be had (tiles
    /// copied before stay in the destination).
    bool provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect) override;
    using DGImageProvider::provideImageData;
    /// copyTilePageRef:toData:bpr:toRect: copies the part of the page inside
    /// `rect` to `data`, which holds `rect`'s first pixel. NO when they do not
    /// meet, the page is of another format or its memory is too short; YES
    /// (copying nothing) for a page without bytes.
    bool copyTilePageRef(XTCachePageRef* pageRef, void* data, size_t bpr, const DGRect_st* rect) const;
    /// The Core Image tile (x, y, w, h) read in place: when one ready page
    /// in RAM of the provider's format holds the whole tile, its bytes there,
    /// `keep` the page's reference (which pins it, so it is neither evicted
    /// nor freed while held). The bytes are read without the page's focus:
    /// a ready page's pixels are not written while a render reads them.
    /// Null otherwise (a tile over several pages, outside the extent, a
    /// missing or failed page, a file or shared-memory backing): Core Image
    /// then asks provideImageData for a copy.
    const void* tileBytes(size_t x, size_t y, size_t w, size_t h, const fnd::Value& userInfo, size_t& rowBytes,
        fnd::Ref<fnd::Object>& keep) override;
    /// The processor over each filled tile meeting `area`.
    void processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor) override;
    /// Writes each tile meeting `area` through its page for update (then modified and ready).
    void replacePixelsInArea(DGRect_st area, DGImageProcessor* processor) override;
    /// A new DGCachedTileImageDataInputStreamer over the grid and the cache.
    fnd::Ref<DGImageDataInputStreamer> newImageDataInputStreamerForImageData(const DGImageData* imageData) override;
    /// With a non-zero engine Core Image tile size, the provider tile-size option.
    fnd::Value CIImageProviderOptions() const override;

    /// DGMutableCachedTileImageProvider.
    DGMutableProviderMaker mutableClass() const override;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

protected:
    DGCachedTileImageProvider() = default;
    ~DGCachedTileImageProvider() override = default;

    /// The tile entries meeting `area` in index order (made on demand).
    std::vector<fnd::Ref<DGTileEntry>> tileEntriesForArea(DGRect_st area) const;
};
