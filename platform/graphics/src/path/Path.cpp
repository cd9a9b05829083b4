// Paths: building, copying and bounding boxes.

#include "cg/Path.hpp"

#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <cmath>

// Keeps a path as a flat list of elements, each with its points stored inline, from which copies
// and bounding boxes are made. Segments and moves pass through MutablePath::append, which
// transforms and checks the points and updates the current point, the subpath start and the open
// flag; closeSubpath maintains the same state for closings. Rectangles, ellipses and appended
// paths are composed from these two, so they follow the same rules.
FND_DEFINE_CLASS_NAMED(cg::Path, "CGPath", nullptr)
FND_DEFINE_CLASS_NAMED(cg::MutablePath, "CGMutablePath", nullptr)

namespace cg {
namespace {

// Control-point distance of a cubic quarter arc of the unit circle.
constexpr double kPathEllipseKappa = 0.5522847498307936;

// Tells how many entries of an element's points carry data; the rest must not be read.
size_t pathPointCount(PathElementType type) noexcept
{
    switch (type) {
    case kCGPathElementMoveToPoint:
    case kCGPathElementAddLineToPoint:
        return 1;
    case kCGPathElementAddQuadCurveToPoint:
        return 2;
    case kCGPathElementAddCurveToPoint:
        return 3;
    case kCGPathElementCloseSubpath:
        return 0;
    }
    return 0;
}

} // namespace

fnd::Ref<Path> Path::createCopy() const
{
    // The result is a MutablePath handed out as a Path. It owns its elements, so later edits of
    // the source do not show in it.
    auto copy = MutablePath::create();
    copy->addPath(*this);
    return copy;
}

fnd::Ref<MutablePath> Path::createMutableCopy() const
{
    auto copy = MutablePath::create();
    copy->addPath(*this);
    return copy;
}

// Control points count as well, so the box can be larger than the drawn curve: a quadratic (0, 0),
// (3, 3), (6, 0) gives height 3 although the curve peaks at 1.5.
Rect Path::boundingBox() const noexcept
{
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const PathElement& e : elements_)
        for (size_t i = 0; i < pathPointCount(e.type); ++i) {
            x0 = std::min(x0, e.points[i].x), y0 = std::min(y0, e.points[i].y);
            x1 = std::max(x1, e.points[i].x), y1 = std::max(y1, e.points[i].y);
        }
    // With no points the bounds stay at their reversed infinities and the box is null. A lone move
    // gives a zero-size box that is not null.
    if (!(x1 >= x0))
        return kRectNull;
    return fnd::makeRect(x0, y0, x1 - x0, y1 - y0);
}

fnd::Ref<MutablePath> MutablePath::create() { return fnd::Ref<MutablePath>::adopt(new MutablePath()); }

// Expects one to three points, the last being the element's end point; closings carry none and
// must use closeSubpath.
void MutablePath::append(PathElementType type, std::span<const Point> points, const AffineTransform* transform)
{
    PathElement e;
    e.type = type;
    for (size_t i = 0; i < points.size(); ++i) {
        const Point p = transform ? fnd::affineTransformPoint(*transform, points[i]) : points[i];
        // One non-finite coordinate drops the whole element. This happens before any member
        // changes, so the path stays as it was.
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return;
        e.points[i] = p;
    }
    if (type != kCGPathElementMoveToPoint && elements_.empty()) {
        // A segment without a current point moves to its end point.
        e.type = kCGPathElementMoveToPoint;
        // For a cubic on an empty path this keeps only its third point. Cutting the span to one
        // entry makes the current-point update below read points[0].
        e.points[0] = e.points[points.size() - 1];
        points = points.first(1);
    } else if (type != kCGPathElementMoveToPoint && !open_) {
        // A segment after a closed subpath starts a new one at the current point.
        PathElement move;
        move.points[0] = current_;
        elements_.push_back(move);
        subpathStart_ = current_;
    }
    elements_.push_back(e);
    current_ = e.points[points.size() - 1];
    if (e.type == kCGPathElementMoveToPoint)
        subpathStart_ = current_;
    // A move alone also opens a subpath, so closing straight after it does add an element.
    open_ = true;
}

void MutablePath::moveToPoint(double x, double y, const AffineTransform* transform)
{
    const Point p[1] = { { x, y } };
    append(kCGPathElementMoveToPoint, p, transform);
}

void MutablePath::addLineToPoint(double x, double y, const AffineTransform* transform)
{
    const Point p[1] = { { x, y } };
    append(kCGPathElementAddLineToPoint, p, transform);
}

void MutablePath::addQuadCurveToPoint(double cpx, double cpy, double x, double y, const AffineTransform* transform)
{
    const Point p[2] = { { cpx, cpy }, { x, y } };
    append(kCGPathElementAddQuadCurveToPoint, p, transform);
}

void MutablePath::addCurveToPoint(double cp1x, double cp1y, double cp2x, double cp2y, double x, double y,
    const AffineTransform* transform)
{
    const Point p[3] = { { cp1x, cp1y }, { cp2x, cp2y }, { x, y } };
    append(kCGPathElementAddCurveToPoint, p, transform);
}

void MutablePath::addRect(const Rect& rect, const AffineTransform* transform)
{
    if (rectIsNull(rect))
        return;
    // Negative sizes are turned round first: origin x 10 with width -4 runs from 6 to 10. The
    // corners are then transformed one by one, so a rotation gives a rotated rectangle.
    const Rect r = rectStandardize(rect);
    const double x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.size.width, y1 = y0 + r.size.height;
    moveToPoint(x0, y0, transform);
    addLineToPoint(x1, y0, transform);
    addLineToPoint(x1, y1, transform);
    addLineToPoint(x0, y1, transform);
    closeSubpath();
}

void MutablePath::addEllipseInRect(const Rect& rect, const AffineTransform* transform)
{
    if (rectIsNull(rect))
        return;
    const Rect r = rectStandardize(rect);
    const double rx = r.size.width / 2, ry = r.size.height / 2;
    const double cx = r.origin.x + rx, cy = r.origin.y + ry;
    // Distance of the control points from the arc ends, for each axis: a radius of 100 gives about
    // 55.23. The four curves start at the largest x and go towards larger y first.
    const double kx = rx * kPathEllipseKappa, ky = ry * kPathEllipseKappa;
    moveToPoint(cx + rx, cy, transform);
    addCurveToPoint(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry, transform);
    addCurveToPoint(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy, transform);
    addCurveToPoint(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry, transform);
    addCurveToPoint(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy, transform);
    closeSubpath();
}

void MutablePath::closeSubpath()
{
    // Closing twice in a row adds one element only.
    if (!open_)
        return;
    PathElement e;
    e.type = kCGPathElementCloseSubpath;
    elements_.push_back(e);
    // The current point goes back to where the subpath began, and a segment added next starts from
    // there.
    current_ = subpathStart_;
    open_ = false;
}

void MutablePath::addPath(const Path& path, const AffineTransform* transform)
{
    // A snapshot, so that a path can be appended to itself.
    const std::vector<PathElement> snapshot(path.elements().begin(), path.elements().end());
    // Replaying the elements, instead of copying the list, keeps the current point and the open
    // flag right for whatever is added next.
    for (const PathElement& e : snapshot) {
        if (e.type == kCGPathElementCloseSubpath)
            closeSubpath();
        else
            append(e.type, { e.points, pathPointCount(e.type) }, transform);
    }
}

void MutablePath::removeAll() noexcept
{
    // Leaves the state of a new path, so a first segment becomes a move again.
    elements_.clear();
    current_ = subpathStart_ = {};
    open_ = false;
}

} // namespace cg
