// Rectangle, shape and position helpers of the detail filter families.

#include "ostrite/filters/detail/DGDetailGeometry.hpp"

#include "ci/Vector.hpp"
#include "fnd/BoxedValue.hpp"

#include <cmath>

fnd::Ref<ci::FilterShape> DGGrowShape(const fnd::Ref<ci::FilterShape>& shape, double dx, double dy)
{
    return shape ? shape->insetByX(-dx, -dy) : nullptr;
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
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
        return std::nullopt;
    return p;
}
