// Message queues: priority order, the minimum priority, requeueing, searches,
// and the run-loop drain of port queues.

#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTMsgQueue.hpp"
#include "corwick/messaging/XTPortMsgQueue.hpp"
#include "fnd/Clock.hpp"
#include "fnd/RunLoop.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

// A thread blocked in waitForMessage, and what it got.
struct Waiter {
    // Starts the thread at once. The lambda holds the queue by value but the Waiter by pointer, so
    // the Waiter must stay in place and be joined before it is destroyed; destroying a joinable
    // std::thread ends the process.
    explicit Waiter(const fnd::Ref<XTMsgQueue>& queue)
        : thread([this, queue] {
            tid = static_cast<pid_t>(::gettid());
            got = queue->waitForMessage();
            // Set after `got`, so a true flag means the wait is over.
            taken = true;
        })
    {
    }
    // Whether it sleeps in its wait (or has already taken a message).
    bool waits() const
    {
        // A tid of 0 means the thread hasn't started yet, so it cannot count as waiting. `taken`
        // is tested first because a thread that has finished is no longer asleep.
        return taken || (tid != 0 && lumtest::isAsleep(tid));
    }

    std::atomic<pid_t> tid { 0 };
    std::atomic<bool> taken { false };
    fnd::Ref<XTMessage> got; // read after join
    // Must stay the last member: members are initialized in declaration order, and the thread uses
    // the others as soon as it starts.
    std::thread thread;
};

fnd::Ref<XTMessage> message(uint32_t task, uint32_t priority)
{
    return XTMessage::createWithCategory(12, task, priority);
}

TEST(XTMsgQueue, HighestPriorityFirstThenArrivalOrder)
{
    auto queue = XTMsgQueue::create();
    auto first2 = message(1, 2), urgent = message(2, 7), second2 = message(3, 2);
    queue->postMessage(first2);
    queue->postMessage(urgent);
    queue->postMessage(second2);
    EXPECT_EQ(first2->state(), kXTMessageStateQueued);
    EXPECT_EQ(queue->count(), 3u);
    // Priority 7 overtakes an earlier message of priority 2, while the two messages of priority 2
    // keep their order of arrival.
    EXPECT_EQ(queue->nextMsg(), urgent);
    EXPECT_EQ(queue->nextMsg(), first2);
    // Returns without blocking because a message is already deliverable.
    auto last = queue->waitForMessage();
    EXPECT_EQ(last, second2);
    EXPECT_EQ(last->state(), kXTMessageStateReceived);
    EXPECT_EQ(queue->nextMsg(), nullptr);
}

TEST(XTMsgQueue, MinimumPriorityHoldsBackWithoutLosing)
{
    auto queue = XTMsgQueue::create();
    queue->setMinPriority(3);
    auto low = message(1, 1);
    queue->postMessage(low);
    // A message below the minimum is kept but not counted, so count(), isEmpty() and
    // lockCondition() all describe what can be delivered, not what is stored.
    EXPECT_EQ(queue->count(), 0u);
    EXPECT_TRUE(queue->isEmpty());
    EXPECT_EQ(queue->lockCondition(), 0);
    EXPECT_EQ(queue->nextMsg(), nullptr);
    EXPECT_EQ(queue->peekNextMsg(), nullptr);

    // A waiter stays blocked until the minimum drops.
    Waiter waiter(queue);
    EXPECT_TRUE(lumtest::eventually([&] { return waiter.waits(); }));
    // Extra time for a waiter that was woken wrongly to take the message and set `taken`.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(waiter.taken.load());
    // Lowering the minimum makes the stored message deliverable and must itself wake the waiter,
    // since no further post follows.
    queue->setMinPriority(0);
    waiter.thread.join();
    EXPECT_EQ(waiter.got, low);

    // A minimum above 7 delivers nothing.
    queue->setMinPriority(8);
    queue->postMessage(message(2, 7));
    EXPECT_EQ(queue->nextMsg(), nullptr);
    EXPECT_EQ(queue->calcMessageCount(), 0u);
}

TEST(XTMsgQueue, RequeuedMessageComesNextAndWakesWaiter)
{
    auto queue = XTMsgQueue::create();
    auto a = message(1, 3), b = message(2, 3);
    queue->postMessage(a);
    queue->postMessage(b);
    auto taken = queue->nextMsg();
    ASSERT_EQ(taken, a);
    // Goes to the front of its priority, ahead of `b`, which was already waiting. An ordinary post
    // would put it behind `b`.
    queue->requeueMsg(taken);
    EXPECT_EQ(queue->nextMsg(), a);
    EXPECT_EQ(queue->nextMsg(), b);

    Waiter waiter(queue);
    EXPECT_TRUE(lumtest::eventually([&] { return waiter.waits(); }));
    EXPECT_FALSE(waiter.taken.load());
    // Requeueing has to signal like posting does, or the waiter would sleep on beside a ready
    // message.
    queue->requeueMsg(a);
    waiter.thread.join();
    EXPECT_EQ(waiter.got, a);
}

TEST(XTMsgQueue, PredicatesCountOnlyDeliverableRemovals)
{
    auto queue = XTMsgQueue::create();
    queue->setMinPriority(5);
    queue->postMessage(message(9, 1));
    queue->postMessage(message(9, 1));
    queue->postMessage(message(9, 6));
    queue->postMessage(message(4, 6));
    EXPECT_EQ(queue->count(), 2u);
    auto task9 = [](const XTMessage& m) { return m.task() == 9; };
    // Searches see held-back messages too: two of priority 1 and one of priority 6 match, although
    // count() is 2.
    EXPECT_EQ(queue->countWithPredicate(task9), 3u);
    queue->removeMessagesWithPredicate(task9);
    // Three messages were removed but just one was deliverable, so the count drops from 2 to 1.
    // Subtracting all three would take the unsigned count below zero.
    EXPECT_EQ(queue->count(), 1u);
    EXPECT_EQ(queue->countWithPredicate(task9), 0u);

    // popMessageWithPredicate reaches held-back messages too.
    auto held = message(7, 0);
    queue->postMessage(held);
    EXPECT_EQ(queue->popMessageWithPredicate([](const XTMessage& m) { return m.task() == 7; }), held);
    // The popped message was never counted, so the count must not change.
    EXPECT_EQ(queue->count(), 1u);
}

TEST(XTMsgQueue, ChangePriorityMovesAcrossTheMinimum)
{
    auto queue = XTMsgQueue::create();
    queue->setMinPriority(3);
    auto m = message(1, 1);
    queue->postMessage(m);
    EXPECT_EQ(queue->count(), 0u);
    // Raising the queue's priority for the message from 1 to 5 lifts it over the minimum of 3, so
    // the count goes from 0 to 1. Later sorting thus depends on the queue's own record, not on the
    // message code.
    EXPECT_EQ(queue->changePriority(5, m), 0);
    EXPECT_EQ(queue->count(), 1u);
    EXPECT_EQ(m->priority(), 1u); // the message's own bits stay
}

TEST(XTMsgQueue, ClearEmptiesEverything)
{
    auto queue = XTMsgQueue::create();
    queue->postMessage(message(1, 3));
    queue->postMessage(message(2, 0));
    queue->clear();
    EXPECT_TRUE(queue->isEmpty());
    EXPECT_EQ(queue->lockCondition(), 0);
    EXPECT_EQ(queue->countWithPredicate([](const XTMessage&) { return true; }), 0u);
    // Separate queues have separate receiver IDs.
    EXPECT_NE(XTMsgQueue::create()->receiverID(), queue->receiverID());
}

// A port-queue delegate that counts deliveries and can advance a manual clock.
class CountingDelegate : public XTPortQueueDelegate {
public:
    uint32_t handleMessage(const fnd::Ref<XTMessage>&) override
    {
        ++handled;
        if (clock)
            clock->advance(1.0 / 1024); // exact in binary: the slice test stays exact
        return 0;
    }
    int handled = 0;
    // Not owned; null means that handling takes no manual time.
    fnd::ManualClock* clock = nullptr;
};

// Runs one pass of the calling thread's run loop (a fresh thread's own loop).
template<class Fn>
void onFreshThread(Fn fn)
{
    // A new thread has a run loop that no other test has added ports to. Joining before return
    // lets callers use locals by reference.
    std::thread worker(fn);
    worker.join();
}

TEST(XTPortMsgQueue, MergedTriggersDeliverEverythingQueuedBeforeThePort)
{
    onFreshThread([] {
        CountingDelegate delegate;
        auto queue = XTPortMsgQueue::createWithDelegate(&delegate);
        EXPECT_EQ(queue->delegate(), &delegate);
        queue->postMessage(message(1, 3)); // no port yet: only queued
        queue->postMessage(message(2, 3));
        EXPECT_FALSE(queue->hasPort());
        fnd::RunLoop& loop = fnd::RunLoop::current();
        // Adding the port must trigger a drain for what was queued earlier, and one pass delivers
        // both messages even though they share a trigger.
        queue->addPortToRunLoop(loop);
        loop.runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(1));
        EXPECT_EQ(delegate.handled, 2);
        // A mode enabled later also drains; an empty name is ignored.
        queue->enableRunLoop(loop, fnd::String());
        queue->enableRunLoop(loop, "XTSynchRunLoopMode");
        queue->postMessage(message(3, 3));
        // Runs just the named mode, so delivery here shows that enableRunLoop connected the port
        // to it.
        loop.runMode(fnd::RunLoopMode("XTSynchRunLoopMode"), fnd::Date::dateWithTimeIntervalSinceNow(1));
        EXPECT_EQ(delegate.handled, 3);
        queue->invalidatePortsForRunloop(loop);
        EXPECT_FALSE(queue->hasPort());
    });
}

TEST(XTPortMsgQueue, DrainReturnsToTheRunLoopAfterItsSlice)
{
    onFreshThread([] {
        // Manual time moves just when the delegate advances it, so the number of messages per
        // slice doesn't depend on the speed of the machine.
        fnd::ManualClock clock(fnd::Date(1000));
        CountingDelegate delegate;
        delegate.clock = &clock; // each message takes 1/1024 s of manual time
        auto queue = XTPortMsgQueue::createWithDelegate(&delegate);
        fnd::RunLoop& loop = fnd::RunLoop::current();
        queue->addPortToRunLoop(loop);
        for (int i = 0; i < 10000; ++i)
            queue->postMessage(message(1, 3));
        // Nothing is posted between passes, so the drain has to trigger the port again for the
        // remaining messages. Otherwise the next pass would wait until the distant future.
        loop.runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::distantFuture());
        // The deadline is tested after each message: 0.15 s is passed after the 154th.
        EXPECT_EQ(delegate.handled, 154);
        EXPECT_EQ(queue->count(), 10000u - 154u);
        // Starts at 1 for the pass above. After 64 passes 64 * 154 = 9856 messages are handled,
        // and the 65th takes the last 144. The limit of 200 ends the loop if passes deliver too
        // little.
        int passes = 1;
        while (queue->count() > 0 && passes < 200) {
            loop.runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::distantFuture());
            ++passes;
        }
        EXPECT_EQ(delegate.handled, 10000);
        EXPECT_EQ(passes, 65); // ceil(10000 / 154)
        queue->invalidatePortsForRunloop(loop);
    });
}

} // namespace
