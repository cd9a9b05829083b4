#pragma once
// Rectangle and shape helpers of the detail, blur, retouch, lens and mask
// filters: growing a rectangle or shape along one axis, and reading a
// position held either as a boxed point or as a vector.
// Threads: pure functions.

#include "cg/Geometry.hpp"
#include "ci/FilterShape.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"

#include <optional>

/// `r` grown by `dx` on the left and on the right and by `dy` at the bottom and at the top.
inline cg::Rect DGGrowRect(const cg::Rect& r, double dx, double dy)
{
    return fnd::makeRect(r.origin.x - dx, r.origin.y - dy, r.size.width + 2 * dx, r.size.height + 2 * dy);
}

/// The smallest rectangle holding both (a null rectangle counts as nothing).
cg::Rect DGRectUnion(const cg::Rect& a, const cg::Rect& b);

/// `shape` grown the same way (null stays null).
fnd::Ref<ci::FilterShape> DGGrowShape(const fnd::Ref<ci::FilterShape>& shape, double dx, double dy);

/// A position input: a boxed point, or the first two components of a vector.
/// Absent, or not finite: nothing.
std::optional<cg::Point> DGPointValue(const fnd::Value& v);
