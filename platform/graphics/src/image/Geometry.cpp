// Rectangle helpers of the graphics library.

#include "cg/Geometry.hpp"

#include <algorithm>
#include <cmath>

namespace cg {

// Normalises, intersects and rounds rectangles, passing null ones through as null. Negative sizes
// are flipped first: x 10 with width -4 becomes x 6 with width 4.
Rect rectStandardize(const Rect& r) noexcept
{
    if (rectIsNull(r))
        return r;
    Rect s = r;
    if (s.size.width < 0) {
        s.origin.x += s.size.width;
        s.size.width = -s.size.width;
    }
    if (s.size.height < 0) {
        s.origin.y += s.size.height;
        s.size.height = -s.size.height;
    }
    return s;
}

Rect rectIntersection(const Rect& a, const Rect& b) noexcept
{
    if (rectIsNull(a) || rectIsNull(b))
        return kRectNull;
    const Rect p = rectStandardize(a), q = rectStandardize(b);
    const double x0 = std::max(p.origin.x, q.origin.x);
    const double y0 = std::max(p.origin.y, q.origin.y);
    const double x1 = std::min(p.origin.x + p.size.width, q.origin.x + q.size.width);
    const double y1 = std::min(p.origin.y + p.size.height, q.origin.y + q.size.height);
    // Rectangles that only touch give a zero-sized result, not null. The negated tests also turn
    // NaN edges into null.
    if (!(x1 >= x0) || !(y1 >= y0))
        return kRectNull;
    return fnd::makeRect(x0, y0, x1 - x0, y1 - y0);
}

Rect rectIntegral(const Rect& r) noexcept
{
    if (rectIsNull(r))
        return r;
    const Rect s = rectStandardize(r);
    const double x0 = std::floor(s.origin.x), y0 = std::floor(s.origin.y);
    // The far edge is rounded, not the size: x 0.6 with width 1.8 ends at 2.4, giving 0 to 3,
    // whereas rounding the width alone would stop at 2.
    const double x1 = std::ceil(s.origin.x + s.size.width), y1 = std::ceil(s.origin.y + s.size.height);
    return fnd::makeRect(x0, y0, x1 - x0, y1 - y0);
}

} // namespace cg
