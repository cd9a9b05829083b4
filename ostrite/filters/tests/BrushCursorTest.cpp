// Brush cursors: the half-strength radius, image sizes and hot spots, the
// fall-back to the small cursors, the six-entry cache, and what is drawn.

#include "cg/DataProvider.hpp"
#include "ostrite/filters/brush/DGBrushCursor.hpp"

#include <gtest/gtest.h>

namespace {

// The alpha byte of pixel (x, y) (row 0 the top row) of an ARGB cursor image.
uint8_t alphaAt(const DGCursor& cursor, size_t x, size_t y)
{
    auto data = cursor.image()->dataProvider()->copyData();
    return data->bytes()[y * cursor.image()->bytesPerRow() + x * 4];
}

TEST(DGBrushCursor, HalfStrengthRadiusFollowsTheStampFalloff)
{
    const struct {
        float radius, softness, expected;
    } cases[] = { { 10, 1, 5 }, { 10, 0.5f, 7 }, { 10, 0, 10 }, { 11, 1, 5 }, { 2003, 1, 1001 },
        { 2005, 1, 1002 }, { 1, 1, 1 } };
    for (const auto& c : cases)
        EXPECT_EQ(calc_radius_for_threshold(c.radius, c.softness, 0.5f), c.expected)
            << c.radius << " " << c.softness;
}

TEST(DGBrushCursor, FixedCursorsHaveTheirSizesAndHotSpots)
{
    struct Case {
        const char* label;
        fnd::Ref<DGCursor> cursor;
        size_t side;
        double hot;
    };
    const Case cases[] = { { "crosshair", DGBrushCursor::crosshairCursor(), 15, 7 },
        { "plus", DGBrushCursor::plusCursor(), 9, 4 },
        { "minus", DGBrushCursor::minusCursor(), 9, 4 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(c.cursor);
        EXPECT_EQ(c.cursor->image()->width(), c.side);
        EXPECT_EQ(c.cursor->image()->height(), c.side);
        EXPECT_EQ(c.cursor->hotSpot().x, c.hot);
        EXPECT_EQ(c.cursor->hotSpot().y, c.hot);
        EXPECT_EQ(alphaAt(*c.cursor, size_t(c.hot), size_t(c.hot)), 255);
        EXPECT_EQ(alphaAt(*c.cursor, 0, 0), 0);
    }
    EXPECT_EQ(DGBrushCursor::plusCursor().get(), DGBrushCursor::plusCursor().get());
    // The minus has no vertical bar.
    EXPECT_EQ(alphaAt(*DGBrushCursor::minusCursor(), 4, 1), 0);
    EXPECT_EQ(alphaAt(*DGBrushCursor::plusCursor(), 4, 1), 255);
}

TEST(DGBrushCursor, BrushCursorImageRingAndCentreMark)
{
    auto cursor = DGBrushCursor::cursorWithRadius(10, 1, true, kDGBrushCursorStyleNone);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->image()->width(), 25u);
    EXPECT_EQ(cursor->hotSpot().x, 12);
    EXPECT_EQ(cursor->hotSpot().y, 12);
    EXPECT_GT(alphaAt(*cursor, 2, 12), 0); // the outer ring at the left edge of (2, 2, 21, 21)
    EXPECT_EQ(alphaAt(*cursor, 12, 12), 0); // no centre mark for style 0
    EXPECT_EQ(alphaAt(*cursor, 0, 0), 0);

    auto plus = DGBrushCursor::cursorWithRadius(10, 0, false, kDGBrushCursorStylePlus);
    EXPECT_GT(alphaAt(*plus, 12, 12), 0); // d = 21 > 9
    auto small = DGBrushCursor::cursorWithRadius(4, 0, false, kDGBrushCursorStylePlus);
    EXPECT_EQ(small->image()->width(), 13u);
    EXPECT_EQ(alphaAt(*small, 6, 6), 0); // d = 9: no mark
}

TEST(DGBrushCursor, LargeBrushesFallBackToThePlusOrMinus)
{
    auto drawn = DGBrushCursor::cursorWithRadius(2003, 1, false, kDGBrushCursorStyleNone);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->image()->width(), 2 * 2003u + 1 + 4);
    EXPECT_EQ(DGBrushCursor::cursorWithRadius(2005, 1, false, kDGBrushCursorStyleNone).get(),
        DGBrushCursor::plusCursor().get());
    EXPECT_EQ(DGBrushCursor::cursorWithRadius(2005, 1, false, kDGBrushCursorStylePlus).get(),
        DGBrushCursor::plusCursor().get());
    EXPECT_EQ(DGBrushCursor::cursorWithRadius(2005, 1, false, 7).get(),
        DGBrushCursor::minusCursor().get());
    EXPECT_EQ(DGBrushCursor::cursorWithRadius(NAN, 1, false, 2).get(),
        DGBrushCursor::minusCursor().get());
}

TEST(DGBrushCursor, CacheKeepsTheSixMostRecentlyUsed)
{
    // Style 3 keeps these requests apart from the other tests' entries.
    auto first = DGBrushCursor::cursorWithRadius(20, 1, true, kDGBrushCursorStyleDot);
    EXPECT_EQ(DGBrushCursor::cursorWithRadius(21, 1, true, kDGBrushCursorStyleDot).get(),
        first.get()); // K = 10 too
    std::vector<fnd::Ref<DGCursor>> others;
    for (float r : { 30.f, 40.f, 50.f, 60.f, 70.f })
        others.push_back(DGBrushCursor::cursorWithRadius(r, 1, true, kDGBrushCursorStyleDot));
    // A hit moves the first to the front; the seventh request then evicts the
    // least recently used (radius 30).
    EXPECT_EQ(
        DGBrushCursor::cursorWithRadius(20, 1, true, kDGBrushCursorStyleDot).get(), first.get());
    DGBrushCursor::cursorWithRadius(80, 1, true, kDGBrushCursorStyleDot);
    EXPECT_EQ(
        DGBrushCursor::cursorWithRadius(20, 1, true, kDGBrushCursorStyleDot).get(), first.get());
    EXPECT_NE(DGBrushCursor::cursorWithRadius(30, 1, true, kDGBrushCursorStyleDot).get(),
        others[0].get());
}

} // namespace
