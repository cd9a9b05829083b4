#pragma once
// FilterShape: the domain of definition of a kernel application, an
// immutable rectangle (infinite and null allowed) with the set operations
// filters use to compute domains: union, intersection, inset and grow, and
// transformation (the bounding box of the transformed shape; with the
// interior flag, an axis-aligned rectangle inside the transformed shape).
// Ownership: reference counted, plain values inside.
// Threads: immutable; share freely.

#include "cg/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

namespace ci {

class FilterShape final : public fnd::Object {
    FND_CLASS(FilterShape, fnd::Object)
    /// The shape of `rect` (standardised); null for NaN components.
    static fnd::Ref<FilterShape> shapeWithRect(const cg::Rect& rect);

    /// The smallest shape holding both.
    fnd::Ref<FilterShape> unionWith(const FilterShape& other) const;
    fnd::Ref<FilterShape> unionWithRect(const cg::Rect& rect) const;
    /// The common part (possibly the null rectangle).
    fnd::Ref<FilterShape> intersectWith(const FilterShape& other) const;
    fnd::Ref<FilterShape> intersectWithRect(const cg::Rect& rect) const;
    /// Moves every edge inwards by dx (left and right) and dy (bottom and top);
    /// negative values grow the shape. A shape inset past empty is null.
    fnd::Ref<FilterShape> insetByX(double dx, double dy) const;
    /// The shape under `t`. interior NO: the bounding box of the transformed
    /// rectangle. interior YES: a rectangle inside the transformed shape
    /// (the bounding box itself for axis-aligned transforms).
    fnd::Ref<FilterShape> transformBy(const cg::AffineTransform& t, bool interior) const;

    /// The rectangle (null and infinite as they are).
    const cg::Rect& extent() const noexcept { return rect_; }

    bool isEqual(const fnd::Object& other) const override;
    fnd::Ref<fnd::Object> copy() const override
    {
        return fnd::Ref<fnd::Object>::retain(const_cast<FilterShape*>(this));
    }

private:
    FilterShape() = default;
    cg::Rect rect_ = cg::kRectNull;
};

} // namespace ci
