// The bezelled well.

#include "helvick/shapes/BezeledWell.hpp"

#include "helvick/geometry/RectPrimitives.hpp"
#include "helvick/shapes/NSBezierPathRoundedRect.hpp"

#include "appkit/BezierPath.hpp"
#include "appkit/Color.hpp"

namespace NSBezierPathRoundedRect {

namespace {

// Draws a sunken well as four nested rounded strokes and a filled centre, working from the outside
// in so that each layer paints over the one before. The greys rise from 0.38 of the given level to
// the full level in the centre. The radius shrinks by up to 3 on the way in, so it should be at
// least 3 to stay non-negative.
fnd::Rect shorter(fnd::Rect r)
{
    r.size.height -= 1;
    return r;
}

void strokeRounded(const fnd::Rect& rect, double radius, double level)
{
    appkit::Color::colorWithCalibratedWhite(float(level), 1.0)->setStroke();
    bezierPathWithRoundedRect(rect, radius)->stroke();
}

} // namespace

void drawBezeledWell(const fnd::Rect& rect, double g, double r)
{
    fnd::Rect R = NSOffsetRect(rect, 0.5, -0.5);
    R.size.width -= 1;
    // For a rect at (0, 0) sized 100 × 40, R is (0.5, -0.5, 99, 40). A is then a strip from y 25.5
    // to 39.5, and B ends at 38.5, which leaves the darkest line showing only along the top.
    const fnd::Rect A = fnd::makeRect(R.origin.x, NSMaxY(R) - 14, R.size.width, 14);
    const fnd::Rect B = fnd::makeRect(R.origin.x, R.origin.y + 1, R.size.width, R.size.height - 2);
    const fnd::Rect C = shorter(NSInsetRect(R, 1, 1));
    const fnd::Rect D = shorter(NSInsetRect(R, 2, 2));
    const fnd::Rect F = shorter(NSInsetRect(NSIntegralRect(R), 3, 3));

    const double savedWidth = appkit::BezierPath::defaultLineWidth();
    // This must come before the first path is built, since new paths take their line width from
    // the default.
    appkit::BezierPath::setDefaultLineWidth(2.0);
    strokeRounded(A, r, g * 0.38);
    strokeRounded(B, r - 1, g * 0.64);
    strokeRounded(C, r - 2, g * 0.8);
    strokeRounded(D, r - 3, g * 0.93);
    appkit::Color::colorWithCalibratedWhite(g, 1.0)->setFill();
    bezierPathWithRoundedRect(F, r - 3)->fill();
    appkit::BezierPath::setDefaultLineWidth(savedWidth);
}

} // namespace NSBezierPathRoundedRect
