#pragma once
// XTCacheFocusMutex: the focus lock of a cache memory, one 32-bit word whose
// waiters sleep on it (the focus may be held across I/O and copies).
// Lockable (lock, try_lock, unlock), so the memory wraps it in an
// fnd::RankedLock and the checked builds rank it.
// Ownership: a plain value, a member of the memory.
// Threads: thread-safe; not recursive. Released by the thread that took it.

#include <atomic>
#include <cstdint>

namespace cache_detail {

class XTCacheFocusMutex {
public:
    XTCacheFocusMutex() = default;
    XTCacheFocusMutex(const XTCacheFocusMutex&) = delete;
    XTCacheFocusMutex& operator=(const XTCacheFocusMutex&) = delete;

    void lock() noexcept
    {
        while (!try_lock())
            word_.wait(1, std::memory_order_acquire);
    }

    bool try_lock() noexcept
    {
        uint32_t expected = 0;
        return word_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel);
    }

    void unlock() noexcept
    {
        word_.store(0, std::memory_order_release);
        word_.notify_one();
    }

    bool isHeld() const noexcept { return word_.load(std::memory_order_acquire) != 0; }

private:
    std::atomic<uint32_t> word_ { 0 };
};

} // namespace cache_detail
