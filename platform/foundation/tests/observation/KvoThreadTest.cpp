// Key-value observing from several threads: delivery on the announcing
// thread, and eight threads changing different keys of one object while
// other observers register and unregister on it.

#include "KvoTestModels.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>

using fnd::ObservingOptions;

// Checks key-value observing across threads. The first test changes a clip on a worker thread and
// compares the thread id that the recorder stored with the worker's own. The second starts eight
// writers, one per key of a KvoTestCounters, together with three threads that keep adding and
// removing observers on the same keys. Stable observers check that each change arrives once and in
// order. Results are read after the threads are joined.
TEST(KeyValueObservingThreads, DeliveredOnTheChangingThread)
{
    auto clip = fnd::make<KvoTestClip>();
    KvoRecorder recorder;
    clip->addObserver(recorder, "mainDuration", kvoNewOld);
    // Written by the worker and read here only after join(), which orders the two accesses without
    // a lock.
    std::thread::id worker;
    std::thread thread([&] {
        worker = std::this_thread::get_id();
        clip->setMainDuration(42);
    });
    thread.join();
    auto notices = recorder.notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].thread, worker);
    EXPECT_NE(notices[0].thread, std::this_thread::get_id());
    EXPECT_EQ(notices[0].change.newValue.doubleValue(), 42);
    clip->removeObserver(recorder, "mainDuration");
}

TEST(KeyValueObservingThreads, EightWritersWhileObserversComeAndGo)
{
    constexpr int kWriters = KvoTestCounters::kSlots;
    constexpr int kChanges = 400;
    constexpr int kChurners = 3;
    auto counters = fnd::make<KvoTestCounters>();

    // One stable observer per key, counting and checking its own values.
    struct Counting : fnd::Observer {
        std::atomic<int> notices { 0 };
        std::atomic<int> wrongValues { 0 };
        int64_t last = -1; // written only by the key's writer thread
        void observeValueForKeyPath(std::string_view, fnd::Object&, const fnd::Change* change, void*) override
        {
            int64_t value = change->newValue.integerValue();
            // Each key must count up by one from 0. The first notice has value 0 and old value 0,
            // since last is still -1 and the slot starts at zero; later, value 5 needs last and
            // the old value to be 4.
            if (value != last + 1 || change->oldValue.integerValue() != (last < 0 ? 0 : last))
                wrongValues.fetch_add(1);
            last = value;
            notices.fetch_add(1);
        }
    };
    // Held by pointer because the observers contain atomics and cannot be moved, and because their
    // registered addresses must stay put while the vector grows.
    std::vector<std::unique_ptr<Counting>> stable;
    for (int i = 0; i < kWriters; ++i) {
        stable.push_back(std::make_unique<Counting>());
        counters->addObserver(*stable.back(), KvoTestCounters::keyOf(i), fnd::ObservingOptions::New | fnd::ObservingOptions::Old);
    }

    struct Churning : fnd::Observer {
        std::atomic<int> notices { 0 };
        void observeValueForKeyPath(std::string_view, fnd::Object&, const fnd::Change*, void*) override { notices.fetch_add(1); }
    };
    std::vector<std::unique_ptr<Churning>> churning;
    for (int i = 0; i < kChurners; ++i)
        churning.push_back(std::make_unique<Churning>());

    std::atomic<int> writersDone { 0 };
    // Counts 8 + 3 = 11 arrivals, so no thread begins before all of them exist.
    std::latch start(kWriters + kChurners);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            for (int n = 0; n < kChanges; ++n) {
                // Odd numbers use the setter directly and even ones go by key through setValue.
                // Both routes must give exactly one notice, or the total of 400 per key is missed.
                if (n % 2)
                    counters->setSlot(i, n);
                else
                    counters->setValue(fnd::Value(int64_t(n)), KvoTestCounters::keyOf(i));
            }
            writersDone.fetch_add(1);
        });
    for (int c = 0; c < kChurners; ++c)
        threads.emplace_back([&, c] {
            start.arrive_and_wait();
            Churning& observer = *churning[c];
            int rounds = 0;
            // Keep churning until every writer is done (and at least a few rounds).
            while (writersDone.load() < kWriters || rounds < 20) {
                // Walks over all the keys, starting from a different one per thread: thread 2
                // takes k2 in round 0 and k1 in round 7.
                std::string key = KvoTestCounters::keyOf((c + rounds) % kWriters);
                // The same observer is registered twice for one key with different options, so it
                // takes two removals to undo a round.
                counters->addObserver(observer, key, ObservingOptions::New);
                counters->addObserver(observer, key, ObservingOptions::Prior);
                counters->removeObserver(observer, key);
                counters->removeObserver(observer, key);
                ++rounds;
            }
        });
    for (auto& thread : threads)
        thread.join();

    for (int i = 0; i < kWriters; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stable[i]->notices.load(), kChanges);
        EXPECT_EQ(stable[i]->wrongValues.load(), 0);
        counters->removeObserver(*stable[i], KvoTestCounters::keyOf(i));
    }
    // Also shows that no registration of the churning threads was left behind.
    EXPECT_FALSE(counters->hasObservers());
}
