#pragma once
// XTCachePageMutex: the lock of a cache page and of its response list. A
// mutex, not a spin lock: the work the page lock covers (a fill, a copy of
// page data, the allocation of backing) may take long, so a thread that
// waits for it sleeps (after a few quick tries) instead of spinning. It is
// one 32-bit word, as small as the spin lock it replaces, because every page
// carries two and a cache holds many thousands of pages whose lookups touch
// them. Lockable (lock, try_lock, unlock), so std::unique_lock works with it.
// try_lock by the thread that already holds it answers false, as a spin
// lock's would (a page whose last reference goes on the thread that holds
// its lock is then left alone rather than locked twice).
// Ownership: a plain value, a member of the page.
// Threads: thread-safe; not recursive. Any thread may release it, though
// the page's users release it on the thread that took it.

#include <atomic>
#include <cstdint>

namespace cache_detail {

class XTCachePageMutex {
public:
    XTCachePageMutex() = default;
    XTCachePageMutex(const XTCachePageMutex&) = delete;
    XTCachePageMutex& operator=(const XTCachePageMutex&) = delete;

    void lock() noexcept
    {
        uint32_t state = kFree;
        if (state_.compare_exchange_strong(state, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        // Mark the lock contended, then sleep until it is handed back.
        if (state != kContended)
            state = state_.exchange(kContended, std::memory_order_acquire);
        while (state != kFree) {
            state_.wait(kContended, std::memory_order_relaxed);
            state = state_.exchange(kContended, std::memory_order_acquire);
        }
    }

    bool try_lock() noexcept
    {
        uint32_t state = kFree;
        return state_.compare_exchange_strong(state, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
    }

    void unlock() noexcept
    {
        if (state_.exchange(kFree, std::memory_order_release) == kContended)
            state_.notify_one();
    }

    /// YES while the lock is held and a thread has marked that it waits for
    /// it: for diagnostics and tests, never a reason to take or skip the lock.
    bool isContended() const noexcept { return state_.load(std::memory_order_relaxed) == kContended; }

private:
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kHeld = 1;
    static constexpr uint32_t kContended = 2; // held, and someone may be waiting
    std::atomic<uint32_t> state_ { kFree };
};

static_assert(sizeof(XTCachePageMutex) == 4, "a page lock keeps the size of a 32-bit word");

} // namespace cache_detail
