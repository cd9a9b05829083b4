#pragma once
// The process-wide worker pool of the evaluator. run() hands out `count`
// tasks to at most `threads` threads, the caller included, and returns when
// every task has finished. The caller takes tasks of its own job until none
// is left, so a task that itself calls run() (a provider callback rendering
// another image) finishes even when every worker is busy.
// Threads: thread-safe (one mutex guards the job list); tasks must not throw.

#include <cstddef>
#include <functional>

namespace ci::detail {

void poolRun(size_t count, size_t threads, const std::function<void(size_t)>& task);
/// Threads a render uses: the setting, else CI_THREADS, else the processors the process may run on (its affinity).
size_t poolThreadCount() noexcept;
/// Tile and region sizes of renders (settings or defaults).
void renderTileSize(size_t& width, size_t& height) noexcept;
size_t renderRegionSize() noexcept;

} // namespace ci::detail
