// Large page backings and shared-memory regions kept between pages: fixed
// slots under one mutex.

#include "corwick/cache/XTCacheBackingPool.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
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
    std::array<fnd::vm::Region, kSlots> regions; // empty slots have no address
    size_t bytes = 0; // blocks and regions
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

fnd::vm::Region XTCacheBackingPool::allocateRegion(size_t bytes) noexcept
{
    if (bytes >= kMinimumBytes) {
        fnd::vm::Region kept;
        {
            BackingPool& p = pool();
            std::lock_guard guard(p.lock);
            for (fnd::vm::Region& slot : p.regions)
                if (slot.address && slot.size == bytes) {
                    kept = std::exchange(slot, fnd::vm::Region {});
                    p.bytes -= kept.size;
                    break;
                }
        }
        if (kept.address) {
            // Resident pages cleared in place: cheaper than faulting in fresh zeroed ones.
            std::memset(kept.address, 0, kept.size);
            return kept;
        }
    }
    return fnd::vm::allocate(bytes);
}

void XTCacheBackingPool::releaseRegion(fnd::vm::Region& region) noexcept
{
    if (!region.address)
        return;
    if (region.size >= kMinimumBytes) {
        BackingPool& p = pool();
        std::lock_guard guard(p.lock);
        if (p.bytes + region.size <= p.limit)
            for (fnd::vm::Region& slot : p.regions)
                if (!slot.address) {
                    p.bytes += region.size;
                    slot = std::exchange(region, fnd::vm::Region {});
                    return;
                }
    }
    fnd::vm::deallocate(region);
}

namespace {

// Everything kept, out of the pool, to be freed with no lock held.
struct Taken {
    std::array<void*, kSlots> blocks {};
    std::array<fnd::vm::Region, kSlots> regions {};
    void free() noexcept
    {
        for (void* block : blocks)
            std::free(block);
        for (fnd::vm::Region& region : regions)
            fnd::vm::deallocate(region);
    }
};

} // namespace

void XTCacheBackingPool::setLimit(size_t bytes) noexcept
{
    Taken freed;
    {
        BackingPool& p = pool();
        std::lock_guard guard(p.lock);
        p.limit = bytes;
        // Largest blocks and regions go first until the pool is within the new limit.
        while (p.bytes > p.limit) {
            Kept* largest = nullptr;
            for (Kept& slot : p.slots)
                if (slot.bytes && (!largest || slot.size > largest->size))
                    largest = &slot;
            fnd::vm::Region* region = nullptr;
            for (fnd::vm::Region& slot : p.regions)
                if (slot.address && (!region || slot.size > region->size))
                    region = &slot;
            if (region && (!largest || region->size > largest->size)) {
                p.bytes -= region->size;
                freed.regions[size_t(region - p.regions.data())] = std::exchange(*region, fnd::vm::Region {});
            } else {
                p.bytes -= largest->size;
                freed.blocks[size_t(largest - p.slots.data())] = std::exchange(*largest, Kept {}).bytes;
            }
        }
    }
    freed.free();
}

void XTCacheBackingPool::releaseAll() noexcept
{
    Taken freed;
    {
        BackingPool& p = pool();
        std::lock_guard guard(p.lock);
        for (size_t i = 0; i < kSlots; ++i) {
            freed.blocks[i] = std::exchange(p.slots[i], Kept {}).bytes;
            freed.regions[i] = std::exchange(p.regions[i], fnd::vm::Region {});
        }
        p.bytes = 0;
    }
    freed.free();
}

size_t XTCacheBackingPool::keptBytes() noexcept
{
    BackingPool& p = pool();
    std::lock_guard guard(p.lock);
    return p.bytes;
}
