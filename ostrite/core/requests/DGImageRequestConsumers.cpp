// Image requests: the tile consumer arrays handed to image readers.

#include "corwick/cache/XTCacheCOWRequest.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCacheStore.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

namespace {

// Undoes what filling a record did: the backing's focus and length, the page
// lock and requested mark the record took, and its page reference.
void releaseImageRequestConsumer(DGTileConsumer& record, bool focused)
{
    // A record without a page reference took no lock, mark or focus, so there is nothing to give
    // back.
    if (!record.pageRef)
        return;
    XTCachePage* page = record.pageRef->page();
    // The flag says whether fillConsumer succeeded for this record. On failure it returns without
    // the focus, and unlocking here again would give back a focus the record does not hold. The
    // length goes to 0 while the focus is still held, which withdraws the byte count fillConsumer
    // announced.
    if (focused) {
        if (fnd::Ref<XTCacheMemory> backing = page->backing()) {
            backing->setMemoryLength(0);
            backing->unlockFocusForPage(page);
        }
    }
    // Set for pages that tileConsumersForImageArea locked itself. The page its caller passed in
    // stays locked and keeps its mark.
    if (record.unlockPage) {
        page->setIsRequested(false);
        page->unlock();
    }
    // The reference goes last because page is a raw pointer borrowed from it.
    record.pageRef = nullptr;
}

} // namespace

// On success the backing's update focus stays held, for whoever finishes or undoes the record. On
// failure it is not held, so callers undo just the page reference, the lock and the mark.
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
    // The format indexes the tables below, so both ends are checked before the first lookup.
    if (format <= kDGFormatNil || format >= kDGFormatCount)
        return false;
    // From here on a failing path has to give the focus back; the checks above return before it is
    // taken.
    backing->lockFocusForUpdate();
    record.bytes = backing->bytes();
    record.roi = key->extent();
    record.format = format;
    record.bytesPerRow = imagePage->bpr();
    record.bitsPerComponent = DGBitsPerComponentsPtr[format];
    record.componentCount = DGComponentCountsPtr[format];
    // With 8 bits and 4 components this is 8 * 4 / 8 = 4 bytes.
    record.bytesPerPixel = record.bitsPerComponent * record.componentCount / 8;
    record.alphaInfo = DGFormatAlphaInfoPtr[format];
    record.capacity = backing->capacity();
    record.bytesWritten = 0;
    // The reader writes height rows of bytesPerRow: they must fit the backing
    // (computed in 64 bits, so a large page is refused rather than wrapped).
    const uint64_t length = uint64_t(record.bytesPerRow) * record.roi.size.height;
    // A row must also hold its own pixels: 256 pixels of 4 bytes need 1024, so a bytesPerRow of
    // 1000 is refused even when the total length fits the capacity.
    const uint64_t rowBytesNeeded = uint64_t(record.bytesPerPixel) * record.roi.size.width;
    if (!record.bytes || length > record.capacity || rowBytesNeeded > record.bytesPerRow) {
        backing->unlockFocusForPage(&page);
        return false;
    }
    backing->setMemoryLength(static_cast<uint32_t>(length));
    return true;
}

// All or nothing: a tile that fails undoes the records before it and the result is empty. Tiles
// without a request are skipped, so there can be fewer records than tiles in the area.
std::vector<DGTileConsumer> DGImageRequest::tileConsumersForImageArea(const DGRect_st& area,
    XTCacheRequest* requestedTile, XTCachePage* lockedPage, DGPrepareTileFn prepareTileFn,
    void* imageSourceData)
{
    if (!lockedPage)
        return {};
    auto* store = lockedPage->store<XTCacheStore>();
    // Without a requested tile, the locked page's own key decides which tile it stands for.
    fnd::Ref<XTCacheKey> requestedKey = requestedTile ? requestedTile->key() : lockedPage->key();
    fnd::Ref<DGTileArray> grid = tiles();
    if (!grid || !requestedKey)
        return {};
    const std::vector<uint32_t> indexes = grid->tileIndexesForArea(area);
    if (indexes.empty())
        return {};
    std::vector<DGTileConsumer> records;
    // prepareTileFn receives addresses inside the records. Reserving one slot per index keeps the
    // vector from reallocating and moving them during the loop.
    records.reserve(indexes.size());
    // Records before the last were filled completely and hold their focus; the argument answers
    // for the last one alone.
    const auto fail = [&records](bool lastFocused) {
        for (size_t i = 0; i < records.size(); ++i)
            releaseImageRequestConsumer(records[i], i + 1 < records.size() || lastFocused);
        return std::vector<DGTileConsumer>();
    };
    for (uint32_t index : indexes) {
        fnd::Ref<DGTileEntry> entry = grid->tileEntryAtIndex(index);
        if (!entry)
            continue; // the delegate made no request for this tile: nothing to write
        fnd::Ref<XTCacheRequest> request = entry->request();
        // The source of one XTCacheCOWRequest may be another, so the loop goes on until it meets a
        // different type or null.
        while (auto* cow = dynamic_cast<XTCacheCOWRequest*>(request.get()))
            request = cow->sourceRequest();
        if (!request)
            continue;
        records.emplace_back();
        DGTileConsumer& record = records.back();
        fnd::Ref<XTCacheKey> tileKey = request->key();
        XTCachePage* page;
        // This tile's page is the one the caller passed in, so it gets a reference but no second
        // lock.
        if (tileKey && tileKey->isEqualToKey(*requestedKey)) {
            record.pageRef = lockedPage->newCachePageRef();
            record.unlockPage = false;
            if (!record.pageRef) {
                // The record without a page is removed first, so the last one left is a filled one
                // and true is right for it.
                records.pop_back();
                return fail(true);
            }
            page = lockedPage;
        } else {
            record.pageRef = store ? store->newCachePageRefForUpdate(request.get()) : nullptr;
            if (!record.pageRef) {
                records.pop_back();
                return fail(true);
            }
            page = record.pageRef->page();
            page->lock();
            // Set right after the lock, so that undoing a failed fill also unlocks the page and
            // clears its mark.
            record.unlockPage = true;
            page->setIsRequested(true);
        }
        // The failed record stays in the list because its reference, and perhaps its lock, must be
        // undone; false says it has no focus.
        if (!fillConsumer(record, *page))
            return fail(false);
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
    // fillConsumer has already dropped any focus it took, and the page lock is the caller's, so
    // just the reference is left to undo.
    if (!fillConsumer(record, *lockedPage)) {
        record.pageRef = nullptr;
        return {};
    }
    if (prepareTileFn)
        prepareTileFn(imageSourceData, &record.tileData, &record);
    return records;
}
