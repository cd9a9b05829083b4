// The dark look's pickers: the name list's height and drawing rules, the
// dashed bar of a loose match, renaming in a kit text cell, the add/remove
// control's segments, the crayon box, and event scripts that pick a crayon
// and drag a swatch to another cell.

#include "ProInterface/colorpanel/ColorPanelParts.hpp"
#include "ProInterface/colorpanel/NSProColorPanel.hpp"
#include "ProInterface/colorpickers/NSProColorPickers.hpp"
#include "ProInterface/install/ProSystemPanels.hpp"

#include "appkit/BitmapImageRep.hpp"
#include "appkit/ScrollView.hpp"
#include "appkit/Window.hpp"
#include "bantek/Colors.hpp"
#include "bantek/Controls.hpp"
#include "bantek/Fonts.hpp"
#include "platform/appkit/testing/EventScript.hpp"
#include "platform/appkit/testing/Golden.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using tenebrel::NSProColorPanel;

// Runs the colour panel's restyled pickers inside the one shared panel. A test selects a picker by
// name, casts the views it finds to the classes it expects, then checks sizes, drawn pixels or the
// outcome of played mouse and key events. The panel class has to be installed before the shared
// panel is fetched, so SetUp resets, installs and fetches in that order. The fetched pointer is
// what every helper and test works through. Layout changes to the name list are followed by
// adjustScrollView before its frame is read, and events are aimed with points converted to window
// coordinates.
class ColorPickersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NSProColorPanel::resetForTesting();
        // A fatal failure here makes the framework skip the test body, so no test runs with panel
        // still null.
        ASSERT_TRUE(NSProColorPanel::install());
        panel = &appkit::ColorPanel::sharedColorPanel();
        panel->orderFront();
    }
    void TearDown() override
    {
        // These are static resets, so state left behind would reach the next test in the same
        // process.
        NSProColorPanel::resetForTesting();
        tenebrel::ProSystemPanels::resetForTesting();
        tenebrel::NSProJumperBundle::resetForTesting();
    }
    appkit::ColorPickerPageableNameList& nameListPicker()
    {
        // A fatal assertion cannot be used in a function that returns a value, so a failed
        // selection is only recorded. If the current picker is of another class, the reference
        // cast below throws and ends the test.
        EXPECT_TRUE(panel->selectPickerNamed(fnd::String("NSColorPickerPageableNameList")));
        return dynamic_cast<appkit::ColorPickerPageableNameList&>(*panel->currentPicker());
    }
    tenebrel::NSProColorPickerPageableNameListView& nameListView()
    {
        // Goes through nameListPicker, so each call selects the name list again and works
        // whichever picker was showing before.
        return dynamic_cast<tenebrel::NSProColorPickerPageableNameListView&>(*nameListPicker().listView());
    }
    // The view drawn alone, RGBA rows top first.
    static std::vector<uint8_t> render(appkit::View& view, long* width)
    {
        auto rep = view.bitmapImageRepForCachingDisplayInRect(view.bounds());
        // The width handed back is in points, and callers use it as the row length of the pixel
        // buffer. Their index (y * width + x) * 4 therefore holds at one pixel per point.
        view.cacheDisplayInRect(view.bounds(), *rep);
        *width = long(view.bounds().size.width);
        return appkit::testing::rgbaPixels(*rep->CGImage());
    }
    static fnd::Point centreInWindow(const appkit::View& view, const fnd::Rect& rect)
    {
        // A null target view means window coordinates, which is what the event scripts are given.
        // A rect at (0, 19) of 200 by 17 has its centre at (100, 27.5) before the conversion.
        return view.convertPointToView({ rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2 }, nullptr);
    }
    appkit::ColorPanel* panel = nullptr;
};

TEST_F(ColorPickersTest, TheRestyledViewsAreTheNibsClasses)
{
    ASSERT_TRUE(panel->selectPickerNamed(fnd::String("NSColorPickerCrayon")));
    auto* crayons = dynamic_cast<tenebrel::NSProColorPickerCrayonView*>(panel->pickerBox()->subviews().front().get());
    ASSERT_TRUE(crayons);
    EXPECT_EQ(crayons->requiredMinSize(), (fnd::Size { 220, 226 }));
    // The drawing space starts at -2 on both axes, so anything that turns a share of the view into
    // a point has to add the bounds' origin first.
    EXPECT_EQ(crayons->bounds().origin, (fnd::Point { -2, -2 }));
    EXPECT_EQ(nameListView().objectClass().name(), "NSProColorPickerPageableNameListView");
    // The first superview is the clip view and the second the scroll view around it.
    EXPECT_TRUE(dynamic_cast<tenebrel::NSProColorPickerPageableNameListScrollView*>(nameListView().superview()->superview()));
    EXPECT_TRUE(dynamic_cast<tenebrel::NSProColorSwatch*>(panel->swatch()));
    EXPECT_TRUE(dynamic_cast<tenebrel::NSProColorPanelColorWell*>(panel->colorWell()));
    EXPECT_TRUE(dynamic_cast<tenebrel::NSProColorPanelResizeDimple*>(panel->resizeDimple()));
    EXPECT_EQ(nameListView().font(), bantek::NSProFont::listFont());
}

TEST_F(ColorPickersTest, TheNameListsScrollerIsReplacedBySmallOne)
{
    auto& list = nameListView();
    // Paged mode has no vertical scroller, so it is switched off before the layout is worked out.
    list.setPaged(false);
    list.adjustScrollView();
    auto* scroll = dynamic_cast<tenebrel::NSProColorPickerPageableNameListScrollView*>(list.superview()->superview());
    ASSERT_TRUE(scroll);
    ASSERT_TRUE(scroll->hasVerticalScroller());
    EXPECT_EQ(scroll->scrollerControlSize(), 1);
    // The drawn bar (the kit's light scroller grey) is 11 points wide at the right, inside the border.
    auto rep = scroll->bitmapImageRepForCachingDisplayInRect(scroll->bounds());
    scroll->cacheDisplayInRect(scroll->bounds(), *rep);
    // Along a row: the columns at the right, inside the border, that are not the list's background.
    const long y = rep->pixelsHigh() / 2, right = rep->pixelsWide() - 2;
    // Sampled 30 columns left of the start, well clear of a bar 11 points wide.
    fnd::Ref<appkit::Color> background = rep->colorAtX(right - 30, y);
    long width = 0;
    // Counts leftwards until the red component comes within 0.02 of the background's. Red alone is
    // enough to tell two greys apart.
    for (long x = right; x > 0; --x) {
        fnd::Ref<appkit::Color> c = rep->colorAtX(x, y);
        if (std::abs(c->redComponent() - background->redComponent()) < 0.02)
            break;
        ++width;
    }
    EXPECT_EQ(width, 10); // 11 less the border's column
    // The 2 is a border point on each side and the 11 is the scroller, so a scroll view 200 wide
    // leaves 187 for the content.
    EXPECT_EQ(scroll->contentSize().width, scroll->frame().size.width - 2 - 11);
}

TEST_F(ColorPickersTest, AFilterMatchingNothingGivesHeightZeroAndNoRows)
{
    auto& list = nameListView();
    list.setFilter(fnd::String("no colour is called this"));
    // No match is reported as a named constant, and the layout has to turn it into a height of 0,
    // without even the 4 points of padding a filled list gets.
    EXPECT_EQ(list.filteredCount(), appkit::ColorPickerPageableNameListView::kNotFoundCount);
    list.adjustScrollView();
    EXPECT_EQ(list.frame().size.height, 0);
    EXPECT_EQ(list.height, 0);
    list.setFilter(fnd::String());
    list.adjustScrollView();
    const double rows = double(list.colorList->count());
    // Ten colours would give 17 * 10 + 4 = 174.
    EXPECT_EQ(list.frame().size.height, 17 * rows + 4);
    EXPECT_EQ(list.rowHeight, 17);
    list.setPaged(true);
    list.adjustScrollView();
    EXPECT_EQ(list.rowHeight, 25);
    EXPECT_EQ(list.swatchWidth, 50);
    auto* scroll = dynamic_cast<appkit::ColorPickerPageableNameListScrollView*>(list.superview()->superview());
    EXPECT_FALSE(scroll->hasVerticalScroller());
    EXPECT_EQ(list.frame().size.width, scroll->frame().size.width - 15);
    // One line of scrolling equals one paged row, so a step never stops part way through a row.
    EXPECT_EQ(scroll->verticalLineScroll, 25);

    // Drawn with nothing matching: the background only.
    list.setPaged(false);
    list.setFrameSize({ 180, 60 });
    list.setFilter(fnd::String("nothing"));
    // Set again after the filter so that the view drawn is 180 by 60 whatever the filter did to
    // its frame. A view with no height would leave no pixels to compare.
    list.setFrameSize({ 180, 60 });
    long width = 0;
    const std::vector<uint8_t> pixels = render(list, &width);
    ASSERT_FALSE(pixels.empty());
    // Starts at the second pixel and compares each group of four bytes with the first pixel. The
    // assertion is fatal, so a wrong drawing gives one message and not thousands.
    for (size_t i = 4; i < pixels.size(); i += 4)
        ASSERT_EQ(std::vector<uint8_t>(pixels.begin() + long(i), pixels.begin() + long(i) + 4),
            std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4));
}

TEST_F(ColorPickersTest, TheNameListsContentViewShowsTheKitsControlBackground)
{
    auto& list = nameListView();
    list.setPaged(false);
    list.setFilter(fnd::String("no colour is called this"));
    list.adjustScrollView(); // the list is 0 high: the clip view is bare
    auto* scroll = dynamic_cast<appkit::ScrollView*>(list.superview()->superview());
    ASSERT_TRUE(scroll);
    appkit::ClipView* clip = scroll->contentView();
    ASSERT_TRUE(clip);
    EXPECT_TRUE(clip->drawsBackground());
    EXPECT_EQ(clip->backgroundColor(), bantek::NSProColor::controlBackgroundColor());
    auto rep = clip->bitmapImageRepForCachingDisplayInRect(clip->bounds());
    clip->cacheDisplayInRect(clip->bounds(), *rep);
    double r, g, b, a;
    bantek::NSProColor::controlBackgroundColor()->getRed(&r, &g, &b, &a);
    // Only red is turned into a byte, and blue is compared with it too, so the check expects a
    // grey. A component of 0.2 gives 51.
    const long expected = std::lround(r * 255);
    long off = 0;
    for (long y = 0; y < rep->pixelsHigh(); y += 3)
        for (long x = 0; x < rep->pixelsWide(); x += 3) {
            // Rows may be padded, so the offset uses bytesPerRow and not the width times four.
            const uint8_t* px = rep->bitmapData() + y * rep->bytesPerRow() + x * 4;
            // The condition adds 0 or 1, so off is the number of sampled pixels that differ. One
            // step of rounding is allowed in colour, none in alpha.
            off += std::abs(px[0] - expected) > 1 || std::abs(px[2] - expected) > 1 || px[3] != 255;
        }
    EXPECT_EQ(off, 0);
    list.setFilter(fnd::String());
}

TEST_F(ColorPickersTest, ALooseSelectionIsADashedBar)
{
    const auto bar = tenebrel::NSProColorPickerPageableNameListView::dashedSelectionBar(fnd::makeRect(0, 19, 200, 17));
    ASSERT_EQ(bar.size(), 34u); // the whole part of 1 + 200 / 6
    // Dash i starts at 1.5 + 6 * i and is 3 wide, so dash 31 starts at 187.5. The last one, index
    // 33, starts at 199.5 and runs past the row's right edge at 200.
    EXPECT_EQ(bar[0], fnd::makeRect(1.5, 19, 3, 17));
    EXPECT_EQ(bar[31], fnd::makeRect(187.5, 19, 3, 17));

    auto& list = nameListView();
    list.setFrameSize({ 200, 17 * double(list.colorList->count()) + 4 });
    // Row 0 is selected on every call, and rowIndex only says where to read. Passing 1 therefore
    // gives the look of an unselected row while row 0 is selected.
    auto pixelAt = [&](double quality, long x, size_t rowIndex) {
        list.selectRow(0, quality);
        long width = 0;
        const std::vector<uint8_t> pixels = render(list, &width);
        const fnd::Rect row = list.rectForIndex(rowIndex);
        const long y = long(row.origin.y + row.size.height / 2); // flipped view: rows top first
        const size_t at = size_t((y * width + x) * 4);
        return std::vector<uint8_t>(pixels.begin() + long(at), pixels.begin() + long(at) + 3);
    };
    // Dash 31 covers 187.5 to 190.5 and the next starts at 193.5, so column 192 lies in a gap and
    // column 188 wholly inside a dash.
    const auto background = pixelAt(2, 192, 1); // the same place in an unselected row
    const auto filledGap = pixelAt(2, 192, 0);
    const auto dashedGap = pixelAt(1, 192, 0);
    const auto dash = pixelAt(1, 188, 0);
    EXPECT_NE(filledGap, background); // an exact match fills the row
    EXPECT_EQ(dashedGap, background); // a loose one leaves the gaps between its dashes
    EXPECT_EQ(dash, filledGap);
}

TEST_F(ColorPickersTest, RenamingReplacesAPlatformCellOnceAndKeepsAKitCell)
{
    auto& list = nameListView();
    auto platformCell = appkit::ClassPosing::allocate<appkit::TextFieldCell>();
    platformCell->initTextCell(fnd::String("Red"));
    list.editingCell = platformCell;
    // The result is true when a cell was swapped. It is false for a kit cell already in place and
    // for no cell at all, so a second call keeps the same object.
    EXPECT_TRUE(list.replaceEditingCellWithKitCell());
    auto* kitCell = dynamic_cast<bantek::NSProTextFieldCell*>(list.editingCell.get());
    ASSERT_TRUE(kitCell);
    EXPECT_EQ(kitCell->stringValue(), fnd::String("Red"));
    EXPECT_TRUE(kitCell->isEditable());
    EXPECT_FALSE(list.replaceEditingCellWithKitCell());
    EXPECT_EQ(list.editingCell.get(), kitCell);
    list.editingCell = nullptr;
    EXPECT_FALSE(list.replaceEditingCellWithKitCell());
}

TEST_F(ColorPickersTest, ADoubleClickRenamesAColourInPlace)
{
    auto& list = nameListView();
    auto colours = appkit::ColorList::create(fnd::String("Mine"));
    // Comparing the first letter gives 1 or 0 for each component, so Green becomes (0, 1, 0).
    for (const char* name : { "Red", "Green", "Blue" })
        colours->setColor(appkit::Color::colorWithCalibratedRed(name[0] == 'R', name[0] == 'G', name[0] == 'B', 1), fnd::String(name));
    list.colorList = colours;
    list.adjustScrollView();
    panel->makeKeyWindow();
    // Kept from before the renames, to show that they change the name and leave the colour alone.
    const fnd::Ref<appkit::Color> green = colours->colorWithKey(fnd::String("Green"));

    // The cases run in order on one list, so each starts from the name the last one left. That is
    // why the two refused names end as Leaf and not as Green.
    struct Case {
        const char* typed;
        const char* nameAfter; // the name of the colour at index 1
    } cases[] = {
        { "Leaf", "Leaf" },
        { "Blue", "Leaf" }, // another colour's name: kept
        { "", "Leaf" }, // empty: kept
        { "%s%n/../x", "%s%n/../x" }, // only text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        appkit::testing::EventScript(*panel).doubleClick(centreInWindow(list, list.rectForIndex(1))).play();
        ASSERT_TRUE(list.renameEditor());
        EXPECT_TRUE(dynamic_cast<bantek::NSProTextFieldCell*>(list.editingCell.get()));
        EXPECT_EQ(panel->firstResponder(), list.renameEditor());
        // The length is read from the current name: 5 for Green in the first case, 4 for Leaf in
        // the next.
        EXPECT_EQ(list.renameEditor()->selectedRange(), fnd::makeRange(0, colours->allKeys()[1].length())); // all of the name
        EXPECT_EQ(list.renameEditor()->frame(), list.editingTextRect);
        appkit::testing::EventScript script(*panel);
        // Typing nothing would leave the selected name as it was, so the empty case presses Delete
        // to clear it.
        if (*c.typed)
            script.type(c.typed);
        else
            script.key(51, "\x7f");
        script.key(36, "\r").play();
        EXPECT_FALSE(list.renameEditor());
        EXPECT_FALSE(list.editingCell);
        // A rename must neither add nor drop an entry, and the index 1 used below needs the list
        // intact.
        ASSERT_EQ(colours->count(), 3u);
        EXPECT_EQ(colours->allKeys()[1], fnd::String(c.nameAfter));
        EXPECT_EQ(colours->colorAtIndex(1)->description(), green->description());
    }
    // A list that is not editable keeps its names.
    colours->setEditable(false);
    // Row 0 was not touched by the cases above, so it still has its first name to lose.
    appkit::testing::EventScript(*panel).doubleClick(centreInWindow(list, list.rectForIndex(0))).type("Crimson").key(36, "\r").play();
    EXPECT_EQ(colours->allKeys()[0], fnd::String("Red"));
}

TEST_F(ColorPickersTest, AddAndRemoveSegmentsFollowTheirKeys)
{
    auto& picker = nameListPicker();
    appkit::SegmentedControl* control = picker.addRemoveControl();
    ASSERT_TRUE(control);
    ASSERT_EQ(nameListView().addRemoveControl(), control);
    appkit::SegmentedCell& cell = *control->segmentedCell();
    auto locked = appkit::defaultNamedColorList();
    locked->setEditable(false);
    picker.setColorList(locked);
    EXPECT_FALSE(cell.isEnabledForSegment(0));
    EXPECT_FALSE(cell.isEnabledForSegment(1));
    // A second call has to hand out an unlocked list, separate from the one locked above.
    picker.setColorList(appkit::defaultNamedColorList());
    EXPECT_TRUE(cell.isEnabledForSegment(0));
    EXPECT_FALSE(cell.isEnabledForSegment(1)); // nothing selected
    nameListView().selectRow(0, 2);
    // Selecting a row does not enable the remove segment by itself. The cell is brought up to date
    // when the change of removeColorAllowed is announced, and other keys leave it alone.
    picker.didChangeValueForKey("someOtherKey");
    EXPECT_FALSE(cell.isEnabledForSegment(1));
    picker.didChangeValueForKey("removeColorAllowed");
    EXPECT_TRUE(cell.isEnabledForSegment(1));

    const size_t before = picker.colorList()->count();
    control->setSelectedSegment(0);
    // The action reads the control's selected segment: 0 adds a colour, 1 removes the selected
    // one, and -1, for no segment, leaves the list unchanged.
    picker.addRemoveColorAction(*control);
    EXPECT_EQ(picker.colorList()->count(), before + 1);
    nameListView().selectRow(0, 2);
    control->setSelectedSegment(1);
    picker.addRemoveColorAction(*control);
    EXPECT_EQ(picker.colorList()->count(), before);
    control->setSelectedSegment(-1);
    picker.addRemoveColorAction(*control);
    EXPECT_EQ(picker.colorList()->count(), before);
}

TEST_F(ColorPickersTest, EventScriptsPickACrayonAndDragASwatch)
{
    ASSERT_TRUE(panel->selectPickerNamed(fnd::String("NSColorPickerCrayon")));
    auto* crayons = dynamic_cast<appkit::ColorPickerCrayonView*>(panel->pickerBox()->subviews().front().get());
    ASSERT_TRUE(crayons);
    const fnd::Rect b = crayons->bounds();
    // With bounds of 220 by 226 from (-2, -2) this is the point (64, 133.6).
    const fnd::Point inside { b.origin.x + b.size.width * 0.3, b.origin.y + b.size.height * 0.6 };
    // Asked of the crayon lookup directly, and asserted non-null so that the click is known to
    // land on a crayon.
    fnd::Ref<appkit::Color> expected = appkit::ColorPickerCrayon::crayonAtPoint(inside, b);
    ASSERT_TRUE(expected);
    appkit::testing::EventScript(*panel).click(crayons->convertPointToView(inside, nullptr)).play();
    EXPECT_EQ(panel->color()->description(), expected->description());
    EXPECT_EQ(panel->colorWell()->color()->description(), expected->description());

    appkit::ColorSwatch& swatch = *panel->swatch();
    swatch.setColorAtIndex(0, appkit::Color::orangeColor());
    const auto cellCentre = [&](long index) {
        const fnd::Point o = swatch.cellOrigin(index);
        // The square's centre is 8 points in from the cell's origin on both axes.
        return centreInWindow(swatch, fnd::makeRect(o.x + 3, o.y + 3, 10, 10));
    };
    // Confirms that the computed point falls in cell 1 before the drag relies on it.
    ASSERT_EQ(swatch.indexFromPoint(swatch.convertPointFromView(cellCentre(1), nullptr)), 1);
    appkit::testing::EventScript(*panel).drag(cellCentre(0), cellCentre(1), 4).play();
    EXPECT_EQ(swatch.colors[1]->description(), appkit::Color::orangeColor()->description());
    // A click picks the cell's colour for the panel.
    appkit::testing::EventScript(*panel).click(cellCentre(1)).play();
    EXPECT_EQ(panel->color()->description(), appkit::Color::orangeColor()->description());
}

} // namespace
