#pragma once
// DGNumber: shared number objects for integers, used as dictionary keys
// across the engine. The first 1000 distinct integers asked for are kept for
// the process and handed out again; later ones get a new object each time.
// Ownership: the caller holds its own reference; kept numbers are also held
// by the number cache, which is never freed.
// Threads: thread-safe; the number cache is guarded by its own lock.

#include "fnd/Number.hpp"
#include "fnd/Ref.hpp"

#include <cstdint>

/// How many numbers the cache keeps at most.
inline constexpr uint32_t kDGNumberCacheCapacity = 1000;

/// The shared number for `value` (looked up by its unsigned 32-bit form).
fnd::Ref<fnd::Number> DGNumber(int32_t value);

namespace dgfacade {
/// The numbers now kept (for tests and diagnostics).
uint32_t numberCacheCount();
} // namespace dgfacade
