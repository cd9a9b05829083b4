// Brush strokes: identity keys, extents grown point by point and recomputed
// for copies, offsets, point access and copies.

#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"
#include "ostrite/filters/retouch/DGBrushStroke.hpp"

#include <gtest/gtest.h>

namespace {

// Tests how a stroke keeps its points, its extent and its identity key in step. Appending and
// offsetting adjust the stored extent in place, whereas copying computes it afresh from the
// points, so a stroke and its copy can report different rectangles. The key is text built from the
// scalars, the point count and the two end points, and it names DGBrushStroke for the mutable
// class too. An empty stroke uses 0, 0 with pressure 1 for both ends.
constexpr const char* kEmptyKey
    = "<DGBrushStroke: radius=5.000000,softness=0.500000,opacity=1.000000,pointCount=0,"
      "firstPoint=0.000000,0.000000,1.000000,lastPoint=0.000000,0.000000,1.000000>";

TEST(DGBrushStroke, NewStrokeIsEmptyWithTheSameKeyMutableOrNot)
{
    fnd::Ref<DGBrushStroke> strokes[] = { DGBrushStroke::initWithRadius(5, 0.5, 1),
        DGMutableBrushStroke::initWithRadius(5, 0.5, 1) };
    for (const auto& stroke : strokes) {
        SCOPED_TRACE(stroke->objectClass().name());
        EXPECT_EQ(stroke->extent(), DGZeroRect);
        EXPECT_EQ(stroke->pointCount(), 0u);
        EXPECT_EQ(stroke->uniqueKey().utf8(), kEmptyKey);
    }
}

TEST(DGBrushStroke, AppendGrowsByThePointSquareAndCopiesRecomputeTheExtent)
{
    auto stroke = DGMutableBrushStroke::initWithRadius(3.2, 0, 1);
    // The square's origin is 10.5 − 3.2 = 7.3 rounded down to 7, and its side of 9 is twice the
    // rounded-up radius 4 plus 1.
    stroke->appendPoint({ 10.5, 10.5, 1.0f });
    EXPECT_EQ(stroke->extent(), DGMakeRect(7, 7, 9, 9));

    auto copy = fnd::dynamicRefCast<DGBrushStroke>(stroke->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->objectClass().name(), "DGBrushStroke");
    // The recomputed extent is one pixel wider to the left and below: 10.5 − 4 = 6.5 goes down to
    // 6, and 10.5 + 4 + 1 = 15.5 goes up to 16.
    EXPECT_EQ(copy->extent(), DGMakeRect(6, 6, 10, 10));

    auto mutableCopy = fnd::dynamicRefCast<DGMutableBrushStroke>(copy->mutableCopy());
    ASSERT_TRUE(mutableCopy);
    EXPECT_EQ(mutableCopy->extent(), DGMakeRect(6, 6, 10, 10));
    // Copies are independent of the stroke they came from.
    mutableCopy->appendPoint({ 40, 40, 1.0f });
    EXPECT_EQ(stroke->pointCount(), 1u);
    EXPECT_EQ(copy->pointCount(), 1u);
    EXPECT_EQ(mutableCopy->pointCount(), 2u);

    // The union grows from the first square.
    stroke->appendPoint({ 20.0, 10.5, 1.0f });
    // The new square starts at 16.8 rounded down to 16 and ends at 25, so the width is 25 − 7 =
    // 18.
    EXPECT_EQ(stroke->extent(), DGMakeRect(7, 7, 18, 9));
}

TEST(DGBrushStroke, OffsetMovesPointsAndTruncatesTheExtentOrigin)
{
    auto empty = DGMutableBrushStroke::initWithRadius(3.2, 0, 1);
    // An empty stroke has no position to move, so its extent stays the zero rectangle.
    empty->offsetPoints({ 5, 5 });
    EXPECT_EQ(empty->extent(), DGZeroRect);

    auto stroke = DGMutableBrushStroke::initWithRadius(3.2, 0, 1);
    stroke->appendPoint({ 10.5, 10.5, 1.0f });
    stroke->offsetPoints({ -0.5, 0 });
    // The origin moves from 7 to 6.5 and is cut to 6, with the size kept. The points themselves
    // move exactly.
    EXPECT_EQ(stroke->extent(), DGMakeRect(6, 7, 9, 9));
    EXPECT_DOUBLE_EQ(stroke->pointAtIndex(0).x, 10.0);
    EXPECT_DOUBLE_EQ(stroke->pointAtIndex(0).y, 10.5);
}

TEST(DGBrushStroke, PointAtTheCountRaisesTheRangeException)
{
    auto stroke = DGMutableBrushStroke::initWithRadius(1, 0, 1);
    stroke->appendPoint({ 1, 2, 0.25f });
    EXPECT_FLOAT_EQ(stroke->pointAtIndex(0).pressure, 0.25f);
    try {
        // Valid indices end at the count minus one, so with one point index 1 must already raise.
        stroke->pointAtIndex(1);
        FAIL() << "no exception";
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), fnd::NSRangeException);
        EXPECT_EQ(e.reason(), "Point index out of bounds");
    }
}

TEST(DGBrushStroke, KeyNamesTheEndPointsOnly)
{
    auto a = DGMutableBrushStroke::initWithRadius(2, 0.25, 0.5);
    auto b = DGMutableBrushStroke::initWithRadius(2, 0.25, 0.5);
    a->appendPoint({ 1, 2, 0.5f });
    b->appendPoint({ 1, 2, 0.5f });
    // Only the middle points differ, in position and pressure, and the keys still match. Equal
    // keys therefore do not prove that two strokes have the same points.
    a->appendPoint({ 5, 5, 1.0f });
    b->appendPoint({ 9, 9, 0.1f });
    a->appendPoint({ 3, 4, 0.75f });
    b->appendPoint({ 3, 4, 0.75f });
    EXPECT_EQ(a->uniqueKey(), b->uniqueKey());
    EXPECT_EQ(a->uniqueKey().utf8(),
        "<DGBrushStroke: radius=2.000000,softness=0.250000,opacity=0.500000,pointCount=3,"
        "firstPoint=1.000000,2.000000,0.500000,lastPoint=3.000000,4.000000,0.750000>");
}

} // namespace
