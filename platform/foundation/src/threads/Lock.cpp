// The lock family. Deadlines are converted to steady-clock points once.

#include "fnd/Lock.hpp"

#include "ClockDetail.hpp"

#include "fnd/ClassInfo.hpp"

#include <sched.h>
#include <thread>

// Blocking locks built on standard mutexes and condition variables, plus a spinning lock on one
// atomic word. In ConditionLock the lock itself is the held_ flag: mutex_ guards held_ and
// condition_ for moments only, and waiters sleep on released_ until both suit them. Condition
// works the other way round, handing its mutex to the caller, who must hold it when starting a
// wait.
FND_DEFINE_CLASS_NAMED(fnd::Lock, "NSLock", nullptr)
FND_DEFINE_CLASS_NAMED(fnd::RecursiveLock, "NSRecursiveLock", nullptr)
FND_DEFINE_CLASS_NAMED(fnd::ConditionLock, "NSConditionLock", nullptr)
FND_DEFINE_CLASS_NAMED(fnd::Condition, "NSCondition", nullptr)

// g++ names a thread-sanitizer build by a macro, clang by a feature test.
#if defined(__SANITIZE_THREAD__)
#define FND_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FND_THREAD_SANITIZER 1
#endif
#endif

namespace fnd {

namespace {

// The thread sanitizer of this tool chain does not see a mutex taken with a
// steady-clock deadline (pthread_mutex_clocklock), so in such builds the
// deadline is kept by polling; the behaviour is the same.
template<class M>
bool lockUntil(M& mutex, detail::SteadyPoint deadline)
{
#if defined(FND_THREAD_SANITIZER)
    for (;;) {
        // Trying before looking at the clock gives even a limit already past one attempt.
        if (mutex.try_lock())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
#else
    return mutex.try_lock_until(deadline);
#endif
}

} // namespace

bool Lock::lockBefore(Date limit) { return lockUntil(mutex_, detail::steadyDeadline(limit)); }

bool RecursiveLock::lockBefore(Date limit) { return lockUntil(mutex_, detail::steadyDeadline(limit)); }

int ConditionLock::condition() const
{
    std::lock_guard guard(mutex_);
    return condition_;
}

void ConditionLock::lock()
{
    std::unique_lock guard(mutex_);
    // The wait frees mutex_ while asleep and tests held_ again after each wake-up, so a spurious
    // one does no harm.
    released_.wait(guard, [this] { return !held_; });
    held_ = true;
}

bool ConditionLock::tryLock()
{
    std::lock_guard guard(mutex_);
    if (held_)
        return false;
    held_ = true;
    return true;
}

bool ConditionLock::lockBefore(Date limit)
{
    auto deadline = detail::steadyDeadline(limit);
    std::unique_lock guard(mutex_);
    // The result is the last value of the test, so a lock found free right at the deadline is
    // still taken.
    if (!released_.wait_until(guard, deadline, [this] { return !held_; }))
        return false;
    held_ = true;
    return true;
}

void ConditionLock::unlock()
{
    {
        std::lock_guard guard(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

void ConditionLock::lockWhenCondition(int condition)
{
    std::unique_lock guard(mutex_);
    released_.wait(guard, [&] { return !held_ && condition_ == condition; });
    held_ = true;
}

bool ConditionLock::lockWhenCondition(int condition, Date limit)
{
    auto deadline = detail::steadyDeadline(limit);
    std::unique_lock guard(mutex_);
    if (!released_.wait_until(guard, deadline, [&] { return !held_ && condition_ == condition; }))
        return false;
    held_ = true;
    return true;
}

bool ConditionLock::tryLockWhenCondition(int condition)
{
    std::lock_guard guard(mutex_);
    if (held_ || condition_ != condition)
        return false;
    held_ = true;
    return true;
}

void ConditionLock::unlockWithCondition(int condition)
{
    {
        std::lock_guard guard(mutex_);
        held_ = false;
        // Both fields change under one guard, so no waiter can see the lock free with the old
        // condition.
        condition_ = condition;
    }
    // Waiters may want different values: after unlockWithCondition(2), waking a single thread
    // could pick one that waits for 1, and the thread waiting for 2 would sleep on.
    released_.notify_all();
}

void Condition::lock() { mutex_.lock(); }

bool Condition::tryLock() { return mutex_.try_lock(); }

void Condition::unlock() { mutex_.unlock(); }

void Condition::wait()
{
    // The caller has already locked mutex_; adopting it avoids locking it a second time.
    std::unique_lock guard(mutex_, std::adopt_lock);
    condition_.wait(guard);
    guard.release(); // the caller still holds the lock
}

bool Condition::waitUntil(Date limit)
{
    auto deadline = detail::steadyDeadline(limit);
    std::unique_lock guard(mutex_, std::adopt_lock);
    // True means only that the deadline did not end the wait. Wake-ups can be spurious, so callers
    // need to test their own state again.
    bool signalled = condition_.wait_until(guard, deadline) == std::cv_status::no_timeout;
    // Gives up the guard without unlocking, so the caller holds the lock after a timeout too.
    guard.release();
    return signalled;
}

void Condition::signal() { condition_.notify_one(); }

void Condition::broadcast() { condition_.notify_all(); }

namespace {

inline void pauseProcessor() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

void SpinLock::lock() noexcept
{
    constexpr int kSpinsBeforeYield = 64;
    for (;;) {
        // The old value decides: 0 means this thread made the change from 0 to 1 and owns the
        // lock. Acquire pairs with the release store in unlock(), making the last holder's writes
        // visible.
        if (word_.exchange(1, std::memory_order_acquire) == 0)
            return;
        // Spin on a plain read so the cache line stays shared while held.
        for (int spins = 0; word_.load(std::memory_order_relaxed) != 0; ++spins) {
            // After 64 pauses the thread yields, so that a holder waiting for this processor can
            // run.
            if (spins < kSpinsBeforeYield)
                pauseProcessor();
            else
                ::sched_yield();
        }
    }
}

bool SpinLock::tryLock() noexcept
{
    // The plain read turns away a held lock without writing to its cache line.
    return word_.load(std::memory_order_relaxed) == 0 && word_.exchange(1, std::memory_order_acquire) == 0;
}

void SpinLock::unlock() noexcept { word_.store(0, std::memory_order_release); }

} // namespace fnd
