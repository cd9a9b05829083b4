#pragma once
// The process-wide pool of stage buffers that outlive their render (stage
// planes and large provider tiles): a render takes the smallest kept buffer
// that fits before it allocates, and gives its buffers back when it ends, so a steady run of renders touches pages
// that are already backed instead of faulting in (and the kernel zeroing)
// fresh ones each time. Bounded in bytes (ci::setRenderBufferPoolSize) and
// emptied on ci::releaseRenderBuffers (memory pressure).
// Threads: any thread; one mutex, held only to move buffers in or out (the
// slots are fixed, so nothing is allocated or freed under it).

#include "platform/coreimage/src/evaluator/PlanImpl.hpp"

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace ci::detail {

using PooledPlane = std::pair<size_t, PlaneMemory>; ///< size in floats, memory

/// The smallest kept buffer of at least `floats` floats, taken out of the pool.
std::optional<PooledPlane> takePooledPlane(size_t floats);
/// Keeps what the bound allows of `planes`; frees the rest (outside the lock).
void givePooledPlanes(std::vector<PooledPlane>&& planes);
/// Bytes the pool keeps now.
size_t pooledPlaneBytes() noexcept;

} // namespace ci::detail
