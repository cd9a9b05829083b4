// Warehouses: the budget and its reduction, heap and mapped backing, the
// allocation failure error, the choice of store to evict from, and the flush
// and purge passes (by hand and on the maintenance thread's cron jobs).

#include "CacheStoresTestSupport.hpp"
#include "MessagingTestSupport.hpp"

#include "corwick/cache/XTCache32BitWarehouse.hpp"
#include "corwick/cache/XTCache64BitWarehouse.hpp"
#include "corwick/cache/XTCacheBackingPool.hpp"
#include "corwick/cache/XTCacheEvictionPolicy.hpp"
#include "corwick/cache/XTCacheLRUEvictionPolicy.hpp"
#include "corwick/cache/XTCacheStore.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace cachestorestest;

namespace {

// A heap warehouse whose heap is exhausted.
class ExhaustedWarehouse final : public XTCache32BitWarehouse {
public:
    // Construction and naming are two steps: the object gets its name from initWithName() after
    // the constructor has run, so a caller never sees a warehouse that is not set up.
    static fnd::Ref<ExhaustedWarehouse> create()
    {
        auto warehouse = fnd::Ref<ExhaustedWarehouse>::adopt(new ExhaustedWarehouse());
        warehouse->initWithName(fnd::String("Exhausted Warehouse"));
        return warehouse;
    }

protected:
    // Null stands for a heap that has run out. With a budget that still has room, this makes the
    // allocation itself the cause of failure, not the byte accounting.
    void* allocateBytes(size_t) override { return nullptr; }
};

// A policy with fixed sizes and age that records the order it is asked to evict in.
class RecordingPolicy final : public XTCacheEvictionPolicy {
public:
    // The policy borrows the order list and does not copy it, so the list must outlive the
    // policies. Giving the same list to several policies yields one sequence across their stores.
    RecordingPolicy(std::string name, uint64_t purgable, uint64_t nonPurgable, double oldest,
        std::vector<std::string>* order)
        : name_(std::move(name)), purgable_(purgable), nonPurgable_(nonPurgable), oldest_(oldest), order_(order)
    {
    }
    // Logs the call and reports that nothing was evicted. The byte figures stay as they were, so a
    // warehouse that wants space has a reason to go on to another store.
    uint32_t evictPage() override
    {
        order_->push_back(name_);
        return kXTEvictNothing;
    }
    double oldestCacheEntry() override { return oldest_; }
    uint64_t purgableBytes() override { return purgable_; }
    uint64_t nonPurgableBytes() override { return nonPurgable_; }

private:
    std::string name_;
    uint64_t purgable_, nonPurgable_;
    double oldest_;
    std::vector<std::string>* order_;
};

} // namespace

TEST(XTCacheWarehouse, ReductionScalesTheEffectiveCapacity)
{
    auto warehouse = XTCacheWarehouse::createWithName(fnd::String("Budget"));
    warehouse->setCapacityInBytes(1000000);
    EXPECT_EQ(warehouse->capacityInBytes(), 1000000u);
    // The percentage is the share that remains, not the share taken away: 25 percent of 1,000,000
    // leaves 250,000.
    warehouse->setReductionPercent(25.0f);
    EXPECT_EQ(warehouse->capacityInBytes(), 250000u);
    EXPECT_EQ(warehouse->freeSpace(), 250000u);
    // Usage may go over the budget, since the counter takes 300,000 against a capacity of 250,000.
    // Free space must then stop at zero, because an unsigned difference would wrap to a huge
    // value.
    warehouse->addBytesUsed(300000);
    EXPECT_EQ(warehouse->freeSpace(), 0u); // never negative
    // Taking 400,000 from 300,000 stops at zero for the same reason.
    warehouse->subtractBytesUsed(400000);
    EXPECT_EQ(warehouse->bytesUsed(), 0u);
    warehouse->shutdown();
}

TEST(XTCacheWarehouse, RegistryFindsByNameUntilShutdown)
{
    auto warehouse = XTCache64BitWarehouse::createWithName(fnd::String("Registry Warehouse"));
    EXPECT_EQ(XTCacheWarehouse::warehouseForName(fnd::String("Registry Warehouse")), warehouse);
    EXPECT_FALSE(XTCacheWarehouse::warehouseForName(fnd::String("No Such Warehouse")));
    warehouse->shutdown();
    // The local reference still keeps the warehouse alive here, so it is shutdown, not
    // destruction, that takes the name out of the registry.
    EXPECT_FALSE(XTCacheWarehouse::warehouseForName(fnd::String("Registry Warehouse")));
    EXPECT_EQ(XTCacheWarehouse::defaultWarehouse()->name(), fnd::String("RAM Warehouse"));
    EXPECT_EQ(XTCache64BitWarehouse::defaultWarehouse()->name(), fnd::String("64Bit Cache Warehouse"));
    EXPECT_EQ(XTCache32BitWarehouse::defaultWarehouse()->description(), fnd::String("XTCache32BitWarehouse"));
}

TEST(XTCacheWarehouse, BackingIsAllocatedInWholePagesAndFreed)
{
    // Page-aligned size of 5000 bytes on a 4096-byte-page machine: 8192.
    ASSERT_EQ(XTCacheMemory::pageSize(), 4096u);
    // Both warehouses exist before the loop starts, and each is shut down at the end of its own
    // round. The same checks hold for both kinds of backing.
    struct Case {
        const char* label;
        fnd::Ref<XTCacheWarehouse> warehouse;
    } cases[] = {
        { "heap", XTCache32BitWarehouse::createWithName(fnd::String("Heap Backing")) },
        { "mapped", XTCache64BitWarehouse::createWithName(fnd::String("Mapped Backing")) },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto store = c.warehouse->newStoreWithEvictionPolicy(XTCacheLRUEvictionPolicy::create());
        auto page = TestPage::create(TestKey::create(1), kPageBytes);
        // No cache is involved, so the page is tied to its store by hand before the store is asked
        // for memory. The allocation is then charged twice, once to the store and once to the
        // warehouse.
        page->setStore(store);
        ASSERT_TRUE(store->allocCachePageBacking(page.get(), nullptr));
        ASSERT_TRUE(page->backing());
        EXPECT_EQ(page->backing()->capacity(), 8192u);
        EXPECT_EQ(c.warehouse->bytesUsed(), 8192u);
        EXPECT_EQ(store->bytesUsed(), 8192u);
        // A second allocation must be refused. Accepting it would replace the live backing and
        // charge another 8192 bytes for the same page.
        EXPECT_FALSE(store->allocCachePageBacking(page.get(), nullptr)); // already backed
        EXPECT_TRUE(store->freeCachePageBacking(page.get()));
        EXPECT_FALSE(page->backing());
        // A backing this small leaves the account as soon as it is freed, unlike the large ones
        // that the pool keeps.
        EXPECT_EQ(c.warehouse->bytesUsed(), 0u);
        EXPECT_EQ(store->bytesUsed(), 0u);
        store->shutdown();
        c.warehouse->shutdown();
    }
}

TEST(XTCacheWarehouse, BaseWarehouseSuppliesNoMemory)
{
    auto warehouse = XTCacheWarehouse::createWithName(fnd::String("No Memory"));
    auto page = TestPage::create(TestKey::create(1), kPageBytes);
    // The base class does the accounting but has no source of memory, so allocation fails, and the
    // page then has no backing to free.
    EXPECT_FALSE(warehouse->allocCachePageBacking(page.get(), nullptr));
    EXPECT_FALSE(warehouse->freeCachePageBacking(page.get()));
    warehouse->shutdown();
}

TEST(XTCacheWarehouse, ExhaustedHeapGivesTheCacheAllocationError)
{
    auto warehouse = ExhaustedWarehouse::create();
    // The 1 MiB budget has ample room for one page, so the error below can only come from the
    // failed allocation.
    warehouse->setCapacityInBytes(1 << 20);
    auto cache = newChainCache("Exhausted", { warehouse }, TestFactory::create());
    // The two rounds use different ids, so the asynchronous request does not ask for the page that
    // the synchronous one failed to get.
    for (bool synchronous : { true, false }) {
        SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
        auto request = TestRequest::create(synchronous ? 1 : 2, synchronous);
        EXPECT_FALSE(cache->newObjectForRequest(request.get()));
        ASSERT_TRUE(request->hasError());
        EXPECT_EQ(request->error()->family(), 14u);
        EXPECT_EQ(request->error()->code(), 11);
        EXPECT_EQ(request->error()->severity(), 3u);
        EXPECT_TRUE(request->isAborted());
        // The failed page must not stay behind in the cache, where a later lookup would find an
        // entry without memory.
        EXPECT_FALSE(cache->newObjectLookupForRequest(request.get()));
    }
    // Bytes are charged for backings that exist; two failed attempts leave the count at zero.
    EXPECT_EQ(warehouse->bytesUsed(), 0u);
    cache->shutdown();
    warehouse->shutdown();
}

TEST(XTCacheWarehouse, EvictsFromTheBiggerStoreBeforeTheOlderOne)
{
    // A: 0 purgable, 100 non-purgable (amount 20), older. B: 50 purgable, 0
    // non-purgable (amount 40). B is asked first and alone; A in the next round.
    std::vector<std::string> order;
    auto warehouse = XTCacheWarehouse::createWithName(fnd::String("Choice"));
    // By age alone, or by total bytes (100 against 50), A would go first. B wins because purgable
    // bytes weigh more: the amounts 40 and 20 fit 0.8 per purgable byte and 0.2 per non-purgable
    // byte.
    auto a = warehouse->newStoreWithEvictionPolicy(fnd::make<RecordingPolicy>("A", 0, 100, 10.0, &order));
    auto b = warehouse->newStoreWithEvictionPolicy(fnd::make<RecordingPolicy>("B", 50, 0, 20.0, &order));
    // The stores hold no real pages, so their usage is set by hand to match the sums their
    // policies report. Without it both stores would count as empty and be passed over.
    a->addBytesUsed(100);
    b->addBytesUsed(50);
    // Neither policy frees anything, so the search runs through both stores before it gives up,
    // which is what puts both names in the list.
    EXPECT_EQ(warehouse->evictFromStores(), kXTEvictNothing);
    EXPECT_EQ(order, (std::vector<std::string> { "B", "A" }));

    // A store that uses no bytes is never asked.
    order.clear();
    b->subtractBytesUsed(50);
    warehouse->evictFromStores();
    EXPECT_EQ(order, (std::vector<std::string> { "A" }));
    EXPECT_FALSE(warehouse->canAcceptBytes(1)); // nothing evictable, no budget
    a->shutdown();
    b->shutdown();
    warehouse->shutdown();
}

TEST(XTCacheWarehouse, PurgePassEvictsUntilTheBudgetHolds)
{
    auto warehouse = XTCache32BitWarehouse::createWithName(fnd::String("Purge Budget"));
    // Room for three pages of 8192 bytes, 24,576 in total, while the loop below loads six.
    warehouse->setCapacityInBytes(3 * 8192);
    auto cache = newChainCache("Purge Budget", { warehouse }, TestFactory::create());
    fnd::Ref<XTCachePageRef> pinned;
    for (int id = 1; id <= 6; ++id) {
        auto request = TestRequest::create(id, true);
        // This reference ends with the loop round, which leaves pages 2 to 6 free to be evicted.
        // Page 1 stays referenced through the copy in pinned.
        auto ref = cache->newObjectForRequest(request.get());
        ASSERT_TRUE(ref);
        if (id == 1)
            pinned = ref;
    }
    // Loading past the budget succeeds here: the excess stays until a purge pass runs.
    EXPECT_EQ(warehouse->bytesUsed(), 6u * 8192u);
    warehouse->cachePurgeHandler(nullptr);
    EXPECT_LE(warehouse->bytesUsed(), 3u * 8192u);
    // The chain's total must fall with the warehouse's, or the two accounts would drift apart at
    // each eviction.
    EXPECT_EQ(warehouse->bytesUsed(), cache->storeChain()->bytesUsed());
    // The pinned page kept its memory and data.
    EXPECT_TRUE(holdsPattern(*pinned->page(), 1));

    // A smaller budget by reduction evicts at once, on the caller's thread.
    warehouse->setReductionPercent(34.0f); // one page
    EXPECT_EQ(warehouse->bytesUsed(), 8192u);
    EXPECT_TRUE(holdsPattern(*pinned->page(), 1));
    // The pin is dropped before the cache shuts down, so the last page can give back its memory
    // and the count can reach zero.
    pinned = nullptr;
    cache->shutdown();
    EXPECT_EQ(warehouse->bytesUsed(), 0u);
    warehouse->shutdown();
}

TEST(XTCacheWarehouse, FreedBackingsThePoolKeepsCountInTheBudgetAndGoUnderPressure)
{
    // A large backing freed by a warehouse's page is kept by the backing pool
    // for a later page: it is on the warehouse's account, counted in its
    // bytes used and taken from its free space, and it is the first thing to
    // go when the budget is exceeded (before any page is evicted).
    constexpr uint32_t kBig = 2u << 20;
    // The pool is shared by the whole process. Emptying it first keeps backings left by earlier
    // tests out of the keptBytes() check below, and the 64 MiB limit leaves room for a 2 MiB
    // backing.
    XTCacheBackingPool::releaseAll();
    XTCacheBackingPool::setLimit(size_t(64) << 20);
    using Pressure = std::function<void(XTCacheWarehouse&)>;
    const struct {
        const char* label;
        Pressure pressure;
    } pressures[] = {
        { "budget lowered by reduction", [](XTCacheWarehouse& w) { w.setReductionPercent(1.0f); } },
        { "purge pass over the budget",
            [](XTCacheWarehouse& w) {
                // The kept backing alone is twice the new 1 MiB budget. Dropping it brings usage
                // back to 8192 bytes, so the purge pass has no need to evict the live page.
                w.setCapacityInBytes(1u << 20);
                w.cachePurgeHandler(nullptr);
            } },
        { "memory pressure", [](XTCacheWarehouse& w) { EXPECT_GE(w.releaseKeptBackings(), uint64_t(kBig)); } },
        { "shutdown", [](XTCacheWarehouse& w) { w.shutdown(); } },
    };
    for (bool mapped : { false, true }) {
        for (const auto& p : pressures) {
            SCOPED_TRACE(std::string(mapped ? "mapped, " : "heap, ") + p.label);
            fnd::Ref<XTCacheWarehouse> warehouse = mapped
                ? fnd::Ref<XTCacheWarehouse>(XTCache64BitWarehouse::createWithName(fnd::String("Kept Mapped")))
                : fnd::Ref<XTCacheWarehouse>(XTCache32BitWarehouse::createWithName(fnd::String("Kept Heap")));
            warehouse->setCapacityInBytes(16u << 20);
            auto cache = newChainCache("Kept Backings", { warehouse }, TestFactory::create());
            fnd::Ref<XTCacheStore> store = cache->storeChain();
            auto live = TestRequest::create(1, true);
            ASSERT_TRUE(cache->newObjectForRequest(live.get()));
            // The live page's 8192 bytes are the baseline: anything above them later is what the
            // pool keeps.
            const uint64_t liveBytes = warehouse->bytesUsed();
            ASSERT_EQ(liveBytes, 8192u);

            // Fill a large page and free it: its backing stays in the pool.
            auto page = TestPage::create(TestKey::create(2), kBig);
            page->setStore(store);
            ASSERT_TRUE(store->allocCachePageBacking(page.get(), nullptr));
            fnd::Ref<XTCacheMemory> backing = page->backing();
            // The data is written between the lock and the unlock, and the pointer is asked for
            // after the lock is taken.
            backing->lockFocusForUpdate();
            ASSERT_TRUE(backing->dataPtr());
            std::memset(backing->dataPtr(), 0x3C, kBig);
            backing->unlockFocusForPage(page.get());
            // This extra reference goes before the free, so that the test itself no longer holds
            // the backing when it is handed back.
            backing = nullptr;
            ASSERT_TRUE(store->freeCachePageBacking(page.get()));
            page = nullptr;
            // A lower bound, since the kept backing may be larger than the size asked for. The
            // exact figure enters the next check through keptBackingBytes().
            EXPECT_GE(warehouse->keptBackingBytes(), uint64_t(kBig));
            EXPECT_EQ(warehouse->bytesUsed(), liveBytes + warehouse->keptBackingBytes());
            EXPECT_EQ(warehouse->freeSpace(), warehouse->capacityInBytes() - warehouse->bytesUsed());
            EXPECT_EQ(store->bytesUsed(), liveBytes); // the store holds only its page

            p.pressure(*warehouse);
            EXPECT_EQ(warehouse->keptBackingBytes(), 0u);
            EXPECT_EQ(warehouse->bytesUsed(), liveBytes);
            EXPECT_EQ(XTCacheBackingPool::keptBytes(), 0u);
            auto lookup = TestRequest::create(1, true);
            // The byte counts alone could hide a swap of one page for another, so the lookup
            // proves that the live page itself survived.
            EXPECT_TRUE(cache->newObjectLookupForRequest(lookup.get())) << "a page was evicted before the kept bytes";
            cache->shutdown();
            warehouse->shutdown();
        }
    }
    // The limit is process-wide, so it is raised again for the tests that run afterwards.
    XTCacheBackingPool::setLimit(size_t(256) << 20);
}

TEST(XTCacheWarehouse, FlushPassCopiesModifiedPagesDown)
{
    auto upper = XTCache32BitWarehouse::createWithName(fnd::String("Flush Upper"));
    auto lower = XTCache64BitWarehouse::createWithName(fnd::String("Flush Lower"));
    upper->setCapacityInBytes(1 << 22);
    lower->setCapacityInBytes(1 << 22);
    auto cache = newChainCache("Flush", { upper, lower }, TestFactory::create());
    auto request = TestRequest::create(12, true);
    auto ref = cache->newObjectForRequest(request.get());
    ASSERT_TRUE(ref);
    ref->page()->setIsModified(true);
    // The list does not remove duplicates, so a single pass meets this page twice and must cope
    // with finding it already flushed the second time.
    ref->page()->setIsModified(true); // listed twice
    EXPECT_EQ(upper->flushListCount(), 2u);

    upper->suspendFlush();
    upper->cacheFlushHandler(nullptr);
    EXPECT_EQ(upper->flushListCount(), 2u); // suspended: nothing happens
    upper->resumeFlush();
    upper->cacheFlushHandler(nullptr);
    EXPECT_EQ(upper->flushListCount(), 0u);
    EXPECT_FALSE(ref->isModified());
    // The lookup goes straight to the second store. Through the cache, the upper store could
    // answer and hide a copy that never arrived.
    auto lowerRef = cache->storeChain()->successor()->newObjectLookupForRequest(request.get());
    ASSERT_TRUE(lowerRef);
    EXPECT_TRUE(lowerRef->isReady());
    EXPECT_TRUE(holdsPattern(*lowerRef->page(), 12));
    // Both references are released before shutdown; a page still held could keep its bytes on a
    // warehouse's account and spoil the zero checks.
    lowerRef = nullptr;
    ref = nullptr;
    cache->shutdown();
    EXPECT_EQ(upper->bytesUsed(), 0u);
    EXPECT_EQ(lower->bytesUsed(), 0u);
    upper->shutdown();
    lower->shutdown();
}

TEST(XTCacheWarehouse, JobsRunThePassesOnTheMaintenanceThread)
{
    ASSERT_TRUE(ensureCron());
    RunningThread maintenance("Warehouse Maintenance"), before("Warehouse Maintenance Before");
    auto upper = XTCache32BitWarehouse::createWithName(fnd::String("Job Upper"));
    auto lower = XTCache32BitWarehouse::createWithName(fnd::String("Job Lower"));
    upper->setCapacityInBytes(1 << 22);
    lower->setCapacityInBytes(1 << 22);
    auto cache = newChainCache("Jobs", { upper, lower }, TestFactory::create());

    // Two recurring, local-only cron jobs, one per pass; a new thread only moves them.
    upper->setMaintenanceThread(before.thread);
    ASSERT_TRUE(waitForCronJobs(upper.get(), 2));
    upper->setMaintenanceThread(maintenance.thread);
    // These references keep the job objects alive after the cron lets them go, so they can still
    // be inspected and fired after shutdown.
    const std::vector<fnd::Ref<XTCronJob>> jobs = cronJobsFor(upper.get());
    ASSERT_EQ(jobs.size(), 2u);
    struct Expected {
        const char* name;
        uint32_t task;
    } expected[] = { { "Cache Warehouse Flush", kXTWarehouseFlushTask }, { "Cache Warehouse Purge", kXTWarehousePurgeTask } };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        // The jobs are found by name because nothing here fixes the order in which the cron lists
        // them.
        auto it = std::find_if(jobs.begin(), jobs.end(), [&](const auto& j) { return j->name() == fnd::String(e.name); });
        ASSERT_NE(it, jobs.end());
        const auto& job = *it;
        EXPECT_EQ(job->fireInterval(), 1.0);
        EXPECT_TRUE(job->isRecurring());
        EXPECT_TRUE(job->isLocalOnly());
        EXPECT_EQ(job->destinationThread().get(), maintenance.thread.get());
        EXPECT_EQ(job->action()->task(), e.task);
    }

    auto request = TestRequest::create(21, true);
    auto ref = cache->newObjectForRequest(request.get());
    ASSERT_TRUE(ref);
    ref->page()->setIsModified(true);
    // No handler is called by hand, so the flag can clear only if a job fires and its pass runs.
    // The jobs fire at an interval of 1.0, and the wait of 20.0 leaves slack for a slow machine.
    EXPECT_TRUE(waitFor([&] { return !ref->isModified(); }, 20.0));
    EXPECT_TRUE(cache->storeChain()->successor()->newObjectLookupForRequest(request.get()));

    // Shutdown takes both jobs out of the cron, leaves them nothing to send
    // and unsubscribes the passes: no job fires after shutdown.
    upper->shutdown();
    EXPECT_TRUE(waitFor([&] { return !cronHolds(jobs[0].get()) && !cronHolds(jobs[1].get()); }));
    // The page is marked again as a telltale: a flush pass that still ran after shutdown would
    // copy it down and clear the flag.
    ref->page()->setIsModified(true);
    for (const auto& job : jobs) {
        EXPECT_FALSE(job->action());
        // Firing by hand does not wait for the cron, and with no action left the job must send
        // nothing.
        job->fire();
    }
    EXPECT_FALSE(maintenance.thread->hasObjectSubscription(upper, kXTWarehouseFlushTask));
    EXPECT_FALSE(maintenance.thread->hasObjectSubscription(upper, kXTWarehousePurgeTask));
    // A message posted now at the lowest priority is handled after anything
    // already on its way to the maintenance thread.
    auto probe = msgtest::Collector::create();
    // The probe subscribes to the same category and code that the next line posts. Its arrival
    // shows that the maintenance thread has worked through its earlier messages, so the flag check
    // below does not pass merely by being early.
    maintenance.thread->addSubscriber(probe, msgtest::Collector::selector(), 12, 0x330, true);
    maintenance.thread->postMessage(XTMessage::createWithCategory(12, 0x330, 0));
    EXPECT_TRUE(probe->waitForCount(1));
    maintenance.thread->removeSubscriber(probe);
    EXPECT_TRUE(ref->isModified());
    // The upper warehouse is already shut down, so what remains is to release the page, then the
    // cache, then the lower warehouse.
    ref = nullptr;
    cache->shutdown();
    lower->shutdown();
}
