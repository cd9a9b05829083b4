// Sampler reads of tile kernels: inside what the ROI asked for, transparent
// outside the sampled image's definition.

#include "platform/coreimage/src/evaluator/PlanImpl.hpp"

#include <cassert>
#include <cmath>
#include <cstring>

namespace ci {

namespace {

// Two boxes gate a read: `allowed` bounds what the kernel may ask for, while `need` is the area
// the node's plane holds. A miss on the second, or a null plane, is an ordinary transparent
// result.
px4 samplerPixel(const detail::SamplerPlane& s, int64_t x, int64_t y) noexcept
{
    const detail::Box& a = s.allowed;
    if (x < a.x0 || y < a.y0 || x >= a.x1 || y >= a.y1) {
        assert(false && "tile kernel read outside its region of interest");
        return px4 { 0, 0, 0, 0 };
    }
    const detail::Box& b = s.node->need;
    if (x < b.x0 || y < b.y0 || x >= b.x1 || y >= b.y1 || !s.node->plane)
        return px4 { 0, 0, 0, 0 };
    px4 v;
    // Rows are packed at the width of `need`, four floats a pixel: with its origin at (10, 5) and
    // width 100, pixel (12, 6) starts at float (1 · 100 + 2) · 4 = 408.
    std::memcpy(&v, s.node->plane + ((y - b.y0) * b.width() + (x - b.x0)) * 4, sizeof v);
    return v;
}

} // namespace

px4 TileSamplers::read(size_t i, int64_t x, int64_t y) const noexcept { return samplerPixel(planes_[i], x, y); }

px4 TileSamplers::sample(size_t i, cg::Point p) const noexcept
{
    const auto& s = planes_[i];
    // Written as a negation so that NaN fails too; the bound keeps the casts to int64_t below in
    // range.
    if (!(std::fabs(p.x) < 1e15 && std::fabs(p.y) < 1e15))
        return px4 { 0, 0, 0, 0 };
    if (s.filter == SamplerFilter::Nearest)
        return samplerPixel(s, int64_t(std::floor(p.x)), int64_t(std::floor(p.y)));
    // Pixel centres lie at half-integers: p.x = 10.75 gives u = 10.25, so pixel 10 weighs 0.75 and
    // pixel 11 weighs 0.25.
    double u = p.x - 0.5, v = p.y - 0.5, fu = std::floor(u), fv = std::floor(v);
    int64_t i0 = int64_t(fu), j0 = int64_t(fv);
    float fx = float(u - fu), fy = float(v - fv);
    // Taps of weight zero are not read, so a sample at a pixel centre needs that pixel only.
    px4 zero { 0, 0, 0, 0 };
    px4 p00 = samplerPixel(s, i0, j0);
    px4 p10 = fx != 0 ? samplerPixel(s, i0 + 1, j0) : zero;
    px4 p01 = fy != 0 ? samplerPixel(s, i0, j0 + 1) : zero;
    px4 p11 = fx != 0 && fy != 0 ? samplerPixel(s, i0 + 1, j0 + 1) : zero;
    px4 top = p00 * (1 - fx) + p10 * fx;
    px4 bottom = p01 * (1 - fx) + p11 * fx;
    return top * (1 - fy) + bottom * fy;
}

// Callers must use the returned pointer: `scratch`, which needs room for count · 4 floats, stays
// unwritten when the run lies wholly inside the plane.
const float* TileSamplers::row(size_t i, int64_t x, int64_t y, size_t count, float* scratch) const noexcept
{
    const auto& s = planes_[i];
    const detail::Box& a = s.allowed;
    const detail::Box& b = s.node->need;
    bool allowed = y >= a.y0 && y < a.y1 && x >= a.x0 && x + int64_t(count) <= a.x1;
    assert(allowed && "tile kernel read outside its region of interest");
    if (allowed && s.node->plane && y >= b.y0 && y < b.y1 && x >= b.x0 && x + int64_t(count) <= b.x1)
        return s.node->plane + ((y - b.y0) * b.width() + (x - b.x0)) * 4;
    for (size_t k = 0; k < count; ++k) {
        // Tested per pixel, so with asserts compiled out a partly allowed run keeps its allowed
        // pixels.
        px4 v = allowed || (x + int64_t(k) >= a.x0 && x + int64_t(k) < a.x1 && y >= a.y0 && y < a.y1)
            ? samplerPixel(s, x + int64_t(k), y)
            : px4 { 0, 0, 0, 0 };
        std::memcpy(scratch + k * 4, &v, sizeof v);
    }
    return scratch;
}

cg::Rect TileSamplers::extent(size_t i) const noexcept { return planes_[i].extent; }

} // namespace ci
