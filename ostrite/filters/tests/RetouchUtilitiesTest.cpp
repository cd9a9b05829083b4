// Retouch bridges: border and source-bounds rules, the margins handed to
// the repair, the conversion of the library's found position, and repairs on
// real buffers (healed, or refused when the buffers do not fit).

#include "fnd/Log.hpp"
#include "ostrite/filters/retouch/DGRetouchUtilities.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A colour buffer over `rect`, row 0 the top row.
struct ColourBuffer {
    DGRect_st rect;
    std::vector<DGRGBAf_t> pixels;
    ColourBuffer(DGRect_st r, DGRGBAf_t fill)
        : rect(r)
        , pixels(r.size.width * r.size.height, fill)
    {
    }
    // Turns y-up coordinates into a buffer index: in a rectangle (90, 90, 40, 40), y 129 is row 0
    // and y 90 is row 39. There is no range check, so (x, y) must lie inside rect.
    DGRGBAf_t& at(int64_t x, int64_t y)
    {
        return pixels[size_t(DGRectMaxY(rect) - 1 - y) * rect.size.width
            + size_t(x - rect.origin.x)];
    }
    // Rows are packed, with 16 bytes for the four floats of a pixel, so 40 columns take 640 bytes.
    int64_t rowBytes() const { return int64_t(rect.size.width * 16); }
};

TEST(DGRetouchUtilities, BorderGrowsWithTheDiameterWithinItsLimits)
{
    // The border is the diameter divided by 16 and rounded down, held between 8 and 127. The pairs
    // sit on both sides of each limit: 143 still gives 8 and 144 gives 9; 2031 gives 126 and 2032
    // reaches 127.
    const std::pair<uint64_t, uint64_t> cases[] = { { 0, 8 }, { 143, 8 }, { 144, 9 }, { 401, 25 },
        { 2031, 126 }, { 2032, 127 }, { 1u << 30, 127 } };
    for (auto [diameter, border] : cases)
        EXPECT_EQ(DGRetouchUtilities::brindleBorderForDiameter(diameter), border) << diameter;
}

TEST(DGRetouchUtilities, SourceBoundsAreAFiveFoldBoxInsideTheImage)
{
    const DGRect_st image = DGMakeRect(0, 0, 1000, 1000);
    // The box is 5 × 20 by 5 × 10 and begins half its own size before the destination's origin:
    // 100 - 50 = 50 and 100 - 25 = 75.
    EXPECT_EQ(DGRetouchUtilities::calcBrindleSourceBoundsForImageExtent(
                  image, DGMakeRect(100, 100, 20, 10)),
        DGMakeRect(50, 75, 100, 50));
    EXPECT_EQ(
        DGRetouchUtilities::calcBrindleSourceBoundsForImageExtent(image, DGMakeRect(0, 0, 20, 20)),
        DGMakeRect(0, 0, 50, 50));
    // The box would start at x 4950, beyond the image, so nothing is left of it.
    EXPECT_EQ(DGRetouchUtilities::calcBrindleSourceBoundsForImageExtent(
                  image, DGMakeRect(5000, 0, 20, 20)),
        DGZeroRect);
}

TEST(DGRetouchUtilities, MarginsPlaceTheDestinationInsideTheSource)
{
    const DGRect_st source = DGMakeRect(90, 90, 40, 40);
    using Margins = std::array<uint32_t, 4>;
    EXPECT_EQ(
        DGRetouchRepairMargins(source, DGMakeRect(100, 100, 20, 20)), (Margins { 10, 10, 10, 10 }));
    // The destination's top, 130, meets the source's top, so the second margin is 0 and the
    // fourth, below it, is 110 - 90 = 20. One pixel higher it no longer fits and no margins come
    // back.
    EXPECT_EQ(
        DGRetouchRepairMargins(source, DGMakeRect(100, 110, 20, 20)), (Margins { 10, 0, 10, 20 }));
    EXPECT_FALSE(DGRetouchRepairMargins(source, DGMakeRect(100, 111, 20, 20)));
    EXPECT_FALSE(DGRetouchRepairMargins(source, DGMakeRect(80, 100, 20, 20)));
    // This destination does lie inside its source, so the refusal comes from the size of the
    // numbers: the margin on its left would be 69000.
    EXPECT_FALSE(DGRetouchRepairMargins(DGMakeRect(0, 0, 70000, 10), DGMakeRect(69000, 0, 10, 10)));
}

TEST(DGRetouchUtilities, FoundPositionBecomesAnOffsetFromTheDestinationCentre)
{
    // Grid position (0, 0) is the top left pixel, (0, 99) with y up. Seen from the destination's
    // centre (50, 50) that is (-50, 49).
    EXPECT_EQ(DGRetouchOffsetForGridPosition(
                  DGMakeRect(0, 0, 100, 100), DGMakeRect(40, 40, 20, 20), 0, 0),
        (DGPoint_st { -50, 49 }));
    // Through the library: a window below its smallest size is found at (0, 0).
    ColourBuffer source(DGMakeRect(0, 0, 100, 100), DGRGBAf_t { 0.5f, 0.5f, 0.5f, 1 });
    // The centre is now (42, 42), and the same pixel (0, 99) lies at (-42, 57) from it.
    EXPECT_EQ(DGRetouchUtilities::autoFindSourceOffsetWithBrindle(
                  source.rect, source.pixels.data(), source.rowBytes(), DGMakeRect(40, 40, 4, 4)),
        (DGPoint_st { -42, 57 }));
}

TEST(DGRetouchUtilities, RepairHealsTheMaskedDestinationAndRefusesMisfits)
{
    const DGRGBAf_t grey { 0.5f, 0.5f, 0.5f, 1 };
    ColourBuffer source(DGMakeRect(90, 90, 40, 40), grey);
    for (int64_t y = 105; y < 115; ++y)
        for (int64_t x = 105; x < 115; ++x)
            source.at(x, y) = DGRGBAf_t { 0, 0, 0, 1 }; // the blemish
    const ColourBuffer texture(source.rect, grey); // clean texture from elsewhere
    const DGRect_st D = DGMakeRect(100, 100, 20, 20);
    std::vector<uint8_t> mask(20 * 20, 0);
    // The white square covers 104 to 115 on both axes, one pixel more than the blemish on each
    // side. It is symmetrical in the tile, so the order of the mask's rows does not matter.
    for (int j = 4; j < 16; ++j)
        for (int i = 4; i < 16; ++i)
            mask[size_t(j) * 20 + size_t(i)] = 255;

    struct Case {
        const char* label;
        DGRect_st dest;
        int64_t destRowBytes;
        bool healed;
    };
    // A row of 20 pixels needs 320 bytes and the second case offers 304. The third destination
    // starts at x 80, before the source's left edge at 90.
    const Case cases[] = {
        { "fits", D, 20 * 16, true },
        { "row bytes too short", D, 19 * 16, false },
        { "destination outside the source", DGMakeRect(80, 100, 20, 20), 20 * 16, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts black, so a refused repair reads 0 at the centre and only a real write can bring
        // it near 0.5.
        ColourBuffer dest(c.dest, DGRGBAf_t { 0, 0, 0, 1 });
        DGRetouchUtilities::repairWithBrindle(source.rect, source.pixels.data(), source.rowBytes(),
            texture.rect, texture.pixels.data(), texture.rowBytes(), c.dest, mask.data(), 20,
            c.dest, dest.pixels.data(), c.destRowBytes, false, 10, 0.5f, 1);
        const DGRGBAf_t centre = dest.at(c.dest.origin.x + 10, c.dest.origin.y + 10);
        if (c.healed)
            EXPECT_NEAR(centre.g, 0.5f, 0.1f);
        else
            EXPECT_EQ(centre.g, 0.0f);
    }
}

TEST(DGRetouchUtilities, LibraryFailureIsLoggedAndLeavesTheDestination)
{
    std::vector<std::string> lines;
    // The sink is shared by the whole process and this one captures a local vector by reference,
    // so it is put back before the assertions, one of which can leave the test early.
    auto previous
        = fnd::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
    const DGRGBAf_t grey { 0.5f, 0.5f, 0.5f, 1 };
    ColourBuffer source(DGMakeRect(90, 90, 40, 40), grey);
    ColourBuffer texture(DGMakeRect(0, 0, 4, 4), grey); // far too small to cover the destination
    const DGRect_st D = DGMakeRect(100, 100, 20, 20);
    std::vector<uint8_t> mask(20 * 20, 255);
    ColourBuffer dest(D, DGRGBAf_t { 0, 0, 0, 1 });
    // The destination fits inside the source, as in the healed case above, so the call gets past
    // the margin rules and the failure comes from the library, with a status to log.
    DGRetouchUtilities::repairWithBrindle(source.rect, source.pixels.data(), source.rowBytes(),
        texture.rect, texture.pixels.data(), texture.rowBytes(), D, mask.data(), 20, D,
        dest.pixels.data(), dest.rowBytes(), false, 10, 0.5f, 1);
    fnd::setLogSinkForTesting(previous);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("repair failed with status"), std::string::npos) << lines[0];
    EXPECT_EQ(dest.at(110, 110).g, 0.0f);
}

TEST(DGRetouchUtilities, AutomaticRepairReportsItsOffsetWhenAsked)
{
    const DGRect_st S = DGMakeRect(0, 0, 96, 96);
    ColourBuffer source(S, DGRGBAf_t { 0.5f, 0.5f, 0.5f, 1 });
    // Green varies between 0.4 and 0.6, which gives the search some texture to compare.
    for (int64_t y = 0; y < 96; ++y)
        for (int64_t x = 0; x < 96; ++x)
            source.at(x, y).g = 0.5f + 0.1f * float(std::sin(double(x * 7 + y * 3)));
    const DGRect_st D = DGMakeRect(40, 40, 16, 16);
    std::vector<uint8_t> mask(16 * 16, 255);
    ColourBuffer dest(D, DGRGBAf_t { 0, 0, 0, 1 });
    // The offset is optional: the first call passes null and must simply run.
    DGRetouchUtilities::autoFixWithBrindle(S, source.pixels.data(), source.rowBytes(), D,
        mask.data(), 16, D, dest.pixels.data(), dest.rowBytes(), false, 8, 0.5f, 1, nullptr);
    // No offset within a 96 × 96 source can be this large, so any reported value differs from it.
    DGPoint_st offset { 12345, 12345 };
    DGRetouchUtilities::autoFixWithBrindle(S, source.pixels.data(), source.rowBytes(), D,
        mask.data(), 16, D, dest.pixels.data(), dest.rowBytes(), false, 8, 0.5f, 1, &offset);
    EXPECT_NE(offset, (DGPoint_st { 12345, 12345 }));
}

} // namespace
