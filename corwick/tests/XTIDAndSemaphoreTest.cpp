// Counters and counting semaphores.

#include "corwick/base/XTID.hpp"
#include "corwick/base/XTSemaphore.hpp"
#include "testing/Eventually.hpp"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

// Checks that XTID hands out consecutive integers, each one past the value last drawn or set, and
// that XTSemaphore counts its free units apart from its blocked threads. The counter is read on
// one thread first, then drawn from by four at once, and the pooled results must fill the whole
// range. Two semaphore tests park a second thread in p() on a count of zero and wait until
// blocked() reports it; without that wait, v() could come first and p() would return without
// blocking.
TEST(XTID, CountsFromOneAndResumesAfterSetNextID)
{
    auto counter = XTID::create();
    EXPECT_EQ(counter->nextID(), 1);
    EXPECT_EQ(counter->nextID(), 2);
    EXPECT_EQ(counter->nextID(), 3);
    EXPECT_EQ(counter->currentID(), 3);
    counter->setNextID(10);
    EXPECT_EQ(counter->nextID(), 11);
    EXPECT_EQ(XTID::createWithIntegerValue(41)->nextID(), 42);
}

TEST(XTID, ThreadsNeverDrawTheSameID)
{
    auto counter = XTID::create();
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    // Sized before the threads start, so each thread appends only to its own inner vector and the
    // counter is all they contend for.
    std::vector<std::vector<int32_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                drawn[t].push_back(counter->nextID());
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<int32_t> all;
    for (const auto& ids : drawn)
        all.insert(ids.begin(), ids.end());
    // A set drops duplicates, so 8000 entries running from 1 to 8000 prove neither repeats nor
    // gaps.
    EXPECT_EQ(all.size(), size_t(kThreads * kEach));
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), kThreads * kEach);
}

TEST(XTID, GlobalCounterIsOneObject)
{
    EXPECT_EQ(&XTID::globalID(), &XTID::globalID());
    int32_t a = XTID::globalID().nextID();
    // Only growth is checked, since the counter is shared and may have been drawn from elsewhere.
    EXPECT_GT(XTID::globalID().nextID(), a);
}

TEST(XTSemaphore, TryPNeedsAFreeUnit)
{
    auto semaphore = XTSemaphore::createWithValue(0);
    EXPECT_FALSE(semaphore->tryP());
    semaphore->v();
    EXPECT_TRUE(semaphore->tryP());
    EXPECT_EQ(semaphore->value(), 0u);
    EXPECT_EQ(XTSemaphore::create()->value(), 1u);
}

TEST(XTSemaphore, PWaitsForV)
{
    auto semaphore = XTSemaphore::createWithValue(0);
    std::atomic<bool> passed { false };
    std::thread waiter([&] {
        semaphore->p();
        passed = true;
    });
    EXPECT_TRUE(lumtest::eventually([&] { return semaphore->blocked() == 1; }));
    EXPECT_FALSE(passed.load());
    semaphore->v();
    waiter.join();
    EXPECT_TRUE(passed.load());
    EXPECT_EQ(semaphore->blocked(), 0u);
    // The unit added by v() went to the waiter, so none is left over.
    EXPECT_EQ(semaphore->value(), 0u);
}

TEST(XTSemaphore, TryPRefusesWhileSomeoneWaits)
{
    auto semaphore = XTSemaphore::createWithValue(0);
    std::thread waiter([&] { semaphore->p(); });
    EXPECT_TRUE(lumtest::eventually([&] { return semaphore->blocked() == 1; }));
    EXPECT_FALSE(semaphore->tryP());
    semaphore->v();
    waiter.join();
}

TEST(XTSemaphore, CountsUnitsAcrossThreads)
{
    auto semaphore = XTSemaphore::createWithValue(0);
    constexpr int kUnits = 500;
    std::thread consumer([&] {
        for (int i = 0; i < kUnits; ++i)
            semaphore->p();
    });
    std::thread producer([&] {
        for (int i = 0; i < kUnits; ++i)
            semaphore->increment();
    });
    producer.join();
    consumer.join();
    EXPECT_EQ(semaphore->value(), 0u);
    EXPECT_EQ(semaphore->blocked(), 0u);
}
