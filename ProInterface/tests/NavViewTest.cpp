// The restyled navigation view: the parts its nib names and their set-up,
// the label colours, the search parts' layout, the split position, and the
// scope bar's gradient after a look change.

#include "ProInterface/navigation/NavCells.hpp"
#include "ProInterface/navigation/NavDataSources.hpp"
#include "ProInterface/navigation/NavScopeBar.hpp"
#include "ProInterface/navigation/NavView.hpp"
#include "ProInterface/tests/NavPanelFixture.hpp"

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Image.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/Window.hpp"
#include "bantek/Colors.hpp"
#include "bantek/Controls.hpp"
#include "bantek/Theme.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <deque>
#include <set>
#include <string>

namespace navview {
namespace {

using tenebrel::NSProNavView;

// The restyled classes are installed for the length of each test, so views are asked for under the
// kit's own class name.
class NavViewTest : public ::testing::Test {
protected:
    // The kit's create is called on purpose: the cast shows that the restyled class takes the kit
    // class's place, without the caller naming it.
    fnd::Ref<appkit::NavView> makeView(double width, double height = 300)
    {
        auto view = appkit::NavView::create(fnd::makeRect(0, 0, width, height));
        EXPECT_TRUE(dynamic_cast<NSProNavView*>(view.get()));
        return view;
    }
    tenebreltest::InstalledSavePanel installed_;
};

TEST_F(NavViewTest, TheNibNamesTheRestyledPartsAndTheirSetUp)
{
    auto view = makeView(700);
    // Classes are compared by their runtime names, so a part that fell back to the kit's plain
    // class fails here even if it behaves alike.
    EXPECT_EQ(view->objectClass().name(), "NSProNavView");
    EXPECT_EQ(view->dataSource()->objectClass().name(), "NSProNavDataSource");
    EXPECT_EQ(view->browser()->objectClass().name(), "NSProNavBrowser");
    EXPECT_EQ(view->outline()->objectClass().name(), "NSProNavOutlineView");
    EXPECT_EQ(view->sidebarOutlineView()->objectClass().name(), "NSProNavOutlineView");
    EXPECT_EQ(view->iconView()->objectClass().name(), "NSProNavIconView");
    EXPECT_EQ(view->splitView()->objectClass().name(), "NSProNavSplitView");
    EXPECT_EQ(view->splitViewController()->objectClass().name(), "NSProNavSplitViewController");
    EXPECT_EQ(view->searchScopeView()->objectClass().name(), "NSProNavScopeView");
    EXPECT_EQ(view->pathComponentPicker()->objectClass().name(), "NSProNavNodePopUpButton");
    EXPECT_EQ(view->pathComponentPicker()->cell()->objectClass().name(), "_NSProNavNodePopUpButtonCell");
    for (const auto& button : view->searchScopeView()->scopeButtons()) {
        EXPECT_EQ(button->objectClass().name(), "_NSProNavScopeButton");
        EXPECT_EQ(button->cell()->objectClass().name(), "NSProNavScopeButtonCell");
        // The cell is used through this pointer on the next lines, so a missing one has to end the
        // test.
        ASSERT_TRUE(button->buttonCell());
        EXPECT_EQ(button->buttonCell()->bezelStyle(), appkit::NSRecessedBezelStyle);
        EXPECT_TRUE(button->buttonCell()->showsBorderOnlyWhileMouseInside());
    }
    // The save and edit buttons' kit cells carry theme variant 4 into their rendition keys.
    for (appkit::Button* button : { view->searchScopeView()->saveButton(), view->searchScopeView()->editButton() }) {
        // The variant is checked twice, on the cell and in a key the cell has filled in. A cell
        // that held 4 without passing it on would fail the second check.
        ASSERT_TRUE(button);
        auto* cell = dynamic_cast<bantek::NSProButtonCell*>(button->cell());
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->themeVariant(), 4);
        bantek::RenditionKey key;
        cell->updateRenditionKey(key, nullptr, nullptr);
        EXPECT_EQ(key.themeVariant, 4);
    }
    EXPECT_FALSE(view->shouldShowMediaBrowser());
    // awakeFromNib in the standard metrics.
    EXPECT_EQ(view->browser()->borderType(), 0);
    EXPECT_EQ(view->outlineScrollView()->borderType(), 0);
    // These numbers hold for the standard metrics. The test sets no look congruency, and the
    // fixture's teardown clears the stored one, so a large setting from an earlier test does not
    // reach this view.
    EXPECT_EQ(view->outline()->rowHeight(), 16);
    EXPECT_EQ(view->sidebarOutlineView()->rowHeight(), 17);
    EXPECT_EQ(view->splitView()->dividerStyle(), 2);
    EXPECT_TRUE(view->splitViewController()->isConfiguredForPanel());
    EXPECT_EQ(view->pathComponentPicker()->frame().size.height, 19);
    EXPECT_EQ(view->browser()->scrollerSize(), 1);
    auto* outlineDelegate = dynamic_cast<appkit::NavOutlineDelegate*>(view->dataSource()->delegateForMode(appkit::kNavOutlineMode));
    EXPECT_EQ(outlineDelegate->outlineTableColumn()->minWidth(), 95);
    EXPECT_EQ(view->iconView()->backgroundColor(), bantek::NSProColor::controlBackgroundColor());
    EXPECT_EQ(view->sidebarOutlineView()->tableColumns()[0]->dataCell()->objectClass().name(), "NSProNavCell");
    EXPECT_EQ(view->sidebarOutlineView()->selectionHighlightStyle(), appkit::NSTableViewSelectionHighlightStyleSourceList);
    // The glyphs come from the bundle, in the current look; the icon segment is wider and has the menu.
    appkit::SegmentedCell* modes = view->fileListModeControl()->segmentedCell();
    for (long segment = 0; segment < 3; ++segment)
        EXPECT_TRUE(modes->imageForSegment(segment)) << segment;
    EXPECT_TRUE(view->historyControl()->segmentedCell()->imageForSegment(0));
    const double s = modes->widthForSegment(1);
    // Segment 0 is half as wide again as its neighbours, less 1, rounded down: a width of 31 gives
    // 46.5 - 1 = 45.5, so 45.
    EXPECT_EQ(modes->widthForSegment(0), std::floor(1.5 * s - 1));
    EXPECT_EQ(modes->widthForSegment(2), s);
    EXPECT_EQ(modes->menuForSegment(0).get(), view->iconViewMenu());
    EXPECT_EQ(modes->tagForSegment(0), 1);
}

TEST_F(NavViewTest, LabelColoursAreTheKitsFacetSlicesTiled)
{
    // Labels run from 1 to 7. Zero and the values just past either end give no colour instead of a
    // wrong tile.
    for (long index : { 0L, 8L, -1L })
        EXPECT_EQ(NSProNavView::proLabelPatternColorForLabelIndex(index), nullptr) << index;
    auto facet = bantek::NSProSystemTheme::facetWithElement(42, 128, nullptr);
    std::set<std::array<uint8_t, 4>> tones;
    for (long index = 1; index <= 7; ++index) {
        // The key is a local copy, so changing its tint for one label leaves the next pass to
        // start from the facet's own key.
        bantek::RenditionKey key = facet->renditionKey();
        // Tints count from 0 and labels from 1, so label 1 takes tint 0 and label 7 takes tint 6.
        key.themeTint = int(index - 1);
        auto slice = facet->imageForSlice(1, key);
        ASSERT_TRUE(slice);
        fnd::Ref<appkit::Color> colour = NSProNavView::proLabelPatternColorForLabelIndex(index);
        ASSERT_TRUE(colour) << index;
        EXPECT_EQ(colour->colorSpaceName(), fnd::String(appkit::NSPatternColorSpace)) << index;
        ASSERT_TRUE(colour->patternImage()) << index;
        // Equal sizes show that the tile is the slice as it stands, neither stretched nor trimmed.
        EXPECT_EQ(colour->patternImage()->size().width, slice->size().width) << index;
        EXPECT_EQ(colour->patternImage()->size().height, slice->size().height) << index;

        // A label band filled with it, off the tiles' grid: one tone throughout, the slice's own
        // (a slice with a rim would leave a dark line every few points).
        auto rep = appkit::BitmapImageRep::initWithBitmapDataPlanes(nullptr, 48, 24, 8, 4, true, false,
            appkit::NSCalibratedRGBColorSpace, 0, 32);
        auto context = appkit::GraphicsContext::graphicsContextWithBitmapImageRep(*rep);
        appkit::GraphicsContext::setCurrentContext(context.get());
        // Black goes under the band first, so a gap between tiles would show up as a dark pixel in
        // the count below.
        appkit::Color::blackColor()->setFill();
        appkit::NSRectFill(fnd::makeRect(0, 0, 48, 24));
        colour->setFill();
        appkit::NSRectFill(fnd::makeRect(5, 2, 40, 17));
        // The context belongs to this pass of the loop, so it is taken off as the current one
        // before it goes away.
        appkit::GraphicsContext::setCurrentContext(nullptr);
        appkit::BitmapImageRep* sliceRep = slice->bestRepresentationForDevice();
        // The tone is read at the middle of the slice, away from its edges, and turned into bytes
        // so it can be compared with the bitmap directly.
        fnd::Ref<appkit::Color> tone = sliceRep->colorAtX(sliceRep->pixelsWide() / 2, sliceRep->pixelsHigh() / 2);
        const auto expected = std::array<uint8_t, 4> { uint8_t(std::lround(tone->redComponent() * 255)),
            uint8_t(std::lround(tone->greenComponent() * 255)), uint8_t(std::lround(tone->blueComponent() * 255)), 255 };
        long off = 0;
        // The context counts y from the bottom and the bitmap counts rows from the top. The band
        // from y 2 to 19 in a height of 24 is therefore rows 5 to 21, and x runs from 5 to 44.
        for (long y = 24 - 2 - 17; y < 24 - 2; ++y)
            for (long x = 5; x < 45; ++x) {
                const uint8_t* px = rep->bitmapData() + y * rep->bytesPerRow() + x * 4;
                // Each channel may be off by 1 for rounding. Every channel further off adds one,
                // alpha included, so the total must stay at 0.
                for (int k = 0; k < 4; ++k)
                    off += std::abs(int(px[k]) - int(expected[size_t(k)])) > 1;
            }
        EXPECT_EQ(off, 0) << "index " << index;
        tones.insert(expected);
    }
    // A set drops repeats, so seven entries mean that no two labels share a tone.
    EXPECT_EQ(tones.size(), 7u);
    // The platform's node label colours are now these (the exchanged method).
    tenebreltest::FixtureFolder folder("labels");
    // The file itself carries no label: the index is passed in. The node's method must give the
    // restyled colour for 6 and still give none for 0.
    auto node = appkit::NavNode::nodeWithPath(fnd::String(folder.file("red.txt")));
    EXPECT_TRUE(node->labelPatternColorForLabelIndex(6)->isEqual(*NSProNavView::proLabelPatternColorForLabelIndex(6)));
    EXPECT_EQ(node->labelPatternColorForLabelIndex(0), nullptr);
}

TEST_F(NavViewTest, TheSearchFieldFollowsThePathPopUp)
{
    struct Case {
        double width;
        bool pathHidden;
    };
    // The widths cover a middling, a wide and a narrow view with the pop-up shown, and the
    // middling one again with it hidden.
    for (const Case c : { Case { 700, true }, Case { 700, false }, Case { 1400, false }, Case { 560, false } }) {
        auto view = makeView(c.width);
        appkit::NavNodePopUpButton* path = view->pathComponentPicker();
        appkit::SearchField* search = view->searchField();
        // The right edge is noted before the layout runs, because the search field may only grow
        // or shrink from its left side.
        const double right = appkit::NSMaxX(search->frame());
        // The layout depends on whether the pop-up is hidden, so this has to be set before the
        // parts are positioned.
        path->setHidden(c.pathHidden);
        view->positionAndResizeSearchParts();
        const double pathX = appkit::NSMaxX(view->fileListModeControl()->frame()) + 4;
        EXPECT_EQ(appkit::NSMaxX(search->frame()), right);
        if (c.pathHidden) {
            // A hidden pop-up still has a frame, and the search field is placed from it.
            EXPECT_EQ(search->frame().origin.x, path->frame().origin.x + 104) << "the search field starts 104 right of the pop-up";
            EXPECT_FALSE(view->searchProgressIndicator()->isHidden());
            // The remaining checks describe the layout with the pop-up shown.
            continue;
        }
        EXPECT_EQ(path->frame().origin.x, pathX);
        EXPECT_LE(path->frame().size.width, 250);
        EXPECT_LE(search->frame().size.width, 200);
        // The sum is the space left after a pop-up of 200 and a gap of 4. With pathX at 200 and
        // the right edge at 654, 250 is left: the pop-up grows to 250 and ends at 450, and the
        // search field of 200 starts at 454, again 4 further on.
        if (right - (pathX + 200 + 4) >= 200 + 50) { // room for both: the pop-up takes 50 more, at most
            EXPECT_EQ(search->frame().size.width, 200) << c.width;
            EXPECT_EQ(path->frame().size.width, 250) << c.width;
        }
        EXPECT_TRUE(view->searchProgressIndicator()->isHidden());
        // The result count sits to the left of the search field and ends 8 before it, so it has to
        // follow when the field moves.
        EXPECT_EQ(appkit::NSMaxX(view->searchResultsCountField()->frame()), search->frame().origin.x - 8);
    }
}

TEST_F(NavViewTest, ASplitPositionOfZeroBecomesTwo)
{
    auto view = makeView(700);
    appkit::NavSplitViewController& controller = *view->splitViewController();
    appkit::NavSplitView& split = *view->splitView();
    EXPECT_EQ(controller.constrainSplitPosition(split, 0, 0), 2);
    EXPECT_EQ(controller.constrainSplitPosition(split, -40, 0), 2); // constrained to 0 by the platform first
    // An ordinary position comes back unchanged, which shows that the 2 is a replacement for zero
    // and not an offset added to every position.
    EXPECT_EQ(controller.constrainSplitPosition(split, 150, 0), 150);
    EXPECT_EQ(split.dividerColor(), bantek::NSProColor::colorNamed("finalPaneSeparatorColor"));
}

TEST_F(NavViewTest, ALookChangeDrawsTheNewLooksGradientAtTheNextDisplay)
{
    // A host's own look, new to the cache on every run (the cache lives for the process).
    static std::deque<std::string> names;
    // A deque keeps its elements in place when more are added at the end. The records and the name
    // texts they are built from therefore keep their addresses when the test is repeated in one
    // process, which a vector would not promise.
    static std::deque<bantek::LookRecord> looks;
    // The number is taken before the name is added, so the first run uses 0 and a repeated run
    // uses 1.
    names.push_back("NavViewTestLook" + std::to_string(names.size()));
    looks.push_back(bantek::LookRecord { names.back().c_str() });
    const bantek::LookRecord& kTestLook = looks.back();
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 700, 300), appkit::NSTitledWindowMask, 2, false);
    auto view = makeView(700);
    window->setContentView(view);
    // A search text brings up the scope bar. A hidden bar would not draw, and the gradient counts
    // below would mean nothing.
    view->setSearchText(fnd::String("a"));
    ASSERT_FALSE(view->searchScopeView()->isHidden());
    bantek::Bantek::setCurrentSystemThemeLook(nullptr);
    // Drawing once under the first look puts its gradient in the cache before the count is taken.
    window->display();
    const bantek::LookRecord& first = *bantek::Bantek::currentSystemThemeLook();
    auto firstGradient = tenebrel::NSProNavScopeView::gradientForLook(first);
    // The count is read after the first gradient has been fetched, so that fetch cannot be
    // mistaken for one made by the look change.
    const size_t made = tenebrel::NSProNavScopeView::gradientsMade();
    bantek::Bantek::setCurrentSystemThemeLook(&kTestLook);
    EXPECT_EQ(tenebrel::NSProNavScopeView::gradientsMade(), made); // nothing until the bar draws
    window->display();
    // The count is checked before the new look's gradient is asked for, so the one made here comes
    // from the drawing and not from the test's own request.
    EXPECT_EQ(tenebrel::NSProNavScopeView::gradientsMade(), made + 1);
    EXPECT_NE(tenebrel::NSProNavScopeView::gradientForLook(kTestLook), firstGradient);
    // Back to the first look: its kept gradient, none made.
    bantek::Bantek::setCurrentSystemThemeLook(nullptr);
    window->display();
    EXPECT_EQ(tenebrel::NSProNavScopeView::gradientsMade(), made + 1);
    // Getting the same gradient again shows that a change of look adds to the cache and does not
    // empty it.
    EXPECT_EQ(tenebrel::NSProNavScopeView::gradientForLook(first), firstGradient);
}

} // namespace
} // namespace navview

namespace navviewglyphs {
namespace {

// The count of pixels of a control's rendering, inside one segment, that differ
// clearly from the segment's own fill (read at its corner): a drawn glyph.
long glyphPixelsInSegment(appkit::SegmentedControl& control, long segment)
{
    auto rep = control.bitmapImageRepForCachingDisplayInRect(control.bounds());
    control.cacheDisplayInRect(control.bounds(), *rep);
    // The rectangles are indexed straight by segment, so the caller must pass a segment that the
    // control has.
    const fnd::Rect r = control.segmentedCell()->segmentRects(control.bounds())[size_t(segment)];
    // The inset of 3 at the sides and 4 at top and bottom keeps borders and dividers out of the
    // count. A segment at x 10 and 30 wide is read from 13 up to, but not including, 37.
    const long left = long(r.origin.x) + 3, right = long(r.origin.x + r.size.width) - 3, top = 4, bottom = rep->pixelsHigh() - 4;
    fnd::Ref<appkit::Color> fill = rep->colorAtX(left, top);
    long count = 0;
    for (long y = top; y < bottom; ++y)
        for (long x = left; x < right; ++x) {
            fnd::Ref<appkit::Color> c = rep->colorAtX(x, y);
            // If the fill cannot be read, every pixel is skipped and the count is 0, which fails
            // the callers' check instead of passing it.
            if (!c || !fill)
                continue;
            // The differences of the three channels are added up: a grey shift of 0.08 in each
            // gives 0.24 and is ignored, while 0.09 gives 0.27 and counts.
            const double d = std::abs(c->redComponent() - fill->redComponent()) + std::abs(c->greenComponent() - fill->greenComponent())
                + std::abs(c->blueComponent() - fill->blueComponent());
            if (d > 0.25)
                ++count;
        }
    return count;
}

TEST(NavViewGlyphs, TheHistoryAndModeButtonsDrawTheirGlyphs)
{
    // This is a plain TEST without the fixture class, so it installs the restyled panel itself and
    // keeps it for both passes.
    tenebreltest::InstalledSavePanel installed;
    for (long congruency : { 0L, 1L }) {
        // The congruency is set before the view is created, and each pass makes a new view, so the
        // glyphs are checked as set up under those metrics.
        tenebreltest::setLookCongruency(congruency);
        auto view = appkit::NavView::create(fnd::makeRect(0, 0, 700, 300));
        appkit::SegmentedControl* history = view->historyControl();
        appkit::SegmentedControl* modes = view->fileListModeControl();
        ASSERT_TRUE(history && modes);
        for (long segment = 0; segment < 2; ++segment)
            EXPECT_GT(glyphPixelsInSegment(*history, segment), 6) << "history " << segment << " congruency " << congruency;
        for (long segment = 0; segment < 3; ++segment)
            EXPECT_GT(glyphPixelsInSegment(*modes, segment), 6) << "mode " << segment << " congruency " << congruency;
    }
    // This puts the standard metrics back while the panel is still installed. If an ASSERT ends
    // the test earlier, the destructor of installed still removes the stored setting.
    tenebreltest::setLookCongruency(0);
}

} // namespace
} // namespace navviewglyphs
