// Red-eye classifiers and markers: the chromaticity regions against a direct
// evaluation of their half-planes, the neighbour counter's border and
// weights, the marker colours, the edge finder's thresholds and its reads
// inside the window, and records that are refused.

#include "ostrite/filters/redeye/detail/RedEyeWindow.hpp"
#include "ostrite/filters/tests/RedEyeTestSupport.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using redeye::detail::countRedNeighbors;
using redeye::detail::pixel_is_red;
using redeyetest::Rgb16;
using redeyetest::Window;

namespace {

// Checks the red-eye pixel classifiers and markers against reference values worked out in the
// tests themselves. A colour is reduced to its red and green shares of the sum and held against a
// table of half-planes, whose verdict the real classifier has to repeat. The marker and edge tests
// paint a small window through a redeyeImageRef record and read the pixels back, so they depend on
// the record pointing into a window that is still alive. The last test spoils one field of such a
// record at a time and expects the window to stay as it was.
struct HalfPlane {
    double a;
    double c;
    bool above; ///< y > a·x + c, else y < a·x + c
};

/// The red regions as half-planes, mode -1 to 2.
const std::vector<HalfPlane> kRegions[4] = {
    { { -0.92, 0.56, true }, { 1.8636018957346048, -0.32812423706161353, false },
        { 0.9210316915900656, -0.005208168253531277, false }, { -0.24, 0.45, false } },
    { { -0.9256256031986769, 0.5685873007979458, true },
        { 1.8636018957346048, -0.32812423706161353, false },
        { 0.9210316915900656, -0.005208168253531277, false },
        { -0.25806668609996053, 0.44171256443258455, false } },
    { { -1.19423, 0.618205, true }, { 0.04348237584673087, 0.25582502860967243, false },
        { -0.06977349648528963, 0.3005101330382711, false },
        { -0.344823149056634, 0.4217085620466132, false },
        { -0.051940341907264646, 0.27444327913541766, false },
        { -0.5555716803151238, 0.5692438830724575, false },
        { -0.09868655250721102, 0.2797683193702812, false } },
    { { -0.35697441869184443, 0.3188798364304161, true },
        { -0.9603923814450129, 0.5776562331750753, true },
        { -0.04853902867597721, 0.2853260786642028, false },
        { -0.40908319905012197, 0.440718813374608, false },
        { -0.17910551672282635, 0.33075291477066954, false },
        { -0.5200208978616996, 0.5182485333432831, false },
        { 0.43999552205388415, -0.035463977237106856, false },
        { -0.2714304753442913, 0.3939328348645046, false } },
};

// A colour is red only if it lies strictly on the right side of every line of its region, so a
// point on a line is outside. The mode must be -1 to 2, because it indexes the table directly
// after adding 1.
int directRed(int mode, float r, float g, float b)
{
    float s = r + g + b;
    // The divisions are done in float and only their results widened, while the line below is
    // evaluated in double. Close to a border this precision can decide the verdict.
    double x = r / s, y = g / s;
    for (const HalfPlane& h : kRegions[mode + 1]) {
        double line = h.a * x + h.c;
        // The negated comparisons also reject NaN, which a colour whose sum is 0 would produce.
        if (h.above ? !(y > line) : !(y < line))
            return 0;
    }
    return 1;
}

} // namespace

// The grid has 4950 chromaticities, from the 0.005 centre of the first cell in steps of 0.01.
// Scaling all three components leaves the shares unchanged up to rounding, so both brightnesses
// test the same regions.
TEST(RedEyePixelIsRed, MatchesHalfPlanesOverChromaticityGrid)
{
    for (int mode = -1; mode <= 2; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        int reds = 0;
        for (int i = 0; i < 100; ++i) {
            // Stopping at i + j = 98 keeps blue positive: at the last step the red and green
            // shares add up to 0.99, which leaves 0.01 of the scale.
            for (int j = 0; i + j < 99; ++j) {
                // Chromaticities on a grid, at two brightnesses.
                for (float scale : { 0.4f, 1.0f }) {
                    float r = (0.005f + 0.01f * i) * scale, g = (0.005f + 0.01f * j) * scale;
                    float b = scale - r - g;
                    int expected = directRed(mode, r, g, b);
                    ASSERT_EQ(pixel_is_red(mode, r, g, b), expected) << r << " " << g << " " << b;
                    reds += expected;
                }
            }
        }
        // Without this, a region that accepts nothing would pass, since both sides would agree on
        // 0 everywhere.
        EXPECT_GT(reds, 0);
    }
}

TEST(RedEyePixelIsRed, WorkedValuesBlackAndUnknownModes)
{
    // The shares are x = 0.8 and y = 0.1. For mode 0 the lower line gives -0.172 and the three
    // upper lines give 1.163, 0.732 and 0.235, so y lies between them.
    EXPECT_EQ(pixel_is_red(0, 0.8f, 0.1f, 0.1f), 1);
    for (int mode : { -1, 0, 1, 2 })
        EXPECT_EQ(pixel_is_red(mode, 0, 0, 0), 0) << mode;
    // The colour is the one that mode 0 accepts above, so the 0 comes from the mode and not from
    // the colour.
    for (int mode : { -2, 3, 7, -100 })
        EXPECT_EQ(pixel_is_red(mode, 0.8f, 0.1f, 0.1f), 0) << mode;
}

// The counter leaves out one row and column at the top and left but two at the bottom and right.
// In this 7 × 6 mask only rows 1 to 3 and columns 1 to 4 are counted. With every mask byte at 1 a
// counted pixel gets 4 · 2 + 4 · 1 = 12.
TEST(RedEyeCountRedNeighbors, BorderRowsAndWeights)
{
    constexpr int kW = 7, kH = 6;
    std::vector<uint8_t> full(kW * kH, 1);
    struct Case {
        int row, column, expected;
    } cases[] = {
        { 0, 3, 0 },
        { 3, 0, 0 },
        { kH - 2, 3, 0 },
        { kH - 1, 3, 0 },
        { 2, kW - 2, 0 },
        { 2, kW - 1, 0 },
        { 1, 1, 12 },
        { kH - 3, kW - 3, 12 },
        { 2, 3, 12 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(countRedNeighbors(full.data(), kW, kH, c.row, c.column), c.expected)
            << c.row << ", " << c.column;

    // One neighbour at a time: edges weigh 2, corners 1, the pixel itself nothing.
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            std::vector<uint8_t> one(kW * kH, 0);
            // The neighbour is set around row 2, column 3, which is well inside the counted area.
            // For dy = -1 and dx = 1 the index is 1 · 7 + 4 = 11, a corner, so the count is 1.
            one[(2 + dy) * kW + 3 + dx] = 1;
            int expected = dx == 0 && dy == 0 ? 0 : (dx == 0 || dy == 0) ? 2 : 1;
            EXPECT_EQ(countRedNeighbors(one.data(), kW, kH, 2, 3), expected) << dx << ", " << dy;
        }
    }
}

namespace {

// Adding 0.5 before the cut rounds to the nearest step: 0.5 becomes 32768 and 1 stays at 65535.
// The argument has to lie in 0 to 1, or the result no longer fits 16 bits.
constexpr uint16_t k16(double v) { return uint16_t(v * 65535 + 0.5); }

const Rgb16 kReddishSkin = { k16(0.85), k16(0.6), k16(0.5) };
const Rgb16 kPlainSkin = { k16(0.6), k16(0.55), k16(0.45) };
const Rgb16 kGrey = { k16(0.5), k16(0.5), k16(0.5) };
const Rgb16 kWarmGrey = { k16(0.6), k16(0.5), k16(0.45) };
const Rgb16 kPaleBlue = { k16(0.8), k16(0.9), 65535 };
const Rgb16 kBlack = { 0, 0, 0 };

using Marker = void (*)(const redeyeImageRef*);

// One marker run on a window filled with a single colour. As all pixels are alike, one expected
// colour describes every visited pixel.
struct MarkerCase {
    const char* name;
    Marker marker;
    bool centred; ///< reference pixel at the centre, rows and columns on both sides
    Rgb16 colour;
    Rgb16 painted; ///< what a visited pixel becomes (the colour itself: unchanged)
};

} // namespace

// The same colour can be marked differently by different markers: grey is left alone by
// markSkinPixels, turns green in both eye markers and magenta in findSkinPixelsNearPoint. A marker
// has to be judged by its own rows of the table.
TEST(RedEyeMarkers, PaintTheirClassesInSignalColours)
{
    const Rgb16 yellow = { 65535, 65535, 0 }, magenta = { 65535, 0, 65535 };
    const Rgb16 green = { 0, 65535, 0 }, blue = { 0, 0, 65535 }, cyan = { 0, 65535, 65535 };
    const MarkerCase cases[] = {
        { "markSkin reddish skin", markSkinPixels, false, kReddishSkin, blue },
        { "markSkin plain skin", markSkinPixels, false, kPlainSkin, kPlainSkin },
        { "markSkin grey", markSkinPixels, false, kGrey, kGrey },
        { "markEye grey", markEyePixels, false, kGrey, green },
        { "markEye full blue", markEyePixels, false, kPaleBlue, cyan },
        { "markEye warm grey", markEyePixels, false, kWarmGrey, kWarmGrey },
        { "markEye black", markEyePixels, false, kBlack, kBlack },
        { "findSkin reddish skin", findSkinPixelsNearPoint, true, kReddishSkin, yellow },
        { "findSkin plain skin", findSkinPixelsNearPoint, true, kPlainSkin, magenta },
        { "findSkin grey", findSkinPixelsNearPoint, true, kGrey, magenta },
        { "findSkin black", findSkinPixelsNearPoint, true, kBlack, kBlack },
        { "findEye grey", findEyePixelsNearPoint, true, kGrey, green },
        { "findEye warm grey", findEyePixelsNearPoint, true, kWarmGrey, yellow },
        { "findEye reddish skin", findEyePixelsNearPoint, true, kReddishSkin, kReddishSkin },
        { "findEye black", findEyePixelsNearPoint, true, kBlack, kBlack },
    };
    constexpr int kSize = 7; // odd: the centred markers leave the last row and column
    for (const MarkerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The fourth component gets the arbitrary value 1234, so that a marker writing it would be
        // noticed.
        Window w(kSize, kSize, c.colour, 1234);
        redeyeImageRef ref = c.centred ? w.centredRecord() : w.record();
        c.marker(&ref);
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                // With size 7 a centred record reaches columns and rows 0 to 5 only, while a plain
                // record reaches all 7.
                bool visited = !c.centred || (x < kSize - 1 && y < kSize - 1);
                EXPECT_EQ(w.rgb(x, y), visited ? c.painted : c.colour) << x << ", " << y;
                EXPECT_EQ(w.at(x, y)[3], 1234);
            }
        }
    }
}

namespace {

/// The edge strength of a pixel of red r0 (green g0, blue b0) whose right,
/// lower and lower-right neighbours have red r1.
double edgeStrength(uint16_t r0, uint16_t g0, uint16_t b0, uint16_t r1)
{
    const float u = redeye::detail::kUnit;
    // Each product is formed in float and then widened, and the sums are formed in double. Green
    // and blue do not differ between the pixels, so the red step alone makes the edge.
    double red = float(r0) * u, d = double(float(r1) * u) - red;
    // The constant in the divisor keeps it above 0 for a black pixel. Dividing by the brightness
    // makes the same red step count for more in a dark pixel.
    return 10 * std::sqrt(2 * d * d + std::fabs(d))
        / (red + double(float(g0) * u) + double(float(b0) * u) + 0.117647);
}

} // namespace

// The targets enclose the two thresholds: the first lies between 2.95 and 3.2, where cyan starts,
// and the second between 4.9 and 5.2, where blue takes over.
TEST(RedEyeFindEdgePixels, ThresholdsAndReadsInsideWindow)
{
    const Rgb16 base = { 20000, 20000, 20000 };
    struct Case {
        double target; ///< edge strength aimed at
        Rgb16 painted;
    } cases[] = {
        { 1.0, base },
        { 2.5, base },
        { 2.95, base },
        { 3.2, { 0, 65535, 65535 } },
        { 4.9, { 0, 65535, 65535 } },
        { 5.2, { 0, 0, 65535 } },
        { 8.0, { 0, 0, 65535 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // Solve 2d² + d = (e·(s + 0.117647)/10)² for the red step d.
        double s = 3 * 20000 / 65535.0;
        double k = std::pow(c.target * (s + 0.117647) / 10, 2);
        // This is the positive root of 2d² + d - k = 0. For the target 8.0, s is 0.9155 and k is
        // 0.683, so d is 0.3857 and the neighbours' red becomes about 45276, still within 16 bits.
        double d = (-1 + std::sqrt(1 + 8 * k)) / 4;
        uint16_t r1 = uint16_t(std::lround(20000 + d * 65535));
        double e = edgeStrength(20000, 20000, 20000, r1);
        // Rounding the red to a whole 16-bit value moves the strength a little. This makes sure
        // that it has not moved far enough to reach a threshold.
        ASSERT_NEAR(e, c.target, 0.01);

        // 2 × 2: only the top-left pixel has neighbours of another red; the
        // others compare with themselves at the window's last row and column.
        Window w(2, 2, { r1, 20000, 20000 });
        w.set(0, 0, base);
        redeyeImageRef ref = w.record();
        findEdgePixelsNearPoint(&ref);
        EXPECT_EQ(w.rgb(0, 0), c.painted);
        EXPECT_EQ(w.rgb(1, 0), (Rgb16 { r1, 20000, 20000 }));
        EXPECT_EQ(w.rgb(0, 1), (Rgb16 { r1, 20000, 20000 }));
        EXPECT_EQ(w.rgb(1, 1), (Rgb16 { r1, 20000, 20000 }));
    }
}

// Every entry point has to accept a null record and records with one bad field, and return without
// writing. A crash would show as a failure of the whole run.
TEST(RedEyeRecords, RefusedRecordsLeaveMemoryUnchanged)
{
    struct Case {
        const char* name;
        void (*edit)(redeyeImageRef&);
    } cases[] = {
        { "null base", [](redeyeImageRef& r) { r.base = nullptr; } },
        { "zero width", [](redeyeImageRef& r) { r.width = 0; } },
        { "negative height", [](redeyeImageRef& r) { r.height = -3; } },
        { "zero row stride", [](redeyeImageRef& r) { r.rowStride = 0; } },
        { "negative row stride", [](redeyeImageRef& r) { r.rowStride = -r.rowStride; } },
        { "zero pixel stride", [](redeyeImageRef& r) { r.pixelStride = 0; } },
        { "negative pixel stride", [](redeyeImageRef& r) { r.pixelStride = -4; } },
        { "huge width", [](redeyeImageRef& r) { r.width = intptr_t(1) << 40; } },
    };
    using Call = void (*)(redeyeImageRef*);
    // The wrapping lambdas give functions with different parameters one pointer type, so one loop
    // can drive them all. The extra arguments are ordinary values, which leaves the record as the
    // only reason to refuse.
    const std::pair<const char*, Call> calls[] = {
        { "markSkinPixels", [](redeyeImageRef* r) { markSkinPixels(r); } },
        { "markEyePixels", [](redeyeImageRef* r) { markEyePixels(r); } },
        { "findEdgePixelsNearPoint", [](redeyeImageRef* r) { findEdgePixelsNearPoint(r); } },
        { "fixRedeyeNearPoint", [](redeyeImageRef* r) { fixRedeyeNearPoint(r, 0, 0, 0, 1); } },
        { "fixRedeyeNearPoint2", [](redeyeImageRef* r) { fixRedeyeNearPoint2(r, 0); } },
        { "fixRedeyeNearPoint3", [](redeyeImageRef* r) { fixRedeyeNearPoint3(r, 0.8); } },
        { "fixRedeyeNearPoint3f", [](redeyeImageRef* r) { fixRedeyeNearPoint3f(r, 0.8); } },
    };
    for (const auto& [callName, call] : calls) {
        SCOPED_TRACE(callName);
        call(nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Window w(15, 15, kGrey);
            // The window holds colours that would be changed if a record were accepted: grey is
            // painted by the eye marker, reddish skin by the skin marker, and the rims of the
            // discs are edges.
            w.disc(7, 7, 4, { 60000, 8000, 8000 });
            w.disc(3, 3, 1, kReddishSkin);
            // The copy is taken before the call, while the record made next points into w itself.
            // A fresh window for each case keeps one failure from spoiling the next.
            Window before = w;
            redeyeImageRef ref = w.record();
            c.edit(ref);
            call(&ref);
            EXPECT_EQ(w.components(), before.components());
        }
    }
}
