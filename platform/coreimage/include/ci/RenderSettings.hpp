#pragma once
// Process-wide evaluator settings: the worker count (default CI_THREADS or
// the processors the process may run on), and the tile and region sizes. Results never depend on
// them; tests use them to force 1, 2 or 8 threads and small tiles.
// Threads: any thread; a render reads them once when it starts.

#include <cstddef>

namespace ci {

/// Threads a render uses, the caller included; 0 restores the default.
void setRenderThreadCount(size_t count) noexcept;
size_t renderThreadCount() noexcept;
/// Tile size in pixels (default 256 × 64); 0 restores the default.
void setRenderTileSize(size_t width, size_t height) noexcept;
/// Largest region side (default 2048); 0 restores the default.
void setRenderRegionSize(size_t side) noexcept;

/// Bytes of stage buffers kept between renders for the next ones (default
/// 512 MiB; 0 restores the default).
void setRenderBufferPoolSize(size_t bytes) noexcept;
/// Frees the kept stage buffers now (under memory pressure); renders still
/// running keep theirs and give them back when they end.
void releaseRenderBuffers() noexcept;
/// Bytes of stage buffers kept now.
size_t renderBufferPoolBytes() noexcept;

} // namespace ci
