// Filter shapes: rectangles with union, intersection, inset and transform.

#include "ci/FilterShape.hpp"

#include "ci/Types.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <cmath>

// Keeps a filter's region as one rectangle that does not change after creation; each operation
// returns a new shape. Rectangles pass through shapeWithRect, which stores null, infinite and
// ordinary ones in a fixed form that isEqual and the special cases rely on. Results go through a
// helper that replaces an invalid rectangle with the null shape, so operations need not check for
// a failed creation.
FND_DEFINE_CLASS_NAMED(ci::FilterShape, "CIFilterShape", nullptr)

namespace ci {

namespace {

fnd::Ref<FilterShape> shapeOfRectFilterShape(const cg::Rect& r)
{
    // shapeWithRect gives null for NaN coordinates, which arithmetic on extreme values can
    // produce. The null rectangle then stands in, so callers can use the result directly.
    auto s = FilterShape::shapeWithRect(r);
    return s ? s : FilterShape::shapeWithRect(cg::kRectNull);
}

} // namespace

fnd::Ref<FilterShape> FilterShape::shapeWithRect(const cg::Rect& rect)
{
    if (std::isnan(rect.origin.x) || std::isnan(rect.origin.y) || std::isnan(rect.size.width)
        || std::isnan(rect.size.height))
        return nullptr;
    auto s = fnd::Ref<FilterShape>::adopt(new FilterShape());
    // Null and infinite rectangles are recognised before standardising and stored as their
    // constants, so later tests and comparisons see one form of each.
    if (cg::rectIsNull(rect))
        s->rect_ = cg::kRectNull;
    else if (rectIsInfinite(rect))
        s->rect_ = kRectInfinite;
    else
        s->rect_ = cg::rectStandardize(rect);
    return s;
}

fnd::Ref<FilterShape> FilterShape::unionWith(const FilterShape& other) const
{
    return unionWithRect(other.rect_);
}

fnd::Ref<FilterShape> FilterShape::unionWithRect(const cg::Rect& rect) const
{
    // A caller's rectangle may have a negative size, so it is standardised first; the null
    // rectangle is passed on as it is.
    return shapeOfRectFilterShape(
        rectUnion(rect_, cg::rectIsNull(rect) ? rect : cg::rectStandardize(rect)));
}

fnd::Ref<FilterShape> FilterShape::intersectWith(const FilterShape& other) const
{
    return intersectWithRect(other.rect_);
}

fnd::Ref<FilterShape> FilterShape::intersectWithRect(const cg::Rect& rect) const
{
    return shapeOfRectFilterShape(
        rectIntersect(rect_, cg::rectIsNull(rect) ? rect : cg::rectStandardize(rect)));
}

fnd::Ref<FilterShape> FilterShape::insetByX(double dx, double dy) const
{
    // Null and infinite shapes have no edges to move, and a non-finite inset leaves the shape as
    // it was.
    if (cg::rectIsNull(rect_) || rectIsInfinite(rect_) || !std::isfinite(dx) || !std::isfinite(dy))
        return shapeOfRectFilterShape(rect_);
    // Both sides move, so the size shrinks by twice the inset: (0, 0, 10, 10) inset by 2 and 3
    // becomes (2, 3, 6, 4). Negative insets grow the shape.
    cg::Rect r = fnd::makeRect(rect_.origin.x + dx, rect_.origin.y + dy, rect_.size.width - 2 * dx,
        rect_.size.height - 2 * dy);
    // Must come before the shape is made, since standardising would turn a negative size into a
    // positive one. A width of 10 inset by 6 gives -2 and so the null shape, while an inset of 5
    // gives width 0 and is kept.
    if (r.size.width < 0 || r.size.height < 0)
        r = cg::kRectNull;
    return shapeOfRectFilterShape(r);
}

fnd::Ref<FilterShape> FilterShape::transformBy(const cg::AffineTransform& t, bool interior) const
{
    if (cg::rectIsNull(rect_) || rectIsInfinite(rect_))
        return shapeOfRectFilterShape(rect_);
    // With scaling, flips or quarter turns the transformed shape is itself an upright rectangle,
    // so the inner and the enclosing rectangle are the same.
    if (!interior || (t.m12 == 0 && t.m21 == 0) || (t.m11 == 0 && t.m22 == 0))
        return shapeOfRectFilterShape(fnd::affineTransformRect(t, rect_));
    // A rectangle inside the parallelogram: between the middle two corner
    // coordinates on each axis.
    const cg::Point corners[]
        = { rect_.origin, { rect_.origin.x + rect_.size.width, rect_.origin.y },
              { rect_.origin.x, rect_.origin.y + rect_.size.height },
              { rect_.origin.x + rect_.size.width, rect_.origin.y + rect_.size.height } };
    double xs[4], ys[4];
    for (int i = 0; i < 4; ++i) {
        cg::Point p = fnd::affineTransformPoint(t, corners[i]);
        xs[i] = p.x;
        ys[i] = p.y;
    }
    std::sort(xs, xs + 4);
    std::sort(ys, ys + 4);
    return shapeOfRectFilterShape(fnd::makeRect(xs[1], ys[1], xs[2] - xs[1], ys[2] - ys[1]));
}

bool FilterShape::isEqual(const fnd::Object& other) const
{
    auto* o = dynamic_cast<const FilterShape*>(&other);
    return o && o->rect_ == rect_;
}

} // namespace ci
