// BezierPath: drawing in the current context, hit testing, transforms, flattening.

#include "appkit/BezierPath.hpp"

#include "appkit/GraphicsContext.hpp"

#include "PatternFill.hpp"

#include <cmath>

namespace appkit {
namespace {

// Points of a cubic from p0, flattened into `out` (the end included).
void bezierFlatten(fnd::Point p0, fnd::Point c1, fnd::Point c2, fnd::Point p3, double tolerance,
    std::vector<fnd::Point>& out)
{
    // The control polygon is never shorter than the curve itself, so its length is a cheap upper
    // bound from which to choose the number of steps.
    const double length = std::hypot(c1.x - p0.x, c1.y - p0.y) + std::hypot(c2.x - c1.x, c2.y - c1.y)
        + std::hypot(p3.x - c2.x, p3.y - c2.y);
    // The step count grows with the square root of length over tolerance: a polygon 100 units long
    // gets 100 steps at tolerance 0.01 and 32 at 0.1. The clamp gives a curve of zero length one
    // step, so its end is still produced, and stops a huge one at 1000.
    const int steps = std::clamp(int(std::ceil(std::sqrt(length / tolerance))), 1, 1000);
    // Counting starts at 1 because the caller already holds p0. In the last step t is exactly 1
    // and u is 0, so the final point is p3 and the next segment joins without a gap.
    for (int i = 1; i <= steps; ++i) {
        const double t = double(i) / steps, u = 1 - t;
        out.push_back({ u * u * u * p0.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * p3.x,
            u * u * u * p0.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * p3.y });
    }
}

} // namespace

void BezierPath::addToPort(GraphicsContext& context) const { addToPath(context.graphicsPort()); }

void BezierPath::addToPath(cg::Context& port) const
{
    // Drops whatever path the port held, so the elements replace it instead of adding to it.
    port.beginPath();
    for (const Element& e : elements_) {
        switch (e.kind) {
        case BezierPathElement::MoveTo:
            port.moveToPoint(e.points[0].x, e.points[0].y);
            break;
        case BezierPathElement::LineTo:
            port.addLineToPoint(e.points[0].x, e.points[0].y);
            break;
        case BezierPathElement::CurveTo:
            port.addCurveToPoint(e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x, e.points[2].y);
            break;
        case BezierPathElement::ClosePath:
            port.closePath();
            break;
        }
    }
}

void BezierPath::fill() const
{
    GraphicsContext* context = GraphicsContext::currentContext();
    if (!context || elements_.empty())
        return;
    // The pattern fill runs the lambda twice, on the port to measure the path and on a bitmap to
    // draw its coverage, so the lambda must add the same path to whichever port it is given.
    if (detail::fillsWithPattern(*context)) {
        detail::fillPathWithPattern(*context, [&](cg::Context& port) { addToPath(port); }, windingRule_ == NSEvenOddWindingRule);
        return;
    }
    addToPort(*context);
    if (windingRule_ == NSEvenOddWindingRule)
        context->graphicsPort().eoFillPath();
    else
        context->graphicsPort().fillPath();
}

void BezierPath::stroke() const
{
    GraphicsContext* context = GraphicsContext::currentContext();
    if (!context || elements_.empty())
        return;
    cg::Context& port = context->graphicsPort();
    // Width and dash are part of the port's graphics state; the save and restore keep them from
    // reaching later strokes by other code.
    port.saveGState();
    port.setLineWidth(lineWidth_);
    port.setLineDash(dashPhase_, dash_.data(), dash_.size());
    addToPort(*context);
    port.strokePath();
    port.restoreGState();
}

// Nothing is saved or restored here, so the clip stays in force for later drawing; a caller who
// wants it to end brackets the call with a save and restore of the graphics state.
void BezierPath::addClip() const
{
    GraphicsContext* context = GraphicsContext::currentContext();
    if (!context)
        return;
    addToPort(*context);
    if (windingRule_ == NSEvenOddWindingRule)
        context->graphicsPort().eoClip();
    else
        context->graphicsPort().clip();
}

bool BezierPath::containsPoint(fnd::Point point) const
{
    // Winding number of the flattened outline, every subpath closed.
    int winding = 0;
    // Counts one directed edge against a ray running from the point towards larger x. The cross
    // product tells the side: for the edge (4,0) to (4,4) and the point (2,2) it is 0 * 2 - (-2) *
    // 4 = 8, so the upward edge adds one.
    auto edge = [&](fnd::Point a, fnd::Point b) {
        // One end is tested with <= and the other with >, so a vertex at the point's height counts
        // for just one of two edges that pass through it, and horizontal edges count for nothing.
        if (a.y <= point.y) {
            if (b.y > point.y && (b.x - a.x) * (point.y - a.y) - (point.x - a.x) * (b.y - a.y) > 0)
                ++winding;
        } else if (b.y <= point.y && (b.x - a.x) * (point.y - a.y) - (point.x - a.x) * (b.y - a.y) < 0) {
            --winding;
        }
    };
    fnd::Point start {}, current {};
    bool open = false;
    std::vector<fnd::Point> flat;
    for (const Element& e : elements_) {
        switch (e.kind) {
        case BezierPathElement::MoveTo:
            // A new subpath closes the one before it, as filling does, even when no ClosePath
            // element was stored.
            if (open)
                edge(current, start);
            start = current = e.points[0];
            open = true;
            break;
        case BezierPathElement::LineTo:
            edge(current, e.points[0]);
            current = e.points[0];
            break;
        case BezierPathElement::CurveTo:
            flat.clear();
            // The tolerance is finer than the 0.1 of bezierPathByFlatteningPath, so hits near a
            // curve follow it more closely.
            bezierFlatten(current, e.points[0], e.points[1], e.points[2], 0.01, flat);
            for (const fnd::Point& p : flat) {
                edge(current, p);
                current = p;
            }
            break;
        case BezierPathElement::ClosePath:
            edge(current, start);
            // `open` stays true, because further segments may follow from the start point; if none
            // do, the closing edge added later has no length and counts nothing.
            current = start;
            break;
        }
    }
    if (open)
        edge(current, start);
    // Each crossing changes the winding by one, so its parity is that of the crossings. A negative
    // odd winding gives -1 from the remainder, hence the test against zero and not against 1.
    return windingRule_ == NSEvenOddWindingRule ? (winding % 2) != 0 : winding != 0;
}

void BezierPath::transformUsingAffineTransform(const fnd::AffineRecord& transform)
{
    for (Element& e : elements_) {
        // A curve has three points to move, a move or line one, and a close none. Moving the
        // control points is enough, since an affine map of a Bezier curve is the curve of the
        // mapped points.
        const int count = e.kind == BezierPathElement::CurveTo ? 3 : e.kind == BezierPathElement::ClosePath ? 0 : 1;
        for (int i = 0; i < count; ++i)
            e.points[i] = fnd::affineTransformPoint(transform, e.points[i]);
    }
    // The current point and subpath start must move with the elements, or segments appended
    // afterwards would continue from the old place.
    current_ = fnd::affineTransformPoint(transform, current_);
    subpathStart_ = fnd::affineTransformPoint(transform, subpathStart_);
}

fnd::Ref<BezierPath> BezierPath::bezierPathByFlatteningPath() const
{
    // Starting from a copy keeps the result's other attributes as copy() gives them; only the
    // elements are rebuilt.
    auto flat = fnd::dynamicRefCast<BezierPath>(copy());
    flat->elements_.clear();
    fnd::Point current {}, start {};
    std::vector<fnd::Point> points;
    for (const Element& e : elements_) {
        if (e.kind != BezierPathElement::CurveTo) {
            flat->elements_.push_back(e);
            if (e.kind == BezierPathElement::MoveTo)
                start = e.points[0];
            // A close returns the current point to the subpath's start, from which a following
            // curve must be flattened.
            current = e.kind == BezierPathElement::ClosePath ? start : e.points[0];
            continue;
        }
        points.clear();
        bezierFlatten(current, e.points[0], e.points[1], e.points[2], 0.1, points);
        for (const fnd::Point& p : points)
            flat->elements_.push_back({ BezierPathElement::LineTo, { p, {}, {} } });
        current = e.points[2];
    }
    return flat;
}

} // namespace appkit
