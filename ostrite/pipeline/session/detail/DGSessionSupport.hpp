#pragma once
// Small helpers shared by the interactive road's files.

#include "cg/ColorSpace.hpp"
#include "cg/Geometry.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"

#include <cmath>

namespace dgsession {

/// The Core Graphics space of an engine colour space, or null.
inline fnd::Ref<cg::ColorSpace> cgSpaceOf(const DGColorSpace* space)
{
    return space ? fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()) : nullptr;
}

/// Finite, with a positive width and height.
inline bool usableRect(const cg::Rect& r)
{
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width)
        && std::isfinite(r.size.height) && r.size.width > 0 && r.size.height > 0;
}

/// Exactly equal rectangles.
inline bool sameRect(const cg::Rect& a, const cg::Rect& b)
{
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width
        && a.size.height == b.size.height;
}

/// The transform that puts `fromRect` onto `inRect`.
inline cg::AffineTransform transformFromRectToRect(const cg::Rect& fromRect, const cg::Rect& inRect)
{
    const double sx = inRect.size.width / fromRect.size.width;
    const double sy = inRect.size.height / fromRect.size.height;
    return cg::AffineTransform { sx, 0, 0, sy, inRect.origin.x - fromRect.origin.x * sx,
        inRect.origin.y - fromRect.origin.y * sy };
}

} // namespace dgsession
