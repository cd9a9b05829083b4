// Toolbar metrics: the six records by look and window style, and a
// delegate's custom metrics over the base record (bounds logged, wrong types
// ignored, the baseline switch).

#include "ProInterface/toolbar/ToolbarMetrics.hpp"

#include "bantek/ToolbarMetricKeys.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

namespace toolbartest {
namespace {

using namespace tenebrel;
using Family = ToolbarMetricsFamily;
using Style = ToolbarWindowStyle;

// Wraps a metric's name as a dictionary key, since the dictionaries hold values on both sides.
fnd::Value key(std::string_view text) { return fnd::Value(fnd::String(text)); }

TEST(ToolbarMetrics, SixRecordsByLookAndStyle)
{
    struct Case {
        Family family;
        Style style;
        ToolbarMetrics expected;
    };
    // The tests below address these numbers by index, counted from 0. In the first row index 13 is
    // 5, and within Look the textured row differs from the plain one only at 2, 13 and 14.
    const Case cases[] = {
        { Family::Look, Style::Plain, { 8, 8, 1, 0, 0, 4, 2, 1, 1, 4, 4, 4, 2, 5, 5, 1, 1, 3, 3, 0 } },
        { Family::Look, Style::Textured, { 8, 8, 3, 0, 0, 4, 2, 1, 1, 4, 4, 4, 2, 1, 3, 1, 1, 3, 3, 0 } },
        { Family::Look, Style::Unified, { 4, 5, 0, 0, 0, 4, 2, 1, 1, 4, 4, 4, 2, 0, 5, 1, 1, 3, 3, 0 } },
        { Family::ClassicLarge, Style::Plain, { 8, 8, 1, 0, 0, 2, 2, 1, 1, 2, 3, 2, 3, 4, 6, 1, 1, 4, 4, 1 } },
        { Family::ClassicLarge, Style::Textured, { 8, 8, 3, 0, 0, 2, 2, 1, 1, 2, 3, 2, 1, 1, 3, 1, 1, 4, 4, 1 } },
        { Family::ClassicLarge, Style::Unified, { 4, 5, 0, 0, 0, 2, 2, 1, 1, 2, 3, 2, 1, 1, 3, 1, 1, 4, 4, 1 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(toolbarMetricsRecord(c.family, c.style), c.expected)
            << int(c.family) << " " << int(c.style);
    // Made once: the same record every time.
    EXPECT_EQ(&toolbarMetricsRecord(Family::Look, Style::Plain), &toolbarMetricsRecord(Family::Look, Style::Plain));
}

TEST(ToolbarMetrics, WindowStyleChoosesTheRecord)
{
    EXPECT_EQ(toolbarWindowStyle(std::nullopt), Style::Plain);
    // Low bits of the mask have no say: only 0x100 and 0x1000 lead away from Plain.
    EXPECT_EQ(toolbarWindowStyle(0x0f), Style::Plain);
    EXPECT_EQ(toolbarWindowStyle(0x100), Style::Textured);
    // With both bits set, 0x100 wins over 0x1000.
    EXPECT_EQ(toolbarWindowStyle(0x1100), Style::Textured);
    EXPECT_EQ(toolbarWindowStyle(0x1000), Style::Unified);
    // Addresses are compared, so the function must return the stored record and not an equal copy.
    // Both flags set give ClassicLarge, the second alone gives the kit's default record, and
    // neither gives Look.
    EXPECT_EQ(&lookMetricsForToolbar(true, true, Style::Unified), &toolbarMetricsRecord(Family::ClassicLarge, Style::Unified));
    EXPECT_EQ(&lookMetricsForToolbar(false, true, Style::Unified), &appkit::NSToolbarMetricsGetDefault());
    EXPECT_EQ(&lookMetricsForToolbar(false, false, Style::Textured), &toolbarMetricsRecord(Family::Look, Style::Textured));
}

TEST(ToolbarMetrics, MarginBelowItsBoundIsLoggedAndChangesNothing)
{
    const ToolbarMetrics& B = toolbarMetricsRecord(Family::Look, Style::Plain);
    struct Case {
        std::string_view key;
        double value;
        std::string line;
    };
    // Each value lies below its bound, and the message shows both with two decimals, so 2.5
    // appears as 2.50. A negative value is refused in the same way.
    const Case cases[] = {
        { bantek::kNSProToolbarMetricsIconLeftMargin, 2, "Bad metric specified: kNSProToolbarMetricsIconLeftMargin (2.00) must be >= 3.00" },
        { bantek::kNSProToolbarMetricsIconRightMargin, 2.5, "Bad metric specified: kNSProToolbarMetricsIconRightMargin (2.50) must be >= 3.00" },
        { bantek::kNSProToolbarMetricsIconSpacing, 5, "Bad metric specified: kNSProToolbarMetricsIconSpacing (5.00) must be >= 6.00" },
        { bantek::kNSProToolbarMetricsIconTopMargin, 0.5, "Bad metric specified: kNSProToolbarMetricsIconTopMargin (0.50) must be >= 1.00" },
        { bantek::kNSProToolbarMetricsIconBottomMargin, -1, "Bad metric specified: kNSProToolbarMetricsIconBottomMargin (-1.00) must be >= 1.00" },
    };
    for (const Case& c : cases) {
        // A new capture for each case, so that the count of one line below covers this case alone.
        lumtest::LogCapture log;
        auto result = applyCustomToolbarMetrics(*fnd::Dictionary::create({ { key(c.key), fnd::Value(c.value) } }), B);
        // With its only entry refused, the result holds no record at all rather than a copy of the
        // base.
        EXPECT_FALSE(result.metrics) << c.key;
        ASSERT_EQ(log.lines().size(), 1u) << c.key;
        // The captured line includes its line end, which the table leaves out.
        EXPECT_EQ(log.lines()[0], c.line + "\n");
    }
}

// Each call starts from the same base record, so the results do not build on one another.
TEST(ToolbarMetrics, MarginsApplyOverTheBase)
{
    const ToolbarMetrics& B = toolbarMetricsRecord(Family::Look, Style::Plain);
    auto left = applyCustomToolbarMetrics(*fnd::Dictionary::create({ { key(bantek::kNSProToolbarMetricsIconLeftMargin), fnd::Value(10.0) },
                                              { key(bantek::kNSProToolbarMetricsIconSpacing), fnd::Value(int64_t(9)) } }),
        B);
    ASSERT_TRUE(left.metrics);
    // The expected numbers are the given values less their bounds: 10 - 3 = 7 here and 9 - 6 = 3
    // for the spacing, which is passed as an integer to show that both number types count.
    EXPECT_EQ((*left.metrics)[0], 7);
    EXPECT_EQ((*left.metrics)[4], 3);
    EXPECT_EQ((*left.metrics)[1], B[1]);

    auto top = applyCustomToolbarMetrics(*fnd::Dictionary::create({ { key(bantek::kNSProToolbarMetricsIconTopMargin), fnd::Value(1.0) } }), B);
    ASSERT_TRUE(top.metrics);
    EXPECT_EQ((*top.metrics)[13], 1);
    EXPECT_EQ((*top.metrics)[3], 0);
    // Index 14 moves along with 13: both are 5 in the base, so 5 + 1 - 5 = 1, and it may not fall
    // below 0.
    EXPECT_EQ((*top.metrics)[14], std::max(B[14] + 1 - B[13], 0.0));
    EXPECT_GE((*top.metrics)[6], B[6]);
    EXPECT_EQ((*top.metrics)[6], B[6]);
    auto tall = applyCustomToolbarMetrics(*fnd::Dictionary::create({ { key(bantek::kNSProToolbarMetricsIconTopMargin), fnd::Value(9.0) } }), B);
    // A large top margin does raise index 6, from 2 to 9 - 2 = 7, while the margin of 1 above left
    // it alone.
    EXPECT_EQ((*tall.metrics)[6], 7);

    auto bottom = applyCustomToolbarMetrics(*fnd::Dictionary::create({ { key(bantek::kNSProToolbarMetricsIconBottomMargin), fnd::Value(6.0) } }), B);
    ASSERT_TRUE(bottom.metrics);
    // Of the four numbers checked only index 2 leaves its base value, going from 1 to 2. The other
    // three were 4 already and must come out of their formulas unchanged.
    const ToolbarMetrics& N = *bottom.metrics;
    EXPECT_EQ(N[2], 2);  // max(6 - 4, 1)
    EXPECT_EQ(N[10], 4); // min(6 - 2, 4)
    EXPECT_EQ(N[11], 4); // max(4 + 4 - 4, 0)
    EXPECT_EQ(N[5], 4);  // max(4 - 1, 4)
}

// A refused entry and an absent one must both leave the result empty, which is different from a
// switch that was read.
TEST(ToolbarMetrics, WrongTypesAreIgnoredAndTheBaselineSwitchIsRead)
{
    const ToolbarMetrics& B = toolbarMetricsRecord(Family::ClassicLarge, Style::Plain);
    lumtest::LogCapture log;
    auto result = applyCustomToolbarMetrics(
        *fnd::Dictionary::create({ { key(bantek::kNSProToolbarMetricsIconLeftMargin), fnd::Value(fnd::String("12")) },
            { key(bantek::kNSProToolbarMetricsIconTopMargin), fnd::Value(true) },
            { key(bantek::kNSProToolbarMetricsShowHorizontalBaseline), fnd::Value(fnd::String("NO")) } }),
        B);
    EXPECT_FALSE(result.metrics);
    EXPECT_FALSE(result.noBaseline);
    // One line for each entry: the string "12" is not parsed, true is not taken for the number 1,
    // which would be within the bound, and "NO" is no switch.
    EXPECT_EQ(log.count("Bad metric specified"), 3u);

    auto hidden = applyCustomToolbarMetrics(
        *fnd::Dictionary::create({ { key(bantek::kNSProToolbarMetricsShowHorizontalBaseline), fnd::Value(false) } }), B);
    ASSERT_TRUE(hidden.noBaseline);
    // The sense turns round: the key says whether to show the baseline, the result whether to
    // leave it out, so false becomes true. The check above makes sure there is a value to read.
    EXPECT_TRUE(*hidden.noBaseline);
    // The switch alone does not produce a changed record.
    EXPECT_FALSE(hidden.metrics);
    EXPECT_FALSE(applyCustomToolbarMetrics(*fnd::Dictionary::create(), B).noBaseline);
}

} // namespace
} // namespace toolbartest

#include "ProInterface/toolbar/ToolbarGeometry.hpp"

namespace toolbartest {
namespace {

TEST(ToolbarGeometry, ButtonImageSizes)
{
    struct Case {
        fnd::Size frame;
        bool aqua, disabled;
        std::optional<fnd::Size> expected;
    };
    // An enabled button gets 16 or 22, whichever is nearer. 19 lies midway and goes up, and 32
    // still gives 22. With the disabled flag the answer is 32 for each frame tried, and with aqua
    // there is no size.
    const Case cases[] = {
        { { 19, 19 }, false, false, fnd::Size { 22, 22 } },
        { { 17, 17 }, false, false, fnd::Size { 16, 16 } },
        { { 22, 22 }, false, false, fnd::Size { 22, 22 } },
        { { 16, 16 }, false, false, fnd::Size { 16, 16 } },
        { { 32, 32 }, false, false, fnd::Size { 22, 22 } },
        { { 16, 16 }, false, true, fnd::Size { 32, 32 } },
        { { 19, 40 }, false, true, fnd::Size { 32, 32 } },
        { { 32, 32 }, false, true, fnd::Size { 32, 32 } },
        { { 19, 19 }, true, false, std::nullopt },
    };
    for (const Case& c : cases) {
        const auto size = toolbarButtonImageSize(c.frame, c.aqua, c.disabled);
        // Checked first and fatally, so that where a size came back the expected one can be read
        // too.
        ASSERT_EQ(size.has_value(), c.expected.has_value()) << c.frame.width;
        if (size) {
            EXPECT_EQ(size->width, c.expected->width) << c.frame.width << " disabled " << c.disabled;
            EXPECT_EQ(size->height, c.expected->height) << c.frame.width << " disabled " << c.disabled;
        }
    }
}

// The line stops 2 points short of each end, so the 32-point strip leaves 28. Dashes start every 3
// points, so n of them cover 3n - 2: ten cover the 28 exactly and nothing is left to shift.
TEST(ToolbarGeometry, SeparatorInAPaletteIsCentredOn32)
{
    const auto palette = separatorLine(fnd::makeRect(0, 0, 12, 50), true);
    EXPECT_EQ(palette.drawnBounds.origin.y, 9); // floor(0.5 + 18 / 2)
    EXPECT_EQ(palette.drawnBounds.size.height, 32);
    EXPECT_EQ(palette.x, 6);
    EXPECT_EQ(palette.startY, 11);
    EXPECT_EQ(palette.endY, 39);
    EXPECT_EQ(palette.dashCount, 10); // trunc(1 + 27 / 3)
    EXPECT_EQ(palette.shift, 0);      // floor(0.49 + (28 - 28) / 2)
    EXPECT_EQ(palette.alpha, 0.4);
    // Outside a palette the full height counts: 50 - 4 = 46, which 16 dashes fill. The middle, 3 +
    // 11 / 2 = 8.5, goes down to 8.
    const auto toolbar = separatorLine(fnd::makeRect(3, 0, 11, 50), false);
    EXPECT_EQ(toolbar.drawnBounds.size.height, 50);
    EXPECT_EQ(toolbar.x, 8);
    EXPECT_EQ(toolbar.dashCount, 16); // trunc(1 + 45 / 3)
    EXPECT_EQ(toolbar.shift, 0);      // floor(0.49 + (46 - 46) / 2)
    EXPECT_EQ(toolbar.alpha, 0.75);
    // A short palette separator keeps its height.
    EXPECT_EQ(separatorLine(fnd::makeRect(0, 5, 10, 20), true).drawnBounds.origin.y, 5);
    // Here the dashes do not fill the line: 2 of them cover 4 of the 6 points, and half of the
    // rest moves them by 1.
    EXPECT_EQ(separatorLine(fnd::makeRect(0, 0, 10, 10), false).shift, 1); // length 6: 2 dashes, floor(0.49 + 1)
}

} // namespace
} // namespace toolbartest
