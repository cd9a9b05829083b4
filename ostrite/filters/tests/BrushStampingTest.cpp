// Brush stamps: placement along the path (spacing, close, pressure, scale),
// the stamp image, and rasterisation into masks (layout, opacity, start
// index, the analytic stamp, the processor variant, concurrent rasterising).

#include "ostrite/filters/retouch/DGBrushStamping.hpp"
#include "ostrite/filters/retouch/DGBrushStroke.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Checks the brush drawing path in stages: points go through calc_brush_items_for_stamping to
// become stamps, getCachedBrush supplies stamp images, and the stroke's rasterising methods write
// stamps into byte masks. The helpers keep the cases short: stampXs reduces stamps to their x
// values, strokeOf builds a stroke at opacity 1, and Mask pairs a rectangle with its bytes so
// tests can address pixels by canvas position. Drawing only raises mask bytes, so a comparison
// needs a freshly filled mask. The last test shares the cached stamp image between threads and
// compares each result with a mask drawn beforehand on one thread.
std::vector<int64_t> stampXs(const std::vector<DGBrushStamp>& stamps)
{
    std::vector<int64_t> xs;
    for (const auto& s : stamps)
        xs.push_back(s.x);
    return xs;
}

// The expected lists hold whole pixels in path order. Closing a path adds a stamp at its last
// point even where one already lies, which is why the closed hard line ends in 10, 10. On the
// short line the point at x = 1 is nearer than the soft spacing, so it is dropped unless the path
// is closed.
TEST(DGBrushStamping, StampsFallAtTheSpacingFromTheLastAcceptedPosition)
{
    const std::vector<DGBrushPoint> line { { 0, 0, 1 }, { 10, 0, 1 } };
    const std::vector<DGBrushPoint> shortLine { { 0, 0, 1 }, { 1, 0, 1 } };
    struct Case {
        const char* label;
        std::vector<DGBrushPoint> points;
        double softness;
        bool close, legacy;
        std::vector<int64_t> xs;
    };
    const Case cases[] = {
        { "hard, ordinary", line, 0, false, false, { 0, 1, 3, 5, 7, 9, 10 } },
        { "hard, ordinary, closed", line, 0, true, false, { 0, 1, 3, 5, 7, 9, 10, 10 } },
        { "soft, legacy", line, 1, false, true, { 0, 5, 10 } },
        { "soft, ordinary", line, 1, false, false, { 0, 3, 6, 9 } },
        { "last point too close", shortLine, 1, false, false, { 0 } },
        { "last point too close, closed", shortLine, 1, true, false, { 0, 1 } },
        { "one point, rounded", { { 2.4, 3.6, 1 } }, 0.5, false, false, { 2 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Scale 1 and full pressure leave radius 10 and opacity 1 untouched, so the checks in the
        // inner loop hold for every case, whatever its softness or spacing.
        DGBrushStampPlacement placement { 1, 10, c.softness, 1, c.close,
            kDGBrushStrokePressureModeNone, c.legacy };
        auto stamps = calc_brush_items_for_stamping(c.points, placement);
        EXPECT_EQ(stampXs(stamps), c.xs);
        for (const auto& s : stamps) {
            EXPECT_EQ(s.radius, 10);
            EXPECT_EQ(s.opacity, 1);
        }
    }
    // The table compares x only, so the y rounding is checked here: 3.6 goes up to 4, while 2.4
    // went down to 2.
    auto one = calc_brush_items_for_stamping({ { 2.4, 3.6, 1 } }, { 1, 10, 0, 1, false, 0, false });
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].y, 4);
}

// Pressure 0.5 turns radius 10 into 5 in radius mode and opacity 1 into 0.5 in opacity mode, and
// each mode leaves the other value alone. The unknown mode 7 behaves like no pressure mode instead
// of failing.
TEST(DGBrushStamping, PressureScalesRadiusOrOpacityByMode)
{
    const std::vector<DGBrushPoint> point { { 5, 5, 0.5f } };
    struct Case {
        int32_t mode;
        double radius, opacity;
    };
    const Case cases[]
        = { { kDGBrushStrokePressureModeNone, 10, 1 }, { kDGBrushStrokePressureModeRadius, 5, 1 },
              { kDGBrushStrokePressureModeOpacity, 10, 0.5 }, { 7, 10, 1 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        auto stamps = calc_brush_items_for_stamping(point, { 1, 10, 0, 1, false, c.mode, false });
        ASSERT_EQ(stamps.size(), 1u);
        EXPECT_EQ(stamps[0].radius, c.radius);
        EXPECT_EQ(stamps[0].opacity, c.opacity);
    }
}

TEST(DGBrushStamping, ScaledStampsMergeOnOnePixelAndVanishAtRadiusZero)
{
    // At scale 1 these neighbouring points give two stamps. At scale 0.5 they are half a pixel
    // apart and only one stamp remains.
    const std::vector<DGBrushPoint> points { { 0, 0, 1 }, { 1, 0, 1 } };
    EXPECT_EQ(calc_brush_items_for_stamping(points, { 1, 1, 0, 1, false, 0, false }).size(), 2u);
    auto half = calc_brush_items_for_stamping(points, { 0.5, 1, 0, 1, false, 0, false });
    ASSERT_EQ(half.size(), 1u);
    EXPECT_EQ(half[0].radius, 1); // floor(0.5 · 1 + 0.5)
    // Here the scaled radius is floor(0.5 · 0.5 + 0.5) = 0, and a stamp of radius 0 is left out,
    // so the result is empty and not a list of invisible stamps.
    EXPECT_TRUE(calc_brush_items_for_stamping(points, { 0.5, 0.5, 0, 1, false, 0, false }).empty());
    // Scale applies to position and radius alike: (3, 4) becomes (6, 8) and 10 becomes 20.
    auto doubled = calc_brush_items_for_stamping({ { 3, 4, 1 } }, { 2, 10, 0, 1, false, 0, false });
    ASSERT_EQ(doubled.size(), 1u);
    EXPECT_EQ(doubled[0].x, 6);
    EXPECT_EQ(doubled[0].y, 8);
    EXPECT_EQ(doubled[0].radius, 20);
}

// The image is a square of diameter · diameter bytes, here 25, with its centre at index 12. A
// corner lies about 2.83 from the centre, beyond the radius of 2.5, so it is 0; the middle of an
// edge lies 2 away, inside the fading ring, so it is strictly between 0 and 255.
TEST(DGBrushStamping, StampImageFadesToZeroAtTheCorners)
{
    DGStampImage image = getCachedBrush(5, 0);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), 25u);
    EXPECT_EQ((*image)[2 * 5 + 2], 255);
    for (size_t corner : { 0, 4, 20, 24 })
        EXPECT_EQ((*image)[corner], 0);
    // The outermost ring fades: f' = 0.4, inner radius 1.5 of 2.5.
    EXPECT_GT((*image)[2 * 5 + 0], 0);
    EXPECT_LT((*image)[2 * 5 + 0], 255);
    // Swapping row and column must give the same byte, since the stamp is round.
    for (size_t j = 0; j < 5; ++j)
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ((*image)[j * 5 + i], (*image)[i * 5 + j]);
    EXPECT_EQ(getCachedBrush(5, 0), image); // the cached entry
    // One above the largest diameter yields no image, so a caller has to test the result before
    // reading it and needs another way to draw such a stamp.
    EXPECT_FALSE(getCachedBrush(kDGMaxStampImageDiameter + 1, 0));
}

// A mask over `rect`, row 0 the top row.
struct Mask {
    DGRect_st rect;
    std::vector<uint8_t> bytes;
    explicit Mask(DGRect_st r, uint8_t fill = 0)
        : rect(r)
        , bytes(r.size.width * r.size.height, fill)
    {
    }
    // Canvas y grows upwards while rows run from the top, so the row is counted down from the
    // upper edge. With the rectangle (3, 2, 8, 6), the point (10, 7) is in row 2 + 6 − 1 − 7 = 0
    // and column 7, the end of the top row. The position must lie inside the rectangle.
    uint8_t at(int64_t x, int64_t y) const
    {
        return bytes[size_t(DGRectMaxY(rect) - 1 - y) * rect.size.width
            + size_t(x - rect.origin.x)];
    }
    uint8_t max() const { return *std::max_element(bytes.begin(), bytes.end()); }
    // Rows are packed without padding, so the stride equals the width.
    int64_t rowBytes() const { return int64_t(rect.size.width); }
};

// Points are appended in the given order, which matters because stamps are placed along the path
// from the first point on.
fnd::Ref<DGMutableBrushStroke> strokeOf(
    double radius, double softness, std::vector<DGBrushPoint> points)
{
    auto stroke = DGMutableBrushStroke::initWithRadius(radius, softness, 1);
    for (const auto& p : points)
        stroke->appendPoint(p);
    return stroke;
}

TEST(DGBrushStrokeRasterization, MaskRowsRunTopDownInTheMaskRectangle)
{
    auto stroke = strokeOf(1, 0, { { 5, 5, 1 } });
    Mask mask(DGMakeRect(3, 2, 8, 6));
    stroke->rasterizeToMask(
        mask.rect, mask.bytes.data(), mask.rowBytes(), 1, false, -1, nullptr, 0);
    // Checking the raw byte as well as at() keeps the row order fixed independently of the
    // helper's own flip.
    EXPECT_EQ(mask.bytes[2 * 8 + 2], 255); // (5, 5): row 2 + 6 − 1 − 5, column 5 − 3
    EXPECT_EQ(mask.at(5, 5), 255);
    EXPECT_EQ(mask.at(3, 2), 0);
    EXPECT_EQ(mask.at(10, 7), 0);
}

TEST(DGBrushStrokeRasterization, StampsRaiseMaskBytesOnlyAndOpacityLimitsThem)
{
    auto full = strokeOf(4, 0, { { 8, 8, 1 } });
    Mask a(DGMakeRect(0, 0, 16, 16));
    full->rasterizeToMask(a.rect, a.bytes.data(), a.rowBytes(), 1, false, -1, nullptr, 0);
    EXPECT_EQ(a.at(8, 8), 255);

    auto half = strokeOf(4, 0, { { 8, 8, 0.5f } });
    Mask b(DGMakeRect(0, 0, 16, 16));
    half->rasterizeToMask(b.rect, b.bytes.data(), b.rowBytes(), 1, false, -1, nullptr,
        kDGBrushStrokePressureModeOpacity);
    // Half of 255 is 127.5, and the fraction is dropped. No byte may exceed this, even where the
    // stamp is at its strongest.
    EXPECT_EQ(b.max(), 127);

    // The stamp reaches at most 127, below the 200 already there, so the mask must stay as it was.
    // Adding to the bytes or overwriting them would change it.
    Mask c(DGMakeRect(0, 0, 16, 16), 200);
    half->rasterizeToMask(c.rect, c.bytes.data(), c.rowBytes(), 1, false, -1, nullptr,
        kDGBrushStrokePressureModeOpacity);
    EXPECT_TRUE(std::all_of(c.bytes.begin(), c.bytes.end(), [](uint8_t v) { return v == 200; }));
}

TEST(DGBrushStrokeRasterization, StartIndexSkipsDrawnStampsAndReportsTheLast)
{
    auto stroke = strokeOf(10, 0, { { 0, 0, 1 }, { 10, 0, 1 } }); // stamps at 0, 1, 3, 5, 7, 9, 10
    Mask mask(DGMakeRect(-12, -12, 34, 24));
    // The start value −7 is neither an index nor the −1 used to draw from the beginning, so it
    // shows whether the call wrote to it.
    int64_t last = -7;
    // Drawing begins after the given index. The seven stamps have indices 0 to 6, so starting from
    // 6 leaves nothing to draw, and the reported index stays unwritten.
    stroke->rasterizeToMask(mask.rect, mask.bytes.data(), mask.rowBytes(), 1, false, 6, &last, 0);
    EXPECT_EQ(last, -7);
    EXPECT_EQ(mask.max(), 0);
    stroke->rasterizeToMask(mask.rect, mask.bytes.data(), mask.rowBytes(), 1, false, -1, &last, 0);
    EXPECT_EQ(last, 6);

    // Drawing a growing stroke incrementally gives the mask of one drawing.
    auto growing = strokeOf(6, 0.5, { { 0, 0, 1 }, { 4, 3, 1 } });
    Mask incremental(DGMakeRect(-10, -10, 40, 30));
    int64_t drawnUpTo = -1;
    // The same variable gives the start and receives the last index drawn, so the next call
    // resumes where this one ended. The path is left open, because closing it would put a stamp at
    // the interim end (4, 3) that the finished path need not have.
    growing->rasterizeToMask(incremental.rect, incremental.bytes.data(), incremental.rowBytes(), 1,
        false, drawnUpTo, &drawnUpTo, 0);
    growing->appendPoint({ 12, 6, 1 });
    growing->appendPoint({ 20, 2, 1 });
    growing->rasterizeToMask(incremental.rect, incremental.bytes.data(), incremental.rowBytes(), 1,
        false, drawnUpTo, &drawnUpTo, 0);
    Mask once(incremental.rect);
    growing->rasterizeToMask(
        once.rect, once.bytes.data(), once.rowBytes(), 1, false, -1, nullptr, 0);
    EXPECT_EQ(incremental.bytes, once.bytes);
}

// Pressure 0.5 halves the radius to 5. The two outer probes lie 6 and 8 pixels from the centre,
// inside the unpressed radius of 10, so they would be marked if pressure were ignored.
TEST(DGBrushStrokeRasterization, PressureRadiusAndHugeRadiiDrawAnalytically)
{
    auto pressed = strokeOf(10, 0, { { 20, 20, 0.5f } });
    Mask mask(DGMakeRect(0, 0, 40, 40));
    pressed->rasterizeToMask(mask.rect, mask.bytes.data(), mask.rowBytes(), 1, false, -1, nullptr,
        kDGBrushStrokePressureModeRadius);
    EXPECT_EQ(mask.at(20, 20), 255);
    EXPECT_EQ(mask.at(26, 20), 0); // beyond radius 5
    EXPECT_EQ(mask.at(12, 20), 0);

    // A radius far above the stamp image cap touches only the mask's pixels.
    auto huge = strokeOf(1e6, 0.5, { { 0, 0, 1 } });
    // The tile sits at the centre of a stamp two million pixels wide, far inside its fade, so all
    // 256 bytes must be full. A stamp image of that size would need about 4 · 10¹² bytes.
    Mask tile(DGMakeRect(-8, -8, 16, 16));
    huge->rasterizeToMask(tile.rect, tile.bytes.data(), tile.rowBytes(), 1, true, -1, nullptr, 0);
    EXPECT_TRUE(
        std::all_of(tile.bytes.begin(), tile.bytes.end(), [](uint8_t v) { return v == 255; }));
}

TEST(DGBrushStrokeRasterization, ProcessorVariantWithTheCopyingProcessorStampsLikeAStamp)
{
    auto processor = fnd::make<DGTestBrushStampProcessor>();
    auto stroke = strokeOf(4, 0, { { 8, 8, 1 } });
    Mask mask(DGMakeRect(0, 0, 16, 16));
    int64_t last = -1;
    stroke->rasterizeToMaskWithProcessor(
        processor.get(), mask.rect, mask.bytes.data(), mask.rowBytes(), 1, false, -1, &last);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(mask.at(8, 8), 254); // 255 · 255 >> 8
    EXPECT_EQ(mask.at(0, 0), 0);

    // This variant takes no pressure mode, yet pressure still weakens the stamp: 0.5 enters the
    // product as 128, which gives 8323200 >> 16 = 127.
    auto half = strokeOf(4, 0, { { 8, 8, 0.5f } });
    Mask halfMask(DGMakeRect(0, 0, 16, 16));
    half->rasterizeToMaskWithProcessor(processor.get(), halfMask.rect, halfMask.bytes.data(),
        halfMask.rowBytes(), 1, false, -1, nullptr);
    EXPECT_EQ(halfMask.at(8, 8), 127); // 255 · 128 · 255 >> 16
}

TEST(DGBrushStrokeRasterization, ConcurrentRasterisingMatchesOneThread)
{
    // Different radii make the threads replace the one cached stamp image.
    std::vector<fnd::Ref<DGMutableBrushStroke>> strokes;
    for (double radius : { 3.0, 7.0, 12.0, 20.0 })
        strokes.push_back(strokeOf(radius, 0.7, { { 5, 5, 1 }, { 30, 18, 1 }, { 50, 40, 1 } }));
    const DGRect_st rect = DGMakeRect(-20, -20, 100, 90);
    // All reference masks are finished before the first thread starts, so nothing competes for the
    // cached image while they are drawn.
    std::vector<Mask> expected;
    for (const auto& s : strokes) {
        expected.emplace_back(rect);
        s->rasterizeToMask(rect, expected.back().bytes.data(), expected.back().rowBytes(), 1, true,
            -1, nullptr, 0);
    }
    // Each thread writes only its own element, so no lock is needed. The element type matters:
    // std::vector<bool> packs neighbours into shared storage, and such writes would race.
    std::vector<int> mismatches(strokes.size(), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < strokes.size(); ++t) {
        // The index is captured by value because the loop changes it while threads run. The rest
        // is captured by reference and stays alive because all threads are joined before the test
        // ends.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // A new mask for every round, since bytes are only ever raised: a reused mask
                // would keep earlier pixels and hide a stamp that came out too weak.
                Mask mask(rect);
                strokes[t]->rasterizeToMask(
                    rect, mask.bytes.data(), mask.rowBytes(), 1, true, -1, nullptr, 0);
                mismatches[t] += mask.bytes != expected[t].bytes;
            }
        });
    }
    // The counts may be read only after every join, which also makes the threads' writes visible
    // here.
    for (auto& thread : threads)
        thread.join();
    for (int m : mismatches)
        EXPECT_EQ(m, 0);
}

} // namespace
