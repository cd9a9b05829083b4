// Rotated contexts and diagnostic marks in the current graphics context.

#include "helvick/graphics/GraphicsDrawing.hpp"

#include "helvick/graphics/GraphicsUtilities.hpp"

#include "appkit/BezierPath.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/GraphicsContext.hpp"

#include <cmath>
#include <numbers>

namespace GraphicsUtilities {

// Prepares a rotated drawing context and draws diagnostic marks into the current one.
// contextRotatedByDegrees saves the port's state, rotates and translates it from the old frame,
// and only then rewrites the frame to start at the origin. A non-null result therefore leaves one
// saved state for the caller to restore, and a null one leaves none. The mark functions save no
// state, so a stroke colour they set stays set.
cg::Context* contextRotatedByDegrees(int degrees, fnd::Rect* frame)
{
    int d = degrees < 0 ? degrees + 360 : degrees;
    if (d == 0 || !frame)
        return nullptr;
    appkit::GraphicsContext* current = appkit::GraphicsContext::currentContext();
    if (!current)
        return nullptr;
    cg::Context& port = current->graphicsPort();
    port.saveGState();
    // The angle is formed in double precision and handed over in single, as the platform call takes it.
    port.rotateCTM(double(float(-double(d) / 180.0 * std::numbers::pi)));
    const double x = frame->origin.x, y = frame->origin.y, w = frame->size.width, h = frame->size.height;
    switch (d) {
    // The translation acts along the already rotated axes. For a frame at (10, 20) sized 100 × 50,
    // this case moves by (-70, 10), so the new origin lands on the old top-left corner (10, 70)
    // and the adjusted far corner (50, 100) lands on (110, 20).
    case 90: port.translateCTM(-(y + h), x); break;
    case 180: port.translateCTM(-x - w, -y - h); break;
    case 270: port.translateCTM(y, -x - w); break;
    default:
        // A whole number of turns draws the frame where it is (the adjusted
        // frame starts at the origin, so the origin moves to the frame's).
        if (d % 360 == 0)
            port.translateCTM(x, y);
        break;
    }
    *frame = fnd::Rect { {}, adjustSizeForRotation(frame->size, degrees) };
    return &port;
}

} // namespace GraphicsUtilities

namespace {

fnd::Point topLeft(const fnd::Rect& r) { return { r.origin.x, r.origin.y + r.size.height }; }
fnd::Point topRight(const fnd::Rect& r) { return { r.origin.x + r.size.width, r.origin.y + r.size.height }; }
fnd::Point bottomLeft(const fnd::Rect& r) { return r.origin; }
fnd::Point bottomRight(const fnd::Rect& r) { return { r.origin.x + r.size.width, r.origin.y }; }

} // namespace

void DrawXInRect(const fnd::Rect& rect, const appkit::Color& color)
{
    color.setStroke();
    auto path = appkit::BezierPath::bezierPath();
    path->moveToPoint(topLeft(rect));
    path->lineToPoint(bottomRight(rect));
    path->stroke();
    path->moveToPoint(topRight(rect));
    path->lineToPoint(bottomLeft(rect));
    path->stroke();
}

void DrawCrosshairAtPoint(fnd::Point p, double length)
{
    DrawCrosshairAtPointWithThickness(p, length, 1.0);
}

void DrawCrosshairAtPointWithThickness(fnd::Point p, double length, double thickness)
{
    // The length is centred on the point, but the thickness grows right and up from it: point (10,
    // 10), length 6 and thickness 1 give a vertical bar at (10, 7) and a horizontal one at (7,
    // 10).
    const fnd::Rect rects[2] = {
        fnd::makeRect(p.x, p.y - length * 0.5, thickness, length),
        fnd::makeRect(p.x - length * 0.5, p.y, length, thickness),
    };
    appkit::NSRectFillList(rects, 2);
}

void DrawCrosshairInRectWithThickness(const fnd::Rect& r, double thickness)
{
    // In the default rounding mode rint takes halves to the even neighbour, so a centre of 12.5
    // becomes 12 and one of 13.5 becomes 14.
    const double cx = std::rint(r.origin.x + r.size.width * 0.5);
    const double cy = std::rint(r.origin.y + r.size.height * 0.5);
    const fnd::Rect rects[2] = {
        fnd::makeRect(cx, r.origin.y, thickness, r.size.height),
        fnd::makeRect(r.origin.x, cy, r.size.width, thickness),
    };
    appkit::NSRectFillList(rects, 2);
}

void DrawCrosshairInRect(const fnd::Rect& rect)
{
    DrawCrosshairInRectWithThickness(rect, 1.0);
}

void DrawCropMarksForRect(const fnd::Rect& rect, double l, double g, const appkit::Color& color)
{
    const double x = rect.origin.x, y = rect.origin.y;
    const double right = x + rect.size.width, top = y + rect.size.height;
    auto path = appkit::BezierPath::bezierPath();
    // Each mark starts its own subpath, so the single stroke at the end draws them all unjoined.
    // With gap 4 and length 10 the first runs from 4 to 14 units left of the top-left corner.
    auto mark = [&](fnd::Point from, fnd::Point by) {
        path->moveToPoint(from);
        path->relativeLineToPoint(by);
    };
    mark({ x - g, top }, { -l, 0 });
    mark({ x, top + g }, { 0, l });
    mark({ right + g, top }, { l, 0 });
    mark({ right, top + g }, { 0, l });
    mark({ x - g, y }, { -l, 0 });
    mark({ x, y - g }, { 0, -l });
    mark({ right + g, y }, { l, 0 });
    mark({ right, y - g }, { 0, -l });
    color.setStroke();
    path->stroke();
}

void ResetCGContextCTMToIdentity(cg::Context& context)
{
    const fnd::AffineRecord m = context.getCTM();
    // The scale must be undone before the offset: scale 2 with offset (10, 20) becomes scale 1
    // with the same offset, which the plain translation then cancels. Translating first would move
    // by twice the offset. A zero factor skips the division.
    if (m.m11 != 0 && m.m22 != 0)
        context.scaleCTM(1 / m.m11, 1 / m.m22);
    context.translateCTM(-m.tX, -m.tY);
}
