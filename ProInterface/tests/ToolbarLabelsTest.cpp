// The dark look's item labels and the toolbar view's behaviours around them:
// labels of the kit's classes and fonts, display modes, the click with its
// two notifications, the disabled colours, the label shadow, the trimmed
// default menu, the window-drag hit test and the layout-debug frames.

#include "ProInterface/toolbar/LabelCells.hpp"
#include "ProInterface/toolbar/ProToolbarView.hpp"

#include "appkit/Event.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/Window.hpp"
#include "bantek/Bantek.hpp"
#include "bantek/Colors.hpp"
#include "bantek/Controls.hpp"
#include "bantek/Fonts.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/UserDefaults.hpp"

#include <gtest/gtest.h>

namespace labelstest {

// A toolbar answering "labelFont".
class LabelFontToolbar : public bantek::NSProToolbar {
    APPKIT_CLASS(LabelFontToolbar, bantek::NSProToolbar)
};

// A window answering "snapsToEdges" and a view answering "mouseDownCanMoveWindow".
class SnappingWindow : public appkit::Window {
    APPKIT_CLASS(SnappingWindow, appkit::Window)
    bool snaps = true;
};
class MovableView : public appkit::View {
    APPKIT_CLASS(MovableView, appkit::View)
    bool movable = true;
};

// Makes labelled items whose view is a MovableView.
class ItemDelegate : public fnd::Object {
    APPKIT_CLASS(ItemDelegate, fnd::Object)
};

void setUpLabelFontToolbar(fnd::ClassBuilder<LabelFontToolbar>& c)
{
    // The method is registered under its selector's name, so the string must match what the
    // toolbar code asks for, letter by letter.
    c.method("labelFont", [](LabelFontToolbar&, std::span<const fnd::Value>) {
        return fnd::Value(appkit::Font::systemFontOfSize(13));
    });
}
void setUpSnappingWindow(fnd::ClassBuilder<SnappingWindow>& c)
{
    // Reads the field at each call, so a test can change the answer after the window has been
    // made.
    c.method("snapsToEdges", [](SnappingWindow& w, std::span<const fnd::Value>) { return fnd::Value(w.snaps); });
}
void setUpMovableView(fnd::ClassBuilder<MovableView>& c)
{
    c.method("mouseDownCanMoveWindow", [](MovableView& v, std::span<const fnd::Value>) { return fnd::Value(v.movable); });
}
void setUpItemDelegate(fnd::ClassBuilder<ItemDelegate>& c)
{
    c.method("toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:", [](ItemDelegate&, std::span<const fnd::Value> args) {
        // The identifier doubles as the label, which is why the tests can expect the title
        // "Import" from the item identified so.
        auto item = appkit::ToolbarItem::create(args[1].asString());
        item->setLabel(args[1].asString());
        auto view = appkit::ClassPosing::allocate<MovableView>();
        view->initWithFrame(fnd::makeRect(0, 0, 24, 24));
        item->setView(view);
        item->setMinSize({ 24, 24 });
        return fnd::Value(item);
    });
}

} // namespace labelstest

// These stand at global scope, after the setup functions they name and before the tests that
// create the classes.
APPKIT_DEFINE_CLASS(labelstest::LabelFontToolbar, "LabelsTestLabelFontToolbar", labelstest::setUpLabelFontToolbar)
APPKIT_DEFINE_CLASS(labelstest::SnappingWindow, "LabelsTestSnappingWindow", labelstest::setUpSnappingWindow)
APPKIT_DEFINE_CLASS(labelstest::MovableView, "LabelsTestMovableView", labelstest::setUpMovableView)
APPKIT_DEFINE_CLASS(labelstest::ItemDelegate, "LabelsTestItemDelegate", labelstest::setUpItemDelegate)

namespace labelstest {
namespace {

using tenebrel::NSProToolbarItemViewerLabelCellPopUpCell;

// A toolbar with two items, Import and Export, laid out in a window and ready to be inspected. It
// holds a reference to each part, and as members go in reverse order, its reference to the
// delegate is the last one dropped.
struct Bar {
    fnd::Ref<ItemDelegate> delegate = fnd::make<ItemDelegate>();
    fnd::Ref<bantek::NSProToolbar> toolbar;
    fnd::Ref<appkit::Window> window;
    fnd::Ref<appkit::ToolbarView> view;

    explicit Bar(fnd::Ref<bantek::NSProToolbar> made, uint32_t style = 1, fnd::Ref<appkit::Window> in = nullptr)
        : toolbar(std::move(made))
    {
        toolbar->setDelegate(delegate.get());
        toolbar->loadInitialItemIdentifiers({ fnd::String("Import"), fnd::String("Export") }, true);
        // The style only matters when the window is made here. A window passed in keeps the style
        // it was created with.
        window = in ? in : appkit::Window::create(fnd::makeRect(0, 0, 300, 58), style, 2, false);
        view = appkit::ToolbarView::createForToolbar(*toolbar, fnd::makeRect(0, 0, 300, 58));
        window->setContentView(view);
        // The view has to be in the window and the toolbar has to know that window before the
        // layout below, which fills in the frames and labels the tests read.
        toolbar->setToolbarViewWindow(window.get());
        view->layoutItems();
    }
    appkit::ToolbarItemViewer& viewer(size_t i) const { return *view->itemViewers().at(i); }
    NSProToolbarItemViewerLabelCellPopUpCell& cell(size_t i) const
    {
        // The cast to a reference throws std::bad_cast if the label has a cell of another class,
        // so a wrong cell fails the test instead of being misread.
        return dynamic_cast<NSProToolbarItemViewerLabelCellPopUpCell&>(*viewer(i).labelView()->cell());
    }
};

// Goes through the display modes on one toolbar, so each check also shows that the state left by
// the mode before has been undone. A second toolbar then covers the font of its own.
TEST(ToolbarLabels, ViewersShowKitLabelsInTheToolbarsOrTheKitsFontByDisplayMode)
{
    Bar bar(bantek::NSProToolbar::create(fnd::String("Labels")));
    ASSERT_TRUE(dynamic_cast<tenebrel::NSProToolbarItemViewerLabelView*>(bar.viewer(0).labelView()));
    EXPECT_EQ(bar.cell(0).realTitle(), fnd::String("Import"));
    // Compares the objects themselves: an equal font created anew would not do.
    EXPECT_EQ(bar.cell(0).font().get(), bantek::NSProFont::labelFont().get());
    EXPECT_TRUE(bar.viewer(0).viewerFlags() & appkit::ToolbarItemViewer::kShowsLabelFlag);
    EXPECT_FALSE(bar.viewer(0).labelView()->isHidden());
    // The sizing cell measures the title in the label's font.
    const fnd::Size size = bar.cell(0).cellSizeForBounds(fnd::makeRect(0, 0, 100, 100));
    // Both bounds are loose on purpose of the font: they show that the title was measured, without
    // fixing its exact width.
    EXPECT_GT(size.width, 20);
    EXPECT_GE(size.height, bantek::NSProFont::labelFont()->lineHeight());

    bar.toolbar->setDisplayMode(appkit::NSToolbarDisplayModeIconOnly);
    // The layout is run by hand after each change of mode, and the checks read what it leaves
    // behind.
    bar.view->layoutItems();
    EXPECT_TRUE(bar.viewer(0).labelView()->isHidden());
    EXPECT_FALSE(bar.viewer(0).viewerFlags() & appkit::ToolbarItemViewer::kShowsLabelFlag);
    bar.toolbar->setDisplayMode(appkit::NSToolbarDisplayModeLabelOnly);
    bar.view->layoutItems();
    EXPECT_FALSE(bar.viewer(0).labelView()->isHidden());
    // Showing the label alone hides the item's own view, the reverse of the icon-only case above.
    EXPECT_TRUE(bar.viewer(0).item()->view()->isHidden());

    // A toolbar answering labelFont gives its own.
    auto own = fnd::dynamicRefCast<bantek::NSProToolbar>(
        appkit::Toolbar::create(LabelFontToolbar::staticClass(), fnd::String("OwnFont")));
    // The toolbar is created from a class record and cast back, which gives null if another class
    // was made. Bar uses the pointer at once, so this must stop the test.
    ASSERT_TRUE(own);
    Bar ownBar(own);
    // The 13 points can be traced to the labelFont method registered above.
    EXPECT_EQ(ownBar.cell(0).font()->pointSize(), 13);
}

// Menu tracking is replaced by a function that only records, so no menu opens. It logs into the
// same list as the observers, which is how the order of the three events can be checked.
TEST(ToolbarLabels, AClickMovesTheFrameAndPostsTheTwoNotificationsAroundThePopUp)
{
    Bar bar(bantek::NSProToolbar::create(fnd::String("Click")));
    NSProToolbarItemViewerLabelCellPopUpCell& cell = bar.cell(0);
    auto menu = appkit::Menu::create();
    menu->addItemWithTitle(fnd::String("Import Photos"), fnd::Selector("importPhotos:"), {});
    cell.setMenu(menu);
    // The item was added with a plain title only, yet it must carry an attributed one once the
    // cell has the menu.
    EXPECT_TRUE(menu->itemAtIndex(0)->attributedTitle()); // the kit draws the menu

    std::vector<std::string> events;
    // Only the address counts: it identifies the observer when it is removed below.
    const int owner = 0;
    auto& centre = fnd::NotificationCenter::defaultCenter();
    std::vector<fnd::ObserverToken> tokens;
    // Passing the cell as the object limits the observers to this cell's notifications, so the
    // other label cannot add to the list.
    for (std::string_view name : { tenebrel::kLabelWillPopUpNotification, tenebrel::kLabelWillDismissNotification })
        tokens.push_back(centre.addObserver(&owner, fnd::String(name), &cell, [&events](const fnd::Notification& n) {
            events.push_back(n.name().str());
        }));
    fnd::Point trackedAt {};
    // The tracker replaced here is kept, because it has to be put back after the click.
    auto previous = appkit::MenuTracking::replace([&](appkit::Menu&, appkit::View*, fnd::Point location) {
        events.emplace_back("tracked");
        trackedAt = location;
        return 0L;
    });
    appkit::View& label = *bar.viewer(0).labelView();
    cell.performClickWithFrame(fnd::makeRect(10, 20, 40, 15), label);
    // The tracker and the observers go before the first fatal check. That check may return early,
    // and both refer to locals of this test.
    appkit::MenuTracking::replace(previous);
    centre.removeObserver(&owner);
    // Fatal, since the checks below index the three entries.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], tenebrel::kLabelWillPopUpNotification);
    EXPECT_EQ(events[1], "tracked");
    EXPECT_EQ(events[2], tenebrel::kLabelWillDismissNotification);
    EXPECT_EQ(trackedAt.x, 12); // x + 2
    EXPECT_EQ(trackedAt.y, 24); // y + 4 in a view that is not flipped
}

// Runs a plain window and then a textured one, whose disabled labels must end in different
// colours, and follows each with the enabled state.
TEST(ToolbarLabels, ADisabledTitleTakesTheColourOfItsWindowsStyle)
{
    for (const auto& [style, colour] : { std::pair { 1u, bantek::NSProColor::controlTextShadowColor() },
             std::pair { 1u | 0x100u, bantek::NSProColor::disabledControlTextColor() } }) {
        Bar bar(bantek::NSProToolbar::create(fnd::String("Disabled")), style);
        // Every label draws through the one shared text cell: the last one drawn leaves its colour.
        for (size_t i = 0; i < 2; ++i)
            bar.cell(i).setEnabled(false);
        // Both labels are disabled, not just one: whichever is drawn last then leaves the disabled
        // colour in the shared cell.
        bar.window->display();
        auto& shared = dynamic_cast<bantek::NSProTextFieldCell&>(NSProToolbarItemViewerLabelCellPopUpCell::sharedTextCell());
        EXPECT_EQ(shared.textColor().get(), colour.get());
        for (size_t i = 0; i < 2; ++i)
            bar.cell(i).setEnabled(true);
        bar.window->display();
        // Enabling must set the normal colour again, as a cell shared by all labels would
        // otherwise keep the disabled one.
        EXPECT_EQ(shared.textColor().get(), bantek::NSProColor::controlTextColor().get());
        EXPECT_EQ(&shared, &NSProToolbarItemViewerLabelCellPopUpCell::sharedTextCell());
    }
}

// Compares whole pictures of the window. It shows that highlighting changes the drawing, not what
// the shadow looks like.
TEST(ToolbarLabels, AHighlightedLabelCastsTheSharedShadow)
{
    // Builds the same bar afresh each time, with the highlight as the only difference between the
    // two pictures.
    auto draw = [](bool highlighted) {
        Bar bar(bantek::NSProToolbar::create(fnd::String("Shadow")));
        bar.toolbar->setBackgroundColor(appkit::Color::colorWithCalibratedWhite(0.5, 1));
        bar.cell(0).setHighlighted(highlighted);
        bar.window->display();
        const cg::Context& store = bar.window->backingStore();
        const auto* bytes = static_cast<const uint8_t*>(store.data());
        // Copies the pixels out, because the store belongs to the window and the Bar holding it
        // ends with this call. The 58 rows are the height of the window.
        return std::vector<uint8_t>(bytes, bytes + store.bytesPerRow() * 58);
    };
    const auto plain = draw(false), shadowed = draw(true);
    EXPECT_EQ(plain.size(), shadowed.size());
    EXPECT_NE(plain, shadowed);
}

// The menu may be shared by views, so the test allows for an earlier test having had it trimmed
// already.
TEST(ToolbarView, TheDefaultMenuLosesUseSmallSizeAndTheSeparatorAfterIt)
{
    auto toolbar = appkit::Toolbar::create(fnd::String("Menu"));
    auto kitView = appkit::ToolbarView::createForToolbar(*toolbar, fnd::makeRect(0, 0, 200, 40));
    // Counted before this test makes its own restyled view, which would otherwise have shortened
    // the menu first.
    const long kitCount = kitView->defaultMenu()->numberOfItems();
    const fnd::String small = appkit::NXKitString(fnd::String("Toolbar"), fnd::String("Use Small Size"));
    Bar bar(bantek::NSProToolbar::create(fnd::String("ProMenu")));
    fnd::Ref<appkit::Menu> menu = bar.view->defaultMenu();
    // From 7 entries to 5: the size item and one separator are gone. With any other starting count
    // this check is left out and the ones below still hold.
    if (kitCount == 7) // the kit's menu before the restyled view first trimmed it
        EXPECT_EQ(menu->numberOfItems(), 5);
    EXPECT_FALSE(menu->itemWithTitle(small));
    // Starts at 1 to compare each entry with the one before it. Taking out the size item without
    // its separator would leave two separators in a row.
    for (long i = 1; i < menu->numberOfItems(); ++i)
        EXPECT_FALSE(menu->itemAtIndex(i)->isSeparatorItem() && menu->itemAtIndex(i - 1)->isSeparatorItem());
    // Asking again must not remove anything more, as trimming on every call would.
    EXPECT_EQ(bar.view->defaultMenu()->numberOfItems(), menu->numberOfItems()); // trimmed once
}

// Each case gets a new window and toolbar, so no flag set for one row reaches the next.
TEST(ToolbarView, TheWindowIsDraggedOnlyThroughMovableItemsOfASnappingUnifiedWindow)
{
    struct Case {
        const char* name;
        uint32_t style;
        bool snaps, movable;
        int type;
        uint32_t modifiers;
        bool steals;
    };
    // The first row meets every condition. The rows expecting false each spoil one of them, and
    // the row with both modifiers shows that adding shift lifts the refusal caused by control.
    const Case cases[] = {
        { "movable item", 1 | 0x1000, true, true, appkit::NSLeftMouseDown, 0, true },
        { "control click", 1 | 0x1000, true, true, appkit::NSLeftMouseDown, appkit::NSControlKeyMask, false },
        { "control shift click", 1 | 0x1000, true, true, appkit::NSLeftMouseDown, appkit::NSControlKeyMask | appkit::NSShiftKeyMask, true },
        { "right click", 1 | 0x1000, true, true, appkit::NSRightMouseDown, 0, false },
        { "not unified", 1, true, true, appkit::NSLeftMouseDown, 0, false },
        { "not snapping", 1 | 0x1000, false, true, appkit::NSLeftMouseDown, 0, false },
        { "fixed item", 1 | 0x1000, true, false, appkit::NSLeftMouseDown, 0, false },
    };
    for (const Case& c : cases) {
        // Made by hand rather than through Bar, because only this class has the snaps field. Its
        // style is set in the call below.
        auto window = appkit::ClassPosing::allocate<SnappingWindow>();
        ASSERT_TRUE(window->initWithContentRect(fnd::makeRect(0, 0, 300, 58), c.style, 2, false, nullptr));
        window->snaps = c.snaps;
        Bar bar(bantek::NSProToolbar::create(fnd::String("Drag")), c.style, window);
        // The cast is unchecked and relies on ItemDelegate giving every item a MovableView.
        static_cast<MovableView&>(*bar.viewer(0).item()->view()).movable = c.movable;
        // The viewer's frame serves directly as a place in the window, because the toolbar view is
        // the content view and starts at 0, 0. The click goes to the middle of the first item.
        const fnd::Rect at = bar.viewer(0).frame();
        auto event = appkit::Event::mouseEventWithType(c.type,
            { at.origin.x + at.size.width / 2, at.origin.y + at.size.height / 2 }, c.modifiers, 0, window->windowNumber(), nullptr, 0, 1, 1);
        EXPECT_EQ(bar.view->shouldStealHitTestForCurrentEvent(*event), c.steals) << c.name;
        // Outside every item nothing is taken over.
        auto outside = appkit::Event::mouseEventWithType(appkit::NSLeftMouseDown, { 299, 2 }, 0, 0, window->windowNumber(), nullptr, 0, 1, 1);
        EXPECT_FALSE(bar.view->shouldStealHitTestForCurrentEvent(*outside)) << c.name;
    }
}

// Draws the bar with the debug setting on and then off, and samples the same two places each time.
TEST(ToolbarView, LayoutDebuggingFramesTheViewersAndTheirLabels)
{
    auto frameAt = [](bool debug) {
        // The setting is stored before the toolbar is built, so it holds for both layout and
        // drawing. It outlives the call, hence the removal at the end of the test.
        fnd::UserDefaults::standard().setPersistentDomain(
            *fnd::Dictionary::create({ { fnd::Value(fnd::String(bantek::kItemLayoutDebugKey)), fnd::Value(debug) } }),
            bantek::Bantek::defaultsDomainName());
        Bar bar(bantek::NSProToolbar::create(fnd::String("Debug")));
        // On black, the white and red lines cannot be confused with the background.
        bar.toolbar->setBackgroundColor(appkit::Color::blackColor());
        bar.window->display();
        const fnd::Rect viewer = bar.viewer(0).frame();
        // Relative to the viewer, so the viewer's origin is added below. The height alone gives
        // the label's top row, which relies on the label sitting at the foot of the viewer: 14
        // points high, its top row is 13.
        const fnd::Rect label = bar.viewer(0).labelFrame();
        const cg::Context& store = bar.window->backingStore();
        auto pixel = [&](double x, double y) {
            // The first row in memory is the top one while y counts from the bottom: y = 0 reads
            // row 57 and y = 57 reads row 0. Fractions are cut off, so y = 10.5 gives 46.5 and
            // reads row 46.
            const auto* p = static_cast<const uint8_t*>(store.data()) + size_t(58 - 1 - y) * store.bytesPerRow() + size_t(x) * 4;
            return std::array<uint8_t, 3> { p[2], p[1], p[0] }; // BGRA to RGB
        };
        // The viewer's left edge half way up, and the label's top edge in the middle.
        return std::pair { pixel(viewer.origin.x, viewer.origin.y + viewer.size.height / 2),
            pixel(viewer.origin.x + label.origin.x + label.size.width / 2, viewer.origin.y + label.size.height - 1) };
    };
    const auto [edge, labelEdge] = frameAt(true);
    EXPECT_EQ(edge, (std::array<uint8_t, 3> { 255, 255, 255 }));
    EXPECT_EQ(labelEdge, (std::array<uint8_t, 3> { 255, 0, 0 }));
    const auto [plainEdge, plainLabel] = frameAt(false);
    // Without the setting both places must look different, which shows that the lines do not
    // belong to the normal drawing.
    EXPECT_NE(plainEdge, edge);
    EXPECT_NE(plainLabel, labelEdge);
    // The defaults are shared by the process, so the debug setting must not stay for other tests.
    fnd::UserDefaults::standard().removePersistentDomainForName(bantek::Bantek::defaultsDomainName());
}

TEST(ToolbarView, TheClippedItemsMenuIsDrawnByTheKit)
{
    tenebrel::NSProToolbarClippedItemsIndicator* indicator = nullptr;
    Bar bar(bantek::NSProToolbar::create(fnd::String("Clipped")));
    // Two items of at least 24 points need 48, more than the 40 left here, so they cannot both
    // fit. No layout is called by hand: the indicator has to be there after the change of size.
    bar.view->setFrameSize({ 40, 58 });
    // Gives null both for no indicator and for one of another class, and either stops the test
    // below.
    indicator = dynamic_cast<tenebrel::NSProToolbarClippedItemsIndicator*>(bar.view->clipIndicator());
    ASSERT_TRUE(indicator);
    auto menu = appkit::Menu::create();
    menu->addItemWithTitle(fnd::String("Export"), fnd::Selector("export:"), {});
    indicator->setMenu(menu);
    // The indicator must hand back the very menu it was given, as the next check looks at that
    // menu's item.
    EXPECT_EQ(indicator->menu().get(), menu.get());
    EXPECT_TRUE(menu->itemAtIndex(0)->attributedTitle());
    EXPECT_EQ(indicator->chevronColor().get(), bantek::NSProColor::controlTextColor().get());
}

} // namespace
} // namespace labelstest
