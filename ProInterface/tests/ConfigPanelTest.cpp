// The customisation sheet's rules: the palette's origin and measures, the
// default set cut to three quarters of the screen, the growth measured
// against the scroll view, and the default-set drag written exactly and read
// defensively.

#include "ProInterface/configpanel/ConfigPanelLayout.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

namespace configpaneltest {
namespace {

using namespace tenebrel;

// Checks the customisation sheet's arithmetic and its drag format without opening a sheet. The
// layout functions are called with plain numbers or with small view trees whose frames are set by
// hand, so the expected values can be worked out on paper. The drag test writes a list of
// identifiers to a pasteboard of its own, reads it back, then offers contents the reader must
// refuse. The tests share no state and can run in any order.
TEST(ConfigPanel, PaletteStartsAtLeastTwentyFromTheLeft)
{
    struct Case {
        double content, necessary, inset, expected;
    };
    const Case cases[] = {
        { 600, 400, 8, 96 },   // round((600 - 400 - 8) / 2)
        { 400, 390, 8, 12 },   // centred 1 + 8 < 20: 20 - 8
        { 400, 420, 10, 10 },  // negative: 20 - 10
        { 441, 400, 0, 21 },   // round(20.5)
    };
    for (const Case& c : cases) {
        const double x = paletteOriginX(c.content, c.necessary, c.inset);
        EXPECT_EQ(x, c.expected) << c.content << " " << c.necessary;
        // The inset counts towards the margin: in the second case 12 + 8 is exactly 20.
        EXPECT_GE(x + c.inset, kPaletteMinimumLeft);
    }
}

TEST(ConfigPanel, NecessaryWidthAndInsetComeFromTheViewers)
{
    auto toolbar = appkit::Toolbar::create(fnd::String("Palette"));
    toolbar->loadInitialItemIdentifiers({ fnd::String(appkit::NSToolbarSeparatorItemIdentifier),
                                            fnd::String(appkit::NSToolbarSpaceItemIdentifier) },
        true);
    auto palette = appkit::ToolbarView::createForToolbar(*toolbar, fnd::makeRect(0, 0, 500, 60));
    palette->setActsAsPalette(true, toolbar.get());
    const auto& viewers = palette->itemViewers();
    ASSERT_EQ(viewers.size(), 2u);
    viewers[0]->setFrame(fnd::makeRect(12.4, 0, 20, 40));
    viewers[1]->setFrame(fnd::makeRect(40, 0, 30.2, 40));
    // The furthest right edge is 40 + 30.2 = 70.2, rounded up to a whole point.
    EXPECT_EQ(proNecessaryWidthOfToolbarView(*palette), 71);
    EXPECT_EQ(proInsetOfFirstColumnInToolbarView(*palette), 12);

    auto empty = appkit::ToolbarView::createForToolbar(*appkit::Toolbar::create(fnd::String("Empty")), fnd::makeRect(0, 0, 100, 40));
    // With no viewers to measure, the inset falls back to the first default toolbar metric.
    EXPECT_EQ(proInsetOfFirstColumnInToolbarView(*empty), appkit::NSToolbarMetricsGetDefault()[0]);
    // A single subview holds the viewers and takes the necessary width.
    auto holder = appkit::View::create(fnd::makeRect(0, 0, 10, 40));
    auto inner = appkit::View::create(fnd::makeRect(0, 0, 300, 40));
    inner->addSubview(appkit::View::create(fnd::makeRect(5, 0, 50.5, 40)));
    holder->addSubview(inner);
    // Measured one level down, 5 + 50.5 = 55.5 rounds up to 56. The call also changes the view,
    // narrowing inner from 300.
    EXPECT_EQ(proNecessaryWidthOfToolbarView(*holder), 56);
    EXPECT_EQ(inner->frame().size.width, 56);
}

TEST(ConfigPanel, DefaultSetIsCutAndGrowthIsMeasuredAgainstTheScrollView)
{
    EXPECT_EQ(maxToolbarWidth(1280), 960);
    // The limit is 0.75 * 1280 = 960, so 1100 is cut to it, while 700 below passes unchanged.
    EXPECT_EQ(defaultSetImageWidth(1100, 1280), 960);
    EXPECT_EQ(defaultSetImageWidth(700, 1280), 700);
    // A new height of 140 is under the maximum of 200, so growth is 140 - 100. Below, 260 is over
    // it, so the scroll view's 204 is used and growth is 204 - 100.
    EXPECT_EQ(paletteGrowth(100, 140, 200, 210), 40);
    EXPECT_EQ(paletteGrowth(100, 260, 200, 204), 104);
}

TEST(ConfigPanel, DragCarriesExactlyTheDefaultIdentifiers)
{
    auto board = appkit::Pasteboard::pasteboardWithName("ConfigPanelTestDrag");
    const std::vector<fnd::String> defaults { fnd::String("Open"), fnd::String("NSToolbarSeparatorItem"), fnd::String("Save") };
    ASSERT_TRUE(writeDefaultSetDrag(*board, defaults));
    auto read = readDefaultSetDrag(*board);
    ASSERT_TRUE(read);
    // Order counts as well as content, separators included.
    EXPECT_EQ(*read, defaults);

    // Anything but an array of identifier strings is ignored.
    const fnd::String type(kToolbarSetOfItemsDragType);
    // The last value mixes a string with a number: one bad element refuses the whole array, and
    // the good one is not kept.
    const fnd::Value bad[] = {
        fnd::Value(fnd::String("Open")),
        fnd::Value(fnd::Dictionary::create()),
        fnd::Value(fnd::Array::createMutable({ fnd::Value(fnd::String("Open")), fnd::Value(int64_t(3)) })),
    };
    for (const fnd::Value& item : bad) {
        board->declareTypes({ type }, nullptr);
        board->setPropertyList(item, type);
        // Created after the write, so the single line counted comes from the read.
        lumtest::LogCapture log;
        EXPECT_FALSE(readDefaultSetDrag(*board));
        EXPECT_EQ(log.lines().size(), 1u);
    }
    board->declareTypes({ fnd::String("other") }, nullptr);
    EXPECT_FALSE(readDefaultSetDrag(*board));
}

} // namespace
} // namespace configpaneltest
