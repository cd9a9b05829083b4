#pragma once
// Geometry of the graphics library: the foundation's point, size, rectangle
// and affine record under their graphics names, the null rectangle of failed
// intersections, and the rectangle helpers drawing needs (standardise,
// intersect, integral). Rectangles are doubles, x and y their smallest corner.
// Threads: plain values and pure functions.

#include "fnd/AffineTransform.hpp"
#include "fnd/Geometry.hpp"

#include <cmath>
#include <limits>

namespace cg {

using Point = fnd::Point;
using Size = fnd::Size;
using Rect = fnd::Rect;
using AffineTransform = fnd::AffineRecord;

/// The null rectangle: the result of intersecting rectangles that do not meet.
inline constexpr Rect kRectNull { { std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity() },
    { 0, 0 } };

/// True for the null rectangle (an infinite origin).
inline bool rectIsNull(const Rect& r) noexcept { return std::isinf(r.origin.x) || std::isinf(r.origin.y); }
/// True for the null rectangle and for rectangles of zero width or height.
inline bool rectIsEmpty(const Rect& r) noexcept
{
    return rectIsNull(r) || r.size.width == 0 || r.size.height == 0 || std::isnan(r.size.width)
        || std::isnan(r.size.height);
}
/// The rectangle with a non-negative width and height covering the same area.
Rect rectStandardize(const Rect& r) noexcept;
/// The common part of two rectangles, or the null rectangle when they do not overlap.
Rect rectIntersection(const Rect& a, const Rect& b) noexcept;
/// The smallest rectangle of whole numbers containing `r` (origin floored, far
/// edge ceiled); the null rectangle stays null.
Rect rectIntegral(const Rect& r) noexcept;

} // namespace cg
