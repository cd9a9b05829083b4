// Rectangle handles and hit areas.

#include "helvick/geometry/RectHandles.hpp"

#include <cmath>

namespace {

// Hit testing and resizing for a frame with nine regions and nine handles. Area codes and point
// codes number the same places differently, and this table, indexed by area, joins them: area 2,
// the top right corner, is point 3. NSRectClosestArea tests a pointer against the rectangles of
// NSRectBoundsForAreaType, which builds corners on the outer bounds and bands between the outer
// and inner ones. The two grow functions take the dragged size first, then let the aspect helpers
// replace one dimension, keeping each dimension's sign.
constexpr RectPoint kAreaPoints[10] = { 0, 1, 3, 7, 9, 4, 2, 6, 8, 5 };

double handleSign(double v)
{
    return v < 0 ? -1 : 1;
}

// The larger of (w, height implied by w) and (width implied by h, h).
fnd::Size applyAspectRule(double w, double h, double aspect)
{
    // Each derived dimension takes its sign from the one it replaces, so a drag past the opposite
    // edge stays flipped. For 100 × 30 at aspect 2, a is 50 and b is 60; 60 × 30 covers less than
    // 100 × 50, so the result is 100 × 50.
    double a = std::floor(handleSign(h) * std::fabs(w) / aspect);
    double b = std::floor(handleSign(w) * std::fabs(h) * aspect);
    if (std::fabs(b * h) < std::fabs(w * a))
        return { w, a };
    return { b, h };
}

double derivedHeight(double w, double h, double aspect)
{
    return std::floor(handleSign(h) * std::fabs(w) / aspect);
}

double derivedWidth(double w, double h, double aspect)
{
    return std::floor(handleSign(w) * std::fabs(h) * aspect);
}

} // namespace

RectPoint NSRectAreaToRectPoint(RectArea area)
{
    return area >= 1 && area <= 9 ? kAreaPoints[area] : RectPointNone;
}

RectArea NSRectPointToRectArea(RectPoint point)
{
    for (RectArea area = 1; area <= 9; ++area)
        if (kAreaPoints[area] == point)
            return area;
    return RectAreaNone;
}

fnd::Rect NSRectBoundsForAreas(bool inside, double hs, const fnd::Rect& rect)
{
    if (inside)
        return rect;
    // Comes to floor(hs / 3): a handle size of 8 pushes the bounds out by 2 on each side.
    double outside = hs - (hs - std::floor(hs / 3));
    return NSInsetRect(rect, -outside, -outside);
}

fnd::Rect NSRectBoundsForAreaType(RectArea area, bool inside, double hs, const fnd::Rect& rect)
{
    // With hs 8 and straddling regions, d is 6 while the outer bounds lie 2 outside, so each band
    // is exactly 8 thick. A rectangle narrower than 2 × d gives inner a negative width, and
    // NSPointInRect then matches neither the top and bottom bands nor the inside.
    double d = inside ? hs : hs - std::floor(hs / 3);
    fnd::Rect inner = NSInsetRect(rect, d, d);
    fnd::Rect outer = NSRectBoundsForAreas(inside, hs, rect);
    switch (area) {
    case RectAreaTopLeft:
    case RectAreaTopRight:
    case RectAreaBottomLeft:
    case RectAreaBottomRight: {
        RectPoint corner = NSRectAreaToRectPoint(area);
        return NSRectAlignWithRect(fnd::makeRect(0, 0, hs, hs), corner, outer, corner);
    }
    case RectAreaLeft: return fnd::makeRect(outer.origin.x, inner.origin.y, hs, inner.size.height);
    case RectAreaTop: return fnd::makeRect(inner.origin.x, NSMaxY(inner), inner.size.width, hs);
    case RectAreaRight: return fnd::makeRect(NSMaxX(inner), inner.origin.y, hs, inner.size.height);
    case RectAreaBottom: return fnd::makeRect(inner.origin.x, outer.origin.y, inner.size.width, hs);
    case RectAreaInside: return inner;
    default: return NSZeroRect;
    }
}

RectArea NSRectClosestArea(fnd::Point point, bool inside, double hs, const fnd::Rect& rect)
{
    for (RectArea area = 1; area <= 9; ++area)
        if (NSPointInRect(point, NSRectBoundsForAreaType(area, inside, hs, rect)))
            return area;
    return RectAreaNone;
}

RectPoint NSRectClosestPoint(fnd::Point point, fnd::Size handleSize, const fnd::Rect& rect)
{
    // Cells overlap on a small rectangle; the lowest point number wins.
    for (RectPoint p = 1; p <= 9; ++p) {
        fnd::Point c = NSRectPoint(rect, p);
        fnd::Rect cell = NSRectAlignToPoint(fnd::Rect { {}, handleSize }, RectPointCenter, c);
        if (NSPointInRect(point, cell))
            return p;
    }
    return RectPointNone;
}

int NSRectClosestSide(fnd::Point p, double fraction, const fnd::Rect& r)
{
    // Only x is compared, so the height of the pointer does not matter. The left side is tested
    // first and wins where both ranges overlap, as they do for a fraction above 0.5.
    if (std::fabs(p.x - r.origin.x) < fraction * r.size.width)
        return 1;
    if (std::fabs(p.x - NSMaxX(r)) < fraction * r.size.width)
        return 2;
    return 0;
}

fnd::Rect NSRectGrowAtHit(const fnd::Rect& rect, RectPoint handle, fnd::Point p, double aspect)
{
    double X = rect.origin.x, Y = rect.origin.y, W = rect.size.width, H = rect.size.height;
    fnd::Rect r = rect;
    bool shrinking = false;
    // Each case moves only the edges its handle touches. Dragging handle 1 of (0, 0, 100, 50) to
    // (20, 60) gives (20, 0, 80, 60): the right and bottom edges stay.
    switch (handle) {
    case 1: r = fnd::makeRect(p.x, Y, X + W - p.x, p.y - Y); break;
    case 2: r = fnd::makeRect(X, Y, W, p.y - Y); shrinking = H > r.size.height; break;
    case 3: r = fnd::makeRect(X, Y, p.x - X, p.y - Y); break;
    case 4: r = fnd::makeRect(p.x, Y, X + W - p.x, H); shrinking = W > r.size.width; break;
    case 5:
        r = fnd::makeRect(X - p.x * 0.5, Y - p.y * 0.5, W + p.x, H + p.y);
        shrinking = p.x < 0 || p.y < 0;
        break;
    case 6: r = fnd::makeRect(X, Y, p.x - X, H); shrinking = W > r.size.width; break;
    case 7: r = fnd::makeRect(p.x, p.y, X + W - p.x, Y + H - p.y); break;
    case 8: r = fnd::makeRect(X, p.y, W, Y + H - p.y); shrinking = H > r.size.height; break;
    case 9: r = fnd::makeRect(X, p.y, p.x - X, Y + H - p.y); break;
    default: break;
    }
    if (!(aspect > 0))
        return r;
    double w = r.size.width, h = r.size.height;
    // An edge drag leaves the other dimension at its old value, and the larger-area rule would
    // choose that one and undo the shrink. Pulling the top of 100 × 50 down to 40 at aspect 2 must
    // give 80 × 40, not 100 × 50 again.
    if (shrinking && (handle == 2 || handle == 5 || handle == 8))
        r.size = { derivedWidth(w, h, aspect), h };
    else if (shrinking && (handle == 4 || handle == 6))
        r.size = { w, derivedHeight(w, h, aspect) };
    else
        r.size = applyAspectRule(w, h, aspect);
    // The ratio changed the size after the origin was set, so the origin is placed again. The
    // handle 1 drag above becomes 120 × 60 at aspect 2, and x moves to −20 to keep the right edge
    // at 100. Handle 3 needs no case, as its fixed corner is the origin.
    switch (handle) {
    case 1: r.origin.x = X + W - r.size.width; break;
    case 7:
        r.origin.x = X + W - r.size.width;
        r.origin.y = Y + H - r.size.height;
        break;
    case 9: r.origin.y = Y + H - r.size.height; break;
    case 2:
    case 8: r.origin.x = X + (W - r.size.width) * 0.5; break;
    case 4:
    case 6: r.origin.y = Y + (H - r.size.height) * 0.5; break;
    case 5: r = NSRectAlignWithRect(r, RectPointCenter, rect, RectPointCenter); break;
    default: break;
    }
    return r;
}

fnd::Rect NSRectGrowSelection(const fnd::Rect& rect, fnd::Point p, double aspect)
{
    fnd::Rect r { rect.origin, { p.x - rect.origin.x, p.y - rect.origin.y } };
    if (aspect > 0)
        r.size = applyAspectRule(r.size.width, r.size.height, aspect);
    return r;
}
