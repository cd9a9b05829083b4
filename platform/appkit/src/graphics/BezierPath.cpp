// BezierPath: elements, arcs as cubic curves, bounds.

#include "appkit/BezierPath.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Format.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

// Records a path as a list of elements with absolute points. Shapes, relative moves and arcs all
// come down to four primitives: move, line, curve and close. These primitives also keep the
// current point and the start of the subpath, on which the next element depends, so elements
// should be added through them. Arcs are turned into cubic curves of at most a quarter turn.
// Bounds are computed from the stored points when asked for.
FND_DEFINE_CLASS_NAMED(appkit::BezierPath, "NSBezierPath", nullptr)

namespace {

// Read once by the constructor, so a later change does not reach existing paths. Relaxed order is
// enough because no other data depends on this value.
std::atomic<double> gDefaultLineWidth { 1.0 };

double degreesToRadians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

} // namespace

namespace appkit {

BezierPath::BezierPath() : lineWidth_(gDefaultLineWidth.load(std::memory_order_relaxed)) { }

fnd::Ref<BezierPath> BezierPath::bezierPath()
{
    return fnd::Ref<BezierPath>::adopt(new BezierPath);
}

fnd::Ref<BezierPath> BezierPath::bezierPathWithRect(const fnd::Rect& rect)
{
    auto path = bezierPath();
    path->appendBezierPathWithRect(rect);
    return path;
}

fnd::Ref<BezierPath> BezierPath::bezierPathWithRoundedRect(const fnd::Rect& rect, double xRadius, double yRadius)
{
    auto path = bezierPath();
    path->appendBezierPathWithRoundedRect(rect, xRadius, yRadius);
    return path;
}

double BezierPath::defaultLineWidth()
{
    return gDefaultLineWidth.load(std::memory_order_relaxed);
}

void BezierPath::setDefaultLineWidth(double width)
{
    gDefaultLineWidth.store(width, std::memory_order_relaxed);
}

void BezierPath::moveToPoint(fnd::Point point)
{
    elements_.push_back({ BezierPathElement::MoveTo, { point } });
    current_ = subpathStart_ = point;
    hasCurrent_ = true;
}

void BezierPath::lineToPoint(fnd::Point point)
{
    // A line needs a starting point, so without one a MoveTo to current_ is recorded first.
    // curveToPoint does the same.
    if (!hasCurrent_)
        moveToPoint(current_);
    elements_.push_back({ BezierPathElement::LineTo, { point } });
    current_ = point;
}

void BezierPath::curveToPoint(fnd::Point end, fnd::Point control1, fnd::Point control2)
{
    if (!hasCurrent_)
        moveToPoint(current_);
    // The end point comes first in the parameters but last in storage. Code that reads a CurveTo
    // must take points[2] as its end, as appendBezierPath does.
    elements_.push_back({ BezierPathElement::CurveTo, { control1, control2, end } });
    current_ = end;
}

// Stores no points. The current point goes back to the subpath's start, so a line added next
// continues from there without a new MoveTo.
void BezierPath::closePath()
{
    elements_.push_back({ BezierPathElement::ClosePath, {} });
    current_ = subpathStart_;
}

void BezierPath::relativeMoveToPoint(fnd::Point offset)
{
    moveToPoint({ current_.x + offset.x, current_.y + offset.y });
}

void BezierPath::relativeLineToPoint(fnd::Point offset)
{
    lineToPoint({ current_.x + offset.x, current_.y + offset.y });
}

// One cubic curve for an elliptical arc of at most a quarter turn (radians).
void BezierPath::arcSegment(fnd::Point c, double rx, double ry, double from, double to)
{
    // The curve starts at the current point, so the caller must already be at the arc's start. k
    // sets how far the control points lie along the tangents: for a quarter turn it is 4/3 ·
    // tan(π/8), about 0.5523. On a unit circle from 0 to π/2 this gives controls (1, 0.5523) and
    // (0.5523, 1) and end (0, 1). If to is less than from, k is negative and the arc runs
    // clockwise.
    double k = 4.0 / 3.0 * std::tan((to - from) / 4.0);
    double c0 = std::cos(from), s0 = std::sin(from), c1 = std::cos(to), s1 = std::sin(to);
    fnd::Point p1 { c.x + rx * (c0 - k * s0), c.y + ry * (s0 + k * c0) };
    fnd::Point p2 { c.x + rx * (c1 + k * s1), c.y + ry * (s1 - k * c1) };
    fnd::Point end { c.x + rx * c1, c.y + ry * s1 };
    curveToPoint(end, p1, p2);
}

void BezierPath::appendBezierPathWithArcWithCenter(fnd::Point center, double radius, double startAngle, double endAngle,
    bool clockwise)
{
    // Checked before anything is recorded, so such input leaves the path as it was. It also keeps
    // NaN out of the conversion to int below.
    if (!std::isfinite(startAngle) || !std::isfinite(endAngle) || !std::isfinite(radius))
        return;
    // Bring the end within one turn of the start, in the drawing direction.
    double sweep = endAngle - startAngle;
    // From 350 to 10 the raw sweep is -340: counter-clockwise becomes 20, clockwise stays -340.
    // From 0 to 360 the remainder is 0 but the angles differ, so a full circle is drawn; equal
    // angles leave 0.
    if (!clockwise) {
        sweep = std::fmod(sweep, 360.0);
        if (sweep < 0 || (sweep == 0 && endAngle != startAngle))
            sweep += 360.0;
    } else {
        sweep = std::fmod(sweep, 360.0);
        if (sweep > 0 || (sweep == 0 && endAngle != startAngle))
            sweep -= 360.0;
    }
    double from = degreesToRadians(startAngle);
    fnd::Point start { center.x + radius * std::cos(from), center.y + radius * std::sin(from) };
    // On a path that already has a current point, the arc is joined to it by a straight line.
    if (hasCurrent_)
        lineToPoint(start);
    else
        moveToPoint(start);
    // 270 degrees give 3 segments and 100 give 2. The small subtraction stops a rounding error
    // just above a multiple of 90 from adding another one. The minimum of 1 avoids dividing by
    // zero when the sweep is 0.
    int segments = std::max(1, int(std::ceil(std::fabs(sweep) / 90.0 - 1e-9)));
    double step = degreesToRadians(sweep) / segments;
    // With equal angles only the start point, or the line to it, is recorded.
    if (sweep == 0)
        return;
    // Each angle is computed from the index, so rounding does not build up and neighbouring
    // segments share the same boundary angle.
    for (int i = 0; i < segments; ++i)
        arcSegment(center, radius, radius, from + step * i, from + step * (i + 1));
}

// Rounds the corner at p1 between the lines to the current point and to p2. The line to the first
// tangent point is added by the arc method, and the path ends at the second. Without a current
// point there is no corner, and nothing is added.
void BezierPath::appendBezierPathWithArcFromPoint(fnd::Point p1, fnd::Point p2, double radius)
{
    if (!hasCurrent_)
        return;
    fnd::Point p0 = current_;
    double ax = p0.x - p1.x, ay = p0.y - p1.y, bx = p2.x - p1.x, by = p2.y - p1.y;
    double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
    double cross = ax * by - ay * bx;
    // Without a usable radius or a real corner, a plain line to p1 is drawn. The limit is scaled
    // by both lengths, so it tests the angle and not the size of the drawing.
    if (!(radius > 0) || la == 0 || lb == 0 || std::fabs(cross) < 1e-12 * la * lb) {
        lineToPoint(p1);
        return;
    }
    ax /= la, ay /= la, bx /= lb, by /= lb;
    // Rounding can push the dot product just past 1, where acos would give NaN.
    double angle = std::acos(std::clamp(ax * bx + ay * by, -1.0, 1.0)); // between the two tangents
    // For p0 (0,0), p1 (10,0), p2 (10,10) and radius 2 the angle is 90 degrees and the distance 2.
    // The tangent points are then (8,0) and (10,2) and the centre (8,2), and the arc runs from -90
    // to 0 degrees.
    double distance = radius / std::tan(angle / 2);
    fnd::Point t1 { p1.x + ax * distance, p1.y + ay * distance };
    fnd::Point t2 { p1.x + bx * distance, p1.y + by * distance };
    double mx = ax + bx, my = ay + by, lm = std::hypot(mx, my);
    double centreDistance = radius / std::sin(angle / 2);
    fnd::Point centre { p1.x + mx / lm * centreDistance, p1.y + my / lm * centreDistance };
    double start = std::atan2(t1.y - centre.y, t1.x - centre.x) * 180.0 / std::numbers::pi;
    double end = std::atan2(t2.y - centre.y, t2.x - centre.x) * 180.0 / std::numbers::pi;
    // A left turn at p1 (seen from p0) draws the arc counter-clockwise.
    appendBezierPathWithArcWithCenter(centre, radius, start, end, cross > 0);
}

void BezierPath::appendBezierPathWithRect(const fnd::Rect& r)
{
    moveToPoint(r.origin);
    lineToPoint({ r.origin.x + r.size.width, r.origin.y });
    lineToPoint({ r.origin.x + r.size.width, r.origin.y + r.size.height });
    lineToPoint({ r.origin.x, r.origin.y + r.size.height });
    // The fourth side is left to closePath, which joins the last corner to the first.
    closePath();
}

void BezierPath::appendBezierPathWithRoundedRect(const fnd::Rect& r, double xRadius, double yRadius)
{
    // An empty, negative or NaN size adds nothing, unlike appendBezierPathWithRect, which does not
    // check.
    if (!(r.size.width > 0) || !(r.size.height > 0))
        return;
    // Each radius is limited to half its side so that corners cannot overlap: radii of 15 on a 100
    // by 20 rectangle become 15 and 10. If either is not above zero, the corners are square.
    double rx = std::min(xRadius, r.size.width / 2), ry = std::min(yRadius, r.size.height / 2);
    if (!(rx > 0) || !(ry > 0)) {
        appendBezierPathWithRect(r);
        return;
    }
    double x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.size.width, y1 = y0 + r.size.height;
    double pi = std::numbers::pi;
    // Each line must end where the next corner begins, because arcSegment draws from the current
    // point. The angles run on from -π/2 to 3π/2, counter-clockwise with y pointing up.
    moveToPoint({ x0 + rx, y0 });
    lineToPoint({ x1 - rx, y0 });
    arcSegment({ x1 - rx, y0 + ry }, rx, ry, -pi / 2, 0);
    lineToPoint({ x1, y1 - ry });
    arcSegment({ x1 - rx, y1 - ry }, rx, ry, 0, pi / 2);
    lineToPoint({ x0 + rx, y1 });
    arcSegment({ x0 + rx, y1 - ry }, rx, ry, pi / 2, pi);
    lineToPoint({ x0, y0 + ry });
    arcSegment({ x0 + rx, y0 + ry }, rx, ry, pi, 3 * pi / 2);
    closePath();
}

void BezierPath::appendBezierPath(const BezierPath& other)
{
    // Replays the elements through the primitives, which keeps the current point and subpath start
    // right. Width, dash and winding rule of the other path are not taken over. It must be a
    // different object, as this path's list grows during the loop.
    for (const Element& e : other.elements_) {
        switch (e.kind) {
        case BezierPathElement::MoveTo: moveToPoint(e.points[0]); break;
        case BezierPathElement::LineTo: lineToPoint(e.points[0]); break;
        case BezierPathElement::CurveTo: curveToPoint(e.points[2], e.points[0], e.points[1]); break;
        case BezierPathElement::ClosePath: closePath(); break;
        }
    }
}

// Line width, dash and winding rule are kept; only the geometry and the current point are reset.
void BezierPath::removeAllPoints()
{
    elements_.clear();
    current_ = subpathStart_ = {};
    hasCurrent_ = false;
}

// The points may be null; otherwise there must be room for three, the number a curve writes.
// ClosePath writes none. An index at or past the count raises a range exception.
BezierPathElement BezierPath::elementAtIndex(size_t index, fnd::Point* points) const
{
    if (index >= elements_.size())
        fnd::raise(fnd::NSRangeException, fnd::format("*** -[NSBezierPath elementAtIndex:]: index %lu beyond count %lu",
                                               uint64_t(index), uint64_t(elements_.size())));
    const Element& e = elements_[index];
    if (points) {
        int n = e.kind == BezierPathElement::CurveTo ? 3 : (e.kind == BezierPathElement::ClosePath ? 0 : 1);
        for (int i = 0; i < n; ++i)
            points[i] = e.points[i];
    }
    return e.kind;
}

// Control points count too, so the box can be larger than the drawn curve but not smaller. An
// empty path gives a zero rectangle.
fnd::Rect BezierPath::controlPointBounds() const
{
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const Element& e : elements_) {
        int n = e.kind == BezierPathElement::CurveTo ? 3 : (e.kind == BezierPathElement::ClosePath ? 0 : 1);
        for (int i = 0; i < n; ++i) {
            const fnd::Point& p = e.points[i];
            // The first point sets all four edges, so the origin does not slip into the box:
            // points (5,5) and (9,9) give a 4 by 4 box at (5,5).
            if (!any) {
                x0 = x1 = p.x;
                y0 = y1 = p.y;
                any = true;
            }
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
    }
    return fnd::makeRect(x0, y0, x1 - x0, y1 - y0);
}

void BezierPath::setLineDash(const std::vector<double>& pattern, double phase)
{
    dash_ = pattern;
    dashPhase_ = phase;
}

// The new path starts with the default line width, so each field is copied over by hand. A field
// added to the class has to be added here as well.
fnd::Ref<fnd::Object> BezierPath::copy() const
{
    auto path = bezierPath();
    path->elements_ = elements_;
    path->current_ = current_;
    path->subpathStart_ = subpathStart_;
    path->hasCurrent_ = hasCurrent_;
    path->lineWidth_ = lineWidth_;
    path->dash_ = dash_;
    path->dashPhase_ = dashPhase_;
    path->windingRule_ = windingRule_;
    return path;
}

fnd::String BezierPath::description() const
{
    return fnd::format("<NSBezierPath> %lu elements, bounds %@", uint64_t(elements_.size()),
        fnd::stringFromRect(controlPointBounds()));
}

} // namespace appkit
