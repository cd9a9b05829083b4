#pragma once
// Internal: exact coverage of pixels by convex polygons and boxes, in memory
// coordinates (x right, y down, pixel (i, j) is the unit square at (i, j)).
// Threads: pure functions.

#include "cg/Geometry.hpp"

#include <array>
#include <cstddef>

namespace cg::detail {

/// An axis-aligned box [x0, x1] × [y0, y1]; empty when x1 <= x0 or y1 <= y0.
struct ContextBox {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const noexcept { return !(x1 > x0) || !(y1 > y0); }
};

ContextBox boxIntersection(const ContextBox& a, const ContextBox& b) noexcept;

/// Length of [a0, a1] inside [b0, b1].
inline double intervalOverlap(double a0, double a1, double b0, double b1) noexcept
{
    const double lo = a0 > b0 ? a0 : b0, hi = a1 < b1 ? a1 : b1;
    return hi > lo ? hi - lo : 0.0;
}

/// A convex polygon of up to 16 vertices in order.
struct ConvexPolygon {
    std::array<Point, 16> v {};
    size_t n = 0;
};

/// The quadrilateral `quad` clipped to `box`.
ConvexPolygon clipQuadToBox(const std::array<Point, 4>& quad, const ContextBox& box) noexcept;
/// The bounding box of a polygon.
ContextBox polygonBounds(const ConvexPolygon& polygon) noexcept;
/// The area of `polygon` inside pixel (px, py).
double polygonPixelCoverage(const ConvexPolygon& polygon, long px, long py) noexcept;

} // namespace cg::detail
