// The exported rectangle and size functions.

#include "helvick/geometry/RectFunctions.hpp"

#include "helvick/geometry/RandomSequence.hpp"

#include <cmath>
#include <limits>
#include <numbers>

namespace {

double clampUnitInterval(double t)
{
    return t < 0 ? 0 : (t > 1 ? 1 : t);
}

double easedFraction(double t)
{
    // The sine eases in and out between 0 and 1, and the clamp takes off rounding overshoot. It
    // does not limit t itself, so t = 2 comes back to 0.
    return clampUnitInterval((std::sin(t * std::numbers::pi - std::numbers::pi / 2) + 1) * 0.5);
}

fnd::Rect interpolateRectFields(const fnd::Rect& a, const fnd::Rect& b, double c)
{
    // c is used as given; both callers clamp it first, so the result stays between a and b.
    return fnd::makeRect(a.origin.x - (a.origin.x - b.origin.x) * c, a.origin.y - (a.origin.y - b.origin.y) * c,
        a.size.width - (a.size.width - b.size.width) * c, a.size.height - (a.size.height - b.size.height) * c);
}

fnd::Point rectCentre(const fnd::Rect& r)
{
    return NSRectPoint(r, RectPointCenter);
}

fnd::Rect sizeCentredOn(fnd::Size size, fnd::Point centre)
{
    return fnd::makeRect(centre.x - size.width * 0.5, centre.y - size.height * 0.5, size.width, size.height);
}

// The three size-fitting forms differ only in how the derived side is rounded.
template<class Round>
fnd::Size fitAspectInSize(double aspect, fnd::Size box, Round round)
{
    // A box without height gets the aspect 0 instead of a division by zero, and so falls into the
    // zero-size answer below.
    double boxAspect = box.height == 0 ? 0 : box.width / box.height;
    if (aspect <= 0 || boxAspect <= 0)
        return NSZeroSize;
    // The box's width is the limit for a shape wider than the box, its height for a narrower one:
    // in 100 × 100, aspect 2 gives 100 × 50 and aspect 0.5 gives 50 × 100. Only the derived side
    // is rounded.
    if (aspect > boxAspect)
        return fnd::makeSize(box.width, round(box.width / aspect));
    if (aspect == boxAspect)
        return box;
    return fnd::makeSize(round(aspect * box.height), box.height);
}

// trunc(v × 100) as an int, saturated, 0 for a value that is not a number.
int aspectHundredths(double v)
{
    double scaled = std::trunc(v * 100);
    // Written as a negation so that a value that is not a number is caught along with the negative
    // ones.
    if (!(scaled >= 0))
        return 0;
    // The limit is tested before the cast because converting a double beyond the int range is
    // undefined.
    return scaled >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(scaled);
}

fnd::Ref<fnd::AffineTransform> translationTransform(double dx, double dy)
{
    return fnd::AffineTransform::transformWithStruct(fnd::affineMakeTranslation(dx, dy));
}

} // namespace

fnd::Point NSRectPoint(const fnd::Rect& r, RectPoint point)
{
    // y grows upward, so the top edge is y + h. Sizes are used as they stand: with a negative
    // height the "top" points lie below the "bottom" ones. A value outside the nine points gives
    // the origin.
    double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
    switch (point) {
    case RectPointTopLeft: return { x, y + h };
    case RectPointTopCenter: return { x + w * 0.5, y + h };
    case RectPointTopRight: return { x + w, y + h };
    case RectPointLeftCenter: return { x, y + h * 0.5 };
    case RectPointCenter: return { x + w * 0.5, y + h * 0.5 };
    case RectPointRightCenter: return { x + w, y + h * 0.5 };
    case RectPointBottomLeft: return { x, y };
    case RectPointBottomCenter: return { x + w * 0.5, y };
    case RectPointBottomRight: return { x + w, y };
    default: return { x, y };
    }
}

RectPoint OppositeRectPoint(RectPoint point)
{
    // Relies on the nine points being numbered 1 to 9 so that opposite ones add up to 10; the
    // middle value 5 is its own opposite. Renumbering the enumeration would break this.
    return point >= 1 && point <= 9 ? 10 - point : RectPointNone;
}

fnd::Point NSRectVector(const fnd::Rect& a, RectPoint pa, const fnd::Rect& b, RectPoint pb)
{
    fnd::Point p = NSRectPoint(a, pa), q = NSRectPoint(b, pb);
    return { q.x - p.x, q.y - p.y };
}

fnd::Rect NSRectFromPoints(fnd::Point p, fnd::Point q)
{
    // The points may come in either order on each axis; taking the smaller coordinates as origin
    // keeps both sides from being negative.
    double x0 = std::min(p.x, q.x), y0 = std::min(p.y, q.y);
    return fnd::makeRect(x0, y0, std::max(p.x, q.x) - x0, std::max(p.y, q.y) - y0);
}

fnd::Rect NSRectMakeBoundingRect(const fnd::Point points[4])
{
    // The platform's largest single-precision value starts the search.
    double minX = 3.4028235e38, minY = 3.4028235e38, maxX = -3.4028235e38, maxY = -3.4028235e38;
    for (int i = 0; i < 4; ++i) {
        minX = std::min(minX, points[i].x);
        minY = std::min(minY, points[i].y);
        maxX = std::max(maxX, points[i].x);
        maxY = std::max(maxY, points[i].y);
    }
    return fnd::makeRect(minX, minY, maxX - minX, maxY - minY);
}

void NSRectGetCornerPoints(const fnd::Rect& r, const fnd::AffineTransform* transform, fnd::Point out[4])
{
    // Counter-clockwise from the bottom left. Without a transform this order is the answer,
    // unrounded.
    out[0] = NSRectPoint(r, RectPointBottomLeft);
    out[1] = NSRectPoint(r, RectPointBottomRight);
    out[2] = NSRectPoint(r, RectPointTopRight);
    out[3] = NSRectPoint(r, RectPointTopLeft);
    if (!transform)
        return;
    for (int i = 0; i < 4; ++i) {
        fnd::Point p = transform->transformPoint(out[i]);
        // Rounding to whole units makes corners that should be level compare equal, which the
        // exact comparisons in NSRectMakeInscribed depend on.
        out[i] = { std::nearbyint(p.x), std::nearbyint(p.y) };
    }
    // Brings the lowest corner to out[0]. Coordinates are whole numbers by now, so the 0.1 margin
    // only means that a tie keeps the corner already there.
    for (int k = 0; k < 4; ++k)
        if (out[k].y < out[0].y - 0.1)
            std::swap(out[k], out[0]);
    // Sorts the other three counter-clockwise around the lowest corner, since a rotation or
    // mirroring may have changed which corner comes next.
    for (int i = 0; i <= 1; ++i) {
        for (int j = i; j <= 1; ++j) {
            const fnd::Point& a = out[i];
            const fnd::Point& b = out[i + 1];
            const fnd::Point& c = out[j + 2];
            // Signed area of the triangle a, b, c: positive when the path turns left. Below 1 the
            // two later corners change places. The references name slots of out, so each pass sees
            // the swapped points.
            double area = ((c.x - b.x) * a.y + (a.x - c.x) * b.y + (b.x - a.x) * c.y) * 0.5;
            if (area < 1.0)
                std::swap(out[i + 1], out[j + 2]);
        }
    }
}

fnd::Rect NSRectMakeInscribed(const fnd::Rect& rect, const fnd::AffineTransform* transform)
{
    fnd::Point p[4];
    NSRectGetCornerPoints(rect, transform, p);
    // A side that is still vertical or horizontal means the turned rectangle lies along the axes,
    // so its bounding box is the rectangle itself.
    if (p[0].x == p[1].x || p[1].y == p[0].y)
        return NSRectMakeBoundingRect(p);
    // Uses the corner order lowest first, then counter-clockwise. Corners (0, 0), (8, 6), (5, 10),
    // (−3, 4) give origin (0, 6) and size 5 × −2, which NSRectNormalize turns into origin (0, 4)
    // and size 5 × 2.
    return NSRectNormalize(fnd::makeRect(p[0].x, p[1].y, p[2].x - p[0].x, p[3].y - p[1].y));
}

fnd::Rect NSRectNormalize(const fnd::Rect& rect)
{
    fnd::Rect r = rect;
    if (r.size.width < 0) {
        // The origin moves while the width is still negative; after the sign change it would go
        // the wrong way. x = 10 with width −4 becomes x = 6 with width 4.
        r.origin.x += r.size.width;
        r.size.width = -r.size.width;
    }
    if (r.size.height < 0) {
        r.origin.y += r.size.height;
        r.size.height = -r.size.height;
    }
    return r;
}

double NSRectAspectRatio(const fnd::Rect& rect)
{
    // A height of 0 answers 0, so callers get no infinity.
    return rect.size.height == 0 ? 0 : rect.size.width / rect.size.height;
}

bool NSRectIsLandscape(const fnd::Rect& rect)
{
    return rect.size.width > rect.size.height;
}

fnd::Rect NSRectRotate(const fnd::Rect& rect)
{
    // Only the sides are exchanged; the origin stays, so the centre moves unless the rectangle is
    // square.
    return fnd::makeRect(rect.origin.x, rect.origin.y, rect.size.height, rect.size.width);
}

bool NSRectIsInside(const fnd::Rect& a, const fnd::Rect& b)
{
    // Edges may touch, so a rectangle is inside itself.
    return NSMinX(b) <= NSMinX(a) && NSMaxX(a) <= NSMaxX(b) && NSMinY(b) <= NSMinY(a) && NSMaxY(a) <= NSMaxY(b);
}

bool NSRectCouldContainRect(const fnd::Rect& a, const fnd::Rect& b)
{
    // Asks whether a would fit into b, by size alone; position plays no part.
    return a.size.width <= b.size.width && a.size.height <= b.size.height;
}

bool NSRectEdgeInRange(const fnd::Rect& rect, double low, double high)
{
    // The longer side alone is tested, with both limits included.
    double edge = std::max(rect.size.width, rect.size.height);
    return edge >= low && edge <= high;
}

fnd::Rect NSRectUniformScale(const fnd::Rect& rect, double scale)
{
    return NSRectScale(rect, scale, scale);
}

fnd::Rect NSRectScale(const fnd::Rect& rect, double sx, double sy)
{
    // The origin stays fixed, so the rectangle grows up and to the right.
    return fnd::makeRect(rect.origin.x, rect.origin.y, rect.size.width * sx, rect.size.height * sy);
}

fnd::Rect NSRectCenteredScale(const fnd::Rect& rect, double sx, double sy)
{
    fnd::Rect scaled = NSRectScale(rect, sx, sy);
    // Scaling moved the centre away from its place; aligning centre to centre puts it back.
    return NSRectAlignWithRect(scaled, RectPointCenter, rect, RectPointCenter);
}

fnd::Rect NSRectUniformCenteredScale(const fnd::Rect& rect, double scale)
{
    return NSRectCenteredScale(rect, scale, scale);
}

fnd::Rect NSRectScaleByCGAffineTransform(const fnd::Rect& r, const fnd::AffineRecord& t)
{
    double x = t.m11 * r.origin.x + t.m21 * r.origin.y + t.tX;
    double y = t.m12 * r.origin.x + t.m22 * r.origin.y + t.tY;
    // The size is transformed as a vector, without the translation. A quarter turn (m12 = 1, m21 =
    // −1) makes 4 × 2 into w = −2 and h = 4, so either side can come out negative.
    double w = t.m11 * r.size.width + t.m21 * r.size.height;
    double h = t.m12 * r.size.width + t.m22 * r.size.height;
    return fnd::makeRect(x, y, w, h);
}

fnd::Rect NSRectAlignToPoint(const fnd::Rect& r, RectPoint p, fnd::Point q)
{
    // A value that is not one of the nine points leaves the rectangle where it is.
    if (p < 1 || p > 9)
        return r;
    // The point p of a rectangle of r's size at the origin is p's offset.
    fnd::Point offset = NSRectPoint(fnd::Rect { {}, r.size }, p);
    // Subtracting the offset puts p on q: centring a 10 × 4 rectangle on (50, 50) has the offset
    // (5, 2) and gives the origin (45, 48).
    return fnd::Rect { { q.x - offset.x, q.y - offset.y }, r.size };
}

fnd::Rect NSRectAlignWithRect(const fnd::Rect& r, RectPoint pr, const fnd::Rect& t, RectPoint pt)
{
    return NSRectAlignToPoint(r, pr, NSRectPoint(t, pt));
}

fnd::Rect NSRectContainRect(const fnd::Rect& r, const fnd::Rect& c)
{
    // A rectangle too large in either direction comes back unmoved. Past this point it fits, so
    // pulling it back from the far edge cannot push it over the near one.
    if (!(r.size.width <= c.size.width && r.size.height <= c.size.height))
        return r;
    double x = std::max(c.origin.x, r.origin.x);
    // With c spanning 0 to 100, a width of 10 at x = 95 moves to x = 90; the size never changes
    // here.
    if (NSMaxX(c) < x + r.size.width)
        x = NSMaxX(c) - r.size.width;
    double y = std::max(c.origin.y, r.origin.y);
    if (NSMaxY(c) < y + r.size.height)
        y = NSMaxY(c) - r.size.height;
    return fnd::Rect { { x, y }, r.size };
}

fnd::Point NSRectContainPoint(fnd::Point p, const fnd::Rect& r)
{
    // Limits each coordinate to the edges, which count as inside; a point already within r is
    // unchanged.
    return { std::min(NSMaxX(r), std::max(r.origin.x, p.x)), std::min(NSMaxY(r), std::max(r.origin.y, p.y)) };
}

fnd::Rect NSRectClampRect(const fnd::Rect& r, const fnd::Rect& b)
{
    double x = std::max(b.origin.x, r.origin.x);
    double y = std::max(b.origin.y, r.origin.y);
    // A rectangle over the near edge is moved, one over the far edge is cut: within 0 to 100, x =
    // −5 and width 10 become x = 0 and width 10, while x = 95 and width 10 keep x and get width 5.
    double w = NSMaxX(b) - x < r.size.width ? NSMaxX(b) - x : r.size.width;
    double h = NSMaxY(b) - y < r.size.height ? NSMaxY(b) - y : r.size.height;
    return fnd::makeRect(x, y, w, h);
}

fnd::Rect NSRectGrowToContainRect(const fnd::Rect& a, const fnd::Rect& b)
{
    // Both origins count even when a rectangle is empty, so an empty one can still enlarge the
    // result.
    double x = std::min(a.origin.x, b.origin.x), y = std::min(a.origin.y, b.origin.y);
    return fnd::makeRect(x, y, std::max(NSMaxX(a), NSMaxX(b)) - x, std::max(NSMaxY(a), NSMaxY(b)) - y);
}

fnd::Rect NSRectRandom(fnd::Size size, const fnd::Rect& bounds)
{
    // The horizontal draw comes first; exchanging the two would change the rectangles that a
    // seeded run gives.
    double r1 = helvick::nextRandomFraction();
    double r2 = helvick::nextRandomFraction();
    // The fraction is spread over the free space only, so a fitting size lands inside: width 20 in
    // bounds 100 wide starts between 0 and 80 past the left edge.
    fnd::Rect r { { bounds.origin.x + r1 * (bounds.size.width - size.width),
                      bounds.origin.y + r2 * (bounds.size.height - size.height) },
        size };
    // Corrects a rounding step over the edge. A size larger than the bounds passes through
    // unmoved.
    return NSRectContainRect(r, bounds);
}

fnd::Rect NSRectDifference(const fnd::Rect& a, const fnd::Rect& b)
{
    fnd::Rect i = NSIntersectionRect(a, b);
    if (NSIsEmptyRect(i))
        return a;
    // If a is larger than b both ways, the overlap cannot span a whole side, so what remains is
    // not a single rectangle and a is returned whole.
    if (a.size.width > b.size.width && a.size.height > b.size.height)
        return a;
    fnd::Rect r = a;
    if (i.size.height == a.size.height) {
        r.size.width = a.size.width - i.size.width;
        // A cut at the left edge also moves the origin: a 10 × 4 rectangle at x = 0, covered for
        // its first 3 units, becomes x = 3 and width 7. If b covers a completely, the width
        // becomes 0.
        if (i.origin.x == a.origin.x)
            r.origin.x = a.origin.x + i.size.width;
        return r;
    }
    if (i.size.width == a.size.width) {
        r.size.height = a.size.height - i.size.height;
        // The same for a strip across the full width: a cut at the bottom raises the origin by the
        // height taken off.
        if (i.origin.y == a.origin.y)
            r.origin.y = a.origin.y + i.size.height;
        return r;
    }
    return a;
}

fnd::Rect NSRectScaleToFill2(const fnd::Rect& r, const fnd::Rect& b, double* scale)
{
    // Both early answers leave *scale untouched, so a caller that reads it must set it beforehand.
    if (NSIsEmptyRect(b))
        return NSZeroRect;
    if (NSIsEmptyRect(r))
        return b;
    // The smaller ratio makes both sides fit: 200 × 100 into 100 × 100 gives 0.5 and so 100 × 50.
    // The origin stays that of r.
    double s = std::min(b.size.width / r.size.width, b.size.height / r.size.height);
    if (scale)
        *scale = s;
    return fnd::Rect { r.origin, { r.size.width * s, r.size.height * s } };
}

fnd::Rect NSRectScaleToFill(const fnd::Rect& r, const fnd::Rect& b)
{
    return NSRectScaleToFill2(r, b, nullptr);
}

fnd::Rect NSRectScaleToFit(const fnd::Rect& r, const fnd::Rect& b)
{
    // Containment depends on position as well as size; only a rectangle already within b keeps its
    // size.
    return NSContainsRect(b, r) ? r : NSRectScaleToFill2(r, b, nullptr);
}

fnd::Rect NSRectCenteredScaleToFillByCropping(const fnd::Rect& r, const fnd::Rect& b)
{
    // Takes the smaller ratio, so the result lies within b: 200 × 100 in 100 × 100 becomes 100 ×
    // 50. Both sides of r must be non-zero, as nothing here tests for it.
    double s = std::min(b.size.width / r.size.width, b.size.height / r.size.height);
    return sizeCentredOn({ r.size.width * s, r.size.height * s }, rectCentre(b));
}

fnd::Rect NSRectCenteredScaleToFill(const fnd::Rect& r, const fnd::Rect& b)
{
    // Takes the larger ratio, so the result covers b and may reach beyond it: 200 × 100 over 100 ×
    // 100 keeps its size at scale 1. Both sides of r must be non-zero.
    double s = std::max(b.size.height / r.size.height, b.size.width / r.size.width);
    return sizeCentredOn({ r.size.width * s, r.size.height * s }, rectCentre(b));
}

fnd::Rect NSRectCenteredScaleToContain(const fnd::Rect& r, const fnd::Rect& b)
{
    // The empty cases are settled before the divisions; apart from them the result is that of
    // NSRectCenteredScaleToFill.
    if (NSIsEmptyRect(b))
        return NSZeroRect;
    if (NSIsEmptyRect(r))
        return b;
    double s = std::max(b.size.width / r.size.width, b.size.height / r.size.height);
    return sizeCentredOn({ r.size.width * s, r.size.height * s }, rectCentre(b));
}

fnd::Rect NSRectCenteredScaleToFill2(const fnd::Rect& r, const fnd::Rect& b, double* scale)
{
    fnd::Point c = rectCentre(r);
    double hw = r.size.width * 0.5, hh = r.size.height * 0.5;
    // Each term is the distance from the centre of r to one edge of b, over the matching half
    // side; the smallest belongs to the edge reached first. A 20 × 20 rectangle centred on (20,
    // 20) in 0 to 100 gets scale 2. The centre should lie within b, or the scale turns negative.
    double s = std::min({ (c.x - b.origin.x) / hw, (NSMaxX(b) - c.x) / hw, (NSMaxY(b) - c.y) / hh, (c.y - b.origin.y) / hh });
    if (scale)
        *scale = s;
    return NSRectCenteredScale(r, s, s);
}

fnd::Rect NSRectCenteredScaleToFit(const fnd::Rect& r, const fnd::Rect& b)
{
    // Centring comes first, so that a rectangle that is small enough keeps its size, and a larger
    // one has equal room on opposite sides when it is scaled down.
    fnd::Rect a = sizeCentredOn(r.size, rectCentre(b));
    return NSContainsRect(b, a) ? a : NSRectCenteredScaleToFill2(a, b, nullptr);
}

fnd::Point NSRectMapPoint(fnd::Point p, const fnd::Rect& from, const fnd::Rect& to)
{
    // A source without width or height has no fractions to map, so the point is returned as it
    // came; NSPointMapToRect has no such test.
    if (from.size.width == 0 || from.size.height == 0)
        return p;
    return { (p.x - from.origin.x) / from.size.width * to.size.width + to.origin.x,
        (p.y - from.origin.y) / from.size.height * to.size.height + to.origin.y };
}

fnd::Point NSRectMapPoint2(fnd::Point p, const fnd::Rect& from, const fnd::Rect& to)
{
    if (from.size.width == 0 || from.size.height == 0)
        return p;
    // A square counts as not landscape, so a square and a portrait rectangle share an orientation
    // and map directly.
    bool fromLandscape = from.size.width > from.size.height;
    bool toLandscape = to.size.width > to.size.height;
    if (fromLandscape == toLandscape)
        return NSRectMapPoint(p, from, to);
    return { (p.y - from.origin.y) / from.size.height * to.size.width + to.origin.y,
        (p.x - from.origin.x) / from.size.width * to.size.height + to.origin.x };
}

fnd::Rect NSRectMapRect(const fnd::Rect& r, const fnd::Rect& from, const fnd::Rect& to)
{
    return NSRectMapRect2(r, from, to, true);
}

fnd::Rect NSRectMapRect2(const fnd::Rect& r, const fnd::Rect& from, const fnd::Rect& to, bool sameOrientation)
{
    auto map = sameOrientation ? NSRectMapPoint : NSRectMapPoint2;
    // Two opposite corners are enough because the mapping keeps sides parallel to the axes; the
    // size is the difference of the mapped corners.
    fnd::Point a = map(NSRectPoint(r, RectPointBottomLeft), from, to);
    fnd::Point b = map(NSRectPoint(r, RectPointTopRight), from, to);
    return fnd::makeRect(a.x, a.y, b.x - a.x, b.y - a.y);
}

fnd::AffineRecord NSRectGetTransform(const fnd::Rect& from, const fnd::Rect& to)
{
    // Both sides of the source must be non-zero.
    double sx = to.size.width / from.size.width;
    double sy = to.size.height / from.size.height;
    // The offset takes away the scaled source origin, so that origin lands on the target's: from x
    // = 10 and width 50 to x = 0 and width 100 the scale is 2 and the offset −20, sending 10 to 0
    // and 60 to 100.
    return fnd::AffineRecord { sx, 0, 0, sy, to.origin.x - from.origin.x * sx, to.origin.y - from.origin.y * sy };
}

fnd::Ref<fnd::AffineTransform> NSRectGetNSAffineTransform(const fnd::Rect& from, const fnd::Rect& to)
{
    fnd::AffineRecord record = NSRectGetTransform(from, to);
    auto transform = fnd::AffineTransform::transform();
    // The scale has to be appended before the translation, because tX and tY are already in target
    // units and would otherwise be scaled too.
    transform->appendTransform(*fnd::AffineTransform::transformWithStruct(fnd::affineMakeScale(record.m11, record.m22)));
    transform->appendTransform(*translationTransform(record.tX, record.tY));
    return transform;
}

fnd::Ref<fnd::AffineTransform> NSRectScaleAroundCenter(const fnd::Rect& rect, double sx, double sy)
{
    fnd::Point c = rectCentre(rect);
    auto transform = fnd::AffineTransform::transform();
    // Moves the centre to the origin, scales there and moves back, so the centre stays fixed. Each
    // appended step acts after the ones before it, so the order matters.
    transform->appendTransform(*translationTransform(-c.x, -c.y));
    transform->appendTransform(*fnd::AffineTransform::transformWithStruct(fnd::affineMakeScale(sx, sy)));
    transform->appendTransform(*translationTransform(c.x, c.y));
    return transform;
}

fnd::Ref<fnd::AffineTransform> NSRectRotateByDegrees(const fnd::Rect& rect, double degrees)
{
    fnd::Point c = rectCentre(rect);
    auto transform = fnd::AffineTransform::transform();
    // The same three steps as in NSRectScaleAroundCenter, with a rotation in the middle.
    transform->appendTransform(*translationTransform(-c.x, -c.y));
    transform->appendTransform(*fnd::AffineTransform::transformWithStruct(fnd::affineMakeRotationDegrees(degrees)));
    transform->appendTransform(*translationTransform(c.x, c.y));
    return transform;
}

fnd::Rect NSRectInterpolate(const fnd::Rect& a, const fnd::Rect& b, double t)
{
    return interpolateRectFields(a, b, clampUnitInterval(t));
}

fnd::Rect NSRectEaseInterpolate(const fnd::Rect& a, const fnd::Rect& b, double t)
{
    return interpolateRectFields(a, b, easedFraction(t));
}

fnd::Rect NSRectEaseInterpolateBend(const fnd::Rect& a, const fnd::Rect& b, double t, double bend)
{
    fnd::Rect r = NSRectEaseInterpolate(a, b, t);
    double o = std::sin(t * std::numbers::pi) * bend;
    // Whole units are compared, so that a slight sideways drift still counts as a vertical move:
    // centres at 10.2 and 10.9 bend along x, while 10.9 and 11.1 bend along y.
    if (std::floor(NSMidX(a)) == std::floor(NSMidX(b)))
        r.origin.x += o;
    else
        r.origin.y += o;
    return r;
}

fnd::Rect NSRectIntegralFloorRect(const fnd::Rect& r)
{
    // The size is floored on its own, not derived from the far edge: x = 1.6 with width 2.7
    // becomes 1 with width 2, ending at 3 instead of 4.3.
    return fnd::makeRect(std::floor(r.origin.x), std::floor(r.origin.y), std::floor(r.size.width), std::floor(r.size.height));
}

fnd::Rect NSRectIntegralModRect(const fnd::Rect& r, fnd::Size m)
{
    // fmod keeps the sign of its first argument, so values go to the multiple nearer to 0: with a
    // step of 5, 7 becomes 5 and −7 becomes −5. A step of 0 gives no number.
    return fnd::makeRect(r.origin.x - std::fmod(r.origin.x, m.width), r.origin.y - std::fmod(r.origin.y, m.height),
        r.size.width - std::fmod(r.size.width, m.width), r.size.height - std::fmod(r.size.height, m.height));
}

fnd::Rect NSRectIntegralContainedRect(const fnd::Rect& r)
{
    // NSIntegralRect grows outward to whole units, and the steps below pull the edges back in: x =
    // 0.5 with width 3 first spans 0 to 4, then starts at 1, and is cut to width 2 so that it ends
    // at 3.
    fnd::Rect g = NSIntegralRect(r);
    double x = std::max(std::ceil(r.origin.x), g.origin.x);
    double y = std::max(std::ceil(r.origin.y), g.origin.y);
    double w = g.size.width, h = g.size.height;
    if (x + w > std::floor(NSMaxX(r)))
        w = std::floor(NSMaxX(r)) - x;
    if (y + h > std::floor(NSMaxY(r)))
        h = std::floor(NSMaxY(r)) - y;
    return fnd::makeRect(x, y, w, h);
}

fnd::Rect NSRectPixelAlignedRect(const fnd::Rect& r)
{
    // Half a unit past a whole number is the middle of a pixel, where a line one unit wide covers
    // one pixel row. x = 1.2 with width 3 gives 2.5 to 5.5.
    double x = std::ceil(r.origin.x) + 0.5;
    double y = std::ceil(r.origin.y) + 0.5;
    return fnd::makeRect(x, y, std::fabs(std::ceil(NSMaxX(r)) + 0.5 - x), std::fabs(std::ceil(NSMaxY(r)) + 0.5 - y));
}

bool NSRectIntersectLine(const fnd::Rect& rect, fnd::Point p1, fnd::Point p2, fnd::Point* out)
{
    double x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    double dx = p2.x - p1.x, dy = p2.y - p1.y;
    // The segment is p1 + t·(dx, dy), and t0 to t1 is the part of it not yet ruled out. Each axis
    // narrows this span to the stretch between its two edges.
    double t0 = 0, t1 = 1;
    if (dx == 0) {
        // A vertical segment has no dx to divide by; it either lies between the left and right
        // edges, which count as inside, or misses.
        if (!(p1.x >= x && p1.x <= x + w))
            return false;
    } else {
        double tl = (x - p1.x) / dx, tr = (x + w - p1.x) / dx;
        // The sign of w·dx tells which edge is met first, also for a negative width: that edge
        // raises t0 and the other lowers t1.
        if (w * dx > 0) {
            t0 = std::max(t0, tl);
            t1 = std::min(t1, tr);
        } else if (w * dx < 0) {
            t1 = std::min(t1, tl);
            t0 = std::max(t0, tr);
        } else {
            t1 = std::min({ t1, tl, tr });
        }
    }
    if (dy == 0) {
        if (!(p1.y >= y && p1.y <= y + h))
            return false;
    } else {
        double tb = (y - p1.y) / dy, tt = (y + h - p1.y) / dy;
        if (h * dy > 0) {
            t0 = std::max(t0, tb);
            t1 = std::min(t1, tt);
        } else if (h * dy < 0) {
            t0 = std::max(t0, tt);
            t1 = std::min(t1, tb);
        } else {
            t1 = std::min({ t1, tb, tt });
        }
    }
    // An empty span is a miss, and so is a single point, such as a segment that only touches a
    // corner.
    if (!(t1 > t0))
        return false;
    fnd::Point entry { p1.x + dx * t0, p1.y + dy * t0 };
    // An entry other than p1 means that the segment started outside: from (−5, 5) to (5, 5) into a
    // 10 × 10 rectangle at the origin, t0 is 0.5 and the answer (0, 5).
    if (entry != p1) {
        if (out)
            *out = entry;
        return true;
    }
    fnd::Point exit { p1.x + dx * t1, p1.y + dy * t1 };
    // The segment started inside. If it also ends there, no edge is crossed; otherwise the exit
    // counts: (5, 5) to (15, 5) leaves at (10, 5).
    if (exit == p2)
        return false;
    if (out)
        *out = exit;
    return true;
}

fnd::Size NSSizeFitAspectInSize(double aspect, fnd::Size box)
{
    // Rounding down keeps the derived side within the box: aspect 1.5 in 100 × 100 gives 100 × 66.
    return fitAspectInSize(aspect, box, [](double v) { return std::floor(v); });
}

fnd::Size NSSizeFitAspectInSizeRounded(double aspect, fnd::Size box)
{
    // Gives 100 × 67 for the same input. In a box with fractional sides the rounded side can go
    // slightly past the edge.
    return fitAspectInSize(aspect, box, [](double v) { return std::round(v); });
}

fnd::Size NSSizeFitAspectInSizeNoRounding(double aspect, fnd::Size box)
{
    return fitAspectInSize(aspect, box, [](double v) { return v; });
}

fnd::Size NSSizeFitSizeInSize(fnd::Size size, fnd::Size box)
{
    return NSSizeFitAspectInSize(size.width / size.height, box);
}

fnd::Size NSSizeFitSizeInSquare(fnd::Size s, unsigned side)
{
    double d = side;
    if (!(s.width > 0 && s.height > 0))
        return { d, d };
    // Rounding up keeps a very thin shape visible: 1000 × 1 in a square of 100 becomes 100 × 1,
    // not 100 × 0.
    if (s.width > s.height)
        return { d, std::ceil(s.height / s.width * d) };
    return { std::ceil(s.width / s.height * d), d };
}

double NSSizeGetScaleToFit(fnd::Size s, fnd::Size box)
{
    // A side of 0 gives a ratio of 0, which then wins the minimum for a positive box, so the scale
    // is 0 and not infinite.
    double sx = s.width == 0 ? 0 : box.width / s.width;
    double sy = s.height == 0 ? 0 : box.height / s.height;
    return std::min(sx, sy);
}

fnd::Size NSSizeEnforceMinDimensions(fnd::Size s, fnd::Size m, bool keepAspect)
{
    // Without a positive width and height there is no aspect to keep, so each side is limited on
    // its own.
    if (!keepAspect || !(s.width > 0) || !(s.height > 0))
        return { std::max(m.width, s.width), std::max(m.height, s.height) };
    if (s.width >= m.width && s.height >= m.height)
        return s;
    // The larger ratio brings both sides up to the minimum: 50 × 100 with a minimum of 100 × 100
    // doubles to 100 × 200.
    double k = std::max(m.height / s.height, m.width / s.width);
    return { s.width * k, s.height * k };
}

fnd::Size NSSizeEnforceMaxDimensions(fnd::Size s, fnd::Size m, bool keepAspect)
{
    if (!keepAspect || !(s.width > 0) || !(s.height > 0))
        return { std::min(s.width, m.width), std::min(s.height, m.height) };
    if (s.width <= m.width && s.height <= m.height)
        return s;
    // The smaller ratio brings both sides under the maximum: 200 × 100 with a maximum of 100 × 100
    // halves to 100 × 50.
    double k = std::min(m.width / s.width, m.height / s.height);
    return { s.width * k, s.height * k };
}

fnd::Size NSSizeEnforceMinDimension(fnd::Size s, double minimum, bool keepAspect)
{
    return NSSizeEnforceMinDimensions(s, { minimum, minimum }, keepAspect);
}

fnd::Size NSSizeEnforceMaxDimension(fnd::Size s, double maximum, bool keepAspect)
{
    return NSSizeEnforceMaxDimensions(s, { maximum, maximum }, keepAspect);
}

fnd::Size NSSizeRotate(fnd::Size size, int degrees)
{
    // Only half turns keep the sides; any other angle exchanges them, not just odd quarter turns.
    if (std::abs(degrees) % 180 == 0)
        return size;
    return { size.height, size.width };
}

fnd::Ref<fnd::AffineTransform> NSSizeRotateByDegrees(fnd::Size s, int degrees)
{
    // One full turn is added to a negative angle, so −90 is handled as 270.
    int d = degrees < 0 ? degrees + 360 : degrees;
    auto transform = fnd::AffineTransform::transform();
    // Angles that are not quarter turns, or are above 270, get the identity transform.
    if (d > 270 || d % 90 != 0)
        return transform;
    transform->rotateByDegrees(d);
    // The turn is about the origin and swings the area off it, so a shift brings its lower left
    // corner back: 4 × 2 turned by 90 spans x from −2 to 0 and moves right by the height, 2.
    if (d == 90)
        transform->appendTransform(*translationTransform(s.height, 0));
    else if (d == 180)
        transform->appendTransform(*translationTransform(s.width, s.height));
    else if (d == 270)
        transform->appendTransform(*translationTransform(0, s.width));
    return transform;
}

fnd::Ref<fnd::AffineTransform> NSSizeRotateAboutCenterByDegrees(fnd::Size s, double degrees)
{
    auto transform = fnd::AffineTransform::transform();
    // As with NSAffineTransform, each of these calls acts before the ones already made, so the
    // steps read backwards: the last line moves the centre to the origin, then comes the turn,
    // then the move back.
    transform->translateXBy(s.width * 0.5, s.height * 0.5);
    transform->rotateByDegrees(degrees);
    transform->translateXBy(-s.width * 0.5, -s.height * 0.5);
    return transform;
}

fnd::Size NSSizeConformToAspect(fnd::Size s, double aspect)
{
    double theta = std::atan(1 / aspect);
    // The diagonal of s is projected onto the direction of the wanted aspect, theta being that
    // direction's angle. 3 × 4 with aspect 1 has a projected length of about 4.95 and gives 3.5 ×
    // 3.5.
    double length = std::sqrt(s.width * s.width + s.height * s.height) * std::cos(theta - std::atan(s.height / s.width));
    return { std::cos(theta) * length, std::sin(theta) * length };
}

std::pair<int, int> AspectRatioToWholeLengths(double ratio, int* width, int* height)
{
    struct AspectEntry {
        double value;
        int wide, high;
    };
    static constexpr AspectEntry kAspectTable[] = {
        { 1.0, 1, 1 }, { 1.3333, 4, 3 }, { 1.25, 5, 4 }, { 1.4, 7, 5 }, { 1.5, 3, 2 }, { 1.7777, 16, 9 }, { 1.375, 11, 8 },
    };
    std::pair<int, int> answer;
    // Takes zero, negative ratios and values that are not numbers, none of which can be folded
    // below; 0 gives 100 and 0.
    if (!(ratio > 0)) {
        answer = { 100, aspectHundredths(std::fabs(ratio)) };
    } else {
        bool landscape = ratio >= 1;
        // Portrait ratios are inverted so that the table needs only landscape entries; the pair is
        // turned round again on the way out, so 0.75 matches 4:3 and answers 3 and 4.
        double folded = landscape ? ratio : 1.0 / ratio;
        bool matched = false;
        for (const AspectEntry& entry : kAspectTable) {
            // The nearest entries, 1.375 and 1.4, are 0.025 apart, so no ratio matches two of them
            // and the table's order does not matter. An entry closer than 0.02 to another would
            // change that.
            if (std::fabs(folded - entry.value) < 0.01) {
                answer = landscape ? std::pair { entry.wide, entry.high } : std::pair { entry.high, entry.wide };
                matched = true;
                break;
            }
        }
        if (!matched) {
            // Without a match the shorter side is 100: 2.5 gives 250 and 100, and 0.4 gives 100
            // and 250. Further decimals are cut off, not rounded.
            int scaled = aspectHundredths(folded);
            // Width first in both orientations, so that width:height is the ratio.
            answer = landscape ? std::pair { scaled, 100 } : std::pair { 100, scaled };
        }
    }
    // Either pointer may be null; the returned pair carries the same two numbers.
    if (width)
        *width = answer.first;
    if (height)
        *height = answer.second;
    return answer;
}
