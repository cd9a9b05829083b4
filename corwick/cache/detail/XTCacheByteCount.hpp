#pragma once
// XTCacheByteCount: the bytes a store or a warehouse holds. Subtracting more
// than is counted stops at 0 instead of wrapping.
// Threads: thread-safe (one atomic word).

#include <atomic>
#include <cstdint>

namespace cache_detail {

class XTCacheByteCount {
public:
    uint64_t value() const noexcept { return bytes_.load(std::memory_order_acquire); }
    void add(uint64_t bytes) noexcept { bytes_.fetch_add(bytes, std::memory_order_acq_rel); }
    void subtract(uint64_t bytes) noexcept
    {
        uint64_t current = bytes_.load(std::memory_order_acquire);
        while (!bytes_.compare_exchange_weak(
            current, bytes < current ? current - bytes : 0, std::memory_order_acq_rel, std::memory_order_acquire)) {
        }
    }

private:
    std::atomic<uint64_t> bytes_ { 0 };
};

} // namespace cache_detail
