#pragma once
// The platform's rectangle primitives over fnd::Point, Size and Rect (y grows
// upward): emptiness, equality, intersection, union, containment, insets and
// whole-number rectangles, with the platform's edge rules. NSPointInRect
// counts the minimum edges as inside and the maximum edges as outside;
// NSIntersectsRect is false for empty rectangles and for rectangles that
// only touch; NSUnionRect ignores an empty rectangle.
// Threads: pure inline functions.

#include "fnd/Geometry.hpp"

#include <algorithm>
#include <cmath>

inline constexpr fnd::Rect NSZeroRect {};
inline constexpr fnd::Point NSZeroPoint {};
inline constexpr fnd::Size NSZeroSize {};

inline double NSMinX(const fnd::Rect& r) noexcept { return r.origin.x; }
inline double NSMinY(const fnd::Rect& r) noexcept { return r.origin.y; }
inline double NSMaxX(const fnd::Rect& r) noexcept { return r.origin.x + r.size.width; }
inline double NSMaxY(const fnd::Rect& r) noexcept { return r.origin.y + r.size.height; }
inline double NSMidX(const fnd::Rect& r) noexcept { return r.origin.x + r.size.width * 0.5; }
inline double NSMidY(const fnd::Rect& r) noexcept { return r.origin.y + r.size.height * 0.5; }
inline double NSWidth(const fnd::Rect& r) noexcept { return r.size.width; }
inline double NSHeight(const fnd::Rect& r) noexcept { return r.size.height; }

/// Width or height not above 0.
inline bool NSIsEmptyRect(const fnd::Rect& r) noexcept { return !(r.size.width > 0) || !(r.size.height > 0); }
inline bool NSEqualRects(const fnd::Rect& a, const fnd::Rect& b) noexcept { return a == b; }
inline bool NSEqualPoints(fnd::Point a, fnd::Point b) noexcept { return a == b; }
inline bool NSEqualSizes(fnd::Size a, fnd::Size b) noexcept { return a == b; }

inline bool NSIntersectsRect(const fnd::Rect& a, const fnd::Rect& b) noexcept
{
    return !NSIsEmptyRect(a) && !NSIsEmptyRect(b) && NSMinX(a) < NSMaxX(b) && NSMinX(b) < NSMaxX(a)
        && NSMinY(a) < NSMaxY(b) && NSMinY(b) < NSMaxY(a);
}

/// The zero rectangle when the two do not overlap.
inline fnd::Rect NSIntersectionRect(const fnd::Rect& a, const fnd::Rect& b) noexcept
{
    double x0 = std::max(NSMinX(a), NSMinX(b));
    double x1 = std::min(NSMaxX(a), NSMaxX(b));
    double y0 = std::max(NSMinY(a), NSMinY(b));
    double y1 = std::min(NSMaxY(a), NSMaxY(b));
    if (!(x1 > x0) || !(y1 > y0))
        return NSZeroRect;
    return fnd::makeRect(x0, y0, x1 - x0, y1 - y0);
}

/// An empty rectangle is ignored; two empty ones give the zero rectangle.
inline fnd::Rect NSUnionRect(const fnd::Rect& a, const fnd::Rect& b) noexcept
{
    bool aEmpty = NSIsEmptyRect(a), bEmpty = NSIsEmptyRect(b);
    if (aEmpty)
        return bEmpty ? NSZeroRect : b;
    if (bEmpty)
        return a;
    double x0 = std::min(NSMinX(a), NSMinX(b));
    double y0 = std::min(NSMinY(a), NSMinY(b));
    return fnd::makeRect(x0, y0, std::max(NSMaxX(a), NSMaxX(b)) - x0, std::max(NSMaxY(a), NSMaxY(b)) - y0);
}

/// b is non-empty and lies within a, edges included.
inline bool NSContainsRect(const fnd::Rect& a, const fnd::Rect& b) noexcept
{
    return !NSIsEmptyRect(b) && NSMinX(a) <= NSMinX(b) && NSMinY(a) <= NSMinY(b) && NSMaxX(b) <= NSMaxX(a)
        && NSMaxY(b) <= NSMaxY(a);
}

inline bool NSPointInRect(fnd::Point p, const fnd::Rect& r) noexcept
{
    return p.x >= NSMinX(r) && p.x < NSMaxX(r) && p.y >= NSMinY(r) && p.y < NSMaxY(r);
}

inline fnd::Rect NSInsetRect(const fnd::Rect& r, double dx, double dy) noexcept
{
    return fnd::makeRect(r.origin.x + dx, r.origin.y + dy, r.size.width - 2 * dx, r.size.height - 2 * dy);
}

inline fnd::Rect NSOffsetRect(const fnd::Rect& r, double dx, double dy) noexcept
{
    return fnd::makeRect(r.origin.x + dx, r.origin.y + dy, r.size.width, r.size.height);
}

/// The smallest whole-number rectangle containing r; the zero rectangle for an empty r.
inline fnd::Rect NSIntegralRect(const fnd::Rect& r) noexcept
{
    if (NSIsEmptyRect(r))
        return NSZeroRect;
    double x0 = std::floor(NSMinX(r)), y0 = std::floor(NSMinY(r));
    return fnd::makeRect(x0, y0, std::ceil(NSMaxX(r)) - x0, std::ceil(NSMaxY(r)) - y0);
}
