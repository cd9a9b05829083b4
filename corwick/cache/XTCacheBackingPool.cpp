// Large page backings kept between pages: fixed slots under one mutex.

#include "corwick/cache/XTCacheBackingPool.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <malloc.h>

namespace {

constexpr size_t kDefaultLimit = size_t(256) << 20;
constexpr size_t kSlots = 64;

struct Kept {
    void* bytes = nullptr;
    size_t size = 0; // usable bytes
};

struct BackingPool {
    std::mutex lock; // leaf: nothing else is taken, allocated or called under it
    std::array<Kept, kSlots> slots;
    size_t bytes = 0;
    size_t limit = kDefaultLimit;
};

BackingPool& pool()
{
    static auto* shared = new BackingPool(); // never freed: pages may go during exit
    return *shared;
}

} // namespace

void* XTCacheBackingPool::allocate(size_t bytes) noexcept
{
    if (bytes >= kMinimumBytes) {
        BackingPool& p = pool();
        std::lock_guard guard(p.lock);
        Kept* best = nullptr;
        for (Kept& slot : p.slots)
            if (slot.bytes && slot.size >= bytes && slot.size - bytes <= bytes / 4 && (!best || slot.size < best->size))
                best = &slot;
        if (best) {
            p.bytes -= best->size;
            return std::exchange(*best, Kept {}).bytes;
        }
    }
    return std::malloc(bytes);
}

void XTCacheBackingPool::release(void* bytes) noexcept
{
    if (!bytes)
        return;
    const size_t size = malloc_usable_size(bytes);
    if (size >= kMinimumBytes) {
        BackingPool& p = pool();
        std::lock_guard guard(p.lock);
        if (p.bytes + size <= p.limit)
            for (Kept& slot : p.slots)
                if (!slot.bytes) {
                    slot = { bytes, size };
                    p.bytes += size;
                    return;
                }
    }
    std::free(bytes);
}

void XTCacheBackingPool::setLimit(size_t bytes) noexcept
{
    std::array<void*, kSlots> freed {};
    {
        BackingPool& p = pool();
        std::lock_guard guard(p.lock);
        p.limit = bytes;
        // Largest blocks go first until the pool is within the new limit.
        while (p.bytes > p.limit) {
            Kept* largest = nullptr;
            for (Kept& slot : p.slots)
                if (slot.bytes && (!largest || slot.size > largest->size))
                    largest = &slot;
            p.bytes -= largest->size;
            freed[size_t(largest - p.slots.data())] = std::exchange(*largest, Kept {}).bytes;
        }
    }
    for (void* block : freed)
        std::free(block);
}

void XTCacheBackingPool::releaseAll() noexcept
{
    std::array<void*, kSlots> freed {};
    {
        BackingPool& p = pool();
        std::lock_guard guard(p.lock);
        for (size_t i = 0; i < kSlots; ++i)
            freed[i] = std::exchange(p.slots[i], Kept {}).bytes;
        p.bytes = 0;
    }
    for (void* block : freed)
        std::free(block);
}

size_t XTCacheBackingPool::keptBytes() noexcept
{
    BackingPool& p = pool();
    std::lock_guard guard(p.lock);
    return p.bytes;
}
