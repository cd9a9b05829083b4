// Point functions, rectangle groups and their layouts.

#include "helvick/geometry/PointFunctions.hpp"
#include "helvick/geometry/RectGroup.hpp"

#include <gtest/gtest.h>

#include <numbers>
#include <vector>

TEST(PointFunctions, AnglesInterpolationAndTurns)
{
    // Straight down gives -pi/2, while a direction into the lower right is counted on past pi, so
    // (1, -1) is 7pi/4 and not -pi/4. The zero vector, which has no direction, gives 0.
    EXPECT_DOUBLE_EQ(NSPointAngle({ 0, -1 }), -std::numbers::pi / 2);
    EXPECT_DOUBLE_EQ(NSPointAngle({ 1, -1 }), 7 * std::numbers::pi / 4);
    EXPECT_DOUBLE_EQ(NSPointAngle({ 0, 0 }), 0);
    EXPECT_DOUBLE_EQ(NSPointAngle({ -1, 0 }), std::numbers::pi);
    EXPECT_DOUBLE_EQ(NSPointAngle({ 0, 2 }), std::numbers::pi / 2);
    fnd::Point a { 1, 2 }, b { 5, 10 };
    EXPECT_EQ(NSPointInterpolate(a, b, 1.5), b);
    EXPECT_EQ(NSPointInterpolate(a, b, -0.5), a);
    EXPECT_EQ(NSPointEaseInterpolate(a, b, 0.5), fnd::makePoint(3, 6));
    EXPECT_NEAR(NSPointEaseInterpolateBend({ 0, 0 }, { 0, 10 }, 0.5, 4).x, 4, 1e-12);
    fnd::Size size { 10, 4 };
    // The size is both input and output: an odd number of quarter turns swaps its sides. Turning
    // by -1 in a 10 by 4 box takes (x, y) to (y, 10 - x), so (1, 1) goes to (1, 9); two quarters
    // give (10 - 1, 4 - 1) and leave the size alone.
    EXPECT_EQ(NSPointRotateByQuartersWithSize({ 1, 1 }, &size, -1), fnd::makePoint(1, 9));
    EXPECT_EQ(size, fnd::makeSize(4, 10));
    size = { 10, 4 };
    EXPECT_EQ(NSPointRotateByQuartersWithSize({ 1, 1 }, &size, 2), fnd::makePoint(9, 3));
    EXPECT_EQ(size, fnd::makeSize(10, 4));
    // Each axis steps away from the anchor on its own: y is below 6 and drops by 2, while x, level
    // with the anchor, goes up by 1.
    EXPECT_EQ(NSPointMoveAwayFromAnchor({ 5, 5 }, { 5, 6 }, { 1, 2 }), fnd::makePoint(6, 3));
    EXPECT_EQ(NSPointTransform({ 1, 2 }, fnd::AffineRecord { 0, 1, -1, 0, 10, 0 }), fnd::makePoint(8, 1));
    EXPECT_EQ(NSPointMapToRect({ 5, 5 }, fnd::makeRect(0, 0, 10, 10), fnd::makeRect(0, 0, 20, 40)), fnd::makePoint(10, 20));
    for (int i = 0; i < 20; ++i) {
        fnd::Point p = NSPointRandom(-3, 3);
        EXPECT_TRUE(p.x >= -3 && p.x < 3 && p.y >= -3 && p.y < 3);
    }
}

TEST(PointFunctions, SegmentCrossing)
{
    fnd::Point at;
    EXPECT_TRUE(NSPointIntersection({ 0, 0 }, { 10, 10 }, { 0, 10 }, { 10, 0 }, &at));
    EXPECT_EQ(at, fnd::makePoint(5, 5));
    EXPECT_TRUE(NSPointIntersection({ 0, 0 }, { 10, 0 }, { 10, 0 }, { 10, 10 }, &at)); // meeting at an end
    EXPECT_EQ(at, fnd::makePoint(10, 0));
    EXPECT_FALSE(NSPointIntersection({ 0, 0 }, { 10, 0 }, { 0, 1 }, { 10, 1 }, nullptr)); // parallel
    // The lines would cross at (5, 5), but the first segment ends at (1, 1).
    EXPECT_FALSE(NSPointIntersection({ 0, 0 }, { 1, 1 }, { 0, 10 }, { 10, 0 }, nullptr)); // short of each other
}

namespace {

struct RecordingGroupDelegate final : RectGroupDelegate {
    void rectGroupDidMove(RectGroup& group) override
    {
        ++moves;
        // Keeps element 1's target from the first callback, because later steps can overwrite
        // finalRect. The count check is needed since dataAtIndex gives null past the end.
        if (moves == 1 && group.count() > 1)
            firstMove = group.dataAtIndex(1)->finalRect;
    }
    void rectGroupDidFinish(RectGroup&) override { ++finishes; }
    int moves = 0;
    int finishes = 0;
    fnd::Rect firstMove;
};

// Builds n equal squares stacked at the origin, so that a layout has to come from the group and
// not from the starting positions. The contexts are the numbers 1 to n cast to pointers: distinct,
// non-null and not meant to be dereferenced.
fnd::Ref<RectGroup> squares(int n, double side)
{
    auto group = RectGroup::create();
    for (int i = 0; i < n; ++i)
        group->addRect(fnd::makeRect(0, 0, side, side), reinterpret_cast<void*>(uintptr_t(i + 1)));
    return group;
}

} // namespace

TEST(RectGroup, ElementsAndLookups)
{
    auto group = RectGroup::create();
    int a = 0, b = 0;
    group->addRect(fnd::makeRect(0, 0, 10, 10), &a);
    group->addRect(fnd::makeRect(5, 5, 10, 10), &b);
    EXPECT_EQ(group->count(), 2u);
    EXPECT_EQ(group->indexOfRectWithContext(&b), 1u);
    EXPECT_EQ(group->indexOfRectWithContext(nullptr), fnd::kNotFound);
    EXPECT_EQ(group->rectAtIndex(7), NSZeroRect);
    EXPECT_EQ(group->contextAtIndex(7), nullptr);
    EXPECT_EQ(group->dataAtIndex(7), nullptr);
    EXPECT_EQ(group->dataAtIndex(0)->tag, 0u);
    // The element itself counts: index 0 finds itself, and index 1 finds 0 because the two overlap
    // from 5 to 10. Index 9 does not exist and finds nothing.
    EXPECT_EQ(group->indexOfFirstRectIntersectingRectAtIndex(0), 0u);
    EXPECT_EQ(group->indexOfFirstRectIntersectingRectAtIndex(1), 0u);
    EXPECT_EQ(group->indexOfFirstRectIntersectingRectAtIndex(9), fnd::kNotFound);
    EXPECT_EQ(group->indexOfFirstRectContainingPoint({ 12, 12 }), 1u);
    EXPECT_EQ(group->currentBounds(), fnd::makeRect(0, 0, 15, 15));
    group->moveRectAtIndex(1, 0);
    EXPECT_EQ(group->contextAtIndex(0), &b);
    group->removeRectWithContext(&b);
    group->removeRectAtIndex(5);
    EXPECT_EQ(group->count(), 1u);
    group->offsetRects({ 1, 2 });
    EXPECT_EQ(group->rectAtIndex(0), fnd::makeRect(1, 2, 10, 10));
    group->dataAtIndex(0)->finalRect = fnd::makeRect(21, 2, 10, 10);
    group->interpolateRects(0.5);
    EXPECT_EQ(group->rectAtIndex(0), fnd::makeRect(11, 2, 10, 10)); // halfway from the offset start
    group->_resetRects();
    EXPECT_EQ(group->dataAtIndex(0)->startRect, fnd::makeRect(11, 2, 10, 10));
    EXPECT_EQ(RectGroup::create()->finalBounds(), NSZeroRect);
}

TEST(RectGroup, ColumnsAndRows)
{
    auto group = squares(10, 50);
    size_t columns = 0, rows = 0;
    fnd::Rect model = fnd::makeRect(0, 0, 50, 50);
    // The box holds 100 / 50 = 2 columns and 300 / 50 = 6 rows, enough for 10 squares. The 300 by
    // 300 box has room for 6 by 6, yet the result is 4 by 3, a nearly square grid with 12 places.
    group->_calculateColumns(&columns, &rows, fnd::makeRect(0, 0, 100, 300), model);
    EXPECT_EQ(rows, 6u);
    EXPECT_EQ(columns, 2u);
    group->_calculateColumns(&columns, &rows, fnd::makeRect(0, 0, 300, 300), model);
    EXPECT_EQ(columns, 4u);
    EXPECT_EQ(rows, 3u);
    // Not even one 400 square fits, so the rows come out as 0 and the columns as the element
    // count. Code that uses the result has to cope with 0 rows.
    group->_calculateColumns(&columns, &rows, fnd::makeRect(0, 0, 100, 300), fnd::makeRect(0, 0, 400, 400));
    EXPECT_EQ(rows, 0u);
    EXPECT_EQ(columns, 10u);
    RectGroup::create()->_calculateColumns(&columns, &rows, fnd::makeRect(0, 0, 100, 300), model);
    EXPECT_EQ(columns + rows, 0u);
}

TEST(RectGroup, ArrangeCompactsRowsAndCentres)
{
    auto group = squares(3, 10);
    RecordingGroupDelegate delegate;
    group->setDelegate(&delegate);
    // Without a container the block is centred on (500, 500). Two squares fill the first row from
    // 490 to 510, and the single one in the second row is centred at x = 495.
    group->arrangeRects(0);
    EXPECT_EQ(group->dataAtIndex(0)->finalRect.origin, fnd::makePoint(490, 490));
    EXPECT_EQ(group->dataAtIndex(1)->finalRect.origin, fnd::makePoint(500, 490));
    EXPECT_EQ(group->dataAtIndex(2)->finalRect.origin, fnd::makePoint(495, 500));
    EXPECT_EQ(delegate.moves, 0);
    // Current rectangles stay until interpolated.
    EXPECT_EQ(group->rectAtIndex(2), fnd::makeRect(0, 0, 10, 10));
    group->easeInterpolateRects(1);
    EXPECT_EQ(group->rectAtIndex(2), fnd::makeRect(495, 500, 10, 10));

    // A too-large model places nothing; the group is only fitted and centred.
    auto big = RectGroup::create();
    for (int i = 0; i < 3; ++i)
        big->addRect(fnd::makeRect(i * 400, 0, 400, 400), nullptr);
    big->arrangeRects(0, fnd::makeRect(0, 0, 100, 300));
    fnd::Rect bounds = big->finalBounds();
    EXPECT_DOUBLE_EQ(NSMidX(bounds), 50);
    EXPECT_DOUBLE_EQ(NSMidY(bounds), 150);

    // Bounds that already fit are not squeezed.
    auto fits = RectGroup::create();
    fits->addRect(fnd::makeRect(0, 0, 10, 10), nullptr);
    fits->addRect(fnd::makeRect(30, 0, 10, 10), nullptr);
    fits->_resetRects();
    fits->_ensureFitWithinContainer(fnd::makeRect(0, 0, 100, 100), NSZeroRect);
    EXPECT_EQ(fits->dataAtIndex(1)->finalRect, fnd::makeRect(30, 0, 10, 10));
    // The two span 40 in a width of 20, so each moves inwards by half the excess, the first from 0
    // to 10 and the second from 30 to 20. Together they then span 10 to 30.
    fits->_ensureFitWithinContainer(fnd::makeRect(0, 0, 20, 100), NSZeroRect);
    EXPECT_EQ(fits->dataAtIndex(0)->finalRect.origin.x, 10); // half the excess of 20
    EXPECT_EQ(fits->dataAtIndex(1)->finalRect.origin.x, 20);
}

TEST(RectGroup, PaddingKeepsNeighboursApart)
{
    auto group = squares(4, 10);
    group->arrangeRects(4, fnd::makeRect(0, 0, 200, 200));
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = i + 1; j < 4; ++j) {
            // Growing each rectangle by half the padding of 4 makes two of them touch when their
            // gap is exactly 4; touching edges do not count as intersecting.
            fnd::Rect a = NSInsetRect(group->dataAtIndex(i)->finalRect, -2, -2);
            fnd::Rect b = NSInsetRect(group->dataAtIndex(j)->finalRect, -2, -2);
            EXPECT_FALSE(NSIntersectsRect(a, b)) << i << " " << j;
        }
    EXPECT_EQ(NSMidX(group->finalBounds()), 100);
}

TEST(RectGroup, ExpandAroundAnAnchor)
{
    auto group = RectGroup::create();
    group->addRect(fnd::makeRect(0, 0, 20, 20), nullptr);
    group->addRect(fnd::makeRect(0, 0, 20, 20), nullptr); // same centre as the anchor
    group->addRect(fnd::makeRect(40, 40, 10, 10), nullptr);
    RecordingGroupDelegate delegate;
    group->setDelegate(&delegate);
    group->expandAround(0, 2);
    EXPECT_EQ(group->baseRectIndex(), 0u);
    EXPECT_EQ(group->dataAtIndex(0)->finalRect, fnd::makeRect(0, 0, 20, 20)); // the anchor never moves
    // The coincident element was jittered by (5, -2) and pushed out along that line.
    fnd::Point moved = NSRectPoint(delegate.firstMove, RectPointCenter);
    EXPECT_GT(moved.x - 10, 0);
    // Compares the direction and not the distance: a push along the jitter line keeps dy / dx at
    // -2/5 whatever its length. The first callback's rectangle is used because later steps may
    // change it.
    EXPECT_NEAR((moved.y - 10) / (moved.x - 10), -2.0 / 5.0, 1e-9);
    EXPECT_EQ(delegate.finishes, 1);
    EXPECT_GE(delegate.moves, 3);
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = i + 1; j < 3; ++j)
            EXPECT_FALSE(NSIntersectsRect(group->dataAtIndex(i)->finalRect, group->dataAtIndex(j)->finalRect)) << i << j;
    // The same input gives the same layout.
    fnd::Rect first = group->dataAtIndex(1)->finalRect;
    group->expandAround(0, 2);
    EXPECT_EQ(group->dataAtIndex(1)->finalRect, first);
    delegate.finishes = 0;
    // There is no element 5, so the run must not even report an end. The counter was cleared first
    // because it adds up across runs.
    group->expandAround(5, 2);
    EXPECT_EQ(delegate.finishes, 0);
}

TEST(RectGroup, CompactDrawsRectanglesTogether)
{
    auto group = RectGroup::create();
    group->addRect(fnd::makeRect(0, 0, 10, 10), nullptr);
    group->addRect(fnd::makeRect(0, 0, 30, 30), nullptr);
    RecordingGroupDelegate delegate;
    group->setDelegate(&delegate);
    group->compactRects(0, fnd::makeRect(0, 0, 400, 400));
    EXPECT_GT(delegate.moves, 0);
    // Unlike expandAround, compacting reports its moves but no finish, so a delegate cannot wait
    // for rectGroupDidFinish here.
    EXPECT_EQ(delegate.finishes, 0);
    EXPECT_FALSE(NSIntersectsRect(group->dataAtIndex(0)->finalRect, group->dataAtIndex(1)->finalRect));
}
