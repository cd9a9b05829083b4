// LRU queue: order of popping, identity membership, idle time, ownership and
// concurrent use.

#include "helvick/containers/LRUQueue.hpp"

#include "fnd/Clock.hpp"
#include "fnd/Number.hpp"
#include "fnd/String.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// A plain object that counts its live instances.
class LruProbe final : public fnd::Object {
public:
    explicit LruProbe(int v) : value(v) { live.fetch_add(1); }
    ~LruProbe() override { live.fetch_sub(1); }
    bool isEqual(const fnd::Object&) const override { return true; } // all equal: membership must not use it
    size_t hash() const override { return 1; }
    int value;
    static inline std::atomic<int> live { 0 };
};

fnd::Ref<LruProbe> lruProbe(int v) { return fnd::make<LruProbe>(v); }

} // namespace

TEST(LRUQueue, AppendPopsNextInsertMovesTailToHead)
{
    auto queue = LRUQueue::create();
    auto a = lruProbe(1), b = lruProbe(2), c = lruProbe(3);
    queue->insert(a.get());
    queue->insert(b.get());
    queue->append(c.get()); // new at the tail: pops next
    EXPECT_EQ(queue->popLast().get(), c.get());
    // a is now the tail; touching it makes b the tail.
    queue->insert(a.get());
    EXPECT_EQ(queue->count(), 2u);
    EXPECT_EQ(queue->popLast().get(), b.get());
    EXPECT_EQ(queue->popLast().get(), a.get());
    EXPECT_FALSE(queue->popLast());
    EXPECT_EQ(queue->count(), 0u);
}

TEST(LRUQueue, AppendOfMemberKeepsPlaceRemoveAndReinsert)
{
    auto queue = LRUQueue::create();
    auto a = lruProbe(1), b = lruProbe(2);
    queue->insert(a.get());
    queue->insert(b.get());
    queue->append(b.get()); // a member keeps its place at the head
    EXPECT_EQ(queue->count(), 2u);
    queue->remove(a.get());
    queue->remove(a.get()); // a non-member is ignored
    queue->remove(b.get());
    EXPECT_EQ(queue->count(), 0u);
    EXPECT_FALSE(queue->popLast());
    queue->insert(b.get());
    EXPECT_TRUE(queue->contains(b.get()));
    EXPECT_EQ(queue->popLast().get(), b.get());
    queue->insert(nullptr);
    queue->append(nullptr);
    queue->remove(nullptr);
    EXPECT_EQ(queue->count(), 0u);
}

TEST(LRUQueue, EqualButDistinctObjectsAreTwoMembers)
{
    auto queue = LRUQueue::create();
    auto a = lruProbe(7), b = lruProbe(7);
    ASSERT_TRUE(a->isEqual(*b));
    queue->insert(a.get());
    queue->insert(b.get());
    EXPECT_EQ(queue->count(), 2u);
    EXPECT_TRUE(queue->contains(a.get()));
    EXPECT_TRUE(queue->contains(b.get()));
}

TEST(LRUQueue, PopLastInactiveNeedsTimeStrictlyPastTheLimit)
{
    fnd::ManualClock clock(fnd::Date(1000));
    auto queue = LRUQueue::create();
    auto a = lruProbe(1);
    queue->insert(a.get());
    EXPECT_FALSE(queue->popLastInactiveForSeconds(0)); // the clock has not moved
    clock.advance(5);
    EXPECT_FALSE(queue->popLastInactiveForSeconds(5)); // exactly at the limit
    EXPECT_EQ(queue->count(), 1u);
    clock.advance(0.001);
    EXPECT_EQ(queue->popLastInactiveForSeconds(5).get(), a.get());
    // append of a member refreshes its time.
    queue->insert(a.get());
    clock.advance(10);
    queue->append(a.get());
    EXPECT_FALSE(queue->popLastInactiveForSeconds(5));
}

TEST(LRUQueue, RetainingQueueOwnsItsMembers)
{
    const int before = LruProbe::live.load();
    {
        auto queue = LRUQueue::create(true);
        queue->insert(lruProbe(1).get()); // the temporary dies; the queue keeps it
        queue->insert(lruProbe(2).get());
        queue->insert(lruProbe(3).get());
        EXPECT_EQ(LruProbe::live.load(), before + 3);
        auto popped = queue->popLast();
        ASSERT_TRUE(popped);
        EXPECT_EQ(static_cast<LruProbe*>(popped.get())->value, 1); // outlives its removal
        popped = nullptr;
        EXPECT_EQ(LruProbe::live.load(), before + 2);
        queue->removeAllObjects();
        EXPECT_EQ(LruProbe::live.load(), before);
        queue->insert(lruProbe(4).get());
    }
    EXPECT_EQ(LruProbe::live.load(), before); // destroying the queue releases the rest
}

TEST(LRUQueue, EightThreadsLoseNoMember)
{
    auto queue = LRUQueue::create(true);
    constexpr int kThreads = 8;
    constexpr int kRounds = 3000;
    constexpr int kPerThread = 8;
    std::vector<std::vector<fnd::Ref<LruProbe>>> own(kThreads);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPerThread; ++i)
            own[t].push_back(lruProbe(t * 100 + i));
    // Phase 1: each thread changes only its own objects, so its members at the
    // end are known exactly; the others' pops would blur that, so pops here
    // never succeed (the idle limit is far away).
    std::vector<std::vector<bool>> member(kThreads, std::vector<bool>(kPerThread, false));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                const int i = (r * 5 + t) % kPerThread;
                auto* object = own[t][i].get();
                switch (r % 3) {
                case 0: queue->insert(object); member[t][i] = true; break;
                case 1: queue->append(object); member[t][i] = true; break;
                case 2: queue->remove(object); member[t][i] = false; break;
                }
                EXPECT_FALSE(queue->popLastInactiveForSeconds(1u << 30));
                EXPECT_EQ(queue->contains(object), member[t][i]);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    threads.clear();
    size_t expected = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPerThread; ++i) {
            EXPECT_EQ(queue->contains(own[t][i].get()), bool(member[t][i]));
            expected += member[t][i] ? 1 : 0;
        }
    ASSERT_EQ(queue->count(), expected);
    // Phase 2: eight threads pop and re-touch; every member pops exactly once.
    std::vector<std::vector<fnd::Object*>> popped(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (auto p = queue->popLast()) {
                popped[t].push_back(p.get());
                (void)queue->count();
            }
        });
    }
    for (auto& th : threads)
        th.join();
    std::vector<fnd::Object*> all;
    for (auto& list : popped)
        all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.size(), expected);
    EXPECT_EQ(queue->count(), 0u);
}
