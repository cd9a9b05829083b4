// Locks: deadlines, the condition-lock frame handshake and mutual exclusion.

#include "fnd/Lock.hpp"
#include "fnd/Thread.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time during a test does not disturb the
// durations.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each lock type, held by another thread, refuses lockBefore(now + 50 ms)
// after about that long; free, it is taken at once.
template<class L>
void expectDeadline(L& lock)
{
    std::atomic<bool> held { false };
    std::latch release(1);
    std::thread holder([&] {
        lock.lock();
        held = true;
        release.wait();
        lock.unlock();
    });
    // Without this wait the calling thread could get to the lock before the holder does, and the
    // refusal below would not happen.
    EXPECT_TRUE(lumtest::eventually([&] { return held.load(); }));
    auto start = Clock::now();
    EXPECT_FALSE(lock.lockBefore(fnd::Date::dateWithTimeIntervalSinceNow(0.05)));
    double waited = secondsSince(start);
    // The lower bound allows 10 ms of slack under the 50 ms deadline. The upper one is loose, so
    // that a busy machine does not fail the test.
    EXPECT_GE(waited, 0.04);
    EXPECT_LT(waited, 5.0);
    EXPECT_FALSE(lock.tryLock());
    release.count_down();
    // After the join the holder has certainly unlocked, so the remaining calls meet a free lock.
    holder.join();
    EXPECT_TRUE(lock.lockBefore(fnd::Date::dateWithTimeIntervalSinceNow(5)));
    lock.unlock();
    EXPECT_TRUE(lock.lockBefore(fnd::Date::distantPast())); // free: no wait needed
    lock.unlock();
}

TEST(Lock, DeadlinesOfEveryLockType)
{
    {
        SCOPED_TRACE("Lock");
        fnd::Lock lock;
        expectDeadline(lock);
    }
    {
        SCOPED_TRACE("RecursiveLock");
        fnd::RecursiveLock lock;
        expectDeadline(lock);
    }
    {
        SCOPED_TRACE("ConditionLock");
        fnd::ConditionLock lock;
        expectDeadline(lock);
    }
}

TEST(RecursiveLock, HolderMayTakeItAgain)
{
    fnd::RecursiveLock lock;
    lock.lock();
    EXPECT_TRUE(lock.tryLock());
    // This has to be asked from another thread, because the holder itself would get the lock
    // again.
    std::thread other([&] { EXPECT_FALSE(lock.tryLock()); });
    other.join();
    // Two successful takes need two unlocks. Only after the second can the thread below take the
    // lock.
    lock.unlock();
    lock.unlock();
    std::thread after([&] {
        EXPECT_TRUE(lock.tryLock());
        lock.unlock();
    });
    after.join();
}

TEST(ConditionLock, ConditionGatesTheLock)
{
    auto lock = fnd::make<fnd::ConditionLock>(0);
    EXPECT_EQ(lock->condition(), 0);
    // The lock is free here; it is refused because the condition is 0 and not 1.
    EXPECT_FALSE(lock->tryLockWhenCondition(1));
    ASSERT_TRUE(lock->tryLockWhenCondition(0));
    EXPECT_FALSE(lock->tryLock()); // not recursive
    lock->unlockWithCondition(1);
    EXPECT_EQ(lock->condition(), 1);
    auto start = Clock::now();
    // Nobody holds the lock, but its condition stays 1, so the wait for 0 runs until the deadline.
    EXPECT_FALSE(lock->lockWhenCondition(0, fnd::Date::dateWithTimeIntervalSinceNow(0.05)));
    EXPECT_GE(secondsSince(start), 0.04);
    EXPECT_TRUE(lock->lockWhenCondition(1, fnd::Date::dateWithTimeIntervalSinceNow(5)));
    lock->unlock(); // keeps the condition
    EXPECT_EQ(lock->condition(), 1);
}

// The render handshake: a render thread takes the lock at condition 0, draws
// one frame and releases it with 1; a synchronous request releases with 0
// and waits for 1, so it returns after exactly one pass.
TEST(ConditionLock, SynchronousFrameRequestWaitsForExactlyOnePass)
{
    // Starting at 1 keeps the render thread waiting until the first request sets 0.
    auto renderLock = fnd::make<fnd::ConditionLock>(1);
    std::atomic<int> passes { 0 };
    std::atomic<bool> quit { false };
    // The lock is captured by value, but the counter and the flag by reference, so the thread must
    // be done with them before the test returns. The handshake at the end sees to that.
    auto renderThread = fnd::Thread::detach([renderLock, &passes, &quit] {
        for (;;) {
            renderLock->lockWhenCondition(0);
            // Leaving also releases with 1, because the last request waits for that value. It
            // happens before the count, so quitting adds no pass.
            if (quit) {
                renderLock->unlockWithCondition(1);
                return;
            }
            passes.fetch_add(1);
            renderLock->unlockWithCondition(1);
        }
    }, "render");
    ASSERT_TRUE(renderThread);

    // lock() takes the lock at whatever condition it has, and releasing with 0 hands the turn to
    // the render thread. The wait for 1 returns holding the lock, so it has to be released again,
    // with 1 so that no further frame is drawn.
    auto requestRendering = [&] {
        renderLock->lock();
        renderLock->unlockWithCondition(0);
        renderLock->lockWhenCondition(1);
        renderLock->unlockWithCondition(1);
    };
    for (int frame = 1; frame <= 20; ++frame) {
        requestRendering();
        ASSERT_EQ(passes.load(), frame);
    }

    // Nobody sets condition 1 while the lock sits at 0 and no render
    // thread takes it: the bounded wait answers NO.
    auto idle = fnd::make<fnd::ConditionLock>(0);
    EXPECT_FALSE(idle->lockWhenCondition(1, fnd::Date::dateWithTimeIntervalSinceNow(0.05)));

    // Set before condition 0 is published. The other way round, the render thread could wake, see
    // false and draw a 21st frame.
    quit = true;
    renderLock->lock();
    renderLock->unlockWithCondition(0);
    EXPECT_TRUE(renderLock->lockWhenCondition(1, fnd::Date::dateWithTimeIntervalSinceNow(5)));
    renderLock->unlock();
    EXPECT_EQ(passes.load(), 20);
}

TEST(Condition, WaitUntilTimesOutOrWakesOnSignal)
{
    fnd::Condition condition;
    condition.lock();
    auto start = Clock::now();
    EXPECT_FALSE(condition.waitUntil(fnd::Date::dateWithTimeIntervalSinceNow(0.03)));
    EXPECT_GE(secondsSince(start), 0.02);
    condition.unlock();

    bool ready = false;
    std::thread signaller([&] {
        // The flag is changed and the signal sent with the lock held, so neither can slip in
        // between the waiter's check of the flag and its wait.
        std::lock_guard guard(condition);
        ready = true;
        condition.broadcast();
    });
    {
        std::unique_lock guard(condition);
        auto limit = fnd::Date::dateWithTimeIntervalSinceNow(5);
        // The flag is checked first because the signaller may have run already, and again after
        // each wake-up. The limit is a fixed date, so repeated waits share the same five seconds.
        while (!ready)
            if (!condition.waitUntil(limit))
                break;
        EXPECT_TRUE(ready);
    }
    signaller.join();
}

TEST(SpinLock, ExcludesOtherThreads)
{
    fnd::SpinLock spin;
    EXPECT_TRUE(spin.tryLock());
    // Refused even to the thread that holds it: the spin lock is not recursive.
    EXPECT_FALSE(spin.tryLock());
    spin.unlock();

    long counter = 0; // plain: only the lock protects it
    std::thread workers[4];
    for (auto& worker : workers)
        worker = std::thread([&] {
            for (int i = 0; i < 20000; ++i) {
                std::lock_guard guard(spin);
                ++counter;
            }
        });
    for (auto& worker : workers)
        worker.join();
    // Four workers add 20000 each. An increment lost to a race would leave the sum below 80000.
    EXPECT_EQ(counter, 80000);
}

} // namespace
