#pragma once
// Owner records of confined objects, checked where FND_THREAD_CHECKS is 1
// (fnd/ThreadChecks.hpp) and empty where it is 0 (no byte, no instruction:
// declare the member [[no_unique_address]]). The object keeps one as a
// member and calls assertOwner at the top of its public entry points; a call
// on a thread that does not own it aborts, naming the object and both threads.
//
// Two forms:
// - OwnerThread: a fixed owner. The owner is the thread that made the record,
//   until takeOwnership moves it to the calling thread or release leaves it
//   unowned (the next assertOwner then binds it to the thread that calls).
//   A copy belongs to the thread that copies.
// - HandedOwner: one owner at a time, handed between threads. The record
//   starts unowned and the first thread to use it claims it; handOver, called
//   by the owner where it gives the object away (queues it for another
//   thread, returns it to its caller), leaves it unowned again, so the next
//   thread that uses it becomes the owner. Use by a second thread with no
//   hand-over in between (concurrent or interleaved) aborts, as does a
//   hand-over by a thread that is not the owner. A copy is unowned.
// The check is of the owner record only: the hand-over of the object's data
// is the program's own (a lock, a queue, a join), which the record does not
// replace.
// Ownership: plain values.
// Threads: assertOwner and handOver may be called from any thread (that is
// their purpose); takeOwnership and release by the thread taking or leaving it.

#include "fnd/ThreadChecks.hpp"

#include <atomic>

namespace fnd {

namespace detail {
/// The kernel id of the calling thread, cached per thread.
int currentThreadIDForChecks() noexcept;
/// Prints that `what` (confined to `owner`) was used on the calling thread, and aborts.
[[noreturn]] void ownerThreadCheckFailed(const char* what, int owner) noexcept;
/// Prints that `what` (owned by `owner`) was used or handed over on the
/// calling thread with no hand-over by its owner, and aborts.
[[noreturn]] void handedOwnerCheckFailed(const char* what, int owner, bool handingOver) noexcept;

/// Binds an unowned record (0) to the calling thread; answers 0 when the
/// calling thread owns the record then, else the thread that does.
inline int claimOwnerForChecks(std::atomic<int>& owner) noexcept
{
    const int self = currentThreadIDForChecks();
    int seen = owner.load(std::memory_order_relaxed);
    if (seen == self || (seen == 0 && owner.compare_exchange_strong(seen, self, std::memory_order_acquire)))
        return 0;
    return seen;
}
} // namespace detail

inline namespace FND_THREAD_CHECKS_NAMESPACE {

class OwnerThread {
public:
#if FND_THREAD_CHECKS
    OwnerThread() noexcept : owner_(detail::currentThreadIDForChecks()) { }
    OwnerThread(const OwnerThread&) noexcept : OwnerThread() { }
    OwnerThread& operator=(const OwnerThread&) noexcept { return *this; }

    /// Aborts when called on a thread other than the owner; binds an unowned record.
    void assertOwner(const char* what) const noexcept
    {
        if (const int owner = detail::claimOwnerForChecks(owner_))
            detail::ownerThreadCheckFailed(what, owner);
    }
    void takeOwnership() noexcept { owner_.store(detail::currentThreadIDForChecks(), std::memory_order_relaxed); }
    void release() noexcept { owner_.store(kNoOwner, std::memory_order_relaxed); }

private:
    static constexpr int kNoOwner = 0;
    mutable std::atomic<int> owner_;
#else
    void assertOwner(const char*) const noexcept { }
    void takeOwnership() noexcept { }
    void release() noexcept { }
#endif
};

class HandedOwner {
public:
#if FND_THREAD_CHECKS
    HandedOwner() noexcept = default;
    HandedOwner(const HandedOwner&) noexcept { }
    HandedOwner& operator=(const HandedOwner&) noexcept { return *this; }

    /// Claims an unowned record for the calling thread; aborts when another
    /// thread owns it.
    void assertOwner(const char* what) const noexcept
    {
        if (const int owner = detail::claimOwnerForChecks(owner_))
            detail::handedOwnerCheckFailed(what, owner, false);
    }
    /// Leaves the record unowned, for the next thread that uses it; aborts
    /// when another thread owns it.
    void handOver(const char* what) const noexcept
    {
        const int self = detail::currentThreadIDForChecks();
        int owner = self;
        if (owner_.compare_exchange_strong(owner, kNoOwner, std::memory_order_release) || owner == kNoOwner)
            return;
        detail::handedOwnerCheckFailed(what, owner, true);
    }

private:
    static constexpr int kNoOwner = 0;
    mutable std::atomic<int> owner_ { kNoOwner };
#else
    void assertOwner(const char*) const noexcept { }
    void handOver(const char*) const noexcept { }
#endif
};

} // namespace FND_THREAD_CHECKS_NAMESPACE
} // namespace fnd
