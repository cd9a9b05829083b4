// Pixel utilities: clipped fills, the ARGB8 blend, mask opacity (full
// opacity leaves the mask unchanged) and nearest-neighbour padded tiles.

#include "ostrite/filters/retouch/DGPixelUtilities.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Small hand-worked buffers pin down the arithmetic and the addressing of the pixel helpers. In
// these calls a buffer comes with the rectangle it covers and its bytes per row, and its row 0
// holds the rectangle's lowest y, unlike the top-first images of the other retouching tests.
// Colours are compared field by field here.
bool sameARGB(const DGARGB8_t& a, const DGARGB8_t& b)
{
    return a.a == b.a && a.r == b.r && a.g == b.g && a.b == b.b;
}

TEST(DGPixelUtilities, FillsTouchOnlyTheOverlapWithTheBounds)
{
    const DGRect_st bounds = DGMakeRect(10, 20, 4, 3);
    std::vector<uint8_t> bytes(4 * 3, 0);
    // The fill overlaps the bounds at x 12 to 13 and y 21 to 22, which are columns 2 and 3 of rows
    // 1 and 2; the rest of its 10 × 10 area has no storage.
    DGPixelUtilities::fillRect(DGMakeRect(12, 21, 10, 10), uint8_t(7), bounds, bytes.data(), 4);
    EXPECT_EQ(bytes, (std::vector<uint8_t> { 0, 0, 0, 0, 0, 0, 7, 7, 0, 0, 7, 7 }));
    // This rectangle misses the bounds altogether, so the bytes from the first fill must stay as
    // they were.
    DGPixelUtilities::fillRect(DGMakeRect(0, 0, 5, 5), uint8_t(9), bounds, bytes.data(), 4);
    EXPECT_EQ(bytes, (std::vector<uint8_t> { 0, 0, 0, 0, 0, 0, 7, 7, 0, 0, 7, 7 }));

    std::vector<DGRGBAf_t> floats(2 * 2, DGRGBAf_t { 0, 0, 0, 0 });
    DGPixelUtilities::fillRect(DGMakeRect(1, 0, 1, 2), DGRGBAf_t { 1, 2, 3, 4 },
        DGMakeRect(0, 0, 2, 2), floats.data(), 32);
    EXPECT_EQ(floats[0].r, 0);
    EXPECT_EQ(floats[1].a, 4);
    EXPECT_EQ(floats[3].g, 2);
}

TEST(DGPixelUtilities, BlendMixesByTheFillAlphaAndKeepsTheLargerAlpha)
{
    struct Case {
        DGARGB8_t fill, old, expected;
    };
    // Third case: alpha 128 of 255 gives red 255 × 128 / 255 = 128 and leaves green 255 × 127 /
    // 255 = 127, while alpha takes the larger of 128 and 255. A fill alpha of 0 changes nothing,
    // even though its colours are set.
    const Case cases[] = {
        { { 255, 255, 0, 0 }, { 0, 0, 255, 0 }, { 255, 255, 0, 0 } },
        { { 0, 200, 100, 50 }, { 90, 10, 20, 30 }, { 90, 10, 20, 30 } },
        { { 128, 255, 0, 0 }, { 255, 0, 255, 0 }, { 255, 128, 127, 0 } },
    };
    for (const Case& c : cases) {
        DGARGB8_t pixel = c.old;
        DGPixelUtilities::blendRect(
            DGMakeRect(0, 0, 1, 1), c.fill, DGMakeRect(0, 0, 1, 1), &pixel, 4);
        EXPECT_TRUE(sameARGB(pixel, c.expected))
            << int(pixel.a) << " " << int(pixel.r) << " " << int(pixel.g) << " " << int(pixel.b);
    }
}

TEST(DGPixelUtilities, MaskOpacityScalesBelowOneAndLeavesFullOpacityAlone)
{
    struct Case {
        double opacity;
        uint8_t from, to;
    };
    // The values match scaling by 127 and dropping the low eight bits: 255 × 127 / 256 gives 126
    // and 100 × 127 / 256 gives 49. The same sum with 255 would turn 255 into 254, so full opacity
    // has to be a case of its own. Opacities beyond 0 to 1 act as the nearer end.
    const Case cases[] = { { 0.5, 255, 126 }, { 1, 255, 255 }, { 2, 255, 255 }, { -1, 255, 0 },
        { 0.5, 100, 49 }, { 0, 200, 0 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opacity);
        std::vector<uint8_t> mask { c.from, c.from, 1, c.from, c.from, 1 }; // 2 × 2 in rows of 3
        DGPixelUtilities::applyOpacityToMask(DGMakeRect(0, 0, 2, 2), mask.data(), 3, c.opacity);
        EXPECT_EQ(mask, (std::vector<uint8_t> { c.to, c.to, 1, c.to, c.to, 1 }));
    }
}

TEST(DGPixelUtilities, ScaledTilesSampleTheNearestSourcePixelOrPad)
{
    const std::vector<uint8_t> pq { 'p', 'q' };
    const std::vector<uint8_t> pqrs { 'p', 'q', 'r', 's' };
    struct Case {
        const char* label;
        const std::vector<uint8_t>& source;
        DGRect_st dest;
        double scale;
        std::vector<uint8_t> expected;
    };
    // The destination is in scaled coordinates, and each pixel takes source floor(x / scale). At
    // 0.5, x 0 and 1 read 0 and 2, hence p and r. At 2, x 2 to 5 read 1, 1, 2 and 3, and the last
    // two lie past the source and become padding.
    const Case cases[] = {
        { "enlarged", pq, DGMakeRect(0, 0, 4, 1), 2, { 'p', 'p', 'q', 'q' } },
        { "reduced", pqrs, DGMakeRect(0, 0, 2, 1), 0.5, { 'p', 'r' } },
        { "padded", pq, DGMakeRect(-1, 0, 4, 1), 1, { '.', 'p', 'q', '.' } },
        { "wholly outside", pq, DGMakeRect(5, 3, 2, 1), 1, { '.', '.' } },
        { "enlarged, padded", pq, DGMakeRect(2, 0, 4, 1), 2, { 'q', 'q', '.', '.' } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> dest(c.dest.size.width, 0);
        DGPixelUtilities::getScaledPaddedTile(DGMakeRect(0, 0, c.source.size(), 1), c.source.data(),
            int64_t(c.source.size()), c.dest, c.scale, dest.data(), int64_t(dest.size()), '.');
        EXPECT_EQ(dest, c.expected);
    }
    // An empty source leaves the destination untouched.
    std::vector<uint8_t> untouched { 'x', 'x' };
    DGPixelUtilities::getScaledPaddedTile(
        DGZeroRect, pq.data(), 2, DGMakeRect(0, 0, 2, 1), 2, untouched.data(), 2, '.');
    EXPECT_EQ(untouched, (std::vector<uint8_t> { 'x', 'x' }));

    // Two source rows enlarged by 2 in float pixels.
    const std::vector<DGRGBAf_t> rows { { 1, 0, 0, 1 }, { 2, 0, 0, 1 } }; // (0, 0) and (0, 1)
    // The start value -1 occurs in neither the source nor the padding, so a row left unwritten
    // would show.
    std::vector<DGRGBAf_t> out(4, DGRGBAf_t { -1, -1, -1, -1 });
    DGPixelUtilities::getScaledPaddedRGBAfTile(DGMakeRect(0, 0, 1, 2), rows.data(), 16,
        DGMakeRect(0, 0, 1, 4), 2, out.data(), 16, DGRGBAf_t { 0, 0, 0, 0 });
    EXPECT_EQ(out[0].r, 1);
    EXPECT_EQ(out[1].r, 1);
    EXPECT_EQ(out[2].r, 2);
    EXPECT_EQ(out[3].r, 2);
}

} // namespace
