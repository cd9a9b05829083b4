// The customisation sheet: posed for the kit's sheet, a kit palette toolbar
// in the restyled view, the default set rendered into the strip (cut to three
// quarters of the screen), the palette placed, a palette taller than the
// maximum in a scroll view, its golden, and the strip dragged by an event
// script putting exactly the default identifiers on the drag pasteboard.

#include "ProInterface/configpanel/ConfigPanelLayout.hpp"
#include "ProInterface/configpanel/NSProToolbarConfigPanel.hpp"
#include "ProInterface/tests/BuiltBundle.hpp"
#include "ProInterface/toolbar/ProToolbarView.hpp"

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/ToolbarDragging.hpp"
#include "bantek/Colors.hpp"
#include "bantek/Controls.hpp"
#include "platform/appkit/testing/EventScript.hpp"
#include "testing/LogCapture.hpp"
#include "platform/appkit/testing/Golden.hpp"

#include <gtest/gtest.h>

namespace configsheettest {

// Builds the customisation sheet for a toolbar named Main, then checks its contents, its layout
// and what dragging out of it does. SheetDelegate answers the toolbar's questions through methods
// registered by name, and gives each item a plain orange Swatch, so the drawing depends on no
// image files. The fixture installs the posing class first, so a sheet asked for through the
// platform class comes out as the kit's. Whatever a sheet should pick up, such as the delegate's
// count or the toolbar's modes, is set before the sheet is created. The drag tests play events on
// the sheet and read the result from the drag pasteboard or from the edited toolbar.
class Swatch : public appkit::View {
    APPKIT_CLASS(Swatch, appkit::View)
    void drawRect(const fnd::Rect&) override
    {
        appkit::Color::orangeColor()->set();
        // In a 24 by 24 item this fills an 18 by 18 square with a clear edge of 3 points.
        appkit::NSRectFill(fnd::makeRect(3, 3, bounds().size.width - 6, bounds().size.height - 6));
    }
};

// The edited toolbar's delegate: `count` default items, all of them allowed.
class SheetDelegate : public fnd::Object {
    APPKIT_CLASS(SheetDelegate, fnd::Object)
    int count = 4;
    bool extraAllowed = false; // "extra" is allowed but not a default item
    // Every third entry is a separator, so a count of 4 gives item0, item1, a separator and item3.
    // The extra item is appended last, and only when the allowed list is asked for.
    fnd::Value identifiers(bool allowed = false) const
    {
        auto list = fnd::Array::createMutable();
        for (int i = 0; i < count; ++i)
            list->addObject(fnd::Value(i % 3 == 2 ? fnd::String("NSToolbarSeparatorItem") : fnd::String("item" + std::to_string(i))));
        if (allowed && extraAllowed)
            list->addObject(fnd::Value(fnd::String("extra")));
        return fnd::Value(list);
    }
};

// The delegate is called by these names, so each string must match the toolbar's selector exactly,
// colons included.
void setUpSheetDelegate(fnd::ClassBuilder<SheetDelegate>& c)
{
    c.method("toolbarDefaultItemIdentifiers:", [](SheetDelegate& d, std::span<const fnd::Value>) { return d.identifiers(); });
    c.method("toolbarAllowedItemIdentifiers:", [](SheetDelegate& d, std::span<const fnd::Value>) { return d.identifiers(true); });
    c.method("toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:", [](SheetDelegate&, std::span<const fnd::Value> args) {
        // The arguments follow the selector's order: the toolbar is args[0] and the identifier
        // args[1].
        auto item = appkit::ToolbarItem::create(args[1].asString());
        auto swatch = appkit::ClassPosing::allocate<Swatch>();
        swatch->initWithFrame(fnd::makeRect(0, 0, 24, 24));
        item->setView(swatch);
        item->setMinSize({ 24, 24 });
        return fnd::Value(item);
    });
}

} // namespace configsheettest

// Swatch passes nullptr because it has no methods to register by name; its drawing is an ordinary
// C++ override.
APPKIT_DEFINE_CLASS(configsheettest::Swatch, "ConfigSheetSwatch", nullptr)
APPKIT_DEFINE_CLASS(configsheettest::SheetDelegate, "ConfigSheetDelegate", configsheettest::setUpSheetDelegate)

namespace configsheettest {
namespace {

using namespace tenebrel;

class ConfigSheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears a pose another test may have left before the kit's class is installed.
        appkit::ClassPosing::resetForTesting(appkit::ToolbarConfigPanel::staticClass());
        ASSERT_TRUE(NSProToolbarConfigPanel::install());
        edited = bantek::NSProToolbar::create(fnd::String("Main"));
        edited->setDelegate(delegate.get());
    }
    // Removes the pose again, so that later tests get the platform's own sheet.
    void TearDown() override { appkit::ClassPosing::resetForTesting(appkit::ToolbarConfigPanel::staticClass()); }
    // The bundle's nib names the strip's class.
    tenebreltest::BuiltBundleResources resources;
    // The toolbar is given a plain pointer, and this reference keeps the delegate alive behind it.
    // Members are destroyed in reverse order, so the reference to the toolbar is released first.
    fnd::Ref<SheetDelegate> delegate = fnd::make<SheetDelegate>();
    fnd::Ref<bantek::NSProToolbar> edited;
};

TEST_F(ConfigSheetTest, PaletteAndDefaultSet)
{
    auto sheet = appkit::ToolbarConfigPanel::create(*edited, 480);
    ASSERT_TRUE(dynamic_cast<NSProToolbarConfigPanel*>(sheet.get()));
    ASSERT_TRUE(sheet->individualItemsToolbar());
    EXPECT_EQ(sheet->individualItemsToolbar()->identifier(), fnd::String("palette for Main"));
    EXPECT_TRUE(dynamic_cast<bantek::NSProToolbar*>(sheet->individualItemsToolbar()));
    auto* palette = sheet->individualItemsToolbarView();
    ASSERT_TRUE(dynamic_cast<NSProToolbarView*>(palette));
    EXPECT_TRUE(palette->actsAsPalette());
    EXPECT_EQ(palette->paletteFor(), edited.get());
    // The inset is added because the view's own origin may lie below the minimum: an origin of 12
    // with an inset of 8 still puts the first item at 20.
    EXPECT_GE(palette->frame().origin.x + proInsetOfFirstColumnInToolbarView(*palette), kPaletteMinimumLeft);
    auto* strip = dynamic_cast<NSProDefaultToolbarRendering*>(sheet->defaultToolbarImageRep());
    ASSERT_TRUE(strip);
    ASSERT_TRUE(strip->image());
    EXPECT_EQ(strip->itemIdentifiers(), edited->defaultItemIdentifiers());
    EXPECT_EQ(strip->frame().origin.x, 23);
    // The strip keeps 23 points free on both sides, so a sheet 500 wide has a strip of 454.
    EXPECT_EQ(strip->frame().size.width, sheet->frame().size.width - 46);
    EXPECT_EQ(sheet->individualItemsText()->stringValue(), fnd::String("Drag your favorite items into the toolbar\u2026"));
    EXPECT_EQ(sheet->defaultItemsText()->stringValue(), fnd::String("\u2026 or drag the default set into the toolbar."));
    // The kit's window frame draws the sheet; its texts and check box are the kit's.
    EXPECT_EQ(sheet->contentView()->objectClass().name(), "NSProWindowFrame");
    auto* text = dynamic_cast<bantek::NSProTextFieldCell*>(sheet->individualItemsText()->cell());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->textColor(), bantek::NSProColor::controlTextColor());
    EXPECT_TRUE(dynamic_cast<bantek::NSProTextFieldCell*>(sheet->defaultItemsText()->cell()));
    auto* small = dynamic_cast<bantek::NSProButtonCell*>(sheet->useSmallIconsCheckBox()->cell());
    ASSERT_TRUE(small);
    EXPECT_EQ(small->proButtonType(), bantek::kProCheckBoxButton);
    EXPECT_EQ(small->action(), fnd::Selector("toggleUseSmallIcons:"));
    // Drawn before the snapshot is taken, so that the golden is compared with finished contents.
    sheet->display();
    EXPECT_TRUE(appkit::testing::matchesGolden(*sheet->snapshot(), TENEBREL_GOLDEN_DIR, "customisation-sheet"));
}

TEST_F(ConfigSheetTest, WideDefaultSetIsCutToThreeQuartersOfTheScreen)
{
    // Of 60 identifiers 20 are separators and 40 are swatches at least 24 points wide. The
    // swatches alone need 960 points, which is already the whole limit on a screen 1280 wide.
    delegate->count = 60;
    auto sheet = appkit::ToolbarConfigPanel::create(*edited, 480);
    ASSERT_TRUE(sheet);
    // The limit is taken from the visible frame, not from the full screen.
    const double screenWidth = appkit::Screen::mainScreen()->visibleFrame().size.width;
    ASSERT_TRUE(sheet->defaultToolbarImageRep()->image());
    EXPECT_EQ(sheet->defaultToolbarImageRep()->image()->size().width, 0.75 * screenWidth);
}

TEST_F(ConfigSheetTest, TallPaletteGoesIntoAScrollView)
{
    auto sheet = appkit::ToolbarConfigPanel::create(*edited, 480);
    ASSERT_TRUE(sheet);
    auto* palette = sheet->individualItemsToolbarView();
    // Lowered after the sheet is built, so that the palette is too tall when it is fitted again
    // below.
    sheet->setMaxIndividualItemViewHeight(30);
    // Read before the call, because fitting can change the palette's frame.
    const double before = palette->frame().size.height;
    const double growth = sheet->resizeToolbarViewToFit(*palette);
    ASSERT_TRUE(sheet->individualItemsScrollView());
    // Growth is measured from the palette's old height to the scroll view's, so it can be
    // negative: 60 before and a scroll view of 34 would give -26.
    EXPECT_EQ(growth, sheet->individualItemsScrollView()->frame().size.height - before);
    // The palette sits in the clip view, which sits in the scroll view. The null check turns a
    // palette without a superview into a failed comparison and not a crash.
    EXPECT_EQ(palette->superview() ? palette->superview()->superview() : nullptr, sheet->individualItemsScrollView());
}

TEST_F(ConfigSheetTest, DraggingTheStripCarriesTheDefaultIdentifiers)
{
    auto sheet = appkit::ToolbarConfigPanel::create(*edited, 480);
    ASSERT_TRUE(sheet);
    auto board = appkit::Pasteboard::pasteboardWithName(appkit::NSDragPboard);
    // Replaces whatever an earlier drag left on this shared pasteboard, so an old set cannot pass
    // for the new one.
    board->declareTypes({ fnd::String("other") }, nullptr);
    // The frame is used as window coordinates without conversion, which needs the strip's
    // superview to start at the window's origin.
    const fnd::Rect strip = sheet->defaultToolbarImageRep()->frame();
    const fnd::Point from { strip.origin.x + strip.size.width / 2, strip.origin.y + strip.size.height / 2 };
    // Ends 120 points above the start, far enough to count as a drag and not a click.
    appkit::testing::EventScript(*sheet).drag(from, { from.x, from.y + 120 }, 4).play();
    auto dragged = readDefaultSetDrag(*board);
    ASSERT_TRUE(dragged);
    EXPECT_EQ(*dragged, edited->defaultItemIdentifiers());
}

TEST_F(ConfigSheetTest, TheDisplayModeAndSmallIconsFollowTheEditedToolbar)
{
    edited->setDisplayMode(appkit::NSToolbarDisplayModeIconOnly);
    // Size mode 2 shows as a ticked box and 1 as an empty one, as the checks below and the second
    // sheet show.
    edited->setSizeMode(2);
    auto sheet = appkit::ToolbarConfigPanel::create(*edited, 480);
    ASSERT_TRUE(sheet && sheet->displayModePopUp() && sheet->useSmallIconsCheckBox());
    EXPECT_EQ(sheet->displayModePopUp()->selectedItem()->tag(), appkit::NSToolbarDisplayModeIconOnly);
    EXPECT_EQ(sheet->useSmallIconsCheckBox()->state(), appkit::NSOnState);
    // Choosing in the sheet changes the edited toolbar.
    ASSERT_TRUE(sheet->displayModePopUp()->selectItemWithTag(appkit::NSToolbarDisplayModeLabelOnly));
    // Selecting an item by tag in code does not send the pop-up's action, so the action is called
    // by hand. performClick below both flips the box and sends its action.
    sheet->changeDisplayMode(sheet->displayModePopUp());
    EXPECT_EQ(edited->displayMode(), appkit::NSToolbarDisplayModeLabelOnly);
    sheet->useSmallIconsCheckBox()->performClick();
    EXPECT_EQ(edited->sizeMode(), 1);

    edited->setSizeMode(1);
    // A second sheet is needed to see the box start out empty, since the first has already been
    // clicked.
    auto regular = appkit::ToolbarConfigPanel::create(*edited, 480);
    EXPECT_EQ(regular->useSmallIconsCheckBox()->state(), appkit::NSOffState);
}

TEST_F(ConfigSheetTest, ADesiredWidthIsKeptOnlyWhenTheTextsAndStripFitIt)
{
    auto sheet = appkit::ToolbarConfigPanel::create(*edited, 480);
    ASSERT_TRUE(sheet);
    const double sheetWidth = sheet->frame().size.width;
    const double text = sheet->individualItemsText()->frame().size.width;
    // The strip is brought to its natural width first, so that the limit worked out below uses the
    // width it needs and not the one it was given.
    sheet->defaultToolbarImageRep()->sizeWidthToFit();
    const double widest = std::max(text, sheet->defaultToolbarImageRep()->frame().size.width);
    // desired - sheet width + text width against the widest of text and strip.
    const struct {
        // With a sheet 500 wide, text 300 wide and a widest part of 400, a desired 600 leaves 600
        // - 500 + 300 = 400 and is kept. 599 leaves 399 and is replaced by -1.
        double desired;
        double expected;
    } cases[] = {
        { widest - text + sheetWidth, widest - text + sheetWidth }, // just fits: kept
        { widest - text + sheetWidth - 1, -1 },                     // a point short: dropped
        { -1, -1 },                                                  // none set: stays none
    };
    for (const auto& c : cases) {
        sheet->setDesiredSheetWidth(c.desired);
        sheet->layoutForData();
        EXPECT_EQ(sheet->desiredSheetWidth(), c.expected) << c.desired;
    }
}

// Returns plain strings in toolbar order, so that a failed comparison prints readable names.
std::vector<std::string> itemIdentifiers(const appkit::Toolbar& toolbar)
{
    std::vector<std::string> ids;
    for (const auto& item : toolbar.items())
        ids.push_back(item->itemIdentifier().str());
    return ids;
}

TEST_F(ConfigSheetTest, AnItemAndTheDefaultSetAreDraggedOntoTheToolbar)
{
    // Set before the sheet is made, so that the palette includes the extra item while the default
    // set does not.
    delegate->extraAllowed = true;
    // The edited toolbar in a window of its own, holding its first item only.
    edited->loadInitialItemIdentifiers({ fnd::String("item0") }, true);
    auto window = appkit::Window::create(fnd::makeRect(600, 300, 400, 58), 1, 2, false);
    auto view = appkit::ToolbarView::createForToolbar(*edited, fnd::makeRect(0, 0, 400, 58));
    window->setContentView(view);
    // Gives the toolbar its window, which is the target of the drops below.
    edited->setToolbarViewWindow(window.get());
    auto sheet = appkit::ToolbarConfigPanel::create(*edited, 480);
    ASSERT_TRUE(sheet);

    // The palette's "extra", dropped right of item0.
    appkit::ToolbarView& palette = *sheet->individualItemsToolbarView();
    appkit::ToolbarItemViewer* extra = nullptr;
    for (const auto& viewer : palette.itemViewers())
        if (viewer->item()->itemIdentifier() == fnd::String("extra"))
            extra = viewer.get();
    // A hidden viewer could not be picked up with the mouse, so finding it is not enough.
    ASSERT_TRUE(extra && !extra->isHidden());
    const fnd::Rect f = extra->frame();
    // Worked out once and used for both drags: dragging copies the item and leaves the palette's
    // own in place.
    const fnd::Point from = palette.convertPointToView({ f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2 }, nullptr);
    // x = 390 is near the right end of the 400 wide view, past item0, and y = 29 is half of its
    // height of 58.
    appkit::testing::EventScript(*sheet).dragToWindow(from, *window, { 390, 29 }, 6).play();
    EXPECT_EQ(itemIdentifiers(*edited), (std::vector<std::string> { "item0", "extra" }));
    // The view has to follow the model: one viewer for each item, in the same order.
    ASSERT_EQ(view->itemViewers().size(), 2u);
    EXPECT_EQ(view->itemViewers()[1]->item()->itemIdentifier(), fnd::String("extra"));

    // Dropped left of item0, the next copy goes first.
    appkit::testing::EventScript(*sheet, 2.0).dragToWindow(from, *window, { 2, 29 }, 6).play();
    // The same identifier may stand in the toolbar twice, so the second copy is inserted and not
    // refused.
    EXPECT_EQ(itemIdentifiers(*edited), (std::vector<std::string> { "extra", "item0", "extra" }));

    // The default set replaces the items.
    const fnd::Rect strip = sheet->defaultToolbarImageRep()->frame();
    const fnd::Point stripCentre { strip.origin.x + strip.size.width / 2, strip.origin.y + strip.size.height / 2 };
    // Dropped in the middle, but the place does not matter, because the whole set takes over from
    // the three items there.
    appkit::testing::EventScript(*sheet, 3.0).dragToWindow(stripCentre, *window, { 200, 29 }, 6).play();
    std::vector<std::string> defaults;
    for (const auto& identifier : edited->defaultItemIdentifiers())
        defaults.push_back(identifier.str());
    EXPECT_EQ(itemIdentifiers(*edited), defaults);

    // The palette is a source only: the set dropped on it changes nothing.
    const size_t paletteItems = sheet->individualItemsToolbar()->items().size();
    const fnd::Point onPalette = palette.convertPointToView({ 5, 5 }, nullptr);
    appkit::testing::EventScript(*sheet, 4.0).drag(stripCentre, onPalette, 6).play();
    // Compared with the count taken just before the drag, so the check does not depend on how many
    // items the palette holds.
    EXPECT_EQ(sheet->individualItemsToolbar()->items().size(), paletteItems);
}

TEST(ToolbarDrop, ADraggedListIsReadDefensively)
{
    auto board = appkit::Pasteboard::pasteboardWithName("ConfigSheetDropTest");
    const fnd::String set(appkit::NSToolbarIndividualItemDragType);
    board->declareTypes({ set }, nullptr);
    // The type is the right one but the element is a number, so the refusal has to come from
    // looking at the contents.
    board->setPropertyList(fnd::Value(fnd::Array::createMutable({ fnd::Value(int64_t(7)) })), set);
    lumtest::LogCapture log;
    EXPECT_FALSE(appkit::readToolbarItemIdentifiers(*board, appkit::NSToolbarIndividualItemDragType));
    EXPECT_EQ(log.count("not an item identifier"), 1u);
    // This type was not declared on the board. It is read after the log count, so it cannot affect
    // that number.
    EXPECT_FALSE(appkit::readToolbarItemIdentifiers(*board, appkit::NSToolbarSetOfItemsDragType));
}

} // namespace
} // namespace configsheettest
