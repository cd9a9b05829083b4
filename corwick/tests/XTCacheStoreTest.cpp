// Stores: the road of a request down a chain of two stores, copy-up, misses
// without a broker, waiting for a page another thread fills, flushing and
// purging to the next store.

#include "CacheStoresTestSupport.hpp"

#include "corwick/cache/XTCache32BitWarehouse.hpp"
#include "corwick/cache/XTCacheLRUEvictionPolicy.hpp"
#include "corwick/cache/XTCacheStore.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace cachestorestest;

namespace {

// A synchronous request made on this thread, and a thread that opens the
// factory's gate only once the request sleeps waiting for the page, so the
// request has to wait for the fill and be woken by its end. `whileWaiting`
// runs just before the gate opens.
struct GatedCall {
    GatedCall(TestFactory& factory, std::function<void()> whileWaiting = {})
        : opener([this, &factory, whileWaiting] {
            EXPECT_TRUE(lumtest::eventually([&] { return calling && lumtest::isAsleep(caller); }));
            if (whileWaiting)
                whileWaiting();
            opened = true;
            factory.gate.open();
        })
    {
    }
    // Makes the request; answers whether the gate was open before it returned.
    bool call(XTCache& cache, XTCacheRequest& request, fnd::Ref<XTCachePageRef>& ref)
    {
        calling = true;
        ref = cache.newObjectForRequest(&request);
        const bool openedFirst = opened.load();
        returned = true;
        opener.join();
        return openedFirst;
    }

    const pid_t caller = static_cast<pid_t>(::gettid());
    std::atomic<bool> calling { false }, opened { false }, returned { false };
    std::thread opener;
};

// An LRU policy that says its purges may keep pages (as a persistent one does).
class KeepingPolicy final : public XTCacheLRUEvictionPolicy {
public:
    static fnd::Ref<KeepingPolicy> create() { return fnd::Ref<KeepingPolicy>::adopt(new KeepingPolicy()); }
    bool purgeDropsPagesNotInUse() const override { return false; }
};

// A cache of two stores, each over its own warehouse.
struct TwoStoreCache : TestCache {
    TwoStoreCache() : TestCache("StoreTest", { "StoreTest Upper", "StoreTest Lower" }) { }

    const fnd::Ref<XTCache32BitWarehouse> upperWarehouse = warehouses[0];
    const fnd::Ref<XTCacheStore> upper = store(0);
    const fnd::Ref<XTCacheStore> lower = store(1);
};

} // namespace

TEST(XTCacheStore, ChainIsBuiltAndNamed)
{
    TwoStoreCache c;
    ASSERT_TRUE(c.upper && c.lower);
    EXPECT_EQ(c.upper->name(), fnd::String("StoreTest.StoreTest Upper"));
    EXPECT_EQ(c.upper->cache(), c.cache.get());
    EXPECT_EQ(c.lower->cache(), c.cache.get());
    EXPECT_EQ(XTCacheStore::cacheStoreForName(fnd::String("StoreTest.StoreTest Lower")), c.lower);
}

TEST(XTCacheStore, MissIsMadeAndFilledSynchronously)
{
    TwoStoreCache c;
    auto request = TestRequest::create(3, true);
    fnd::Ref<XTCachePageRef> ref = c.cache->newObjectForRequest(request.get());
    ASSERT_TRUE(ref);
    EXPECT_TRUE(ref->isReady());
    EXPECT_FALSE(ref->isRequested());
    EXPECT_TRUE(holdsPattern(*ref->page(), 3));
    EXPECT_EQ(ref->page()->storeHost(), c.upper.get());
    EXPECT_EQ(c.upper->bytesUsed(), 8192u);
    EXPECT_EQ(c.upperWarehouse->bytesUsed(), 8192u);

    // A second request hits the page without filling it again.
    auto again = TestRequest::create(3, true);
    fnd::Ref<XTCachePageRef> hit = c.cache->newObjectForRequest(again.get());
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->page(), ref->page());
    EXPECT_EQ(c.factory->calls.load(), 1);
}

TEST(XTCacheStore, HitInSecondStoreIsCopiedUpReadyAndModified)
{
    TwoStoreCache c;
    // Fill the lower store on its own.
    auto first = TestRequest::create(7, true);
    fnd::Ref<XTCachePageRef> lowerRef = c.lower->newObjectForRequest(first.get());
    ASSERT_TRUE(lowerRef && lowerRef->isReady());
    ASSERT_EQ(lowerRef->page()->storeHost(), c.lower.get());
    lowerRef->page()->setIsModified(false);

    auto request = TestRequest::create(7, true);
    fnd::Ref<XTCachePageRef> ref = c.cache->newObjectForRequest(request.get());
    ASSERT_TRUE(ref);
    XTCachePage* page = ref->page();
    EXPECT_NE(page, lowerRef->page());
    EXPECT_EQ(page->storeHost(), c.upper.get());
    EXPECT_TRUE(page->isReady());
    EXPECT_TRUE(page->isModified());
    EXPECT_TRUE(holdsPattern(*page, 7));
    EXPECT_EQ(c.factory->calls.load(), 1); // copied, not made again
}

TEST(XTCacheStore, HitWithoutBrokerAnswersNilAndAborts)
{
    TwoStoreCache c;
    RunningThread responses("StoreTest Responses");
    auto first = TestRequest::create(8, true);
    ASSERT_TRUE(c.lower->newObjectForRequest(first.get()));
    c.factory->handles = false; // the cache now has no broker for the request

    auto request = TestRequest::create(8, false, responses.thread);
    EXPECT_FALSE(c.cache->newObjectForRequest(request.get()));
    EXPECT_TRUE(request->isAborted());
    EXPECT_TRUE(waitFor([&] { return request->aborted.load() == 1; }));
    EXPECT_EQ(request->completed.load(), 0);
    EXPECT_FALSE(c.upper->newObjectLookupForRequest(request.get())); // nothing copied up
}

TEST(XTCacheStore, SynchronousRequestWaitsUntilTheOtherFillEnds)
{
    // A request for a page that another fill has requested waits until the
    // page is ready, within its limit (here far beyond the test's length);
    // it never gets the page half-filled as if it were done.
    TwoStoreCache c;
    c.upper->setFillWaitLimit(std::chrono::hours(1));
    GatedBackground background(*c.factory, "StoreTest");

    // Key 1 holds the fulfilment thread; key 2 waits in its queue, requested.
    auto blocker = TestRequest::create(1, false, background.responses.thread);
    auto queued = TestRequest::create(2, false, background.responses.thread);
    fnd::Ref<XTCachePageRef> blockerRef = c.cache->newObjectForRequest(blocker.get());
    fnd::Ref<XTCachePageRef> queuedRef = c.cache->newObjectForRequest(queued.get());
    ASSERT_TRUE(blockerRef && queuedRef);
    ASSERT_TRUE(queuedRef->isRequested());
    ASSERT_FALSE(queuedRef->isReady());

    // Once the request waits, it still waits a while later: the fill is not over.
    GatedCall gated(*c.factory, [&gated] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(gated.returned.load());
    });
    auto waiting = TestRequest::create(2, true);
    fnd::Ref<XTCachePageRef> ref;
    EXPECT_TRUE(gated.call(*c.cache, *waiting, ref)) << "returned before the fill ended";
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->page(), queuedRef->page());
    EXPECT_TRUE(ref->isReady());
    EXPECT_TRUE(holdsPattern(*ref->page(), 2));
    EXPECT_TRUE(waitFor([&] { return queued->completed.load() == 1 && blocker->completed.load() == 1; }));
    EXPECT_TRUE(waitFor([&] { return c.factory->backgroundRequests() == 0; }));
}

TEST(XTCacheStore, SynchronousWaitForAnotherFillEndsAtItsLimit)
{
    // A fill that does not end (held at the gate for the whole test) keeps a
    // synchronous request only for the store's limit: it is answered with the
    // page as it is, not ready and still being filled. The fill then ends
    // normally and its own requests hear it.
    TwoStoreCache c;
    c.upper->setFillWaitLimit(std::chrono::milliseconds(20));
    GatedBackground background(*c.factory, "StoreTest");
    auto blocker = TestRequest::create(1, false, background.responses.thread);
    auto queued = TestRequest::create(2, false, background.responses.thread);
    auto blockerRef = c.cache->newObjectForRequest(blocker.get());
    auto queuedRef = c.cache->newObjectForRequest(queued.get());
    ASSERT_TRUE(queuedRef && queuedRef->isRequested());

    auto waiting = TestRequest::create(2, true);
    fnd::Ref<XTCachePageRef> ref;
    std::atomic<bool> returned { false };
    bool readyWhenAnswered = true, requestedWhenAnswered = false;
    std::thread asker([&] {
        ref = c.cache->newObjectForRequest(waiting.get());
        readyWhenAnswered = ref && ref->isReady();
        requestedWhenAnswered = ref && ref->isRequested();
        returned = true;
    });
    const bool answered = lumtest::eventually([&] { return returned.load(); }, std::chrono::seconds(60));
    c.factory->gate.open(); // in every case, so that the asker ends
    asker.join();
    EXPECT_TRUE(answered) << "the synchronous request waited past its limit";
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->page(), queuedRef->page());
    EXPECT_FALSE(readyWhenAnswered);
    EXPECT_TRUE(requestedWhenAnswered);
    EXPECT_FALSE(waiting->isAborted());
    EXPECT_TRUE(waitFor([&] { return queued->completed.load() == 1 && blocker->completed.load() == 1; }));
    EXPECT_TRUE(ref->isReady());
    EXPECT_TRUE(waitFor([&] { return c.factory->backgroundRequests() == 0; }));
}

TEST(XTCacheStore, SynchronousWaitEndsWhenTheOtherFillFails)
{
    TwoStoreCache c;
    GatedBackground background(*c.factory, "StoreTest");
    c.factory->fails = true;
    auto blocker = TestRequest::create(1, false, background.responses.thread);
    auto queued = TestRequest::create(2, false, background.responses.thread);
    auto blockerRef = c.cache->newObjectForRequest(blocker.get());
    auto queuedRef = c.cache->newObjectForRequest(queued.get());
    ASSERT_TRUE(queuedRef && queuedRef->isRequested());

    GatedCall gated(*c.factory);
    auto waiting = TestRequest::create(2, true);
    fnd::Ref<XTCachePageRef> ref;
    EXPECT_TRUE(gated.call(*c.cache, *waiting, ref)) << "returned before the fill ended";
    ASSERT_TRUE(ref);
    EXPECT_FALSE(ref->isReady()); // the caller sees that the fill failed
    EXPECT_FALSE(ref->isRequested());
    EXPECT_TRUE(waitFor([&] { return c.factory->backgroundRequests() == 0; }));
}

TEST(XTCacheStore, AsynchronousRequestJoinsAPageBeingFilled)
{
    TwoStoreCache c;
    GatedBackground background(*c.factory, "StoreTest");
    auto first = TestRequest::create(4, false, background.responses.thread);
    auto second = TestRequest::create(4, false, background.responses.thread);
    auto firstRef = c.cache->newObjectForRequest(first.get());
    auto secondRef = c.cache->newObjectForRequest(second.get());
    ASSERT_TRUE(firstRef && secondRef);
    EXPECT_EQ(firstRef->page(), secondRef->page());
    EXPECT_FALSE(secondRef->isReady());
    c.factory->gate.open();
    EXPECT_TRUE(waitFor([&] { return first->completed.load() == 1 && second->completed.load() == 1; }));
    EXPECT_EQ(c.factory->calls.load(), 1);
    EXPECT_TRUE(holdsPattern(*firstRef->page(), 4));
}

TEST(XTCacheStore, FlushAndPurgeHandPagesDown)
{
    TwoStoreCache c;
    auto request = TestRequest::create(5, true);
    fnd::Ref<XTCachePageRef> ref = c.cache->newObjectForRequest(request.get());
    ASSERT_TRUE(ref);
    XTCachePage* page = ref->page();
    EXPECT_FALSE(page->isModified()); // as made: nothing to hand down yet
    page->setIsModified(true);        // a write

    // A pinned page is never purged.
    EXPECT_FALSE(c.upper->purgePageToSuccessor(page));

    page->lock();
    EXPECT_TRUE(c.upper->flushPageToSuccessor(page));
    page->unlock();
    EXPECT_FALSE(page->isModified());
    auto lowerRef = c.lower->newObjectLookupForRequest(request.get());
    ASSERT_TRUE(lowerRef);
    EXPECT_TRUE(holdsPattern(*lowerRef->page(), 5));

    // The last store has no successor: it answers YES and only clears the flag.
    lowerRef->page()->setIsModified(true);
    EXPECT_TRUE(c.lower->flushPageToSuccessor(lowerRef->page()));
    EXPECT_FALSE(lowerRef->page()->isModified());

    // Unpinned, the upper page can go: its backing is freed, the data stays below.
    ref = nullptr;
    lowerRef = nullptr;
    c.cache->purgeAllStores();
    EXPECT_EQ(c.upper->bytesUsed(), 0u);
    EXPECT_EQ(c.upperWarehouse->bytesUsed(), 0u);
}

// A purge of the whole chain lets a modified page go where every store below
// would drop it in the same purge (no copy down), and hands it down where a
// store below keeps its pages through a purge.
TEST(XTCacheStore, PurgeOfTheChainCopiesDownOnlyWhatAStoreBelowKeeps)
{
    for (const bool lowerKeeps : { false, true }) {
        SCOPED_TRACE(lowerKeeps ? "lower store keeps its pages" : "lower store drops its pages");
        auto upperWarehouse = XTCache32BitWarehouse::createWithName(fnd::String("Purge Upper"));
        upperWarehouse->setCapacityInBytes(1 << 24);
        auto lowerWarehouse = GatedWarehouse::create("Purge Lower");
        auto cache = XTCache::createWithName(fnd::String("Purge Chain"));
        cache->addCacheWarehouse(upperWarehouse);
        if (lowerKeeps)
            cache->addCacheWarehouse(lowerWarehouse, KeepingPolicy::create());
        else
            cache->addCacheWarehouse(lowerWarehouse);
        cache->addCacheFactory(TestFactory::create());
        fnd::Ref<XTCacheStore> upper = cache->storeChain();
        {
            auto request = TestRequest::create(7, true);
            fnd::Ref<XTCachePageRef> ref = cache->newObjectForRequest(request.get());
            ASSERT_TRUE(ref && ref->isReady());
            ref->page()->setIsModified(true);
        }
        EXPECT_EQ(lowerWarehouse->allocations.load(), 0);

        cache->purgeAllStores();
        EXPECT_EQ(upper->bytesUsed(), 0u);
        EXPECT_EQ(lowerWarehouse->allocations.load(), lowerKeeps ? 1 : 0);
        EXPECT_EQ(upper->successor()->bytesUsed(), 0u); // the copy went in the lower store's purge
        cache->shutdown();
        upperWarehouse->shutdown();
        lowerWarehouse->shutdown();
    }
}

TEST(XTCacheStore, PageForUpdateIsMadeEmptyAndNotFilled)
{
    TwoStoreCache c;
    auto request = TestRequest::create(9, false);
    fnd::Ref<XTCachePageRef> ref = c.cache->newCachePageRefForUpdate(request.get());
    ASSERT_TRUE(ref);
    EXPECT_TRUE(ref->page()->backing());
    EXPECT_FALSE(ref->isReady());
    EXPECT_FALSE(ref->isRequested());
    EXPECT_EQ(c.factory->calls.load(), 0);
    auto again = c.cache->newCachePageRefForUpdate(request.get());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->page(), ref->page());
}

TEST(XTCacheStore, RemovedKeysLeaveEveryStore)
{
    TwoStoreCache c;
    for (int id : { 101, 102, 250 }) {
        auto request = TestRequest::create(id, true);
        auto ref = c.cache->newObjectForRequest(request.get());
        ASSERT_TRUE(ref);
        ref->page()->lock();
        c.upper->flushPageToSuccessor(ref->page());
        ref->page()->unlock();
    }
    c.cache->removeCachedObjectsForKey(TestKey::create(150)); // similar to 101 and 102
    for (int id : { 101, 102 }) {
        auto request = TestRequest::create(id, true);
        EXPECT_FALSE(c.upper->newObjectLookupForRequest(request.get()));
        EXPECT_FALSE(c.lower->newObjectLookupForRequest(request.get()));
    }
    auto kept = TestRequest::create(250, true);
    EXPECT_TRUE(c.upper->newObjectLookupForRequest(kept.get()));
}

// A store without a warehouse flushes its own list on the cron job "Cache
// Store Flush", which follows its maintenance thread and goes with it and at
// shutdown.
TEST(XTCacheStore, OwnFlushJobFollowsTheMaintenanceThread)
{
    ASSERT_TRUE(ensureCron());
    auto memory = XTCache32BitWarehouse::createWithName(fnd::String("OwnFlush Memory"));
    auto lowerWarehouse = XTCache32BitWarehouse::createWithName(fnd::String("OwnFlush Lower"));
    memory->setCapacityInBytes(1 << 22);
    lowerWarehouse->setCapacityInBytes(1 << 22);
    auto upper = XTCacheStore::createWithEvictionPolicy(XTCacheLRUEvictionPolicy::create(), nullptr);
    auto lower = lowerWarehouse->newStoreWithEvictionPolicy(XTCacheLRUEvictionPolicy::create());
    ASSERT_TRUE(upper && lower);
    upper->addSuccessor(lower);
    RunningThread first("OwnFlush First"), second("OwnFlush Second");

    upper->setMaintenanceThread(first.thread);
    ASSERT_TRUE(waitForCronJobs(upper.get(), 1));
    const fnd::Ref<XTCronJob> job = cronJobsFor(upper.get()).front();
    EXPECT_EQ(job->name(), fnd::String("Cache Store Flush"));
    EXPECT_EQ(job->fireInterval(), 5.0);
    EXPECT_TRUE(job->isRecurring());
    EXPECT_TRUE(job->isLocalOnly());
    EXPECT_EQ(job->destinationThread().get(), first.thread.get());
    EXPECT_TRUE(job->staysAfterFiring());

    // A new thread only moves the job.
    upper->setMaintenanceThread(second.thread);
    EXPECT_EQ(job->destinationThread().get(), second.thread.get());
    EXPECT_FALSE(waitForCronJobs(upper.get(), 2, 0.2));
    ASSERT_EQ(cronJobsFor(upper.get()).size(), 1u);
    EXPECT_EQ(cronJobsFor(upper.get()).front(), job);

    // A modified page of the store goes down when the job fires. Its memory
    // comes from a heap warehouse the store does not use.
    auto page = TestPage::create(TestKey::create(7), kPageBytes);
    page->setStore(upper);
    ASSERT_TRUE(memory->allocCachePageBacking(page.get(), nullptr));
    ASSERT_TRUE(fillWithPattern(*page, 7));
    page->setIsModified(true);
    EXPECT_EQ(upper->flushListCount(), 1u);
    job->fire();
    EXPECT_TRUE(waitFor([&] { return !page->isModified() && upper->flushListCount() == 0; }));
    auto request = TestRequest::create(7, true);
    auto below = lower->newObjectLookupForRequest(request.get());
    ASSERT_TRUE(below);
    EXPECT_TRUE(holdsPattern(*below->page(), 7));
    below = nullptr;

    // Without a thread the job leaves the cron; with one again a new job comes.
    upper->setMaintenanceThread(nullptr);
    EXPECT_TRUE(waitFor([&] { return !cronHolds(job.get()); }));
    EXPECT_FALSE(job->action()); // it can send nothing more
    upper->setMaintenanceThread(first.thread);
    ASSERT_TRUE(waitForCronJobs(upper.get(), 1));
    const fnd::Ref<XTCronJob> again = cronJobsFor(upper.get()).front();
    EXPECT_NE(again, job);

    // Shutdown deregisters it too.
    upper->removeCachedObjectForKey(request->key()); // the copy below goes
    lower->cleanupRemovedPages();
    upper->shutdown();
    EXPECT_TRUE(waitFor([&] { return !cronHolds(again.get()); }));
    EXPECT_FALSE(again->action());

    upper->setMaintenanceThread(nullptr); // the subscription goes with the thread
    memory->freeCachePageBacking(page.get());
    page->setStore(nullptr);
    memory->shutdown();
    lowerWarehouse->shutdown();
}
