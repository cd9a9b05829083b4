// Bezier paths: elements, arcs, rounded rectangles, bounds and widths.

#include "appkit/BezierPath.hpp"

#include "fnd/Exception.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Every curve end and the middle of every curve lie on the circle.
void expectCurvesOnCircle(const appkit::BezierPath& path, fnd::Point centre, double radius)
{
    // Stands in until the first element overwrites it, so the arithmetic below expects a move or
    // line ahead of the first curve.
    fnd::Point start = {};
    for (size_t i = 0; i < path.elementCount(); ++i) {
        fnd::Point p[3];
        appkit::BezierPathElement kind = path.elementAtIndex(i, p);
        if (kind == appkit::BezierPathElement::CurveTo) {
            // A cubic at t = 1/2 weighs its four points 1, 3, 3, 1 over 8. The start is not stored
            // in the curve element, which is why the loop carries it along.
            fnd::Point mid { (start.x + 3 * p[0].x + 3 * p[1].x + p[2].x) / 8, (start.y + 3 * p[0].y + 3 * p[1].y + p[2].y) / 8 };
            EXPECT_NEAR(std::hypot(p[2].x - centre.x, p[2].y - centre.y), radius, 1e-9);
            // A cubic only approximates an arc, so the middle gets a tolerance that grows with the
            // radius, 0.0015 for a radius of 5, while the ends must match up to rounding.
            EXPECT_NEAR(std::hypot(mid.x - centre.x, mid.y - centre.y), radius, radius * 3e-4);
            start = p[2];
        } else if (kind != appkit::BezierPathElement::ClosePath) {
            start = p[0];
        }
    }
}

} // namespace

TEST(BezierPath, ElementsAndRelativeLines)
{
    auto path = appkit::BezierPath::bezierPath();
    EXPECT_TRUE(path->isEmpty());
    EXPECT_EQ(path->controlPointBounds(), fnd::Rect {});
    path->moveToPoint({ 1, 2 });
    path->relativeLineToPoint({ 3, 0 });
    // The end point is passed first and the two control points after it, but elementAtIndex hands
    // the controls back in p[0] and p[1] and the end in p[2].
    path->curveToPoint({ 10, 10 }, { 5, 0 }, { 10, 5 });
    path->closePath();
    ASSERT_EQ(path->elementCount(), 4u);
    fnd::Point p[3];
    EXPECT_EQ(path->elementAtIndex(1, p), appkit::BezierPathElement::LineTo);
    EXPECT_EQ(p[0], fnd::makePoint(4, 2));
    EXPECT_EQ(path->elementAtIndex(2, p), appkit::BezierPathElement::CurveTo);
    EXPECT_EQ(p[2], fnd::makePoint(10, 10));
    // Closing returns the current point to where the subpath began, not to the end of the curve.
    EXPECT_EQ(path->currentPoint(), fnd::makePoint(1, 2));
    // The control points count towards the bounds. The control at (5, 0) pulls the lower edge down
    // to y = 0, although the curve itself stays above y = 1.
    EXPECT_EQ(path->bounds(), fnd::makeRect(1, 0, 9, 10));
    EXPECT_THROW(path->elementAtIndex(4), fnd::Exception);
}

TEST(BezierPath, ArcsByAnglesAndFromPoints)
{
    auto path = appkit::BezierPath::bezierPath();
    path->appendBezierPathWithArcWithCenter({ 10, 10 }, 5, 0, 90);
    EXPECT_EQ(path->elementCount(), 2u); // move + one quarter curve
    fnd::Point p[3];
    path->elementAtIndex(1, p);
    EXPECT_NEAR(p[2].x, 10, 1e-12);
    EXPECT_NEAR(p[2].y, 15, 1e-12);
    expectCurvesOnCircle(*path, { 10, 10 }, 5);

    auto clockwise = appkit::BezierPath::bezierPath();
    // Going clockwise the angle falls from 90 to 0, a sweep of 90 degrees.
    clockwise->appendBezierPathWithArcWithCenter({ 0, 0 }, 1, 90, 0, true);
    EXPECT_EQ(clockwise->elementCount(), 2u); // a quarter, not three quarters
    auto around = appkit::BezierPath::bezierPath();
    around->appendBezierPathWithArcWithCenter({ 0, 0 }, 1, 279, 180, true);
    EXPECT_EQ(around->elementCount(), 3u); // 99 degrees: two curves
    auto full = appkit::BezierPath::bezierPath();
    full->appendBezierPathWithArcWithCenter({ 0, 0 }, 2, 0, 360);
    // One move and four quarter curves. Equal start and end directions must not collapse to an
    // empty sweep.
    EXPECT_EQ(full->elementCount(), 5u);
    expectCurvesOnCircle(*full, { 0, 0 }, 2);

    auto corner = appkit::BezierPath::bezierPath();
    corner->moveToPoint({ 0, 0 });
    // The corner at (10, 0) is a right angle, so both tangent points lie one radius from it, at
    // (7, 0) and (10, 3), around the centre (7, 3).
    corner->appendBezierPathWithArcFromPoint({ 10, 0 }, { 10, 10 }, 3);
    ASSERT_GE(corner->elementCount(), 3u);
    corner->elementAtIndex(1, p);
    EXPECT_NEAR(p[0].x, 7, 1e-9); // the line ends at the first tangent point
    EXPECT_NEAR(corner->currentPoint().x, 10, 1e-9);
    EXPECT_NEAR(corner->currentPoint().y, 3, 1e-9);
    expectCurvesOnCircle(*corner, { 7, 3 }, 3);
    auto straight = appkit::BezierPath::bezierPath();
    straight->moveToPoint({ 0, 0 });
    // The three points lie on one line, so there is no corner to round and the path just runs to
    // the first point.
    straight->appendBezierPathWithArcFromPoint({ 5, 0 }, { 10, 0 }, 3);
    EXPECT_EQ(straight->currentPoint(), fnd::makePoint(5, 0));
}

TEST(BezierPath, RoundedRectanglesWidthsAndDashes)
{
    auto path = appkit::BezierPath::bezierPathWithRoundedRect(fnd::makeRect(0, 0, 100, 50), 10, 10);
    // The exact match also shows that the corner curves keep their control points inside the
    // rectangle.
    EXPECT_EQ(path->bounds(), fnd::makeRect(0, 0, 100, 50));
    int curves = 0;
    for (size_t i = 0; i < path->elementCount(); ++i)
        curves += path->elementAtIndex(i) == appkit::BezierPathElement::CurveTo;
    EXPECT_EQ(curves, 4);
    EXPECT_EQ(appkit::BezierPath::bezierPathWithRoundedRect(fnd::makeRect(0, 0, 10, 10), 0, 0)->elementCount(), 5u);
    EXPECT_TRUE(appkit::BezierPath::bezierPathWithRoundedRect(fnd::makeRect(0, 0, 0, 10), 2, 2)->isEmpty());

    // The default is shared by all paths in the process, so it is put back for the tests that
    // follow.
    double saved = appkit::BezierPath::defaultLineWidth();
    appkit::BezierPath::setDefaultLineWidth(2.5);
    EXPECT_EQ(appkit::BezierPath::bezierPath()->lineWidth(), 2.5);
    appkit::BezierPath::setDefaultLineWidth(saved);
    path->setLineDash({ 1, 2 }, 0.5);
    EXPECT_EQ(path->lineDashPattern(), (std::vector<double> { 1, 2 }));
    auto copy = fnd::dynamicRefCast<appkit::BezierPath>(path->copy());
    EXPECT_EQ(copy->elementCount(), path->elementCount());
    EXPECT_EQ(copy->lineDashPhase(), 0.5);
}
