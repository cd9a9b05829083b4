// Rectangle, size and aspect functions, and the random sequence.

#include "helvick/geometry/RandomSequence.hpp"
#include "helvick/geometry/RectFunctions.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Compares the components one by one within an absolute tolerance, for results that may miss the
// exact value by a rounding error, such as an x of -50/3. The checks are non-fatal, so one call
// reports each component that is off.
void expectRectNear(const fnd::Rect& actual, const fnd::Rect& expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.origin.x, expected.origin.x, tolerance);
    EXPECT_NEAR(actual.origin.y, expected.origin.y, tolerance);
    EXPECT_NEAR(actual.size.width, expected.size.width, tolerance);
    EXPECT_NEAR(actual.size.height, expected.size.height, tolerance);
}

} // namespace

TEST(RectFunctions, PointsOfARectangle)
{
    // Points are numbered by rows from the top, with y pointing up: 1 is the top left, 5 the
    // centre, 9 the bottom right. Numbers that name no point, here 0 and 12, give (0, 0).
    fnd::Rect r = fnd::makeRect(0, 0, 10, 20);
    EXPECT_EQ(NSRectPoint(r, 1), fnd::makePoint(0, 20));
    EXPECT_EQ(NSRectPoint(r, 5), fnd::makePoint(5, 10));
    EXPECT_EQ(NSRectPoint(r, 9), fnd::makePoint(10, 0));
    EXPECT_EQ(NSRectPoint(r, 0), fnd::makePoint(0, 0));
    EXPECT_EQ(NSRectPoint(r, 12), fnd::makePoint(0, 0));
    EXPECT_EQ(OppositeRectPoint(2), 8);
    EXPECT_EQ(OppositeRectPoint(5), 5);
    EXPECT_EQ(OppositeRectPoint(11), 0);
    EXPECT_EQ(NSRectVector(r, 7, r, 3), fnd::makePoint(10, 20));
    // Aligning by each point puts that point of the moved rectangle on the target's.
    fnd::Rect target = fnd::makeRect(100, 50, 30, 40);
    // For p = 1 the target's top left is (100, 90), so the 10 by 20 rectangle lands with its
    // origin at (100, 70).
    for (RectPoint p = 1; p <= 9; ++p) {
        fnd::Rect aligned = NSRectAlignWithRect(r, p, target, p);
        EXPECT_EQ(NSRectPoint(aligned, p), NSRectPoint(target, p)) << p;
        EXPECT_EQ(aligned.size, r.size);
    }
    EXPECT_EQ(NSRectAlignToPoint(r, RectPointNone, fnd::makePoint(7, 7)), r);
}

TEST(RectFunctions, SegmentClipping)
{
    fnd::Rect r = fnd::makeRect(0, 0, 10, 10);
    // A hit is a crossing of the outline, so the segment from (2, 2) to (8, 8), wholly inside,
    // misses. Where two sides are crossed, the expected point is the one nearer p1: the left side
    // in the first row, the top in the downward one. The line from (-5, 5) to (5, -5) touches just
    // the corner (0, 0) and counts as a miss.
    struct {
        fnd::Point p1, p2;
        bool hits;
        fnd::Point at;
    } cases[] = {
        { { -5, 5 }, { 15, 5 }, true, { 0, 5 } },
        { { 5, 5 }, { 15, 5 }, true, { 10, 5 } },
        { { 2, 2 }, { 8, 8 }, false, {} },
        { { -5, -5 }, { -5, 15 }, false, {} },
        { { -5, 5 }, { 5, -5 }, false, {} },
        { { 5, 15 }, { 5, -5 }, true, { 5, 10 } },
        { { 20, 20 }, { 30, 30 }, false, {} },
    };
    for (const auto& c : cases) {
        fnd::Point out { 99, 99 };
        EXPECT_EQ(NSRectIntersectLine(r, c.p1, c.p2, &out), c.hits) << c.p1.x << "," << c.p1.y;
        if (c.hits)
            EXPECT_EQ(out, c.at);
        else
            EXPECT_EQ(out, fnd::makePoint(99, 99)); // untouched on NO
    }
    EXPECT_TRUE(NSRectIntersectLine(r, { -5, 5 }, { 15, 5 }, nullptr));
}

TEST(RectFunctions, FittingFillingAndPixels)
{
    expectRectNear(NSRectPixelAlignedRect(fnd::makeRect(0.2, 0.7, 10, 10)), fnd::makeRect(1.5, 1.5, 10, 10));
    EXPECT_EQ(NSRectIntegralContainedRect(fnd::makeRect(0.5, 0.5, 10, 10)), fnd::makeRect(1, 1, 9, 9));
    EXPECT_EQ(NSRectIntegralContainedRect(fnd::makeRect(1, 2, 3, 4)), fnd::makeRect(1, 2, 3, 4));
    // Filling takes the larger factor, 100/3 against 25, so the width becomes 400/3 and centring
    // puts x at 50 - 200/3 = -50/3.
    expectRectNear(NSRectCenteredScaleToFill(fnd::makeRect(0, 0, 4, 3), fnd::makeRect(0, 0, 100, 100)),
        fnd::makeRect(-50.0 / 3, 0, 400.0 / 3, 100));
    expectRectNear(NSRectCenteredScaleToFillByCropping(fnd::makeRect(0, 0, 4, 3), fnd::makeRect(0, 0, 100, 100)),
        fnd::makeRect(0, 12.5, 100, 75));
    // 100 / 1.5 is 66.67: the plain form drops the fraction, the rounded one goes to 67.
    EXPECT_EQ(NSSizeFitAspectInSize(1.5, { 100, 100 }), fnd::makeSize(100, 66));
    EXPECT_EQ(NSSizeFitAspectInSizeRounded(1.5, { 100, 100 }), fnd::makeSize(100, 67));
    EXPECT_EQ(NSSizeFitAspectInSize(0.5, { 100, 100 }), fnd::makeSize(50, 100));
    EXPECT_EQ(NSSizeFitAspectInSize(0, { 100, 100 }), fnd::makeSize(0, 0));
    EXPECT_EQ(NSSizeFitAspectInSize(1, { 100, 0 }), fnd::makeSize(0, 0));
    EXPECT_EQ(NSSizeFitSizeInSquare({ 40, 20 }, 10), fnd::makeSize(10, 5));
    EXPECT_EQ(NSSizeFitSizeInSquare({ 0, 20 }, 10), fnd::makeSize(10, 10));
    EXPECT_EQ(NSRectScaleToFill(fnd::makeRect(5, 5, 10, 20), fnd::makeRect(0, 0, 100, 100)), fnd::makeRect(5, 5, 50, 100));
    EXPECT_EQ(NSRectScaleToFill(fnd::makeRect(5, 5, 10, 20), NSZeroRect), NSZeroRect);
    EXPECT_EQ(NSRectScaleToFit(fnd::makeRect(5, 5, 10, 20), fnd::makeRect(0, 0, 100, 100)), fnd::makeRect(5, 5, 10, 20));
    double scale = 0;
    // Grows about the rectangle's own centre (50, 45) and not the container's (50, 50): factor 5
    // makes it 100 by 50, so y is 45 - 25 = 20. The factor is handed back through the pointer.
    fnd::Rect grown = NSRectCenteredScaleToFill2(fnd::makeRect(40, 40, 20, 10), fnd::makeRect(0, 0, 100, 100), &scale);
    EXPECT_DOUBLE_EQ(scale, 5);
    expectRectNear(grown, fnd::makeRect(0, 20, 100, 50));
    // Containing moves without resizing: x drops to 100 - 10 = 90 and y rises to 0. A rectangle
    // 200 wide cannot fit and comes back unmoved on both axes, even in y.
    EXPECT_EQ(NSRectContainRect(fnd::makeRect(95, -5, 10, 10), fnd::makeRect(0, 0, 100, 100)), fnd::makeRect(90, 0, 10, 10));
    EXPECT_EQ(NSRectContainRect(fnd::makeRect(95, -5, 200, 10), fnd::makeRect(0, 0, 100, 100)), fnd::makeRect(95, -5, 200, 10));
    EXPECT_EQ(NSRectClampRect(fnd::makeRect(-5, 50, 200, 10), fnd::makeRect(0, 0, 100, 100)), fnd::makeRect(0, 50, 100, 10));
    EXPECT_EQ(NSRectContainPoint({ 150, -3 }, fnd::makeRect(0, 0, 100, 100)), fnd::makePoint(100, 0));
}

TEST(RectFunctions, DifferenceAndShapes)
{
    fnd::Rect a = fnd::makeRect(0, 0, 10, 10);
    // A strip that spans a full side leaves a rectangle: taking away the left 4 leaves x from 4 to
    // 10. Where the rest would not be a rectangle, as with a hole in the middle, or where nothing
    // overlaps, a comes back whole.
    EXPECT_EQ(NSRectDifference(a, fnd::makeRect(0, 0, 4, 10)), fnd::makeRect(4, 0, 6, 10));
    EXPECT_EQ(NSRectDifference(a, fnd::makeRect(6, 0, 4, 10)), fnd::makeRect(0, 0, 6, 10));
    EXPECT_EQ(NSRectDifference(a, fnd::makeRect(0, 0, 10, 3)), fnd::makeRect(0, 3, 10, 7));
    EXPECT_EQ(NSRectDifference(a, fnd::makeRect(2, 2, 2, 2)), a);
    EXPECT_EQ(NSRectDifference(a, fnd::makeRect(20, 20, 2, 2)), a);
    EXPECT_EQ(NSRectNormalize(fnd::makeRect(10, 10, -4, -6)), fnd::makeRect(6, 4, 4, 6));
    EXPECT_DOUBLE_EQ(NSRectAspectRatio(fnd::makeRect(0, 0, 4, 0)), 0);
    EXPECT_TRUE(NSRectIsInside(fnd::makeRect(0, 0, 10, 10), a));
    EXPECT_FALSE(NSRectIsInside(fnd::makeRect(1, 0, 10, 10), a));
    EXPECT_EQ(NSRectGrowToContainRect(fnd::makeRect(-5, 2, 1, 1), a), fnd::makeRect(-5, 0, 15, 10));
    fnd::Point pts[4] = { { 1, 1 }, { 5, -2 }, { 3, 7 }, { 0, 0 } };
    EXPECT_EQ(NSRectMakeBoundingRect(pts), fnd::makeRect(0, -2, 5, 9));
    EXPECT_EQ(NSRectScaleByCGAffineTransform(fnd::makeRect(1, 2, 3, 4), fnd::AffineRecord { 2, 0, 0, 3, 10, 20 }),
        fnd::makeRect(12, 26, 6, 12));
}

TEST(RectFunctions, SizesAndAspectRatios)
{
    EXPECT_EQ(NSSizeRotate({ 4, 3 }, -90), fnd::makeSize(3, 4));
    EXPECT_EQ(NSSizeRotate({ 4, 3 }, 45), fnd::makeSize(3, 4));
    EXPECT_EQ(NSSizeRotate({ 4, 3 }, 360), fnd::makeSize(4, 3));
    EXPECT_EQ(NSSizeRotate({ 4, 3 }, -180), fnd::makeSize(4, 3));
    // Some ratios come back as small pairs, 1.78 as 16 by 9 and 0.75 as 3 by 4. Others get 100 for
    // one side: 2.0 is 200 by 100, and 0.6 is 100 by 166, since 100 / 0.6 = 166.67 loses its
    // fraction.
    struct {
        double ratio;
        int w, h;
    } aspects[] = {
        { 1.78, 16, 9 }, { 0.75, 3, 4 }, { 0.6, 100, 166 }, { 1.0, 1, 1 }, { 1.5, 3, 2 }, { 0.8, 4, 5 }, { 2.0, 200, 100 },
        { -0.5, 100, 50 }, { 0, 100, 0 },
    };
    for (const auto& c : aspects) {
        int w = -1, h = -1;
        auto pair = AspectRatioToWholeLengths(c.ratio, &w, &h);
        EXPECT_EQ(w, c.w) << c.ratio;
        EXPECT_EQ(h, c.h) << c.ratio;
        EXPECT_EQ(pair, std::make_pair(c.w, c.h));
    }
    // No check follows: the call just has to return, with null outputs and a ratio far beyond the
    // range of int.
    AspectRatioToWholeLengths(1e300, nullptr, nullptr); // saturates, no overflow
    // Lifting both sides to 20 with the shape kept needs the larger factor, 20 / 5 = 4, so the
    // width overshoots to 40. For a maximum the smaller factor, 0.5, applies; without the flag
    // each side is cut on its own.
    EXPECT_EQ(NSSizeEnforceMinDimensions({ 10, 5 }, { 20, 20 }, true), fnd::makeSize(40, 20));
    EXPECT_EQ(NSSizeEnforceMaxDimensions({ 40, 20 }, { 20, 20 }, true), fnd::makeSize(20, 10));
    EXPECT_EQ(NSSizeEnforceMaxDimensions({ 40, 20 }, { 20, 20 }, false), fnd::makeSize(20, 20));
    EXPECT_DOUBLE_EQ(NSSizeGetScaleToFit({ 0, 10 }, { 5, 5 }), 0);
    fnd::Size conformed = NSSizeConformToAspect({ 10, 10 }, 1);
    EXPECT_NEAR(conformed.width, 10, 1e-9);
    EXPECT_NEAR(conformed.height, 10, 1e-9);
}

TEST(RectFunctions, MappingInterpolationAndTransforms)
{
    fnd::Rect from = fnd::makeRect(0, 0, 10, 10), to = fnd::makeRect(100, 200, 20, 40);
    EXPECT_EQ(NSRectMapPoint({ 5, 5 }, from, to), fnd::makePoint(110, 220));
    EXPECT_EQ(NSRectMapPoint({ 5, 5 }, fnd::makeRect(0, 0, 0, 10), to), fnd::makePoint(5, 5));
    EXPECT_EQ(NSRectMapRect(fnd::makeRect(0, 0, 5, 5), from, to), fnd::makeRect(100, 200, 10, 20));
    fnd::AffineRecord record = NSRectGetTransform(from, to);
    EXPECT_EQ(record, (fnd::AffineRecord { 2, 0, 0, 4, 100, 200 }));
    auto mapped = NSRectGetNSAffineTransform(from, to);
    EXPECT_EQ(mapped->transformPoint({ 10, 10 }), fnd::makePoint(120, 240));
    auto scaled = NSRectScaleAroundCenter(from, 2, 2);
    EXPECT_EQ(scaled->transformPoint({ 5, 5 }), fnd::makePoint(5, 5));
    EXPECT_EQ(scaled->transformPoint({ 10, 10 }), fnd::makePoint(15, 15));
    auto rotated = NSRectRotateByDegrees(from, 90);
    EXPECT_EQ(rotated->transformPoint({ 10, 5 }), fnd::makePoint(5, 10));
    // The turned 4 by 3 size is shifted so that its box starts at the origin again: (x, y) goes to
    // (3 - y, x), which takes (0, 0) to (3, 0) and (4, 3) to (0, 4).
    auto quarter = NSSizeRotateByDegrees({ 4, 3 }, 90);
    EXPECT_EQ(quarter->transformPoint({ 0, 0 }), fnd::makePoint(3, 0));
    EXPECT_EQ(quarter->transformPoint({ 4, 3 }), fnd::makePoint(0, 4));
    EXPECT_EQ(NSSizeRotateByDegrees({ 4, 3 }, -90)->transformPoint({ 0, 0 }), fnd::makePoint(0, 4));
    // 45 degrees gives the identity here, whereas NSSizeRotate swaps the sides for the same angle.
    EXPECT_TRUE(fnd::affineIsIdentity(NSSizeRotateByDegrees({ 4, 3 }, 45)->transformStruct()));
    auto aboutCentre = NSSizeRotateAboutCenterByDegrees({ 4, 2 }, 180);
    fnd::Point corner = aboutCentre->transformPoint({ 0, 0 });
    EXPECT_NEAR(corner.x, 4, 1e-9);
    EXPECT_NEAR(corner.y, 2, 1e-9);

    fnd::Rect a = fnd::makeRect(0, 0, 10, 10), b = fnd::makeRect(10, 20, 30, 40);
    EXPECT_EQ(NSRectInterpolate(a, b, 1.5), b);
    EXPECT_EQ(NSRectInterpolate(a, b, -0.5), a);
    EXPECT_EQ(NSRectInterpolate(a, b, 0.5), fnd::makeRect(5, 10, 20, 25));
    expectRectNear(NSRectEaseInterpolate(a, b, 0.5), fnd::makeRect(5, 10, 20, 25));
    expectRectNear(NSRectEaseInterpolate(a, b, 1), b);
    // The bend goes across the motion: a vertical move bends along x.
    fnd::Rect up = fnd::makeRect(0, 100, 10, 10);
    EXPECT_NEAR(NSRectEaseInterpolateBend(a, up, 0.5, 7).origin.x, 7, 1e-9);
    // This motion also has a horizontal part, and the bend goes to y: halfway is 10, plus 7 gives
    // 17.
    EXPECT_NEAR(NSRectEaseInterpolateBend(a, b, 0.5, 7).origin.y, 17, 1e-9);
}

TEST(RectFunctions, CornerPointsAndInscribedRects)
{
    fnd::Rect r = fnd::makeRect(0, 0, 10, 4);
    fnd::Point p[4];
    NSRectGetCornerPoints(r, nullptr, p);
    EXPECT_EQ(p[0], fnd::makePoint(0, 0));
    EXPECT_EQ(p[2], fnd::makePoint(10, 4));
    auto quarter = fnd::AffineTransform::transform();
    quarter->rotateByDegrees(90);
    NSRectGetCornerPoints(r, quarter.get(), p);
    // Rotated: (0,0) (0,10) (-4,10) (-4,0); the lowest first, counter-clockwise.
    EXPECT_EQ(p[0].y, 0);
    for (int i = 0; i < 4; ++i) {
        // The cross product of three successive corners is positive for a left turn: (0, 0), (0,
        // 10), (-4, 10) give 0 * 10 - 10 * (-4) = 40. The index wraps so that the last corners are
        // checked against the first.
        const fnd::Point& a = p[i];
        const fnd::Point& b = p[(i + 1) % 4];
        const fnd::Point& c = p[(i + 2) % 4];
        EXPECT_GT((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x), 0) << i;
    }
    EXPECT_EQ(NSRectMakeInscribed(r, quarter.get()), fnd::makeRect(-4, 0, 4, 10));
    EXPECT_EQ(NSRectMakeInscribed(r, nullptr), r);
}

TEST(RandomSequence, ReproducesTheCLibrarySequence)
{
    for (uint32_t seed : { 1u, 42u, 0u, 0x9E3779B9u }) {
        // The state behind random() is shared by the whole process, so nothing else may draw from
        // it between seeding and the loop. The ASSERT inside stops at the first mismatch, because
        // one wrong value makes the later comparisons meaningless.
        srandom(seed);
        helvick::seedRandomSequence(seed);
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(helvick::nextRandomValue(), int32_t(random())) << seed << " " << i;
    }
    helvick::seedRandomSequence(7);
    fnd::Rect bounds = fnd::makeRect(10, 10, 100, 50);
    for (int i = 0; i < 20; ++i) {
        fnd::Rect r = NSRectRandom({ 20, 10 }, bounds);
        EXPECT_TRUE(NSRectIsInside(r, bounds));
    }
    // Reseeding has to bring back the same rectangle, which holds only while NSRectRandom takes
    // its randomness from this sequence alone.
    helvick::seedRandomSequence(7);
    fnd::Rect first = NSRectRandom({ 20, 10 }, bounds);
    helvick::seedRandomSequence(7);
    EXPECT_EQ(NSRectRandom({ 20, 10 }, bounds), first);
}
