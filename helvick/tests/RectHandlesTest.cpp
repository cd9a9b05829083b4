// Rectangle handles and hit areas.

#include "helvick/geometry/RectHandles.hpp"

#include <gtest/gtest.h>

TEST(RectHandles, HitRectangles)
{
    fnd::Rect r = fnd::makeRect(0, 0, 100, 50);
    // Handles 9 wide straddle the outline, 3 outside and 6 inside, so the whole grows to 106 by
    // 56. With true they lie fully inside, and the inner area starts at 9.
    EXPECT_EQ(NSRectBoundsForAreas(false, 9, r), fnd::makeRect(-3, -3, 106, 56));
    EXPECT_EQ(NSRectBoundsForAreaType(RectAreaInside, false, 9, r), fnd::makeRect(6, 6, 88, 38));
    EXPECT_EQ(NSRectBoundsForAreaType(RectAreaTopLeft, false, 9, r), fnd::makeRect(-3, 44, 9, 9));
    EXPECT_EQ(NSRectBoundsForAreaType(RectAreaLeft, false, 9, r), fnd::makeRect(-3, 6, 9, 38));
    EXPECT_EQ(NSRectBoundsForAreaType(RectAreaTop, false, 9, r), fnd::makeRect(6, 44, 88, 9));
    EXPECT_EQ(NSRectBoundsForAreaType(RectAreaBottomRight, true, 9, r), fnd::makeRect(91, 0, 9, 9));
    EXPECT_EQ(NSRectBoundsForAreaType(RectAreaInside, true, 9, r), fnd::makeRect(9, 9, 82, 32));
    EXPECT_EQ(NSRectBoundsForAreaType(12, true, 9, r), NSZeroRect);
    EXPECT_EQ(NSRectClosestArea({ 0, 45 }, false, 9, r), RectAreaTopLeft); // corner and left band overlap
    EXPECT_EQ(NSRectClosestArea({ 0, 20 }, false, 9, r), RectAreaLeft);
    EXPECT_EQ(NSRectClosestArea({ 50, 20 }, false, 9, r), RectAreaInside);
    EXPECT_EQ(NSRectClosestArea({ 500, 20 }, false, 9, r), RectAreaNone);
    EXPECT_EQ(NSRectClosestPoint({ 99, 1 }, { 6, 6 }, r), RectPointBottomRight);
    EXPECT_EQ(NSRectClosestPoint({ 30, 30 }, { 6, 6 }, r), RectPointNone);
    // Areas and points are numbered differently, area 2 being point 3, so the two conversions must
    // undo each other for all ten values, 0 included.
    for (RectArea area = 0; area <= 9; ++area)
        EXPECT_EQ(NSRectPointToRectArea(NSRectAreaToRectPoint(area)), area);
    EXPECT_EQ(NSRectAreaToRectPoint(2), 3);
    // 0.1 is a share of the width: within 10 of the left end gives 1, within 10 of the right end
    // 2, and in between 0.
    EXPECT_EQ(NSRectClosestSide({ 5, 0 }, 0.1, fnd::makeRect(0, 0, 100, 10)), 1);
    EXPECT_EQ(NSRectClosestSide({ 95, 0 }, 0.1, fnd::makeRect(0, 0, 100, 10)), 2);
    EXPECT_EQ(NSRectClosestSide({ 50, 0 }, 0.1, fnd::makeRect(0, 0, 100, 10)), 0);
}

TEST(RectHandles, DraggingHandlesAndSelections)
{
    fnd::Rect r = fnd::makeRect(0, 0, 100, 50);
    EXPECT_EQ(NSRectGrowAtHit(r, 9, { 120, -10 }, 0), fnd::makeRect(0, -10, 120, 60));
    EXPECT_EQ(NSRectGrowAtHit(r, 9, { 120, -10 }, 2), fnd::makeRect(0, -10, 120, 60));
    // The ratio of 2 turns the width of 60 into a height of 30, centred on the old middle y = 25,
    // so y becomes 10.
    EXPECT_EQ(NSRectGrowAtHit(r, 6, { 60, 0 }, 2), fnd::makeRect(0, 10, 60, 30));
    EXPECT_EQ(NSRectGrowAtHit(r, 8, { 0, 25 }, 2), fnd::makeRect(25, 25, 50, 25)); // shrinking keeps the height
    // The right edge stays at 100, so the width turns negative instead of the rectangle being
    // normalized.
    EXPECT_EQ(NSRectGrowAtHit(r, 1, { 150, 60 }, 0), fnd::makeRect(150, 0, -50, 60)); // past the right edge
    EXPECT_EQ(NSRectGrowAtHit(r, 5, { 20, 10 }, 0), fnd::makeRect(-10, -5, 120, 60));
    EXPECT_EQ(NSRectGrowAtHit(r, 0, { 20, 10 }, 2), r);
    fnd::Rect corner = NSRectGrowAtHit(r, 7, { -20, -30 }, 2);
    EXPECT_EQ(NSMaxX(corner), 100); // the top-right corner stays
    EXPECT_EQ(NSMaxY(corner), 50);
    EXPECT_DOUBLE_EQ(corner.size.width / corner.size.height, 2);
    // The old size is ignored and measured anew from the origin, giving -10 by 20. Ratio 1 then
    // stretches the shorter side to 20 and keeps its sign.
    EXPECT_EQ(NSRectGrowSelection(fnd::makeRect(10, 10, 5, 5), { 0, 30 }, 1), fnd::makeRect(10, 10, -20, 20));
    EXPECT_EQ(NSRectGrowSelection(fnd::makeRect(10, 10, 5, 5), { 0, 30 }, 0), fnd::makeRect(10, 10, -10, 20));
}
