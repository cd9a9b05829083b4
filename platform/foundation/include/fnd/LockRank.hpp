#pragma once
// Lock ranks: the process's lock order stated in code and checked where
// FND_THREAD_CHECKS is 1 (fnd/ThreadChecks.hpp). A LockRank is a level and a
// name; RankedLock<Mutex> is a mutex that carries one. Each thread keeps a
// stack of the ranked locks it holds; taking a lock whose level is lower than
// that of a lock already held aborts, printing both names, before it can
// deadlock. Where the checks are off a RankedLock is its mutex, with no
// added byte or instruction.
//
// Levels, outermost first: a thread takes lower levels before higher ones.
// Each library owns a band and states its ranks in one header beside its
// locks, in steps of 100 or more so that a later lock fits between two:
//     10000-19999  the renderer and the producer (their render and command locks)
//     20000-29999  the model (montage, object monitors, member sets)
//     30000-49999  the engine (page, focus, description, factory, cache policy)
//     50000-59999  corwick (cache, store and messaging internals)
//     60000-       leaves of the stand-ins
// Siblings: two locks of one level may be held together only when their rank
// says `siblings` (a band's tile pages, two objects of a kind); the holder
// orders siblings itself (by tile index, by address) and the check does not.
// Without `siblings`, a second lock of a level already held aborts.
// A recursive mutex (std::recursive_mutex, std::recursive_timed_mutex,
// fnd::RecursiveLock) may be taken again by its holder whatever it holds
// since; a non-recursive one taken again by its holder aborts. try_lock never
// waits, so it is not checked, but a lock it takes is recorded and counts for
// later takes. A ranked lock must be released by the thread that took it.
// Condition variables: std::condition_variable_any waits on a RankedLock
// itself, so its re-take is checked; `underlying()` is the plain mutex for a
// std::condition_variable, whose wait releases and re-takes it outside the
// check (the lock stays recorded as held throughout).
// Ownership: a LockRank has static storage (a constexpr at namespace scope,
// or a member of one); a RankedLock keeps a pointer to it. A lock whose rank
// is known only once its owner is placed (a cache page, by the store that
// files it) is made with a default rank and given its own with setRank
// before another thread can reach it.
// Recording the order (a development aid): with the environment variable
// FND_LOCK_RANK_EDGES=<file> set, a checked program does not abort on a
// broken order; it appends to <file> a line "held level<TAB>held name<TAB>
// taken level<TAB>taken name" for each distinct pair of a held rank and a
// rank taken under it, once per process, so the real "held -> taken" graph
// of a test run can be merged (sort -u) and ordered. With
// FND_LOCK_RANK_EDGES_STACKS=1 as well, a sanitizer build prints the stack of
// the first take of each pair that breaks the order. A lock taken again by
// its non-recursive holder, and one too many held, still abort; tests that
// expect an order's abort fail under the recorder.
// Threads: RankedLock is as thread-safe as its mutex; the held stack is the
// calling thread's own.

#include "fnd/ThreadChecks.hpp"

#include <atomic>
#include <mutex>

namespace fnd {

class RecursiveLock;

/// A place in the lock order: `level` (lower is outer), the name printed when
/// the order is broken, and whether several locks of the level may be held at once.
struct LockRank {
    int level;
    const char* name;
    bool siblings = false;
};

/// Whether a mutex type may be taken again by its holder.
template<class Mutex>
inline constexpr bool kIsRecursiveMutex = false;
template<>
inline constexpr bool kIsRecursiveMutex<std::recursive_mutex> = true;
template<>
inline constexpr bool kIsRecursiveMutex<std::recursive_timed_mutex> = true;
template<>
inline constexpr bool kIsRecursiveMutex<RecursiveLock> = true;

namespace detail {
// The calling thread's held stack, kept by libfnd whatever the switch of its
// own build, and used only by checked translation units.
void lockRankWillWait(const void* lock, const LockRank& rank, bool recursive) noexcept;
void lockRankDidLock(const void* lock, const LockRank& rank) noexcept;
void lockRankWillUnlock(const void* lock, const LockRank& rank) noexcept;
void lockRankAssertHeld(const void* lock, const LockRank& rank) noexcept;
/// How many ranked locks the calling thread holds (re-entries counted).
int lockRanksHeld() noexcept;
/// The most ranked locks one thread may hold at once; one more aborts.
inline constexpr int kMaxHeldLockRanks = 512;
} // namespace detail

inline namespace FND_THREAD_CHECKS_NAMESPACE {

/// A mutex with a rank. Lockable, so std::lock_guard, std::unique_lock and
/// std::scoped_lock take it as they take the mutex.
template<class Mutex>
class RankedLock {
public:
    explicit constexpr RankedLock(const LockRank& rank) noexcept
#if FND_THREAD_CHECKS
        : rank_(&rank)
#endif
    {
        (void)rank;
    }
    RankedLock(const LockRank&&) = delete; // the rank must outlive the lock
    RankedLock(const RankedLock&) = delete;
    RankedLock& operator=(const RankedLock&) = delete;

    /// Gives the lock another rank, for a lock placed after it was made (see
    /// the header); a holder releases it under the rank it was taken with
    /// recorded, so the change is safe but meant for a lock nobody holds.
    void setRank(const LockRank& rank) noexcept
    {
#if FND_THREAD_CHECKS
        rank_.store(&rank, std::memory_order_relaxed);
#endif
        (void)rank;
    }
    void setRank(const LockRank&&) = delete;

    void lock()
    {
#if FND_THREAD_CHECKS
        const LockRank& rank = *rank_.load(std::memory_order_relaxed);
        detail::lockRankWillWait(this, rank, kIsRecursiveMutex<Mutex>);
        mutex_.lock();
        detail::lockRankDidLock(this, rank);
#else
        mutex_.lock();
#endif
    }

    bool try_lock()
    {
        if (!mutex_.try_lock())
            return false;
#if FND_THREAD_CHECKS
        detail::lockRankDidLock(this, *rank_.load(std::memory_order_relaxed));
#endif
        return true;
    }

    void unlock()
    {
#if FND_THREAD_CHECKS
        detail::lockRankWillUnlock(this, *rank_.load(std::memory_order_relaxed));
#endif
        mutex_.unlock();
    }

    /// Aborts where checks are on and the calling thread does not hold the lock.
    void assertHeld() const noexcept
    {
#if FND_THREAD_CHECKS
        detail::lockRankAssertHeld(this, *rank_.load(std::memory_order_relaxed));
#endif
    }

    /// The lock's rank where checks are on; null where they are off.
    const LockRank* rank() const noexcept
    {
#if FND_THREAD_CHECKS
        return rank_.load(std::memory_order_relaxed);
#else
        return nullptr;
#endif
    }

    /// The plain mutex, for a condition variable's wait (see the header).
    Mutex& underlying() noexcept { return mutex_; }
    const Mutex& underlying() const noexcept { return mutex_; }

private:
    Mutex mutex_;
#if FND_THREAD_CHECKS
    std::atomic<const LockRank*> rank_;
#endif
};

} // namespace FND_THREAD_CHECKS_NAMESPACE
} // namespace fnd
