// Rectangle, shape and position helpers of the detail filter families.

#include "ostrite/filters/detail/DGDetailGeometry.hpp"

#include "ci/Vector.hpp"
#include "fnd/BoxedValue.hpp"

#include <algorithm>
#include <cmath>

// Grows a shape through a negative inset, joins two rectangles, and reads a finite point out of a
// loosely typed value. The three functions share no state and do not call one another; absent
// input comes back as null or as nothing.
fnd::Ref<ci::FilterShape> DGGrowShape(const fnd::Ref<ci::FilterShape>& shape, double dx, double dy)
{
    return shape ? shape->insetByX(-dx, -dy) : nullptr;
}

cg::Rect DGRectUnion(const cg::Rect& a, const cg::Rect& b)
{
    if (cg::rectIsNull(a))
        return b;
    if (cg::rectIsNull(b))
        return a;
    // Works from edges rather than sizes, so a gap is covered too: x spans 0..4 and 10..12 join to
    // origin 0, width 12.
    const double x0 = std::min(a.origin.x, b.origin.x), y0 = std::min(a.origin.y, b.origin.y);
    const double x1 = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const double y1 = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return fnd::makeRect(x0, y0, x1 - x0, y1 - y0);
}

std::optional<cg::Point> DGPointValue(const fnd::Value& v)
{
    cg::Point p;
    if (auto boxed = v.as<fnd::BoxedValue>())
        p = boxed->pointValue();
    else if (auto vector = v.as<ci::Vector>(); vector && vector->count() >= 2)
        p = vector->CGPointValue();
    else
        return std::nullopt;
    // Catches NaN and infinity from both kinds of value, so one bad component discards the whole
    // point.
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
        return std::nullopt;
    return p;
}
