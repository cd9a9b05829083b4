#pragma once
// What the parts of a plan's run share: the failure a tile throws, the span
// length, and reading pixels of a materialised node's plane.
// Threads: pure functions over planes the caller may read.

#include "platform/coreimage/src/evaluator/PlanImpl.hpp"

#include <algorithm>
#include <cstring>

namespace ci::detail {

/// Thrown by a tile whose source failed; the run marks itself failed.
struct RunFailure { };

/// Pixels per span.
inline constexpr size_t kRunSpan = 256;

/// Columns of a strip of a fused vertical box pass (each strip streamed down
/// the whole height, ColumnStream.hpp) over a need `width` wide: eight strips
/// a thread where the width allows, as a strip is a long task and with four a
/// thread the last one ran alone for a tenth of the stage; at least 64, as a
/// stream pays a fixed cost a row on top of its pixels' work.
inline size_t fusedStripWidth(size_t width, size_t threads) noexcept
{
    return std::clamp<size_t>(width / (8 * std::max<size_t>(1, threads)), 64, 128);
}

inline px4 loadPx(const float* p) noexcept
{
    px4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void storePx(float* p, px4 v) noexcept { std::memcpy(p, &v, sizeof v); }

/// Pixel (x, y) of a materialised node's plane; transparent outside it.
inline px4 planePixel(const PlanNode& n, int64_t x, int64_t y) noexcept
{
    const Box& b = n.need;
    if (x < b.x0 || y < b.y0 || x >= b.x1 || y >= b.y1)
        return px4 { 0, 0, 0, 0 };
    return loadPx(n.plane + ((y - b.y0) * b.width() + (x - b.x0)) * 4);
}

/// Pixels [x, x + count) of row y of a plane: in place, or copied into
/// scratch with zeros outside.
inline const float* planeRow(const PlanNode& n, int64_t x, int64_t y, size_t count, float* scratch) noexcept
{
    const Box& b = n.need;
    if (y >= b.y0 && y < b.y1 && x >= b.x0 && x + int64_t(count) <= b.x1)
        return n.plane + ((y - b.y0) * b.width() + (x - b.x0)) * 4;
    std::memset(scratch, 0, count * 4 * sizeof(float));
    if (y < b.y0 || y >= b.y1)
        return scratch;
    int64_t a = std::max(x, b.x0), e = std::min(x + int64_t(count), b.x1);
    if (a < e)
        std::memcpy(scratch + (a - x) * 4, n.plane + ((y - b.y0) * b.width() + (a - b.x0)) * 4,
            size_t(e - a) * 4 * sizeof(float));
    return scratch;
}

} // namespace ci::detail
