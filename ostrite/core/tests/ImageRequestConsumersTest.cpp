// Image requests: the tile consumer arrays handed to image readers, over a
// real cache (heap warehouse, one store) whose pages are image cache pages.

#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCache32BitWarehouse.hpp"
#include "corwick/cache/XTCacheFactory.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCacheStore.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/core/engine/DGLockRanks.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"
#include "ostrite/core/requests/DGTileRequest.hpp"

#include "testing/Eventually.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Makes image cache pages for engine requests and never fills them.
class ImageRequestConsumersFactory final : public XTCacheFactory {
    FND_CLASS(ImageRequestConsumersFactory, XTCacheFactory)
    static fnd::Ref<ImageRequestConsumersFactory> create()
    {
        return fnd::Ref<ImageRequestConsumersFactory>::adopt(new ImageRequestConsumersFactory());
    }
    bool canHandleRequest(XTCacheRequest* request) override
    {
        // A request of another type, or a null one, casts to null and so converts to false.
        return dynamic_cast<DGImageRequest*>(request);
    }
    fnd::Ref<XTCachePage> newCachePageForRequest(XTCacheRequest* request) override
    {
        auto* imageRequest = dynamic_cast<DGImageRequest*>(request);
        return imageRequest ? DGImageCachePage::createWithRequest(*imageRequest) : nullptr;
    }
    bool cacheCacheStoreOnFulfillRequestIntoPageRef(
        XTCache*, XTCacheStore*, XTCacheRequest*, XTCachePageRef*) override
    {
        return false;
    }

private:
    ImageRequestConsumersFactory() = default;
};

// Builds the real cache that one test runs against: a heap warehouse for page memory and the
// factory above for making pages. Each test declares it first, so it is destroyed last, after the
// requests, page references and records that point into the cache.
struct ImageRequestConsumersCache {
    explicit ImageRequestConsumersCache(const char* name)
        : cache(XTCache::createWithName(fnd::String(name)))
        , warehouse(XTCache32BitWarehouse::createWithName(fnd::String(name) + " Warehouse"))
    {
        // A band read of master tiles: the master cache's band of the lock order.
        cache->setLockRanks(kDGMasterCacheLockRanks);
        // 64 MiB, far above what a test needs: the largest area here, three 256 x 256 tiles at
        // 1024 bytes a row, takes 786,432 bytes. A missing record therefore does not come from a
        // full warehouse.
        warehouse->setCapacityInBytes(64 << 20);
        cache->addCacheWarehouse(warehouse);
        cache->addCacheFactory(ImageRequestConsumersFactory::create());
    }
    // The body runs before the members are released, so both objects are still alive while they
    // shut down, the cache before the warehouse it uses.
    ~ImageRequestConsumersCache()
    {
        cache->shutdown();
        warehouse->shutdown();
    }
    fnd::Ref<XTCache> cache;
    fnd::Ref<XTCache32BitWarehouse> warehouse;
};

// Notes the pointers that the prepare callback receives, in call order. They point into the
// returned array, so they may be used only while that array keeps its storage.
struct ImageRequestConsumersLog {
    std::vector<DGTileConsumer*> records;
    std::vector<DGImageData*> tileData;
};

// Prepare callback passed with a log as its source; any other source type would break the
// unchecked cast. It copies the memory address, row size and format of the record into its tile
// data, so the record must already have its backing memory when this runs.
void imageRequestConsumersPrepare(void* source, DGImageData* tileData, DGTileConsumer* record)
{
    auto* log = static_cast<ImageRequestConsumersLog*>(source);
    log->records.push_back(record);
    log->tileData.push_back(tileData);
    tileData->buffer = record->bytes;
    // The size is one row high whatever the tile's height: the 88-pixel-wide edge tile of a
    // 600-pixel image gives 88 x 1.
    tileData->size = DGMakeSize(record->roi.size.width, 1);
    tileData->rowBytes = record->bytesPerRow;
    tileData->format = record->format;
    tileData->byteOrder = 1;
}

// What a reader does when it is done with the records.
void imageRequestConsumersFinish(std::vector<DGTileConsumer>& records)
{
    for (DGTileConsumer& record : records) {
        XTCachePage* page = record.pageRef->page();
        // The backing's focus is given up while the page is still locked, and before the page
        // reference goes.
        page->backing()->unlockFocusForPage(page);
        if (record.unlockPage)
            page->unlock();
        // Cleared last, because the page pointer above is borrowed from this reference.
        record.pageRef = nullptr;
    }
}

// Makes an ARGB8 request with its origin at 0, 0 and 256 x 256 tiles. Edge tiles are cut to the
// image: 600 x 300 gives columns 256, 256 and 88 wide and rows 256 and 44 high.
fnd::Ref<DGImageRequest> imageRequestConsumersRequest(uint64_t w, uint64_t h)
{
    auto request = DGImageRequest::createWithKey(
        DGImageKey::createWithExtent(DGMakeRect(0, 0, w, h), 0, kDGFormatARGB8, nullptr));
    request->setPreferredTileSize(DGMakeSize(256, 256));
    return request;
}

// Tiles are numbered row by row from 0, so index 4 in a 3 x 2 grid is the middle tile of the
// second row.
fnd::Ref<XTCacheRequest> imageRequestConsumersTileOf(DGImageRequest& request, uint32_t index)
{
    return request.tiles()->tileEntryAtIndex(index)->request();
}

} // namespace

FND_DEFINE_CLASS(ImageRequestConsumersFactory)

TEST(DGImageRequestConsumers, OneRecordPerTileOfTheArea)
{
    ImageRequestConsumersCache c("Consumers Test Cache");
    fnd::Ref<DGImageRequest> request = imageRequestConsumersRequest(600, 300); // 3 x 2 tiles
    // A tile in the middle of the order, so that other pages have to be taken both before and
    // after the caller's own.
    fnd::Ref<XTCacheRequest> requested = imageRequestConsumersTileOf(*request, 4);
    // A cell holding a copy-on-write request stands for the request it copies.
    fnd::Ref<XTCacheRequest> tile1 = imageRequestConsumersTileOf(*request, 1);
    // The original request stays in tile1, which lets the test later find the page by the original
    // key.
    request->tiles()->setObject(dynamic_cast<DGTileRequest&>(*tile1).copyOnWrite(), 1);
    fnd::Ref<XTCachePageRef> lockedRef = c.cache->newCachePageRefForUpdate(requested.get());
    ASSERT_TRUE(lockedRef);
    XTCachePage* locked = lockedRef->page();
    // The caller hands over its requested page already locked, and keeps that lock throughout.
    locked->lock();

    ImageRequestConsumersLog log;
    std::vector<DGTileConsumer> records = request->tileConsumersForImageArea(
        DGMakeRect(0, 0, 600, 300), requested.get(), locked, imageRequestConsumersPrepare, &log);
    ASSERT_EQ(records.size(), 6u);
    ASSERT_EQ(log.records.size(), 6u);
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const DGTileConsumer& record = records[i];
        // Equal addresses show that the array was not reallocated after the callback saw its
        // records; otherwise pointers kept by a reader would dangle.
        EXPECT_EQ(log.records[i], &records[i]);
        EXPECT_EQ(log.tileData[i], &records[i].tileData);
        ASSERT_TRUE(record.pageRef);
        XTCachePage* page = record.pageRef->page();
        fnd::Ref<XTCacheMemory> backing = page->backing();
        ASSERT_TRUE(backing);
        // Column is i % 3 and row is i / 3: tile 5 starts at 512, 256 and measures 88 x 44.
        const DGRect_st expected = DGMakeRect(int64_t(i % 3) * 256, int64_t(i / 3) * 256,
            i % 3 == 2 ? 88 : 256, i / 3 == 1 ? 44 : 256);
        EXPECT_EQ(record.roi, expected);
        EXPECT_EQ(record.format, kDGFormatARGB8);
        // An 88-pixel row is 88 * 4 = 352 bytes, rounded up to 384; a 256-pixel row is 1024,
        // already a multiple of 64.
        EXPECT_EQ(record.bytesPerRow, i % 3 == 2 ? 384u : 1024u); // rows rounded to 64 bytes
        EXPECT_EQ(record.bytesPerPixel, 4u);
        EXPECT_EQ(record.bitsPerComponent, 8u);
        EXPECT_EQ(record.componentCount, 4u);
        EXPECT_EQ(record.alphaInfo, DGFormatAlphaInfoPtr[kDGFormatARGB8]);
        EXPECT_EQ(record.bytesWritten, 0u);
        EXPECT_EQ(record.bytes, backing->bytes());
        EXPECT_EQ(record.capacity, backing->capacity());
        // The length covers whole padded rows: 384 * 44 = 16,896 bytes for tile 5.
        EXPECT_EQ(backing->memoryLength(), record.bytesPerRow * record.roi.size.height);
        EXPECT_TRUE(backing->isFocusHeld());
        EXPECT_EQ(record.tileData.buffer, record.bytes);
        if (i == 4) {
            EXPECT_EQ(page, locked); // the caller's page, not locked again
            EXPECT_FALSE(record.unlockPage);
        } else {
            EXPECT_NE(page, locked);
            EXPECT_TRUE(record.unlockPage);
            EXPECT_TRUE(page->isRequested());
            EXPECT_FALSE(page->tryLock()); // the record holds its lock
        }
    }
    EXPECT_TRUE(records[1].pageRef->page()->key()->isEqualToKey(*tile1->key()));
    // Writing through the records reaches the pages.
    records[1].bytes[0] = 0x5A;
    imageRequestConsumersFinish(records);
    // Asking with the original request must lead to the page that was written through the record
    // of its copy.
    fnd::Ref<XTCachePageRef> again = c.cache->newCachePageRefForUpdate(tile1.get());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->page()->tryLock());
    again->page()->unlock();
    EXPECT_EQ(again->page()->backing()->bytes()[0], 0x5A);
    // The finish helper skipped this page because its unlockPage is false, so the caller's lock is
    // released here.
    locked->unlock();
}

// When a later tile cannot be used, the call must undo the earlier ones too: tile 0 is complete by
// the time tile 1 fails, since 4096 bytes hold four of its 256 rows.
TEST(DGImageRequestConsumers, TooSmallBackingGivesNoArrayAndFreesWhatWasTaken)
{
    ImageRequestConsumersCache c("Consumers Small Cache");
    fnd::Ref<DGImageRequest> request = imageRequestConsumersRequest(512, 256); // 2 x 1 tiles
    fnd::Ref<XTCacheRequest> requested = imageRequestConsumersTileOf(*request, 0);
    // The second tile's page is given far less than its 256 rows of 1024 bytes.
    static_cast<DGImageRequest*>(imageRequestConsumersTileOf(*request, 1).get())
        ->setSuggestedCapacity(4096);
    fnd::Ref<XTCachePageRef> lockedRef = c.cache->newCachePageRefForUpdate(requested.get());
    ASSERT_TRUE(lockedRef);
    XTCachePage* locked = lockedRef->page();
    locked->lock();
    ImageRequestConsumersLog log;
    std::vector<DGTileConsumer> records = request->tileConsumersForImageArea(
        DGMakeRect(0, 0, 512, 256), requested.get(), locked, imageRequestConsumersPrepare, &log);
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(log.records.size(), 1u); // only the first record was complete
    // The caller's page loses its focus and its length, but its lock remains with the caller until
    // the unlock below.
    EXPECT_FALSE(locked->backing()->isFocusHeld());
    EXPECT_EQ(locked->backing()->memoryLength(), 0u);
    fnd::Ref<XTCachePageRef> small
        = c.cache->newCachePageRefForUpdate(imageRequestConsumersTileOf(*request, 1).get());
    ASSERT_TRUE(small);
    EXPECT_TRUE(small->page()->tryLock()); // unlocked again
    small->page()->unlock();
    // The requested mark is withdrawn as well; after a successful call it stays set on the pages
    // that were taken.
    EXPECT_FALSE(small->page()->isRequested());
    EXPECT_FALSE(small->page()->backing()->isFocusHeld());
    locked->unlock();

    // No tiles in the area, or no page: no array.
    locked->lock();
    // The image ends at x = 512, so an area starting at 600 meets no tile. The null callback is
    // never needed, as no record is made.
    EXPECT_TRUE(request
                    ->tileConsumersForImageArea(
                        DGMakeRect(600, 0, 10, 10), requested.get(), locked, nullptr, nullptr)
                    .empty());
    // This area does cover tile 0, so the null page alone is what gives the empty result.
    EXPECT_TRUE(request
                    ->tileConsumersForImageArea(
                        DGMakeRect(0, 0, 10, 10), requested.get(), nullptr, nullptr, nullptr)
                    .empty());
    locked->unlock();
}

// Pages are locked in tile-index order. A read from tile 1 whose tile 0 page is
// held elsewhere (as by a read of an equal request from tile 0, which goes on
// to lock tile 1) lets its own page go while it waits, then holds both again
// and gives the same records.
TEST(DGImageRequestConsumers, AnEarlierBusyTileIsWaitedForWithTheOwnPageLetGo)
{
    ImageRequestConsumersCache c("Consumers Order Cache");
    fnd::Ref<DGImageRequest> request = imageRequestConsumersRequest(768, 256); // 3 x 1 tiles
    // A separate request with an equal key: its tiles lead to the same cached pages, which the
    // check on records[0] confirms later.
    fnd::Ref<DGImageRequest> equal = imageRequestConsumersRequest(768, 256);
    fnd::Ref<XTCachePageRef> lockedRef
        = c.cache->newCachePageRefForUpdate(imageRequestConsumersTileOf(*request, 1).get());
    fnd::Ref<XTCachePageRef> firstRef
        = c.cache->newCachePageRefForUpdate(imageRequestConsumersTileOf(*equal, 0).get());
    ASSERT_TRUE(lockedRef && firstRef);
    XTCachePage* locked = lockedRef->page();
    XTCachePage* first = firstRef->page();
    first->lock();

    // The flags order the two threads: holds says the reader has locked its page, done that its
    // call has returned, checked that the test has finished looking at the locks. The test reads
    // records and log only after seeing done, so the reader's writes are visible.
    std::atomic<bool> holds { false };
    std::atomic<bool> done { false };
    std::atomic<bool> checked { false };
    std::vector<DGTileConsumer> records;
    ImageRequestConsumersLog log;
    std::thread reader([&] {
        locked->lock();
        // Set after the lock is taken, so that a later successful tryLock means the page was let
        // go, not that it had yet to be locked.
        holds = true;
        records = request->tileConsumersForImageArea(DGMakeRect(0, 0, 768, 256),
            imageRequestConsumersTileOf(*request, 1).get(), locked, imageRequestConsumersPrepare, &log);
        done = true;
        // The reader lets its own locks go (a ranked lock is released by its
        // taker), once the test has looked at them.
        if (lumtest::eventually([&] { return checked.load(); }))
            imageRequestConsumersFinish(records);
        locked->unlock(); // locked again for the caller
    });
    ASSERT_TRUE(lumtest::eventually([&] { return holds.load(); }));
    // The other read, holding tile 0, can now take tile 1.
    const bool letGo = lumtest::eventually([&] {
        if (!locked->tryLock())
            return false;
        // Released at once, because the reader has to take this page again before it can return.
        locked->unlock();
        return true;
    });
    EXPECT_TRUE(letGo) << "the reader kept its page while it waited for an earlier tile";
    // Tile 0 is still held here, so the call cannot have finished.
    EXPECT_FALSE(done.load());
    first->unlock();
    ASSERT_TRUE(lumtest::eventually([&] { return done.load(); }));

    ASSERT_EQ(records.size(), 3u);
    // Three calls, not more: letting the page go and retaking it does not prepare a record twice.
    EXPECT_EQ(log.records.size(), 3u);
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        XTCachePage* page = records[i].pageRef->page();
        EXPECT_EQ(records[i].roi.origin.x, int64_t(i) * 256);
        EXPECT_EQ(page == locked, i == 1);
        EXPECT_EQ(records[i].unlockPage, i != 1);
        EXPECT_TRUE(page->backing()->isFocusHeld());
        EXPECT_FALSE(page->tryLock());
    }
    EXPECT_EQ(records[0].pageRef->page(), first);
    checked = true;
    // Once joined, the reader has released its focus and locks, so both pages must be free below.
    reader.join();
    EXPECT_TRUE(first->tryLock());
    first->unlock();
    EXPECT_TRUE(locked->tryLock());
    locked->unlock();
}

// An image without tiles gives a single record over the caller's locked page, covering the full
// extent.
TEST(DGImageRequestConsumers, OneRecordForAnUntiledPage)
{
    ImageRequestConsumersCache c("Consumers Untiled Cache");
    auto request = DGImageRequest::createWithKey(
        DGImageKey::createWithExtent(DGMakeRect(0, 0, 100, 30), 0, kDGFormatRGBA16, nullptr));
    fnd::Ref<XTCachePageRef> ref = c.cache->newCachePageRefForUpdate(request.get());
    ASSERT_TRUE(ref);
    ref->page()->lock();
    ImageRequestConsumersLog log;
    std::vector<DGTileConsumer> records
        = request->tileConsumerForLockedPage(ref->page(), imageRequestConsumersPrepare, &log);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].pageRef->page(), ref->page());
    EXPECT_FALSE(records[0].unlockPage);
    // 100 pixels * 8 bytes = 800, rounded up to the next multiple of 64, which is 832.
    EXPECT_EQ(records[0].bytesPerRow, 832u);
    EXPECT_EQ(records[0].bytesPerPixel, 8u);
    EXPECT_EQ(records[0].roi, DGMakeRect(0, 0, 100, 30));
    EXPECT_EQ(log.records.size(), 1u);
    imageRequestConsumersFinish(records);
    // The record did not own the page lock, so finishing it released the focus and left this
    // unlock to the caller.
    ref->page()->unlock();
}
