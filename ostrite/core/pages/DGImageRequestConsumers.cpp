// Image requests: the tile consumer arrays handed to image readers. Kept
// with the pages because it locks the band's pages and fills them.

#include "corwick/cache/XTCacheCOWRequest.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCacheStore.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include <vector>

namespace {

// Undoes what filling a record did: the backing's focus and length, the page
// lock and requested mark the record took, and its page reference.
void releaseImageRequestConsumer(DGTileConsumer& record, bool focused)
{
    if (!record.pageRef)
        return;
    XTCachePage* page = record.pageRef->page();
    if (focused) {
        if (fnd::Ref<XTCacheMemory> backing = page->backing()) {
            backing->setMemoryLength(0);
            backing->unlockFocusForPage(page);
        }
    }
    if (record.unlockPage) {
        page->setIsRequested(false);
        page->unlock();
    }
    record.pageRef = nullptr;
}

} // namespace

bool DGImageRequest::fillConsumer(DGTileConsumer& record, XTCachePage& page)
{
    auto* imagePage = dynamic_cast<DGImageCachePage*>(&page);
    if (!imagePage)
        return false;
    fnd::Ref<DGImageKey> key = imagePage->imageKey();
    fnd::Ref<XTCacheMemory> backing = page.backing();
    if (!key || !backing)
        return false;
    const int format = key->format();
    if (format <= kDGFormatNil || format >= kDGFormatCount)
        return false;
    backing->lockFocusForUpdate();
    record.bytes = backing->bytes();
    record.roi = key->extent();
    record.format = format;
    record.bytesPerRow = imagePage->bpr();
    record.bitsPerComponent = DGBitsPerComponentsPtr[format];
    record.componentCount = DGComponentCountsPtr[format];
    record.bytesPerPixel = record.bitsPerComponent * record.componentCount / 8;
    record.alphaInfo = DGFormatAlphaInfoPtr[format];
    record.capacity = backing->capacity();
    record.bytesWritten = 0;
    // The reader writes height rows of bytesPerRow: they must fit the backing
    // (computed in 64 bits, so a large page is refused rather than wrapped).
    const uint64_t length = uint64_t(record.bytesPerRow) * record.roi.size.height;
    const uint64_t rowBytesNeeded = uint64_t(record.bytesPerPixel) * record.roi.size.width;
    if (!record.bytes || length > record.capacity || rowBytesNeeded > record.bytesPerRow) {
        backing->unlockFocusForPage(&page);
        return false;
    }
    backing->setMemoryLength(static_cast<uint32_t>(length));
    return true;
}

std::vector<DGTileConsumer> DGImageRequest::tileConsumersForImageArea(const DGRect_st& area,
    XTCacheRequest* requestedTile, XTCachePage* lockedPage, DGPrepareTileFn prepareTileFn,
    void* imageSourceData)
{
    if (!lockedPage)
        return {};
    auto* store = lockedPage->store<XTCacheStore>();
    fnd::Ref<XTCacheKey> requestedKey = requestedTile ? requestedTile->key() : lockedPage->key();
    fnd::Ref<DGTileArray> grid = tiles();
    if (!grid || !requestedKey)
        return {};
    const std::vector<uint32_t> indexes = grid->tileIndexesForArea(area);
    if (indexes.empty())
        return {};

    // The band's tiles in index order, and which of them the caller's page is.
    struct BandTile {
        fnd::Ref<XTCacheRequest> request;
        bool isCallers;
    };
    std::vector<BandTile> band;
    band.reserve(indexes.size());
    for (uint32_t index : indexes) {
        fnd::Ref<DGTileEntry> entry = grid->tileEntryAtIndex(index);
        if (!entry)
            continue; // the delegate made no request for this tile: nothing to write
        fnd::Ref<XTCacheRequest> request = entry->request();
        while (auto* cow = dynamic_cast<XTCacheCOWRequest*>(request.get()))
            request = cow->sourceRequest();
        if (!request)
            continue;
        fnd::Ref<XTCacheKey> tileKey = request->key();
        const bool isCallers = tileKey && tileKey->isEqualToKey(*requestedKey);
        band.push_back({ std::move(request), isCallers });
    }
    if (band.empty())
        return {};

    // Pages are locked in tile-index order (looking a page up may lock it too).
    // The caller's page is already held: when tiles come before it, it is let
    // go and taken again at its place, so that two band reads never lock the
    // same pages in opposite orders.
    std::vector<DGTileConsumer> records;
    records.reserve(band.size());
    bool holdsCallers = band.front().isCallers;
    if (!holdsCallers)
        lockedPage->unlock();
    // Releases every record (those before `focusedEnd` hold their focus), then
    // gives the caller back its page.
    const auto fail = [&](size_t focusedEnd) {
        for (size_t i = 0; i < records.size(); ++i)
            releaseImageRequestConsumer(records[i], i < focusedEnd);
        if (!holdsCallers)
            lockedPage->lock();
        return std::vector<DGTileConsumer>();
    };
    for (const BandTile& tile : band) {
        fnd::Ref<XTCachePageRef> ref;
        if (tile.isCallers) {
            if (!holdsCallers) {
                lockedPage->lock();
                holdsCallers = true;
            }
            ref = lockedPage->newCachePageRef();
        } else if (store) {
            ref = store->newCachePageRefForUpdate(tile.request.get());
        }
        if (!ref)
            return fail(0);
        records.emplace_back();
        DGTileConsumer& record = records.back();
        record.pageRef = std::move(ref);
        record.unlockPage = !tile.isCallers;
        if (record.unlockPage) {
            XTCachePage* page = record.pageRef->page();
            page->lock();
            page->setIsRequested(true);
        }
    }
    if (!holdsCallers) {
        lockedPage->lock(); // not among the band's tiles: after them
        holdsCallers = true;
    }

    // Each page's focus, in the same order.
    for (size_t i = 0; i < records.size(); ++i) {
        DGTileConsumer& record = records[i];
        if (!fillConsumer(record, *record.pageRef->page()))
            return fail(i);
        if (prepareTileFn)
            prepareTileFn(imageSourceData, &record.tileData, &record);
    }
    return records;
}

std::vector<DGTileConsumer> DGImageRequest::tileConsumerForLockedPage(
    XTCachePage* lockedPage, DGPrepareTileFn prepareTileFn, void* imageSourceData)
{
    if (!lockedPage)
        return {};
    std::vector<DGTileConsumer> records(1);
    DGTileConsumer& record = records.front();
    record.pageRef = lockedPage->newCachePageRef();
    record.unlockPage = false;
    if (!record.pageRef)
        return {};
    if (!fillConsumer(record, *lockedPage)) {
        record.pageRef = nullptr;
        return {};
    }
    if (prepareTileFn)
        prepareTileFn(imageSourceData, &record.tileData, &record);
    return records;
}
