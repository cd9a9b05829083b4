#pragma once
// OwnerThread: the owner record of a confined object (one that is used on
// its owner thread only). The object keeps one as a member and calls
// assertOwner at the top of its confined methods; where FND_THREAD_CHECKS is
// 1 (fnd/ThreadChecks.hpp) a call on another thread aborts, naming the object
// and both threads, and where it is 0 the record is empty and the call is
// nothing. Declare the member [[no_unique_address]] so it takes no byte.
// The owner is the thread that made the record, until takeOwnership moves it
// to the calling thread (an object handed over) or release leaves it unowned
// (an object built on one thread for another): the next assertOwner then
// binds it to the thread that calls. A copy belongs to the thread that copies.
// Ownership: a plain value.
// Threads: assertOwner may be called from any thread (that is its purpose);
// takeOwnership and release are called by the thread taking or leaving it.

#include "fnd/ThreadChecks.hpp"

#include <atomic>

namespace fnd {

namespace detail {
/// The kernel id of the calling thread, cached per thread.
int currentThreadIDForChecks() noexcept;
/// Prints that `what` (confined to `owner`) was used on the calling thread, and aborts.
[[noreturn]] void ownerThreadCheckFailed(const char* what, int owner) noexcept;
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
        const int self = detail::currentThreadIDForChecks();
        int owner = owner_.load(std::memory_order_relaxed);
        if (owner == self)
            return;
        if (owner == kNoOwner && owner_.compare_exchange_strong(owner, self, std::memory_order_relaxed))
            return;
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

} // namespace FND_THREAD_CHECKS_NAMESPACE
} // namespace fnd
