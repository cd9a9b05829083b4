// The tiled cached provider: readiness, prefetching, the tiled read, tile
// images, rotation and the per-tile processors.

#include "ostrite/core/providers/DGCachedTileImageProvider.hpp"

#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/providers/DGCachedTileImageDataInputStreamer.hpp"
#include "ostrite/core/providers/DGMutableCachedTileImageProvider.hpp"
#include "ostrite/core/requests/DGEngineState.hpp"
#include "ostrite/core/requests/DGTileRequest.hpp"

#include "fnd/AutoreleasePool.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Format.hpp"

#include <algorithm>
#include <cstring>
#include <typeinfo>

FND_DEFINE_CLASS(DGCachedTileImageProvider)

fnd::Ref<DGCachedTileImageProvider> DGCachedTileImageProvider::createWithRequest(
    const fnd::Ref<DGImageRequest>& request, const fnd::Ref<XTCache>& cache)
{
    // The new object arrives with one reference, which adopt takes over. When initialisation
    // fails, returning null drops that reference and frees the half-made provider.
    auto provider = fnd::Ref<DGCachedTileImageProvider>::adopt(new DGCachedTileImageProvider());
    return provider->initWithRequest(request, cache) ? provider : nullptr;
}

fnd::Ref<DGTileArray> DGCachedTileImageProvider::tiles() const { return request_->tiles(); }

uint64_t DGCachedTileImageProvider::tileCount() const
{
    auto grid = tiles();
    return grid ? grid->size().width * grid->size().height : 0;
}

// The list holds no null entries, since an index the grid gives no entry for is left out. An
// entry's request can still be null, so callers test it separately.
std::vector<fnd::Ref<DGTileEntry>> DGCachedTileImageProvider::tileEntriesForArea(DGRect_st area) const
{
    std::vector<fnd::Ref<DGTileEntry>> entries;
    auto grid = tiles();
    if (!grid)
        return entries;
    for (uint32_t index : grid->tileIndexesForArea(area))
        if (auto entry = grid->tileEntryAtIndex(index))
            entries.push_back(std::move(entry));
    return entries;
}

fnd::Ref<XTCacheRequest> DGCachedTileImageProvider::tileRequestForImagePoint(DGPoint_st point) const
{
    auto grid = tiles();
    auto entry = grid ? grid->tileObjectForImagePoint(point) : nullptr;
    return entry ? entry->request() : nullptr;
}

XTCachePageRef* DGCachedTileImageProvider::tileCachePageRefForImagePoint(DGPoint_st point) const
{
    auto request = tileRequestForImagePoint(point);
    if (!request)
        return nullptr;
    // The cache hands back an owned reference, and autorelease keeps it alive past this return. A
    // caller that needs the page beyond the innermost pool must retain it first.
    return fnd::autorelease(cache_->newObjectForRequest(request.get()));
}

// ---- Readiness and prefetching ---------------------------------------------------------

bool DGCachedTileImageProvider::isReady()
{
    if (isAborted())
        return false;
    return isReadyForRect(extent());
}

// Works by lookup alone, so asking never starts a fetch. It stops at the first tile that is not
// ready.
bool DGCachedTileImageProvider::isReadyForRect(DGRect_st rect)
{
    if (isAborted())
        return false;
    const auto entries = tileEntriesForArea(rect);
    // Without this test an area that meets no tile would fall through the loop and count as ready.
    if (entries.empty())
        return false;
    for (const auto& entry : entries) {
        auto request = entry->request();
        if (!request || request->isAborted())
            return false;
        auto ref = cache_->newObjectLookupForRequest(request.get());
        if (!ref || !ref->isReady())
            return false;
    }
    return true;
}

bool DGCachedTileImageProvider::prefetchData()
{
    const DGSize_st size = request_->size();
    // The limit itself is already too large: with a limit of 1000, a 1000 x 10 image is refused
    // and a 999 x 999 one goes on.
    if (std::max(size.width, size.height) >= DGReadAllAtOnceMaxSize.load())
        return false;
    return prefetchDataInRect(extent());
}

bool DGCachedTileImageProvider::prefetchDataInRect(DGRect_st rect)
{
    request_->reset();
    const bool wasBackground = request_->isBackgroundTask();
    // The background mark goes on the image's request and, further down, on each missing tile's
    // request. Both get the image's earlier value back at the end, so the tile's own earlier value
    // is not kept.
    request_->setIsBackgroundTask(true);
    // The lookups all finish before the first fetch is asked for; this pass only gathers the tiles
    // that are absent or not yet ready.
    std::vector<fnd::Ref<XTCacheRequest>> missing;
    for (const auto& entry : tileEntriesForArea(rect)) {
        auto request = entry->request();
        if (!request)
            continue;
        auto ref = cache_->newObjectLookupForRequest(request.get());
        if (!ref || !ref->isReady())
            missing.push_back(std::move(request));
    }
    bool result = true;
    for (const auto& request : missing) {
        request->setIsBackgroundTask(true);
        auto ref = cache_->newObjectForRequest(request.get());
        // A tile that is not ready turns the answer to NO but does not end the loop, because the
        // remaining missing tiles must still be started.
        if (result && (!ref || !ref->isReady()))
            result = false;
        request->setIsBackgroundTask(wasBackground);
    }
    request_->setIsBackgroundTask(wasBackground);
    return result;
}

bool DGCachedTileImageProvider::prefetchOneTileInRect(DGRect_st rect)
{
    request_->reset();
    const auto kept = dgcached::TaskFlags::of(*request_);
    // Not background, but user interaction. The flags found on the image's request are kept aside
    // and put back on both exits, so a new exit has to restore them too.
    const dgcached::TaskFlags interactive { false, true };
    interactive.applyTo(*request_);
    for (const auto& entry : tileEntriesForArea(rect)) {
        auto request = entry->request();
        if (!request)
            continue;
        request->reset();
        auto found = cache_->newObjectLookupForRequest(request.get());
        // Ready tiles are passed over and the first other one ends the call, so repeated calls can
        // fill a rectangle one tile at a time.
        if (found && found->isReady())
            continue;
        // Lets go of the page that was found unready before the cache is asked again, so this
        // function does not hold it during the fetch.
        found = nullptr;
        interactive.applyTo(*request);
        auto ref = cache_->newObjectForRequest(request.get());
        // The answer is taken while the reference is still held; the page is let go before the
        // image's flags are restored.
        const bool ready = ref && ref->isReady();
        kept.applyTo(*request);
        ref = nullptr;
        kept.applyTo(*request_);
        return ready;
    }
    kept.applyTo(*request_);
    return true;
}

// ---- The tiled read --------------------------------------------------------------------

bool DGCachedTileImageProvider::copyTilePageRef(
    XTCachePageRef* pageRef, void* data, size_t bpr, const DGRect_st* rect) const
{
    DGImageCachePage* page = dgcached::imagePage(pageRef);
    if (!page || !data || !rect)
        return false;
    // Format, row bytes, roi and backing are read under one guard, so they describe the same state
    // of the page.
    XTCachePageGuard held(*page);
    const int pageFormat = page->format();
    const uint64_t p = dgcached::pixelBytes(pageFormat);
    const uint64_t pageRowBytes = page->bpr();
    const DGRect_st roi = page->roi();
    const DGRect_st inside = DGIntersectionRect(roi, *rect);
    if (DGRectIsEmpty(inside) || pageFormat != format() || p == 0)
        return false;
    auto memory = page->backing();
    // A page without a backing is a success with nothing copied, and the destination keeps what it
    // had.
    if (!memory)
        return true;
    const uint64_t rowLength = inside.size.width * p;
    // Byte range of the part within the page. For a roi at (512, 0), 4-byte pixels, 2048 row bytes
    // and a part at (600, 10) of 100 x 20, first is 88 * 4 + 10 * 2048 = 20832 and end is 20832 +
    // 19 * 2048 + 400 = 60144. The last row counts only its pixels, so a backing that stops right
    // after them still passes.
    const uint64_t first = uint64_t(inside.origin.x - roi.origin.x) * p + uint64_t(inside.origin.y - roi.origin.y) * pageRowBytes;
    const uint64_t end = first + (inside.size.height - 1) * pageRowBytes + rowLength;
    bool copied = true;
    // The focus comes before bytes(), because a file or shared-memory backing brings its bytes in
    // under it. There must be no return between here and the unlock below.
    memory->lockFocus();
    const uint8_t* bytes = memory->bytes();
    if (bytes && memory->memoryLength() != 0) {
        if (end > memory->capacity() || rowLength > pageRowBytes) {
            copied = false; // a page smaller than its rows: nothing is copied
        } else {
            const uint8_t* from = bytes + first;
            // The part lies inside rect, so both differences are zero or more and the casts cannot
            // wrap. Source and destination then advance by their own row bytes.
            auto* to = static_cast<uint8_t*>(data) + uint64_t(inside.origin.y - rect->origin.y) * bpr
                + uint64_t(inside.origin.x - rect->origin.x) * p;
            for (uint64_t row = 0; row < inside.size.height; ++row, from += pageRowBytes, to += bpr)
                std::memcpy(to, from, rowLength);
        }
    }
    memory->unlockFocusForPage(page);
    return copied;
}

const void* DGCachedTileImageProvider::tileBytes(
    size_t x, size_t y, size_t w, size_t h, const fnd::Value&, size_t& rowBytes, fnd::Ref<fnd::Object>& keep)
{
    // Turning away an empty tile here also keeps h - 1 from wrapping in the range computed below.
    if (w == 0 || h == 0 || DGEngineIsShuttingDown() || isAborted())
        return nullptr;
    const DGRect_st rect = DGMakeRect(static_cast<int64_t>(x), static_cast<int64_t>(y), w, h);
    if (!DGContainsRect(rect, extent()))
        return nullptr;
    fnd::AutoreleasePool pool;
    const auto entries = tileEntriesForArea(rect);
    // The caller gets one pointer and one row stride, which cannot describe pixels spread over
    // several pages.
    if (entries.size() != 1 || !entries.front()->request())
        return nullptr;
    fnd::Ref<XTCacheRequest> request = entries.front()->request();
    fnd::Ref<XTCachePageRef> ref = cache_->newObjectLookupForRequest(request.get());
    if (!ref || !ref->isReady()) {
        // The synchronous switch lasts only for this block. The cache may return a page that
        // another request is already filling; that one is waited for, unless this request was
        // aborted.
        dgcached::SynchronousUse synchronous(synchronousUses(), *request);
        ref = cache_->newObjectForRequest(request.get());
        if (ref && !request->isAborted() && ref->isRequested())
            dgcached::waitWhileFilledElsewhere(*ref, *request);
    }
    DGImageCachePage* page = dgcached::imagePage(ref.get());
    // Readiness is tested again after the fetch or the wait, since either can end with a page that
    // was not filled.
    if (!page || !ref->isReady())
        return nullptr;
    // This guard ends with the function. From then on only the reference handed out in keep holds
    // the page.
    XTCachePageGuard held(*page);
    const uint64_t p = dgcached::pixelBytes(page->format());
    const uint64_t pageRowBytes = page->bpr();
    const DGRect_st roi = page->roi();
    // The typeid test below compares the exact type, so a class derived from XTCacheMemory is
    // refused where a dynamic_cast would let it through.
    fnd::Ref<XTCacheMemory> memory = page->backing();
    // Only a plain RAM backing keeps its bytes in place: a file or
    // shared-memory one brings them in under its focus.
    if (page->format() != format() || p == 0 || !DGContainsRect(rect, roi) || !memory
        || typeid(*memory) != typeid(XTCacheMemory))
        return nullptr;
    const uint8_t* bytes = memory->bytes();
    const uint64_t first = uint64_t(rect.origin.x - roi.origin.x) * p + uint64_t(rect.origin.y - roi.origin.y) * pageRowBytes;
    const uint64_t end = first + (h - 1) * pageRowBytes + w * p;
    // Both limits count: the range has to end within the backing, and one row of the tile has to
    // fit in one row of the page.
    if (!bytes || memory->memoryLength() == 0 || end > memory->capacity() || w * p > pageRowBytes)
        return nullptr;
    // The two outputs are written only on success; each null return leaves them as the caller
    // passed them.
    rowBytes = size_t(pageRowBytes);
    keep = std::move(ref);
    return bytes + first;
}

bool DGCachedTileImageProvider::provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect)
{
    if (!destination || !rect || DGRectIsEmpty(*rect) || DGEngineIsShuttingDown())
        return false;
    fnd::AutoreleasePool pool;
    // Only the part inside the roi is read, each pixel written at its place
    // relative to the rectangle asked for; the rest of the destination stays.
    const DGRect_st inside = DGIntersectionRect(*rect, extent());
    // A rectangle wholly outside the roi is a successful read that writes nothing.
    if (DGRectIsEmpty(inside))
        return true;
    const uint64_t p = dgcached::pixelBytes(format());
    uint64_t span = 0;
    // Dividing avoids an overflow in width * p: with 4-byte pixels and 4096 row bytes, 1024 pixels
    // fit and 1025 are refused. The product of height and row bytes is formed only to refuse sizes
    // that overflow 64 bits.
    if (p == 0 || rect->size.width > bytesPerRow / p || __builtin_mul_overflow(rect->size.height, bytesPerRow, &span))
        return false;
    // The address of the first pixel of the inside part. For a rectangle at (-10, -5), an extent
    // starting at (0, 0) and 4-byte pixels, it lies 5 rows and 40 bytes into the destination. The
    // copies below are therefore given inside, not rect.
    auto* origin = static_cast<uint8_t*>(destination) + uint64_t(inside.origin.y - rect->origin.y) * bytesPerRow
        + uint64_t(inside.origin.x - rect->origin.x) * p;

    // Tiles in the cache first; the missing ones are then fetched in one pass.
    bool result = true;
    // Holds requests and not pages, so no page stays referenced while the other tiles are fetched.
    std::vector<fnd::Ref<XTCacheRequest>> missing;
    const auto entries = tileEntriesForArea(inside);
    for (const auto& entry : entries) {
        if (!result)
            break;
        auto request = entry->request();
        if (!request)
            continue;
        auto ref = cache_->newObjectLookupForRequest(request.get());
        if (ref && ref->isReady())
            result = copyTilePageRef(ref.get(), origin, bytesPerRow, &inside);
        else
            missing.push_back(std::move(request));
    }
    for (const auto& request : missing) {
        if (!result)
            break;
        dgcached::SynchronousUse synchronous(synchronousUses(), *request);
        auto ref = cache_->newObjectForRequest(request.get());
        // Waits only for a page that came back still being filled. The readiness test after it
        // decides the result, whichever way the wait ended.
        if (ref && !request->isAborted() && ref->isRequested())
            dgcached::waitWhileFilledElsewhere(*ref, *request);
        if (!ref || !ref->isReady())
            result = false;
        else
            result = copyTilePageRef(ref.get(), origin, bytesPerRow, &inside);
    }
    return result;
}

// ---- Tile images and rotation ----------------------------------------------------------

void DGCachedTileImageProvider::processReadyTiles(DGReadyTileVisitor& visitor, DGRect_st rect)
{
    if (isAborted())
        return;
    for (const auto& entry : tileEntriesForArea(rect)) {
        auto* tile = dynamic_cast<DGTileRequest*>(entry->request().get());
        if (!tile)
            continue;
        tile->reset();
        fnd::Ref<fnd::Object> image = tile->image();
        // An image kept on the tile that suits this visitor is used again without a cache lookup.
        // Otherwise one is made from the ready page and stored on the tile for the next call; a
        // tile whose page is not ready is passed over, not fetched.
        if (!visitor.isTileImage(image)) {
            auto ref = cache_->newObjectLookupForRequest(tile);
            DGImageCachePage* page = dgcached::imagePage(ref.get());
            if (!page || !page->isReady())
                continue;
            image = visitor.tileImageWithCIImage(page->CIImage());
            if (!image)
                continue;
            tile->setImage(image);
        }
        visitor.processReadyTile(image.get(), tile->roi());
    }
}

bool DGCachedTileImageProvider::rotateImage(int64_t degrees)
{
    if (isAborted())
        return false;
    auto grid = tiles();
    auto key = request_->imageKey();
    if (!grid || !key)
        return false;
    const DGRect_st roi = request_->roi();
    // The turn relative to the present rotation, brought into 0 to 270. From 90 to 0 gives 90;
    // from 0 to 90 gives -1 & 3 = 3, so 270. The size and the grid take this step, while the pages
    // and the keys take degrees itself.
    const int64_t step = (((request_->rotation() - degrees) / 90) & 3) * 90;
    const DGSize_st newSize = DGSizeRotate(roi.size, step);
    for (const auto& entry : tileEntriesForArea(roi)) {
        auto* tile = dynamic_cast<DGTileRequest*>(entry->request().get());
        if (!tile)
            continue;
        tile->reset();
        auto ref = fetchSynchronously(*tile);
        DGImageCachePage* page = dgcached::imagePage(ref.get());
        if (!page)
            return false;
        XTCachePageGuard held(*page);
        auto tileKey = tile->imageKey();
        // The new index is asked of the grid while it is still unturned, which is why rotateTiles
        // waits until after the loop.
        const int64_t newIndex = grid->tileIndex(tileKey ? tileKey->tileIndex() : tile->tileIndex(), degrees);
        if (!page->rotateImage(degrees, newIndex))
            return false; // tiles already turned stay turned
        // The page's key is read after its turn, so the tile request goes on naming the page it
        // had.
        tile->setKey(page->key());
    }
    grid->rotateTiles(step);
    auto turned = key->newKeyWithRect(
        DGMakeRect(roi.origin.x, roi.origin.y, newSize.width, newSize.height), newSize, degrees, key->format(),
        key->tileIndex());
    if (!turned)
        return false;
    request_->setKey(turned);
    return true;
}

// ---- Processors, streaming, options ----------------------------------------------------

void DGCachedTileImageProvider::processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor)
{
    if (!processor)
        return;
    for (const auto& entry : tileEntriesForArea(area)) {
        auto request = entry->request();
        if (!request)
            continue;
        // Tiles not in the cache are fetched here, so this can block. One that does not become
        // ready is left out without any report to the caller.
        auto ref = fetchSynchronously(*request);
        DGImageCachePage* page = dgcached::imagePage(ref.get());
        if (page && page->isReady())
            page->processConstPixelsInArea(area, processor);
    }
}

void DGCachedTileImageProvider::replacePixelsInArea(DGRect_st area, DGImageProcessor* processor)
{
    if (!processor)
        return;
    for (const auto& entry : tileEntriesForArea(area)) {
        auto request = entry->request();
        if (!request)
            continue;
        // Asks for the page for update instead of a plain fetch. It is marked modified and ready
        // only once the processor has returned, so a page that was not ready does not become so
        // before its pixels are written.
        auto ref = cache_->newCachePageRefForUpdate(request.get());
        DGImageCachePage* page = dgcached::imagePage(ref.get());
        if (!page)
            continue;
        page->processPixelsInArea(area, processor);
        page->setIsModified(true);
        page->setIsReady(true);
    }
}

fnd::Ref<DGImageDataInputStreamer> DGCachedTileImageProvider::newImageDataInputStreamerForImageData(
    const DGImageData* imageData)
{
    return DGCachedTileImageDataInputStreamer::createWithTileRequests(tiles(), cache_, imageData);
}

fnd::Value DGCachedTileImageProvider::CIImageProviderOptions() const
{
    const uint64_t tileSize = DGEngineCITileSize();
    // With no tile size set, an empty value is returned in place of a dictionary holding zero.
    if (tileSize == 0)
        return fnd::Value();
    return fnd::Value(fnd::Dictionary::create({ { fnd::Value(ci::kCIImageProviderTileSize), fnd::Value(tileSize) } }));
}

namespace {

// A plain function, so that mutableClass can hand out its address. The source is only borrowed,
// hence the retain before it is passed on.
fnd::Ref<DGImageProvider> makeMutableCachedTileImageProvider(DGImageProvider& source)
{
    return DGMutableCachedTileImageProvider::createWithImageProvider(fnd::Ref<DGImageProvider>::retain(&source));
}

} // namespace

DGMutableProviderMaker DGCachedTileImageProvider::mutableClass() const { return &makeMutableCachedTileImageProvider; }

fnd::String DGCachedTileImageProvider::descriptionWithPrefix(const fnd::String& prefix) const
{
    return fnd::format("%@<DGCachedTileImageProvider:%p\n%@>", prefix, static_cast<const void*>(this),
        DGCachedImageProvider::descriptionWithPrefix(fnd::format("%@\t", prefix)));
}
