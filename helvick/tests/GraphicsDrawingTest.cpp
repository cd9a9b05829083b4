// Rotated contexts, the diagnostic marks (with a golden), the transform
// reset, colours for Core Image and Core Graphics, and the bezelled well.

#include "helvick/graphics/GraphicsDrawing.hpp"
#include "helvick/graphics/NSColorCoreColors.hpp"
#include "helvick/shapes/BezeledWell.hpp"
#include "helvick/tests/DrawingTestSupport.hpp"

#include "appkit/BezierPath.hpp"
#include "platform/appkit/testing/Golden.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using helvicktest::Canvas;

// Multiplies the point as a row vector, so m12 carries x into the new y and m21 carries y into the
// new x.
fnd::Point apply(const fnd::AffineRecord& m, fnd::Point p)
{
    return { m.m11 * p.x + m.m21 * p.y + m.tX, m.m12 * p.x + m.m22 * p.y + m.tY };
}

// The device rectangle the adjusted frame covers under the context's transform.
fnd::Rect deviceBounds(const fnd::AffineRecord& m, const fnd::Rect& r)
{
    // Two opposite corners are enough only because the tests turn by quarter turns, which keep the
    // sides parallel to the axes. A turn can swap the corners, hence the minimum and maximum
    // below.
    const fnd::Point a = apply(m, r.origin);
    const fnd::Point b = apply(m, { r.origin.x + r.size.width, r.origin.y + r.size.height });
    const double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    return fnd::makeRect(x0, y0, std::max(a.x, b.x) - x0, std::max(a.y, b.y) - y0);
}

// The angle goes through single precision, so quarter turns are a few millionths off.
void expectNearRect(const fnd::Rect& actual, const fnd::Rect& expected)
{
    EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-4);
    EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-4);
    EXPECT_NEAR(actual.size.width, expected.size.width, 1e-4);
    EXPECT_NEAR(actual.size.height, expected.size.height, 1e-4);
}

} // namespace

TEST(GraphicsDrawing, NoRotationAnswersNullAndLeavesTheFrame)
{
    Canvas canvas(8, 8);
    // A turn of -360 counts as no rotation here, whereas +360 in the next test does save the state
    // and adjust the frame.
    for (int degrees : { 0, -360 }) {
        fnd::Rect frame = fnd::makeRect(10, 20, 300, 200);
        EXPECT_EQ(GraphicsUtilities::contextRotatedByDegrees(degrees, &frame), nullptr) << degrees;
        EXPECT_EQ(frame, fnd::makeRect(10, 20, 300, 200));
    }
    // The canvas is still alive, but without a current context there is nothing to rotate, and the
    // frame must stay as it was.
    appkit::GraphicsContext::setCurrentContext(nullptr);
    fnd::Rect frame = fnd::makeRect(1, 2, 3, 4);
    EXPECT_EQ(GraphicsUtilities::contextRotatedByDegrees(90, &frame), nullptr) << "no current context";
    EXPECT_EQ(frame, fnd::makeRect(1, 2, 3, 4));
}

TEST(GraphicsDrawing, ARotatedFrameLandsWhereTheFrameWas)
{
    struct Case {
        int degrees;
        fnd::Size adjusted;
    };
    const fnd::Rect original = fnd::makeRect(10, 20, 300, 200);
    // Quarter turns swap the sides, 300 by 200 becoming 200 by 300; half and full turns keep them.
    for (const Case& c : { Case { 90, { 200, 300 } }, Case { 180, { 300, 200 } }, Case { 270, { 200, 300 } },
             Case { -90, { 200, 300 } }, Case { 360, { 300, 200 } } }) {
        SCOPED_TRACE(c.degrees);
        Canvas canvas(8, 8);
        fnd::Rect frame = original;
        cg::Context* port = GraphicsUtilities::contextRotatedByDegrees(c.degrees, &frame);
        ASSERT_EQ(port, &canvas.port());
        // The frame's origin moves to zero, because its old position now lies in the context's
        // transform.
        EXPECT_EQ(frame, (fnd::Rect { {}, c.adjusted }));
        // Drawing into the adjusted frame must cover the same device area as the original frame
        // did.
        expectNearRect(deviceBounds(port->getCTM(), frame), original);
        // The function returns with the graphics state saved, so a caller that gets a context owes
        // it one restoreGState.
        port->restoreGState();
        EXPECT_EQ(port->getCTM(), fnd::AffineRecord {}) << "the state was saved before the rotation";
    }
    // 90 degrees: rotated by −90°, then translated by (−220, 10).
    Canvas canvas(8, 8);
    fnd::Rect frame = original;
    cg::Context* port = GraphicsUtilities::contextRotatedByDegrees(90, &frame);
    ASSERT_TRUE(port);
    const fnd::AffineRecord m = port->getCTM();
    EXPECT_NEAR(m.m11, 0, 1e-6);
    EXPECT_NEAR(m.m12, -1, 1e-6);
    EXPECT_NEAR(m.m21, 1, 1e-6);
    // The translation reaches a point before the turn does: (220 - 220, -10 + 10) is the origin,
    // which the turn leaves in place. The 220 is the frame's top edge, 20 + 200, and the 10 is its
    // left edge.
    const fnd::Point moved = apply(m, { 220, -10 });
    EXPECT_NEAR(moved.x, 0, 1e-4);
    EXPECT_NEAR(moved.y, 0, 1e-4);
    port->restoreGState();
}

TEST(GraphicsDrawing, TheXStrokesItsFirstDiagonalTwice)
{
    Canvas canvas(40, 40);
    // Half transparency makes a second stroke visible: where one pass gives an alpha of 0.5, two
    // give 0.5 + 0.5 × 0.5 = 0.75. With an opaque colour both diagonals would look alike.
    DrawXInRect(fnd::makeRect(0, 0, 40, 40), *appkit::Color::colorWithCalibratedRed(0, 0, 0, 0.5));
    // Pixel centres on the top-left to bottom-right diagonal and on the other one.
    const int first = canvas.at(10, 29).a, second = canvas.at(10, 10).a;
    EXPECT_GT(second, 0);
    EXPECT_GT(first, second + 20) << first << " against " << second;
    EXPECT_EQ(canvas.at(20, 5).a, 0) << "nothing off the diagonals";
}

TEST(GraphicsDrawing, CrosshairsFillTheirTwoRectangles)
{
    Canvas canvas(41, 41);
    appkit::Color::blackColor()->setFill();
    DrawCrosshairAtPoint(fnd::makePoint(20, 20), 10);
    // A size of 10 reaches 5 to each side of 20, which covers pixels 15 to 24. Pixel 25 is the
    // first one past the arm.
    for (int i = 15; i < 25; ++i) {
        EXPECT_EQ(canvas.at(20, i).a, 255) << "vertical at " << i;
        EXPECT_EQ(canvas.at(i, 20).a, 255) << "horizontal at " << i;
    }
    EXPECT_EQ(canvas.at(20, 25).a, 0);
    // The default line is one pixel thick, so the column beside it stays empty.
    EXPECT_EQ(canvas.at(21, 16).a, 0);

    Canvas inRect(41, 41);
    appkit::Color::blackColor()->setFill();
    // The centre 20.5 rounds to the even 20; the lines are 2 thick and cross the whole rectangle.
    DrawCrosshairInRectWithThickness(fnd::makeRect(0, 0, 41, 41), 2);
    EXPECT_EQ(inRect.at(20, 0).a, 255);
    EXPECT_EQ(inRect.at(21, 40).a, 255);
    // A thickness of 2 covers columns 20 and 21: the line grows to the right and upwards from the
    // centre and is not spread around it, so 19 and 22 stay empty.
    EXPECT_EQ(inRect.at(22, 5).a, 0);
    EXPECT_EQ(inRect.at(19, 5).a, 0);
    EXPECT_EQ(inRect.at(0, 21).a, 255);
    EXPECT_EQ(inRect.at(0, 22).a, 0);
}

TEST(GraphicsDrawing, TheMarksMatchTheirGolden)
{
    Canvas canvas(120, 90);
    appkit::Color::whiteColor()->setFill();
    // The white ground goes down first, so that the half transparent red of the X blends with a
    // known colour.
    appkit::BezierPath::bezierPathWithRect(fnd::makeRect(0, 0, 120, 90))->fill();
    DrawCropMarksForRect(fnd::makeRect(30, 25, 60, 40), 12, 4, *appkit::Color::blueColor());
    DrawXInRect(fnd::makeRect(30, 25, 60, 40), *appkit::Color::colorWithCalibratedRed(1, 0, 0, 0.5));
    // The crosshair functions take no colour and use the current fill, so black is set again after
    // the marks that are given their own.
    appkit::Color::blackColor()->setFill();
    DrawCrosshairInRect(fnd::makeRect(30, 25, 60, 40));
    DrawCrosshairAtPointWithThickness(fnd::makePoint(10, 10), 10, 2);
    NSBezierPathRoundedRect::drawBezeledWell(fnd::makeRect(95, 5, 20, 20), 0.9, 5);
    EXPECT_TRUE(appkit::testing::matchesGolden(*canvas.rep->CGImage(), HELVICK_GOLDEN_DIR, "graphics-marks"));
}

TEST(GraphicsDrawing, ResettingAScaleAndTranslationGivesTheIdentity)
{
    Canvas canvas(8, 8);
    canvas.port().translateCTM(5, 7);
    canvas.port().scaleCTM(2, 3);
    canvas.port().translateCTM(-1.5, 4);
    // The three steps add up to a scale of 2 and 3 with a translation of 5 + 2 × -1.5 = 2 and 7 +
    // 3 × 4 = 19, and the reset has to undo both parts together. No rotation is tried here.
    ResetCGContextCTMToIdentity(canvas.port());
    const fnd::AffineRecord m = canvas.port().getCTM();
    EXPECT_NEAR(m.m11, 1, 1e-12);
    EXPECT_NEAR(m.m22, 1, 1e-12);
    EXPECT_NEAR(m.tX, 0, 1e-12);
    EXPECT_NEAR(m.tY, 0, 1e-12);
}

TEST(GraphicsDrawing, ColoursForCoreImageAndCoreGraphics)
{
    auto grey = appkit::Color::colorWithCalibratedWhite(0.5, 0.25);
    auto ci = NSColorConversion::ciColor(*grey);
    ASSERT_TRUE(ci);
    // A grey has a single white value, which must appear unchanged in the colour components, with
    // the alpha kept apart.
    EXPECT_DOUBLE_EQ(ci->red(), 0.5);
    EXPECT_DOUBLE_EQ(ci->blue(), 0.5);
    EXPECT_DOUBLE_EQ(ci->alpha(), 0.25);

    auto red = appkit::Color::colorWithCalibratedRed(1, 0, 0, 1);
    auto cgRed = NSColorConversion::newCGColor(*red, cg::ColorSpace::createDeviceRGB());
    ASSERT_TRUE(cgRed);
    // The alpha counts as a component, so an RGB colour has four and a grey one would have two.
    ASSERT_EQ(cgRed->numberOfComponents(), 4u);
    EXPECT_EQ(cgRed->components()[0], 1.0);
    EXPECT_EQ(cgRed->components()[3], 1.0);
    EXPECT_FALSE(NSColorConversion::newCGColor(*red, cg::ColorSpace::createDeviceGray())) << "four components fit no grey space";
}

TEST(GraphicsDrawing, TheWellPutsTheDefaultLineWidthBack)
{
    Canvas canvas(40, 40);
    // The default line width is shared by the whole process, so the test keeps the old value and
    // puts it back at the end for the tests that follow.
    const double before = appkit::BezierPath::defaultLineWidth();
    // An unusual width shows that the well restores the value it found and does not merely set a
    // standard one.
    appkit::BezierPath::setDefaultLineWidth(1.5);
    NSBezierPathRoundedRect::drawBezeledWell(fnd::makeRect(2, 2, 36, 30), 1.0, 6);
    EXPECT_EQ(appkit::BezierPath::defaultLineWidth(), 1.5);
    EXPECT_GT(canvas.at(20, 16).a, 0) << "the centre is filled";
    appkit::BezierPath::setDefaultLineWidth(before);
}
