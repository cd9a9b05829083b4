// NSBezierPath(RoundedRect): the rounded shape builders.

#include "helvick/shapes/NSBezierPathRoundedRect.hpp"

#include "helvick/geometry/RectPrimitives.hpp"

namespace {

// Builds rounded outlines as kit paths, either through the kit's own rounded rectangle or from
// arcs. Where arcs are appended one after another, the kit joins each to the current point with a
// straight line, so their order and direction define the sides. The corner helpers work
// differently: curvedCornerEnds picks two tangent points, addCurvedCorner turns them into an arc,
// and addRoundedCornerRect chains four of these into a closed loop.
struct CornerEnds {
    fnd::Point start;
    fnd::Point end;
};

// Gives the points where the outline enters and leaves the corner, each r away from it along one
// axis. The flipped form only reverses the sign of the vertical offset. Kinds 4 and 5 are kinds 0
// and 2 with start and end exchanged, for walking the corner the other way. An unknown kind gives
// two zero points.
CornerEnds curvedCornerEnds(fnd::Point p, NSBezierPathRoundedRect::CurvedCornerKind kind, double r, bool flipped)
{
    const double px = p.x, py = p.y;
    switch (kind) {
    case 0:
        return flipped ? CornerEnds { { px, py + r }, { px + r, py } } : CornerEnds { { px, py - r }, { px + r, py } };
    case 1:
        return flipped ? CornerEnds { { px - r, py }, { px, py + r } } : CornerEnds { { px - r, py }, { px, py - r } };
    case 2:
        return flipped ? CornerEnds { { px, py - r }, { px - r, py } } : CornerEnds { { px, py + r }, { px - r, py } };
    case 3:
        return flipped ? CornerEnds { { px + r, py }, { px, py - r } } : CornerEnds { { px + r, py }, { px, py + r } };
    case 4:
        return flipped ? CornerEnds { { px + r, py }, { px, py + r } } : CornerEnds { { px + r, py }, { px, py - r } };
    case 5:
        return flipped ? CornerEnds { { px - r, py }, { px, py - r } } : CornerEnds { { px - r, py }, { px, py + r } };
    default:
        return CornerEnds {};
    }
}

} // namespace

namespace NSBezierPathRoundedRect {

void appendBezierPathWithRoundedRect(appkit::BezierPath& path, const fnd::Rect& rect, double radius)
{
    path.appendBezierPathWithRoundedRect(rect, radius, radius);
}

fnd::Ref<appkit::BezierPath> bezierPathWithRoundedRect(const fnd::Rect& rect, double radius)
{
    return appkit::BezierPath::bezierPathWithRoundedRect(rect, radius, radius);
}

fnd::Ref<appkit::BezierPath> bezierPathWithSingleRoundedCorner(const fnd::Rect& rect, double radius, RectPoint corner)
{
    auto path = appkit::BezierPath::bezierPath();
    const fnd::Rect inner = NSInsetRect(rect, radius, radius);
    struct CornerPlan {
        RectPoint corner;
        double from, to;
        RectPoint lines[3];
    };
    // Each plan lists the square corners in the order met counter-clockwise after the arc. For a
    // 100 × 50 rect at the origin with radius 10 and the bottom-left corner, the arc runs from (0,
    // 10) to (10, 0), the lines visit (100, 0), (100, 50) and (0, 50), and closePath returns to
    // (0, 10). A point that is not a corner matches no plan and adds no arc or lines.
    static constexpr CornerPlan plans[] = {
        { RectPointBottomLeft, 180, 270, { RectPointBottomRight, RectPointTopRight, RectPointTopLeft } },
        { RectPointBottomRight, 270, 360, { RectPointTopRight, RectPointTopLeft, RectPointBottomLeft } },
        { RectPointTopRight, 0, 90, { RectPointTopLeft, RectPointBottomLeft, RectPointBottomRight } },
        { RectPointTopLeft, 90, 180, { RectPointBottomLeft, RectPointBottomRight, RectPointTopRight } },
    };
    for (const CornerPlan& plan : plans) {
        if (plan.corner != corner)
            continue;
        path->appendBezierPathWithArcWithCenter(NSRectPoint(inner, corner), radius, plan.from, plan.to);
        for (RectPoint point : plan.lines)
            path->lineToPoint(NSRectPoint(rect, point));
        break;
    }
    path->closePath();
    return path;
}

fnd::Ref<appkit::BezierPath> bezierPathWithRoundCaps(const fnd::Rect& rect, double endCapInset)
{
    fnd::Rect shape = rect;
    double inset = endCapInset;
    const double halfHeight = rect.size.height / 2;
    // An inset beyond half the height is capped and the surplus narrows the shape evenly on both
    // sides: for 100 × 20 at the origin with inset 14, the surplus 4 leaves x from 2 to 98 and the
    // inset becomes 10. A smaller inset is kept, and the caps then reach past the rect by the
    // difference.
    if (inset > halfHeight) {
        const double excess = inset - halfHeight;
        shape.size.width -= excess;
        shape.origin.x += excess / 2;
        inset = halfHeight;
    }
    auto path = appkit::BezierPath::bezierPath();
    path->moveToPoint(NSRectPoint(shape, RectPointBottomCenter));
    const fnd::Point right = NSRectPoint(shape, RectPointRightCenter);
    const fnd::Point left = NSRectPoint(shape, RectPointLeftCenter);
    path->appendBezierPathWithArcWithCenter({ right.x - inset, right.y }, halfHeight, 270, 90);
    path->appendBezierPathWithArcWithCenter({ left.x + inset, left.y }, halfHeight, 90, 270);
    path->closePath();
    return path;
}

fnd::Ref<appkit::BezierPath> bezierPathForStackTray(const fnd::Rect& rect, double radius, fnd::Size tailInset)
{
    const fnd::Rect inner = NSInsetRect(rect, radius, radius);
    const fnd::Point c = NSRectPoint(inner, RectPointTopRight);
    const double tw = tailInset.width, th = tailInset.height, r = radius;
    auto path = appkit::BezierPath::bezierPath();
    path->appendBezierPathWithArcWithCenter(NSRectPoint(inner, RectPointBottomLeft), r, 180, 270);
    path->appendBezierPathWithArcWithCenter(NSRectPoint(inner, RectPointBottomRight), r, 270, 360);
    path->appendBezierPathWithArcWithCenter({ c.x, c.y - th }, r, 0, 90);
    // This arc runs clockwise, unlike the others, to form the inward corner of the step. With a
    // 100 × 60 rect at the origin, radius 5 and tail (30, 20), its centre is (75, 45). Its lowest
    // level, y 40, is the top of the lowered right part, and its left end, x 70, is where the next
    // arc starts.
    path->appendBezierPathWithArcWithCenter({ c.x - tw + 2 * r, c.y - th + 2 * r }, r, 279, 180, true);
    path->appendBezierPathWithArcWithCenter({ c.x - tw, c.y }, r, 0, 90);
    path->appendBezierPathWithArcWithCenter(NSRectPoint(inner, RectPointTopLeft), r, 90, 180);
    path->closePath();
    return path;
}

void addCurvedCorner(appkit::BezierPath& path, fnd::Point corner, bool starting, CurvedCornerKind kind, double radius, bool flipped)
{
    const CornerEnds ends = curvedCornerEnds(corner, kind, radius, flipped);
    if (starting)
        path.moveToPoint(ends.start);
    else
        path.lineToPoint(ends.start);
    // The arc is fitted between the lines from the current point to the corner and from there to
    // the end point, so the move or line above must come first. Both points lie one radius from a
    // right angle, so the arc starts and ends exactly on them.
    path.appendBezierPathWithArcFromPoint(corner, ends.end, radius);
}

void addRoundedCornerRect(appkit::BezierPath& path, const fnd::Rect& rect, double radius)
{
    const double x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    // The first corner has to be the starting one, since it opens the subpath that closePath later
    // joins to the last arc. The radius should not exceed half the shorter side: with width 15 and
    // radius 10 the first arc would end at x + 10, but the next would start at x + 5.
    addCurvedCorner(path, { x, y }, true, 0, radius, true);
    addCurvedCorner(path, { x + w, y }, false, 1, radius, true);
    addCurvedCorner(path, { x + w, y + h }, false, 2, radius, true);
    addCurvedCorner(path, { x, y + h }, false, 3, radius, true);
    path.closePath();
}

} // namespace NSBezierPathRoundedRect
