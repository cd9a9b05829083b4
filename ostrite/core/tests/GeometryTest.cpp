// Integer geometry: set operations, anchors, scaling, fitting, clamping,
// rotation and transforms.

#include "ostrite/core/geometry/DGGeometry.hpp"

#include <gtest/gtest.h>

// Checks the integer rectangle, size and point functions against small hand-computed results,
// comparing whole records exactly in nearly all cases. The tests share no state and can run in any
// order. Inside a test the order does matter where a call writes through a pointer: slice, rest,
// size and corners are reused, and later lines read what the latest call left there. Many cases
// pin down rounding, empty rectangles and results that would otherwise go negative.
TEST(DGGeometry, SetOperations)
{
    DGRect_st a = DGMakeRect(0, 0, 10, 10), touching = DGMakeRect(10, 0, 5, 5);
    // The far edge x = 10 is outside the rectangle, so sharing it is no overlap, and the result is
    // the zero rectangle, not an empty one at (10, 0).
    EXPECT_EQ(DGIntersectionRect(a, touching), DGZeroRect);
    EXPECT_FALSE(DGIntersectsRect(a, touching));
    EXPECT_EQ(DGIntersectionRect(a, DGMakeRect(-5, 5, 10, 10)), DGMakeRect(0, 5, 5, 5));
    EXPECT_TRUE(DGIntersectsRect(DGMakeRect(-5, 5, 10, 10), a));
    // An empty rectangle adds nothing to a union, not even its origin: x = -100 is ignored because
    // the width is 0.
    EXPECT_EQ(DGUnionRect(DGMakeRect(-100, 50, 0, 7), a), a);
    EXPECT_EQ(DGUnionRect(a, DGMakeRect(20, -5, 5, 5)), DGMakeRect(0, -5, 25, 15));
    EXPECT_EQ(DGUnionRect(DGMakeRect(1, 1, 0, 0), DGMakeRect(2, 2, 3, 0)), DGZeroRect);
    // Each side moves by 6, so the width would be 10 - 12; it stops at 0 while the origin still
    // moves to 6.
    EXPECT_EQ(DGInsetRect(a, 6, 2), DGMakeRect(6, 2, 0, 6));
    EXPECT_EQ(DGInsetRect(a, -1, 0), DGMakeRect(-1, 0, 12, 10));
    EXPECT_TRUE(DGContainsRect(a, a));
    EXPECT_FALSE(DGContainsRect(DGMakeRect(1, 1, 0, 3), a));
    // The flag selects which horizontal edge counts as inside: without it y = 0 is out and y = 10
    // is in, with it y = 0 is in.
    EXPECT_FALSE(DGMouseInRect({ 0, 0 }, a, false));
    EXPECT_TRUE(DGMouseInRect({ 0, 0 }, a, true));
    EXPECT_TRUE(DGMouseInRect({ 0, 10 }, a, false));
    EXPECT_FALSE(DGPointInRect({ 10, 0 }, a));

    DGRect_st slice, rest;
    // Edge 2 cuts the slice from the high x side: 10 - 3 = 7 is where it starts.
    DGDivideRect(a, &slice, &rest, 3, 2);
    EXPECT_EQ(slice, DGMakeRect(7, 0, 3, 10));
    EXPECT_EQ(rest, DGMakeRect(0, 0, 7, 10));
    // An amount of 30 is cut to the height 10. The rest is then empty but keeps its place at y =
    // 10.
    DGDivideRect(a, &slice, &rest, 30, 1);
    EXPECT_EQ(slice, a);
    EXPECT_EQ(rest, DGMakeRect(0, 10, 10, 0));
}

TEST(DGGeometry, AnchorsAndAlignment)
{
    // Anchor 5 is the centre. The exact x is -3 + 1.5 = -1.5 and gives -1; the alignment to (10,
    // 10) below has 7.5 and gives 8, so halves go to the larger coordinate.
    EXPECT_EQ(DGRectPoint(DGMakeRect(-3, 0, 3, 2), 5), DGMakePoint(-1, 1));
    EXPECT_EQ(DGRectPoint(DGMakeRect(1, 2, 3, 4), 0), DGMakePoint(1, 2));
    EXPECT_EQ(DGRectPoint(DGMakeRect(1, 2, 3, 4), 3), DGMakePoint(4, 6));
    EXPECT_EQ(DGRectAlignToPoint(DGMakeRect(0, 0, 5, 5), 5, { 10, 10 }).origin, DGMakePoint(8, 8));
    EXPECT_EQ(DGRectAlignToPoint(DGMakeRect(0, 0, 5, 5), 10, { 10, 10 }), DGMakeRect(0, 0, 5, 5));
    EXPECT_EQ(DGRectMapPoint({ 5, 5 }, DGMakeRect(0, 0, 10, 10), DGMakeRect(100, 100, 20, 40)), DGMakePoint(110, 120));
    EXPECT_EQ(DGRectMapRect(DGMakeRect(0, 0, 5, 5), DGMakeRect(0, 0, 10, 10), DGMakeRect(0, 0, 20, 20)), DGMakeRect(0, 0, 10, 10));

    // The rectangle grows outwards to whole tiles: x 300..400 becomes 256..512. In the next case
    // the image ends at 450, leaving a width of 450 - 256 = 194.
    EXPECT_EQ(DGRectTileAlign(DGMakeRect(300, 10, 100, 100), { 1000, 1000 }, 256), DGMakeRect(256, 0, 256, 256));
    EXPECT_EQ(DGRectTileAlign(DGMakeRect(300, 10, 100, 100), { 450, 1000 }, 256), DGMakeRect(256, 0, 194, 256));
    EXPECT_EQ(DGRectTileAlign(DGMakeRect(2000, 0, 10, 10), { 1000, 1000 }, 256), DGZeroRect);
    EXPECT_EQ(DGRectTileAlign(DGMakeRect(0, 0, 10, 10), { 1000, 1000 }, 0), DGZeroRect);
}

TEST(DGGeometry, Scaling)
{
    DGRect_st r = DGMakeRect(3, 7, 11, 13);
    // Edges round outwards: y runs from 3.5 to 10, so it starts at 3 and the height is 7.
    EXPECT_EQ(DGRectScale(r, 1, 0.5), DGMakeRect(3, 3, 11, 7));
    EXPECT_EQ(DGRectUniformScale(DGMakeRect(1, 1, 3, 3), 0.5), DGMakeRect(0, 0, 2, 2));
    EXPECT_EQ(DGRectDivideFloatXY(DGMakeRect(10, 20, 30, 40), 2, 4), DGMakeRect(5, 5, 15, 10));
    EXPECT_EQ(DGRectDivideFloatXY(DGMakeRect(10, 20, 30, 40), 0, 4), DGZeroRect);
    EXPECT_EQ(DGRectMultiplyFloatXY(DGMakeRect(-3, 1, 3, 3), 0.5, 2), DGMakeRect(-2, 2, 2, 6));
    EXPECT_EQ(DGSizeUniformScale({ 3, 5 }, 0.5), DGMakeSize(2, 3));
    // Rounding the edges, not the size, makes a unit square two wide: 0.5..1.5 covers 0..2.
    EXPECT_EQ(DGIntegralRect(0.5, -0.5, 1.0, 1.0), DGMakeRect(0, -1, 2, 2));
    EXPECT_EQ(DGIntegralRect(0, 0, 0, 1), DGZeroRect);
    // Negative or huge factors clamp instead of overflowing.
    EXPECT_EQ(DGRectUniformScale(DGMakeRect(0, 0, 10, 10), -1).size, DGZeroSize);
    EXPECT_EQ(DGRectUniformScale(DGMakeRect(0, 0, 10, 10), 1e30).size.width, UINT64_MAX);
}

TEST(DGGeometry, Fitting)
{
    DGRect_st bounds = DGMakeRect(0, 0, 100, 50);
    float s = 0;
    // The ratios are 5 and 2.5, and the smaller one wins, so the result stays inside the bounds.
    EXPECT_EQ(DGRectScaleToFillOutScale(DGMakeRect(0, 0, 20, 20), bounds, &s), DGMakeRect(0, 0, 50, 50));
    EXPECT_EQ(s, 2.5f);
    EXPECT_EQ(DGRectScaleToFill(DGMakeRect(0, 0, 0, 20), bounds), bounds);
    EXPECT_EQ(DGRectScaleToFill(DGMakeRect(0, 0, 20, 20), DGZeroRect), DGZeroRect);
    EXPECT_EQ(DGRectCenteredScaleToFill(DGMakeRect(0, 0, 20, 20), bounds), DGMakeRect(25, 0, 50, 50));
    // Here the larger ratio 5 wins, so the height 100 overhangs and y is (50 - 100) / 2 = -25.
    EXPECT_EQ(DGRectCenteredScaleToContain(DGMakeRect(0, 0, 20, 20), bounds), DGMakeRect(0, -25, 100, 100));
    // Fitting does not enlarge: a rectangle that is already small enough keeps its size.
    EXPECT_EQ(DGRectScaleToFit(DGMakeRect(10, 10, 5, 5), bounds), DGMakeRect(10, 10, 5, 5));
    EXPECT_EQ(DGRectCenteredScaleToFit(DGMakeRect(0, 0, 10, 10), bounds), DGMakeRect(45, 20, 10, 10));

    EXPECT_EQ(DGSizeFitAspectInSize(2.0, { 100, 100 }), DGMakeSize(100, 50));
    EXPECT_EQ(DGSizeFitAspectInSize(0.5, { 100, 100 }), DGMakeSize(50, 100));
    EXPECT_EQ(DGSizeFitAspectInSize(0, { 100, 100 }), DGZeroSize);
    EXPECT_EQ(DGSizeFitSizeInSquare({ 0, 5 }, 64), DGMakeSize(64, 64));
    EXPECT_EQ(DGSizeFitSizeInSize({ 400, 300 }, { 100, 100 }), DGMakeSize(100, 75));
    // The zero width is left out of the choice, so the height alone decides: 5 / 10.
    EXPECT_EQ(DGSizeGetScaleToFit({ 0, 10 }, { 5, 5 }), 0.5f);
    // Both areas are 5000, yet the answer is -1, not 0.
    EXPECT_EQ(DGCompareSizes({ 100, 50 }, { 50, 100 }), -1);
    EXPECT_EQ(DGCompareSizes({ 101, 50 }, { 50, 100 }), 1);
    // Points compare by distance from the origin: 5 against 5 is a tie, while {5, 1} is farther
    // because 26 > 25.
    EXPECT_EQ(DGComparePoints({ 3, 4 }, { -4, 3 }), 0);
    EXPECT_EQ(DGComparePoints({ 3, 4 }, { 5, 1 }), -1);
    EXPECT_TRUE(DGAlmostEqualSizes({ 2, 10 }, { 0, 12 }, 2));
    EXPECT_FALSE(DGAlmostEqualSizes({ 2, 10 }, { 0, 13 }, 2));
    EXPECT_EQ(DGSizeDifference({ 2, 10 }, { 5, 4 }), DGMakeSize(3, 6));
    EXPECT_EQ(DGSizeRotate({ 2, 3 }, -90), DGMakeSize(3, 2));
    EXPECT_EQ(DGSizeRotate({ 2, 3 }, -180), DGMakeSize(2, 3));
}

TEST(DGGeometry, Clamping)
{
    EXPECT_EQ(DGRectClampPoint({ 5, 500 }, DGMakeRect(0, 0, 10, 20)), DGMakePoint(5, 20));
    EXPECT_EQ(DGSizeClampPoint({ -5, 500 }, { 10, 20 }), DGMakePoint(0, 20));
    DGRect_st bounds = DGMakeRect(0, 0, 50, 50);
    EXPECT_EQ(DGRectClampRect(DGMakeRect(40, 10, 20, 20), bounds), DGMakeRect(40, 10, 10, 20));
    // A rectangle starting before the bounds keeps only its inside part.
    EXPECT_EQ(DGRectClampRect(DGMakeRect(-10, 0, 100, 10), bounds), DGMakeRect(0, 0, 50, 10));
    EXPECT_EQ(DGRectClampRect(DGMakeRect(60, 0, 10, 10), bounds), DGZeroRect);
    // Unlike clamping, this moves the rectangle and keeps its size. The next case is 60 wide, too
    // large for 50, and comes back unmoved on both axes.
    EXPECT_EQ(DGRectContainRect(DGMakeRect(45, -5, 10, 10), bounds), DGMakeRect(40, 0, 10, 10));
    EXPECT_EQ(DGRectContainRect(DGMakeRect(45, -5, 60, 10), bounds), DGMakeRect(45, -5, 60, 10));
}

TEST(DGGeometry, QuarterTurns)
{
    DGSize_st size { 100, 200 };
    // The new x is the old y, and the new y is 100 - 10 - 30 = 60. The size is swapped in place,
    // so it must be reset before the next independent case.
    EXPECT_EQ(DGRectRotateByQuartersWithSize(DGMakeRect(10, 20, 30, 40), &size, -1), DGMakeRect(20, 60, 40, 30));
    EXPECT_EQ(size, DGMakeSize(200, 100));
    size = { 100, 200 };
    EXPECT_EQ(DGRectRotateByQuartersWithSize(DGMakeRect(10, 20, 30, 40), &size, 1), DGMakeRect(140, 10, 40, 30));
    // Six turns act as two, on the 200 x 100 size left by the previous call: x = 200 - 10 - 30, y
    // = 100 - 20 - 40.
    EXPECT_EQ(DGRectRotateByQuartersWithSize(DGMakeRect(10, 20, 30, 40), &size, 6), DGMakeRect(160, 40, 30, 40));
    size = { 4, 6 };
    EXPECT_EQ(DGPointRotateByQuartersWithSize({ 1, 2 }, &size, 1), DGMakePoint(4, 1));
    EXPECT_EQ(size, DGMakeSize(6, 4));
    // For points, a count of 5 leaves both the point and the size as they were.
    EXPECT_EQ(DGPointRotateByQuartersWithSize({ 1, 2 }, &size, 5), DGMakePoint(1, 2));
    EXPECT_EQ(size, DGMakeSize(6, 4));

    fnd::AffineRecord t = DGTranformSizeRotateByDegrees(10, 20, 90);
    // This maps (x, y) to (y, 10 - x); the offset 10 keeps the turned area at non-negative
    // coordinates.
    EXPECT_EQ(t, (fnd::AffineRecord { 0, -1, 1, 0, 0, 10 }));
    EXPECT_EQ(DGTranformSizeRotateByDegrees(10, 20, -90), fnd::AffineRecord {});
}

TEST(DGGeometry, Transforms)
{
    EXPECT_EQ(DGPointTranslateWithTransform({ 3, 4 }, nullptr), DGZeroPoint);
    fnd::AffineRecord half { 0.5, 0, 0, 0.5, -0.25, 0 };
    EXPECT_EQ(DGPointTranslateWithTransform({ 3, 4 }, &half), DGMakePoint(1, 2));

    DGPoint_st corners[4];
    DGRectGetCornerPoints(DGMakeRect(0, 0, 10, 20), nullptr, corners);
    EXPECT_EQ(corners[0], DGMakePoint(0, 0));
    EXPECT_EQ(corners[1], DGMakePoint(10, 0));
    EXPECT_EQ(corners[2], DGMakePoint(10, 20));
    EXPECT_EQ(corners[3], DGMakePoint(0, 20));
    // A quarter turn: corners are reordered counter-clockwise from the lowest.
    fnd::AffineRecord turn = DGTranformSizeRotateByDegrees(10, 20, 90);
    DGRectGetCornerPoints(DGMakeRect(0, 0, 10, 20), &turn, corners);
    // Two turned corners, (0, 0) and (20, 0), share the lowest y, so only y is checked.
    EXPECT_EQ(corners[0].y, 0);
    EXPECT_EQ(DGRectTransform(DGMakeRect(0, 0, 10, 20), turn), DGMakeRect(0, 0, 20, 10));

    for (int i = 0; i < 50; ++i) {
        DGPoint_st p = DGPointRandom(-3, 3);
        EXPECT_TRUE(p.x >= -3 && p.x <= 3 && p.y >= -3 && p.y <= 3);
    }
}

