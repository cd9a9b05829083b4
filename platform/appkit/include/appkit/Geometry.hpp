/*
 * Computes on rectangles by their edges: a far edge is origin plus size, and results are turned
 * back into an origin and a size. Nothing is shared or modified; each function returns a new
 * value. The emptiness test decides the special cases of union, containment and rounding to whole
 * numbers.
 */
#pragma once
// The kit's rectangle functions over the foundation's geometry: emptiness,
// intersection, union, insets, offsets, containment. Rectangles are doubles
// with a non-negative size; an empty result is the zero rectangle.
// Threads: pure functions.

#include "fnd/Geometry.hpp"

#include <algorithm>
#include <cmath>

namespace appkit {

using Point = fnd::Point;
using Size = fnd::Size;
using Rect = fnd::Rect;

// The negated comparisons make a NaN width or height count as empty, along with zero and negative
// ones.
inline bool NSIsEmptyRect(const Rect& r) noexcept { return !(r.size.width > 0) || !(r.size.height > 0); }
inline double NSMinX(const Rect& r) noexcept { return r.origin.x; }
inline double NSMinY(const Rect& r) noexcept { return r.origin.y; }
inline double NSMaxX(const Rect& r) noexcept { return r.origin.x + r.size.width; }
inline double NSMaxY(const Rect& r) noexcept { return r.origin.y + r.size.height; }
inline double NSWidth(const Rect& r) noexcept { return r.size.width; }
inline double NSHeight(const Rect& r) noexcept { return r.size.height; }

inline Rect NSIntersectionRect(const Rect& a, const Rect& b) noexcept
{
    const double x0 = std::max(NSMinX(a), NSMinX(b)), x1 = std::min(NSMaxX(a), NSMaxX(b));
    const double y0 = std::max(NSMinY(a), NSMinY(b)), y1 = std::min(NSMaxY(a), NSMaxY(b));
    // Rectangles that only touch do not intersect: x ranges 0 to 10 and 10 to 20 give x0 = x1 =
    // 10, hence the zero rectangle.
    if (!(x1 > x0) || !(y1 > y0))
        return {};
    return fnd::makeRect(x0, y0, x1 - x0, y1 - y0);
}

inline Rect NSUnionRect(const Rect& a, const Rect& b) noexcept
{
    // An empty rectangle is left out so that its origin cannot stretch the union. When both are
    // empty, `b` comes back unchanged, origin included.
    if (NSIsEmptyRect(a))
        return b;
    if (NSIsEmptyRect(b))
        return a;
    const double x0 = std::min(NSMinX(a), NSMinX(b)), x1 = std::max(NSMaxX(a), NSMaxX(b));
    const double y0 = std::min(NSMinY(a), NSMinY(b)), y1 = std::max(NSMaxY(a), NSMaxY(b));
    return fnd::makeRect(x0, y0, x1 - x0, y1 - y0);
}

inline Rect NSInsetRect(const Rect& r, double dx, double dy) noexcept
{
    // Both sides move, so the size loses twice the inset: width 10 with dx 2 becomes 6. Negative
    // insets enlarge.
    return fnd::makeRect(r.origin.x + dx, r.origin.y + dy, r.size.width - 2 * dx, r.size.height - 2 * dy);
}

inline Rect NSOffsetRect(const Rect& r, double dx, double dy) noexcept
{
    return fnd::makeRect(r.origin.x + dx, r.origin.y + dy, r.size.width, r.size.height);
}

/// The point lies in the rectangle (the far edges excluded).
inline bool NSPointInRect(Point p, const Rect& r) noexcept
{
    // With half-open ranges, a point on the edge shared by two adjacent rectangles falls in just
    // one of them.
    return p.x >= NSMinX(r) && p.x < NSMaxX(r) && p.y >= NSMinY(r) && p.y < NSMaxY(r);
}

inline bool NSContainsRect(const Rect& outer, const Rect& inner) noexcept
{
    // Far edges may coincide here, so a non-empty rectangle contains itself; an empty `inner` is
    // never contained.
    return !NSIsEmptyRect(inner) && NSMinX(inner) >= NSMinX(outer) && NSMaxX(inner) <= NSMaxX(outer)
        && NSMinY(inner) >= NSMinY(outer) && NSMaxY(inner) <= NSMaxY(outer);
}

/// The smallest rectangle of whole numbers containing `r`.
inline Rect NSIntegralRect(const Rect& r) noexcept
{
    if (NSIsEmptyRect(r))
        return {};
    const double x0 = std::floor(NSMinX(r)), y0 = std::floor(NSMinY(r));
    // Rounds the far edge, not the size: x 0.5 with width 1 spans 0.5 to 1.5 and becomes 0 to 2.
    return fnd::makeRect(x0, y0, std::ceil(NSMaxX(r)) - x0, std::ceil(NSMaxY(r)) - y0);
}

inline bool NSEqualRects(const Rect& a, const Rect& b) noexcept
{
    // Exact comparison without tolerance; empty rectangles with different origins are unequal.
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width
        && a.size.height == b.size.height;
}

} // namespace appkit
