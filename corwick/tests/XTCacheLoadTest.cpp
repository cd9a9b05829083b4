// Load: several threads request, evict, flush, purge and remove at once, for
// a fixed number of requests per requesting thread. Every page a thread holds
// stays backed and correct while it is pinned, never belongs to another key,
// and becomes ready; at the end every byte allocated is freed again.

#include "CacheStoresTestSupport.hpp"

#include "corwick/cache/XTCache32BitWarehouse.hpp"
#include "corwick/cache/XTCache64BitWarehouse.hpp"
#include "corwick/cache/XTCacheStore.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <random>

using namespace cachestorestest;

namespace {

constexpr int kKeys = 120;
constexpr int kRequesters = 4;
// Requests per requesting thread: about what 2.5 s gives on a quiet machine
// in the sanitizer build.
constexpr int kRequestsEach = 2500;

struct Held {
    fnd::Ref<XTCachePageRef> ref;
    int id;
};

// A held page must belong to its key and, once ready, hold its key's data.
bool checkHeld(const Held& held, std::atomic<int>& faults)
{
    XTCachePage* page = held.ref->page();
    auto* key = dynamic_cast<TestKey*>(page->key().get());
    if (!key || key->id() != held.id) {
        faults.fetch_add(1);
        return false;
    }
    if (page->isReady() && !holdsPattern(*page, held.id)) {
        faults.fetch_add(1);
        return false;
    }
    return true;
}

} // namespace

TEST(XTCacheLoad, ConcurrentRequestsEvictionAndPurgesLoseNothing)
{
    RunningThread worker("Load Fulfilment");
    RunningThread responses("Load Responses");
    auto upper = XTCache32BitWarehouse::createWithName(fnd::String("Load Upper"));
    auto lower = XTCache64BitWarehouse::createWithName(fnd::String("Load Lower"));
    upper->setCapacityInBytes(24 * 8192);
    lower->setCapacityInBytes(80 * 8192);
    auto factory = TestFactory::create();
    factory->setFulfillmentThread(worker.thread);
    auto cache = newChainCache("Load", { upper, lower }, factory);

    std::atomic<int> requesting { kRequesters }; // the other threads work while requests are made
    std::atomic<int> faults { 0 };
    std::atomic<int> notReadyInTime { 0 };
    std::atomic<int> served { 0 };
    std::atomic<int> doubleAnswers { 0 };
    std::atomic<int> unanswered { 0 };

    auto requester = [&](unsigned seed) {
        std::mt19937 random(seed);
        std::deque<Held> held;
        std::vector<fnd::Ref<TestRequest>> asked;
        for (int trial = 0; trial < kRequestsEach; ++trial) {
            const int id = static_cast<int>(random() % kKeys);
            const bool synchronous = random() % 2 == 0;
            auto request = TestRequest::create(id, synchronous, responses.thread);
            if (random() % 4 == 0)
                request->setIsPurgable(true);
            fnd::Ref<XTCachePageRef> ref = cache->newObjectForRequest(request.get());
            // Whatever was not handed out ready is answered later, exactly once.
            if (!synchronous && !(ref && ref->isReady()))
                asked.push_back(request);
            if (!ref)
                continue;
            served.fetch_add(1);
            held.push_back({ ref, id });
            checkHeld(held.back(), faults);
            if (held.size() > 4) {
                Held oldest = std::move(held.front());
                held.pop_front();
                // Pinned all along: it is filled by now, or soon, and intact.
                if (!waitFor([&] { return oldest.ref->isReady(); }, 5.0))
                    notReadyInTime.fetch_add(1);
                checkHeld(oldest, faults);
            }
        }
        requesting.fetch_sub(1);
        for (auto& h : held) {
            if (!waitFor([&] { return h.ref->isReady(); }, 5.0))
                notReadyInTime.fetch_add(1);
            checkHeld(h, faults);
        }
        for (auto& request : asked) {
            if (!waitFor([&] { return request->responses() >= 1; }, 5.0))
                unanswered.fetch_add(1);
            if (request->responses() > 1)
                doubleAnswers.fetch_add(1);
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kRequesters; ++i)
        threads.emplace_back(requester, 1000u + static_cast<unsigned>(i));
    threads.emplace_back([&] {
        while (requesting.load() > 0) {
            upper->evictFromStores();
            upper->cachePurgeHandler(nullptr);
            lower->cachePurgeHandler(nullptr);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    threads.emplace_back([&] {
        while (requesting.load() > 0) {
            upper->cacheFlushHandler(nullptr);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    threads.emplace_back([&] {
        std::mt19937 random(7);
        while (requesting.load() > 0) {
            if (random() % 8 == 0)
                cache->purgeAllStores();
            else
                cache->removeCachedObjectForKey(TestKey::create(static_cast<int>(random() % kKeys)));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (auto& t : threads)
        t.join();

    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(notReadyInTime.load(), 0);
    EXPECT_EQ(doubleAnswers.load(), 0);
    EXPECT_EQ(unanswered.load(), 0);
    EXPECT_GT(served.load(), 100);
    EXPECT_TRUE(waitFor([&] { return factory->backgroundRequests() == 0; }));

    // The byte counts agree, and with nothing pinned everything is freed.
    fnd::Ref<XTCacheStore> first = cache->storeChain();
    EXPECT_EQ(upper->bytesUsed(), first->bytesUsed());
    EXPECT_EQ(lower->bytesUsed(), first->successor()->bytesUsed());
    first->cleanupRemovedPages();
    first->successor()->cleanupRemovedPages();
    cache->shutdown();
    first->cleanupRemovedPages();
    first->successor()->cleanupRemovedPages();
    EXPECT_EQ(upper->bytesUsed(), 0u);
    EXPECT_EQ(lower->bytesUsed(), 0u);
    upper->shutdown();
    lower->shutdown();
}
