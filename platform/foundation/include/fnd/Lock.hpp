#pragma once
// The lock family: Lock, RecursiveLock, ConditionLock, Condition and SpinLock.
// Every type is BasicLockable (lock/unlock), so std::lock_guard and
// std::unique_lock work with all of them. Every blocking wait has a deadline
// variant taking a Date; the deadline is turned into a steady-clock point once
// (fnd/Clock.hpp), so changing the wall clock does not stretch a wait.
// Ownership: the four object types derive from fnd::Object so that threads can
// share one by Ref (fnd::make<ConditionLock>(1)); they may also live by value
// as a member or a local, and such a lock must then never be retained.
// SpinLock is a plain 4-byte value.
// Threads: thread-safe. Lock and RecursiveLock must be unlocked by the thread
// that locked them; a ConditionLock or a Condition's lock may be released by
// any thread.

#include "fnd/Date.hpp"
#include "fnd/Object.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace fnd {

/// A plain, non-recursive lock.
class Lock : public Object {
    FND_CLASS(Lock, Object)
public:
    Lock() = default;
    ~Lock() override = default;

    void lock() { mutex_.lock(); }
    bool tryLock() { return mutex_.try_lock(); }
    /// Takes the lock, waiting at most until `limit`; false when it did not come.
    bool lockBefore(Date limit);
    void unlock() { mutex_.unlock(); }

    bool try_lock() { return tryLock(); } // Lockable

private:
    std::timed_mutex mutex_;
};

/// A lock the holding thread may take again; each lock needs its unlock.
class RecursiveLock : public Object {
    FND_CLASS(RecursiveLock, Object)
public:
    RecursiveLock() = default;
    ~RecursiveLock() override = default;

    void lock() { mutex_.lock(); }
    bool tryLock() { return mutex_.try_lock(); }
    bool lockBefore(Date limit);
    void unlock() { mutex_.unlock(); }

    bool try_lock() { return tryLock(); }

private:
    std::recursive_timed_mutex mutex_;
};

/// A lock with an integer condition: lockWhenCondition(c) takes the lock only
/// while the condition is c, and unlockWithCondition(c) releases it setting c.
/// Not recursive. Waiters are woken on every release.
class ConditionLock : public Object {
    FND_CLASS(ConditionLock, Object)
public:
    explicit ConditionLock(int condition = 0) : condition_(condition) { }
    ~ConditionLock() override = default;

    /// The condition as last set (read without taking the lock).
    int condition() const;

    void lock();
    bool tryLock();
    bool lockBefore(Date limit);
    void unlock();

    void lockWhenCondition(int condition);
    /// false when the lock was not free with that condition before `limit`.
    bool lockWhenCondition(int condition, Date limit);
    bool tryLockWhenCondition(int condition);
    void unlockWithCondition(int condition);

    bool try_lock() { return tryLock(); }

private:
    mutable std::mutex mutex_; // guards held_ and condition_
    std::condition_variable released_;
    bool held_ = false;
    int condition_;
};

/// A lock with a condition variable: wait() atomically releases the lock and
/// sleeps until signalled, then takes the lock again. As with any condition
/// variable, a wait may end without a signal: callers test their predicate in
/// a loop.
class Condition : public Object {
    FND_CLASS(Condition, Object)
public:
    Condition() = default;
    ~Condition() override = default;

    void lock();
    bool tryLock();
    void unlock();

    /// Requires the lock held by the caller.
    void wait();
    /// false when `limit` passed without a signal. Requires the lock held.
    bool waitUntil(Date limit);
    void signal();
    void broadcast();

    bool try_lock() { return tryLock(); }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
};

/// A 4-byte spin lock for critical sections of a few instructions: it spins
/// with the processor's pause hint, then yields the processor. Never hold one
/// across a call that can block.
class SpinLock {
public:
    constexpr SpinLock() noexcept = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    void lock() noexcept;
    bool tryLock() noexcept;
    void unlock() noexcept;

    bool try_lock() noexcept { return tryLock(); }

private:
    std::atomic<uint32_t> word_ { 0 }; // 0 free, 1 held
};

static_assert(sizeof(SpinLock) == 4, "SpinLock keeps the size of a 32-bit word");

} // namespace fnd
