// The process-wide pool of stage buffers: fixed slots under one mutex.

#include "platform/coreimage/src/evaluator/PlanePool.hpp"

#include "ci/RenderSettings.hpp"

#include <array>
#include <atomic>
#include <mutex>

namespace ci::detail {

namespace {

constexpr size_t kDefaultPoolBytes = size_t(512) << 20;
constexpr size_t kPoolSlots = 256; // stage planes and provider tiles of a large render

std::atomic<size_t> gPoolLimit { kDefaultPoolBytes };

struct PlanePool {
    std::mutex lock;
    std::array<PooledPlane, kPoolSlots> slots; ///< empty slots hold no memory
    size_t bytes = 0;
};

PlanePool& pool()
{
    static auto* shared = new PlanePool(); // never freed: renders may end during exit
    return *shared;
}

size_t bytesOf(const PooledPlane& p) noexcept { return p.second ? p.first * sizeof(float) : 0; }

} // namespace

std::optional<PooledPlane> takePooledPlane(size_t floats)
{
    PlanePool& p = pool();
    std::lock_guard guard(p.lock);
    PooledPlane* best = nullptr;
    for (PooledPlane& slot : p.slots)
        if (slot.second && slot.first >= floats && (!best || slot.first < best->first))
            best = &slot;
    if (!best)
        return std::nullopt;
    p.bytes -= bytesOf(*best);
    return std::exchange(*best, PooledPlane {});
}

void givePooledPlanes(std::vector<PooledPlane>&& planes)
{
    PlanePool& p = pool();
    const size_t limit = gPoolLimit.load(std::memory_order_relaxed);
    {
        std::lock_guard guard(p.lock);
        for (PooledPlane& plane : planes) {
            const size_t bytes = bytesOf(plane);
            if (bytes == 0 || p.bytes + bytes > limit)
                continue;
            for (PooledPlane& slot : p.slots)
                if (!slot.second) {
                    slot = std::move(plane);
                    p.bytes += bytes;
                    break;
                }
        }
    }
    planes.clear(); // what did not fit is freed here, with the lock let go
}

size_t pooledPlaneBytes() noexcept
{
    PlanePool& p = pool();
    std::lock_guard guard(p.lock);
    return p.bytes;
}

} // namespace ci::detail

namespace ci {

void setRenderBufferPoolSize(size_t bytes) noexcept
{
    detail::gPoolLimit.store(bytes == 0 ? detail::kDefaultPoolBytes : bytes, std::memory_order_relaxed);
    // Over the new bound: the kept buffers go and later renders refill the pool.
    if (detail::pooledPlaneBytes() > detail::gPoolLimit.load(std::memory_order_relaxed))
        releaseRenderBuffers();
}

void releaseRenderBuffers() noexcept
{
    std::vector<detail::PooledPlane> freed;
    freed.reserve(detail::kPoolSlots);
    {
        detail::PlanePool& p = detail::pool();
        std::lock_guard guard(p.lock);
        for (detail::PooledPlane& slot : p.slots)
            if (slot.second)
                freed.push_back(std::exchange(slot, detail::PooledPlane {}));
        p.bytes = 0;
    }
}

size_t renderBufferPoolBytes() noexcept { return detail::pooledPlaneBytes(); }

} // namespace ci
