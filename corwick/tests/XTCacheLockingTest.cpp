// Lock discipline of the cache: factories are asked with no page locked, so
// a factory's own lock taken in the other order does not deadlock; fills
// and hand-downs to the next store hold mutexes, so the threads that wait
// for them sleep; an exception on a request's road leaves no page locked.

#include "CacheStoresTestSupport.hpp"

#include "corwick/cache/XTCache32BitWarehouse.hpp"
#include "corwick/cache/XTCacheEvictionPolicy.hpp"
#include "corwick/cache/XTCacheStore.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using namespace cachestorestest;

namespace {

// How long a test waits for something that only a fault would prevent.
constexpr std::chrono::milliseconds kLockingTestLimit(2000);

pid_t currentTid() { return static_cast<pid_t>(::gettid()); }

// A cache of two stores whose lower warehouse allocates at a gate.
struct GatedChain {
    GatedChain() { upperWarehouse->setCapacityInBytes(1 << 24); }
    ~GatedChain()
    {
        lowerWarehouse->gate.open();
        cache->shutdown();
        upperWarehouse->shutdown();
        lowerWarehouse->shutdown();
    }
    // A ready page of the first store for key `id`, held without a pin.
    fnd::Ref<XTCachePage> filledPage(int id)
    {
        auto request = TestRequest::create(id, true);
        fnd::Ref<XTCachePageRef> ref = cache->newObjectForRequest(request.get());
        return ref && ref->isReady() ? fnd::Ref<XTCachePage>::retain(ref->page()) : nullptr;
    }
    bool lowerHolds(int id)
    {
        auto request = TestRequest::create(id, true);
        fnd::Ref<XTCachePageRef> ref = upper->successor()->newObjectLookupForRequest(request.get());
        return ref && ref->isReady() && holdsPattern(*ref->page(), id);
    }

    fnd::Ref<XTCache32BitWarehouse> upperWarehouse = XTCache32BitWarehouse::createWithName(fnd::String("Gated Upper"));
    fnd::Ref<GatedWarehouse> lowerWarehouse = GatedWarehouse::create("Gated Lower");
    fnd::Ref<XTCache> cache = newChainCache("Gated Chain", { upperWarehouse, lowerWarehouse }, TestFactory::create());
    fnd::Ref<XTCacheStore> upper = cache->storeChain();
};

// A policy that files nothing: adding a page raises, after noting the page.
class RaisingPolicy final : public XTCacheEvictionPolicy {
public:
    static fnd::Ref<RaisingPolicy> create() { return fnd::Ref<RaisingPolicy>::adopt(new RaisingPolicy()); }
    fnd::Ref<XTError> addPage(const fnd::Ref<XTCachePage>& page, XTCacheRequest*) override
    {
        offered = page;
        throw std::runtime_error("no room for the page");
    }
    fnd::Ref<XTCachePage> offered;
};

} // namespace

TEST(XTCacheLocking, FactoryLockTakenBeforeThePageLockNeverDeadlocks)
{
    // A factory's canHandleRequest takes a lock of the factory's own, and
    // another thread, holding that lock, takes the page lock of the very
    // page being asked for (as a factory that rotates a cached page does:
    // its own lock, then the page's). Were the factory asked with the page
    // locked, neither thread could go on; here the other thread gets the
    // page lock while the request waits for the factory's.
    TestCache c("Locking Ask", { "Locking Ask" });
    auto making = TestRequest::create(1, true);
    fnd::Ref<XTCachePageRef> made = c.cache->newCachePageRefForUpdate(making.get());
    ASSERT_TRUE(made); // an empty page that nobody fills: the next request fills it
    ASSERT_FALSE(made->isReady() || made->isRequested());
    XTCachePage* page = made->page();

    std::mutex factoryLock;
    std::atomic<int> asked { 0 };
    c.factory->whileAsked = [&] {
        asked.fetch_add(1);
        std::lock_guard guard(factoryLock);
    };
    std::unique_lock factoryHeld(factoryLock);
    std::atomic<pid_t> asker { 0 };
    fnd::Ref<XTCachePageRef> answered;
    std::thread requester([&] {
        asker = currentTid();
        auto request = TestRequest::create(1, true);
        answered = c.cache->newObjectForRequest(request.get());
    });
    // Once the request waits for the factory's lock, take the page lock, bounded.
    ASSERT_TRUE(lumtest::eventually([&] { return asked.load() > 0 && asker && lumtest::isAsleep(asker); }));
    const bool pageLockTaken = lumtest::eventually(
        [&] {
            XTCachePageGuard tried(*page, std::try_to_lock);
            return tried.owns_lock();
        },
        kLockingTestLimit);
    factoryHeld.unlock(); // in every case, so that the request ends
    requester.join();
    EXPECT_TRUE(pageLockTaken) << "the factory was asked with the page locked";
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->page(), page);
    EXPECT_TRUE(answered->isReady());
    EXPECT_TRUE(holdsPattern(*page, 1));
}

TEST(XTCacheLocking, ThreadsWaitingForAPageSleepWhileItIsFilled)
{
    // The fill runs with the page locked for as long as it takes: a thread
    // that wants the page meanwhile sleeps rather than spins.
    TestCache c("Locking Fill", { "Locking Fill" });
    c.factory->gated = true;
    c.factory->gate.close();
    fnd::Ref<XTCachePageRef> filled;
    std::thread filler([&] {
        auto request = TestRequest::create(2, true);
        filled = c.cache->newObjectForRequest(request.get());
    });
    ASSERT_TRUE(lumtest::eventually([&] { return c.factory->calls.load() == 1; })); // in the fill, page locked
    auto lookup = TestRequest::create(2, false);
    fnd::Ref<XTCachePageRef> seen = c.cache->newObjectLookupForRequest(lookup.get());
    ASSERT_TRUE(seen);

    std::atomic<pid_t> waiter { 0 };
    std::atomic<bool> gotIt { false };
    std::thread other([&] {
        waiter = currentTid();
        XTCachePageGuard held(*seen->page());
        gotIt = !seen->page()->isRequested(); // only after the fill
    });
    EXPECT_TRUE(lumtest::eventually([&] { return waiter && lumtest::isAsleep(waiter); }, kLockingTestLimit))
        << "the thread waiting for the page does not sleep";
    c.factory->gate.open();
    filler.join();
    other.join();
    EXPECT_TRUE(gotIt.load());
    ASSERT_TRUE(filled);
    EXPECT_TRUE(filled->isReady());
}

TEST(XTCacheLocking, HandingAPageDownLetsTheOtherThreadsSleep)
{
    // While the next store takes a page in (allocating its backing and
    // copying the data), the hand-down holds mutexes: another purge waits for
    // the purge lock asleep, and a thread that wants a page the flush pass
    // holds waits for the page lock asleep.
    const struct {
        const char* label;
        bool flush;
    } cases[] = {
        { "purge to the successor", false },
        { "flush pass", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        GatedChain chain;
        fnd::Ref<XTCachePage> first = chain.filledPage(1);
        fnd::Ref<XTCachePage> second = chain.filledPage(2);
        ASSERT_TRUE(first && second);
        if (c.flush)
            first->setIsModified(true); // listed for the flush pass
        chain.lowerWarehouse->gate.close();

        std::thread handing([&] {
            if (c.flush)
                chain.upperWarehouse->cacheFlushHandler(nullptr);
            else
                EXPECT_TRUE(chain.upper->purgePageToSuccessor(first.get()));
        });
        ASSERT_TRUE(lumtest::eventually([&] { return chain.lowerWarehouse->allocations.load() == 1; }));
        std::atomic<pid_t> waiter { 0 };
        std::thread other([&] {
            waiter = currentTid();
            if (c.flush) {
                XTCachePageGuard held(*first);
            } else {
                EXPECT_TRUE(chain.upper->purgePageToSuccessor(second.get()));
            }
        });
        EXPECT_TRUE(lumtest::eventually([&] { return waiter && lumtest::isAsleep(waiter); }, kLockingTestLimit))
            << "the waiting thread does not sleep";
        chain.lowerWarehouse->gate.open();
        handing.join();
        other.join();
        EXPECT_TRUE(chain.lowerHolds(1));
        EXPECT_EQ(chain.lowerHolds(2), !c.flush);
    }
}

TEST(XTCacheLocking, ExceptionOnTheRoadLeavesNoPageLocked)
{
    auto warehouse = XTCache32BitWarehouse::createWithName(fnd::String("Locking Raise"));
    warehouse->setCapacityInBytes(1 << 24);
    auto cache = newChainCache("Locking Raise", {}, TestFactory::create());
    auto policy = RaisingPolicy::create();
    cache->addCacheWarehouse(warehouse, policy);
    auto request = TestRequest::create(3, true);
    EXPECT_THROW(cache->newObjectForRequest(request.get()), std::runtime_error);
    ASSERT_TRUE(policy->offered);
    {
        XTCachePageGuard tried(*policy->offered, std::try_to_lock);
        EXPECT_TRUE(tried.owns_lock()) << "the page stayed locked";
    }
    policy->offered = nullptr; // the page retains the store, which retains the policy
    cache->shutdown();
    warehouse->shutdown();
}
