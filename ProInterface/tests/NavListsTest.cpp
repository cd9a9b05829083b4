// The restyled navigation lists: a browser column's double click reaches the
// browser before the matrix acts on it (a nil cell on empty space); the
// browser's delegate's three optional methods; the outline's columns; the
// sidebar's selected rows; the browser cells' one highlight colour.

#include "ProInterface/navigation/NavCells.hpp"
#include "ProInterface/navigation/NavDataSources.hpp"
#include "ProInterface/navigation/NavLists.hpp"
#include "ProInterface/tests/NavPanelFixture.hpp"

#include "appkit/NavView.hpp"
#include "appkit/Shadow.hpp"
#include "appkit/TextAttributes.hpp"
#include "appkit/Window.hpp"
#include "bantek/Colors.hpp"
#include "platform/appkit/testing/EventScript.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace navlists {

// Records the double clicks the browser is told of, with the folder shown at that moment.
class RecordingBrowser : public tenebrel::NSProNavBrowser {
    APPKIT_CLASS(RecordingBrowser, tenebrel::NSProNavBrowser)
    struct Reported {
        std::string cell; // the cell's text; "nil" for none
        std::string rootAtReport;
    };
    std::vector<Reported> reported;
    // Not owned. The harness sets it before any event is played; while it is null the report's
    // root is left empty.
    appkit::NavDataSource* source = nullptr;
    // Copies the cell's text and the root's name at once, since the matrix may open another folder
    // as soon as this returns. A check made after the click would see only the new root.
    void doubleClicked(appkit::Event&, appkit::Cell* cell) override
    {
        reported.push_back({ cell ? cell->stringValue().str() : std::string("nil"),
            source && source->rootNode() ? source->rootNode()->displayName().str() : std::string() });
    }
};

// A browser delegate answering the three optional methods: row 1 disabled, labels blue.
class AnsweringDelegate : public tenebrel::NSProNavBrowserDelegate {
    // Row and column of each click, in that order and in the order the clicks came.
    APPKIT_CLASS(AnsweringDelegate, tenebrel::NSProNavBrowserDelegate)
    std::vector<std::pair<long, long>> disabledClicks;
};

// The arguments follow the selector: args[0] is the browser, args[1] the row and args[2] the
// column.
void setUpAnsweringDelegate(fnd::ClassBuilder<AnsweringDelegate>& c)
{
    c.method("navBrowser:labelColorForRow:column:", [](AnsweringDelegate&, std::span<const fnd::Value>) {
        return fnd::Value(appkit::Color::blueColor());
    });
    // Row 1 alone answers false. Rows 0 and 2 stay enabled, so a test can compare a disabled row
    // with its neighbour.
    c.method("navBrowser:isEnabledRow:column:", [](AnsweringDelegate&, std::span<const fnd::Value> args) {
        return fnd::Value(args[1].integerValue() != 1);
    });
    c.method("navBrowser:didClickOnDisabledRow:column:", [](AnsweringDelegate& d, std::span<const fnd::Value> args) {
        d.disabledClicks.emplace_back(long(args[1].integerValue()), long(args[2].integerValue()));
        return fnd::Value();
    });
}

} // namespace navlists

// RecordingBrowser overrides a C++ method and needs no set-up function. AnsweringDelegate does, as
// its three methods are found by selector.
APPKIT_DEFINE_CLASS(navlists::RecordingBrowser, "NavListsRecordingBrowser", nullptr)
APPKIT_DEFINE_CLASS(navlists::AnsweringDelegate, "NavListsAnsweringDelegate", navlists::setUpAnsweringDelegate)

namespace navlists {
namespace {

using tenebreltest::FixtureFolder;

// A browser over `folder` in a window, fed by a restyled data source.
struct BrowserHarness {
    // With no class given, the source supplies its own delegate for browser mode. With one, the
    // harness allocates and keeps the delegate and has to give it the data source itself.
    explicit BrowserHarness(const FixtureFolder& folder, const fnd::ClassInfo* delegateClass = nullptr)
    {
        window = appkit::Window::create(fnd::makeRect(0, 0, 600, 300), appkit::NSTitledWindowMask, 2, false);
        source = appkit::ClassPosing::allocate<tenebrel::NSProNavDataSource>();
        source->initWithNavView(nullptr);
        source->setRootNode(appkit::NavNode::nodeWithPath(folder.string()));
        browser = appkit::ClassPosing::allocate<RecordingBrowser>();
        browser->initWithFrame(fnd::makeRect(0, 0, 600, 300));
        browser->source = source.get();
        window->contentView()->addSubview(browser);
        if (delegateClass) {
            ownDelegate = fnd::dynamicRefCast<tenebrel::NSProNavBrowserDelegate>(appkit::ClassPosing::allocate(*delegateClass));
            ownDelegate->setDataSource(source.get());
            delegate = ownDelegate.get();
        } else {
            delegate = dynamic_cast<tenebrel::NSProNavBrowserDelegate*>(source->delegateForMode(appkit::kNavBrowserMode));
        }
        // Joined after the data source is known and before the column is loaded, because loading
        // asks the delegate for the rows and whether they are enabled.
        delegate->setBrowser(browser.get());
        browser->loadColumnZero();
    }
    // Members are destroyed in reverse order, so an own delegate goes before the browser that
    // points to it. Both links are cut first.
    ~BrowserHarness()
    {
        browser->setDelegate(nullptr);
        if (ownDelegate)
            ownDelegate->setDataSource(nullptr);
    }
    // Gives the middle of a row in window coordinates, which is what the event script takes. The
    // column has to be loaded and the row has to exist.
    fnd::Point rowInWindow(long row, long column = 0) const
    {
        appkit::Matrix* matrix = browser->matrixInColumn(column);
        const fnd::Rect cell = matrix->cellFrameAtRow(row, 0);
        return tenebreltest::inWindow(*matrix, { cell.origin.x + cell.size.width / 2, cell.origin.y + cell.size.height / 2 });
    }
    fnd::Ref<appkit::Window> window;
    fnd::Ref<tenebrel::NSProNavDataSource> source;
    fnd::Ref<RecordingBrowser> browser;
    // Set only when the caller names a delegate class; otherwise the source owns the delegate and
    // this stays null.
    fnd::Ref<tenebrel::NSProNavBrowserDelegate> ownDelegate;
    // Points to whichever delegate is in use and owns neither, so it is valid no longer than the
    // source or ownDelegate.
    tenebrel::NSProNavBrowserDelegate* delegate = nullptr;
};

class NavLists : public ::testing::Test {
protected:
    // One folder and two files whose names put them in rows 0, 1 and 2. The tests rely on this
    // order when they address rows by number.
    NavLists() : folder_("lists")
    {
        folder_.folder("Albums");
        folder_.file("Beach.jpg");
        folder_.file("Notes.txt");
    }
    tenebreltest::InstalledSavePanel installed_;
    FixtureFolder folder_;
};

TEST_F(NavLists, ADoubleClickReachesTheBrowserBeforeTheMatrixActs)
{
    BrowserHarness h(folder_);
    ASSERT_EQ(h.browser->matrixInColumn(0)->numberOfRows(), 3);
    // The names show that the column was built from the restyled matrix and cell classes and not
    // from the platform's own.
    EXPECT_EQ(h.browser->matrixInColumn(0)->objectClass().name(), "_NSProNavMatrix");
    EXPECT_EQ(h.browser->matrixInColumn(0)->cellAtRow(0, 0)->objectClass().name(), "NSProNavBrowserCell");
    appkit::testing::EventScript(*h.window).doubleClick(h.rowInWindow(0)).play();
    // Reported with the folder still shown; the matrix's double action then opened "Albums".
    ASSERT_EQ(h.browser->reported.size(), 1u);
    EXPECT_EQ(h.browser->reported[0].cell, "Albums");
    // Together with the check of the current root below, this fixes the order: the report came
    // while the starting folder was shown, and the move to "Albums" came after.
    EXPECT_EQ(h.browser->reported[0].rootAtReport, folder_.path().filename().string());
    EXPECT_EQ(h.source->rootNode()->displayName(), fnd::String("Albums"));

    // Below the last row: a nil cell, and nothing opened.
    BrowserHarness again(folder_);
    appkit::Matrix* column = again.browser->matrixInColumn(0);
    // Three rows of 20 end at about 60, and the point lies at 3 * 20 + 40 = 100, well clear of the
    // last one.
    appkit::testing::EventScript(*again.window).doubleClick(tenebreltest::inWindow(*column, { 50, 3 * 20 + 40 })).play();
    ASSERT_EQ(again.browser->reported.size(), 1u);
    EXPECT_EQ(again.browser->reported[0].cell, "nil");
    // Compares the whole path, so any move to another folder would show, even to one of the same
    // name.
    EXPECT_EQ(again.source->rootNode()->path(), folder_.string());
}

TEST_F(NavLists, ADelegateAnsweringNoOptionalMethod)
{
    BrowserHarness h(folder_);
    // The browser keeps one answer for each optional method, so a delegate may have some of them
    // and lack others.
    EXPECT_FALSE(h.browser->delegateAnswersLabelColor());
    EXPECT_FALSE(h.browser->delegateAnswersIsEnabled());
    EXPECT_FALSE(h.browser->delegateAnswersDisabledClick());
    // Without the method there is no label colour at all, while enabling falls the other way: a
    // row counts as enabled unless a delegate says no.
    EXPECT_EQ(h.browser->labelColorForRow(0, 0), nullptr);
    for (long row = 0; row < 3; ++row) {
        EXPECT_TRUE(h.browser->isEnabledRow(row, 0));
        EXPECT_TRUE(h.browser->loadedCellAtRow(row, 0)->isEnabled());
    }
    // A disabled row's click is ignored: nothing selected, nothing sent.
    h.browser->loadedCellAtRow(2, 0)->setEnabled(false);
    appkit::testing::EventScript(*h.window).click(h.rowInWindow(2)).play();
    // -1 stands for no selected row. The data source is checked too, since a click could reach it
    // without leaving a mark in the column.
    EXPECT_EQ(h.browser->selectedRowInColumn(0), -1);
    EXPECT_TRUE(h.source->selectedNodes().empty());
}

TEST_F(NavLists, ADelegateAnsweringTheOptionalMethods)
{
    BrowserHarness h(folder_, &AnsweringDelegate::staticClass());
    EXPECT_TRUE(h.browser->delegateAnswersLabelColor());
    // Crosses the whole path: the browser sees that the delegate answers the selector, calls it
    // and unwraps the colour from the returned value.
    fnd::Ref<appkit::Color> label = h.browser->labelColorForRow(0, 0);
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->isEqual(*appkit::Color::blueColor()));
    EXPECT_TRUE(h.browser->loadedCellAtRow(0, 0)->isEnabled());
    // No click has happened yet: the delegate's answer for row 1 was put into the cell when the
    // column was loaded.
    EXPECT_FALSE(h.browser->loadedCellAtRow(1, 0)->isEnabled());
    appkit::testing::EventScript(*h.window).click(h.rowInWindow(1)).play();
    auto* delegate = dynamic_cast<AnsweringDelegate*>(h.delegate);
    // One click on row 1 of column 0 gives the single pair { 1, 0 }. The delegate is told, and the
    // row still isn't selected.
    EXPECT_EQ(delegate->disabledClicks, (std::vector<std::pair<long, long>> { { 1, 0 } }));
    EXPECT_EQ(h.browser->selectedRowInColumn(0), -1);
}

TEST_F(NavLists, TheOutlineShowsNameSizeAndDateColumns)
{
    auto source = appkit::ClassPosing::allocate<tenebrel::NSProNavDataSource>();
    source->initWithNavView(nullptr);
    auto outline = appkit::ClassPosing::allocate<tenebrel::NSProNavOutlineView>();
    outline->initWithFrame(fnd::makeRect(0, 0, 500, 300));
    // The source creates and owns the delegate. The cast also proves that it handed out the
    // restyled class for outline mode.
    auto* delegate = dynamic_cast<tenebrel::NSProNavOutlineDelegate*>(source->delegateForMode(appkit::kNavOutlineMode));
    ASSERT_TRUE(delegate);
    delegate->setOutline(outline.get());
    // The order of the properties is the order of the columns: name, size, date.
    delegate->configureForDisplayedFileProperties({ fnd::String(appkit::kNavDisplayNameProperty),
        fnd::String(appkit::kNavPhysicalSizeProperty), fnd::String(appkit::kNavModificationDateProperty) });
    const auto& columns = outline->tableColumns();
    ASSERT_EQ(columns.size(), 3u);
    const double widths[] = { 225, 100, 100 };
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(columns[i]->width(), widths[i]) << i;
    // The name column carries the disclosure hierarchy, so it has to be a column that is really in
    // the table, compared here by address.
    EXPECT_EQ(delegate->outlineTableColumn(), columns[0].get());
    EXPECT_EQ(columns[0]->identifier(), fnd::String(appkit::kNavDisplayNameProperty));
    // Sizes line up on the right so that their digits can be compared; dates keep the natural
    // alignment of the text.
    EXPECT_EQ(columns[1]->dataCell()->alignment(), appkit::NSRightTextAlignment);
    EXPECT_EQ(columns[2]->dataCell()->alignment(), appkit::NSNaturalTextAlignment);
    // Compared by address: the columns use shared cells, so a change made to such a cell through
    // one column affects the others that use it.
    EXPECT_EQ(columns[0]->dataCell(), &tenebrel::NSProNavOutlineCell::sharedNameCell());
    EXPECT_EQ(columns[2]->dataCell(), &tenebrel::NSProNavOutlineDateCell::sharedDateCell());
    EXPECT_EQ(outline->rowHeight(), 18);
    // The delegate answers the same height as the outline even for an empty item, so the height
    // doesn't depend on the row's content.
    EXPECT_EQ(delegate->heightOfRowByItem({}), 18);
    // Configuring again keeps one column per property.
    delegate->configureForDisplayedFileProperties({ fnd::String(appkit::kNavDisplayNameProperty),
        fnd::String(appkit::kNavModificationDateProperty) });
    // Three columns become two: the size column, no longer listed, is taken out, and the name and
    // date columns aren't added a second time.
    ASSERT_EQ(outline->tableColumns().size(), 2u);
    // Asked again after the change, since a pointer kept from the first configuration could name a
    // column that is no longer in the table.
    EXPECT_EQ(delegate->outlineTableColumn(), outline->tableColumns()[0].get());
    // Delegate and outline point at each other, and the outline also holds the source's objects in
    // three places. All of these links are cut before either side is released.
    delegate->setOutline(nullptr);
    outline->setOutlineDataSource(nullptr);
    outline->setOutlineDelegate(nullptr);
    outline->setTableDelegate(nullptr);
}

TEST_F(NavLists, ASelectedSidebarRowDrawsWithTheSelectedRowColourAndShadow)
{
    auto cell = appkit::ClassPosing::allocate<tenebrel::NSProNavCell>();
    cell->initTextCell(fnd::String("Pictures"));
    // Read before highlighting, as the opposite case: neither the selected colour nor a shadow may
    // be there.
    auto plain = cell->drawingAttributes();
    EXPECT_NE(plain->objectForKey(fnd::Value(appkit::NSForegroundColorAttributeName)).object(),
        bantek::NSProColor::colorNamed("navPanelSidebarSelectedRowTextColor"));
    EXPECT_TRUE(plain->objectForKey(fnd::Value(appkit::NSShadowAttributeName)).isNil());
    // The attributes are worked out from the highlight state at the time of the call, so they are
    // fetched again after it changes.
    cell->setHighlighted(true);
    auto selected = cell->drawingAttributes();
    EXPECT_EQ(selected->objectForKey(fnd::Value(appkit::NSForegroundColorAttributeName)).object(),
        bantek::NSProColor::colorNamed("navPanelSidebarSelectedRowTextColor"));
    auto shadow = fnd::dynamicRefCast<appkit::Shadow>(selected->objectForKey(fnd::Value(appkit::NSShadowAttributeName)).object());
    ASSERT_TRUE(shadow);
    // The shadow falls one unit along the vertical axis and not sideways, with a blur of 1. The
    // group titles below use a different offset.
    EXPECT_EQ(shadow->shadowOffset(), (fnd::Size { 0, -1 }));
    EXPECT_EQ(shadow->shadowBlurRadius(), 1);
    EXPECT_EQ(shadow->shadowColor(), bantek::NSProColor::colorNamed("navPanelSidebarSelectedRowTextShadowColor"));
    // The interior style: raised stays raised, the rest is light.
    EXPECT_EQ(cell->interiorBackgroundStyle(), bantek::kProBackgroundLight);
}

TEST_F(NavLists, TheSidebarsGroupTitleTakesTheKitsColoursAndShadow)
{
    auto window = appkit::Window::create(fnd::makeRect(0, 0, 500, 300), appkit::NSTitledWindowMask, 2, false);
    auto view = appkit::NavView::create(fnd::makeRect(0, 0, 500, 300));
    window->contentView()->addSubview(view);
    // One location gives two rows: row 0 is the group's title and row 1 the folder itself.
    view->setSidebarLocations({ folder_.string() });
    auto* sidebar = dynamic_cast<tenebrel::NSProNavOutlineView*>(view->sidebarOutlineView());
    ASSERT_TRUE(sidebar);
    ASSERT_EQ(sidebar->numberOfRows(), 2);
    EXPECT_TRUE(sidebar->isGroupRow(0));
    EXPECT_FALSE(sidebar->isGroupRow(1));
    // The source-list flags: the sidebar's own background, no room below group rows, the highlight by hand.
    EXPECT_TRUE(sidebar->hasSourceListBackground());
    EXPECT_EQ(sidebar->sourceListGroupRowBottomSpacing(), 0);
    EXPECT_TRUE(sidebar->manuallyDrawSourceListHighlight());
    // The distance from one row to the next is the row height plus the spacing between cells. Row
    // 1 has to start exactly one pitch down, which fails if the group row adds room of its own.
    const double pitch = sidebar->rowHeight() + sidebar->intercellSpacing().height;
    EXPECT_EQ(sidebar->rectOfRow(0).size.height, pitch);
    EXPECT_EQ(sidebar->rectOfRow(1).origin.y, pitch);

    // Returns null when the attribute is missing or is no colour, so a comparison with a named
    // colour then fails plainly.
    auto colourOf = [](const fnd::Ref<fnd::Dictionary>& attributes) {
        return fnd::dynamicRefCast<appkit::Color>(attributes->objectForKey(fnd::Value(appkit::NSForegroundColorAttributeName)).object());
    };
    // The window isn't key yet, so the title that isn't highlighted takes the inactive colour and
    // has no shadow.
    auto plain = sidebar->groupRowTitleAttributes(false);
    EXPECT_EQ(colourOf(plain), bantek::NSProColor::colorNamed("navPanelSidebarInactiveGroupTitleTextColor"));
    EXPECT_TRUE(plain->objectForKey(fnd::Value(appkit::NSShadowAttributeName)).isNil());
    auto highlighted = sidebar->groupRowTitleAttributes(true);
    EXPECT_EQ(colourOf(highlighted), bantek::NSProColor::colorNamed("navPanelSidebarGroupTitleHighlightedTextColor"));
    auto shadow = fnd::dynamicRefCast<appkit::Shadow>(highlighted->objectForKey(fnd::Value(appkit::NSShadowAttributeName)).object());
    ASSERT_TRUE(shadow);
    // Shifted both sideways and vertically, unlike the selected row's shadow of { 0, -1 }.
    EXPECT_EQ(shadow->shadowOffset(), (fnd::Size { 1, -1 }));
    EXPECT_FALSE(highlighted->objectForKey(fnd::Value(appkit::NSFontAttributeName)).isNil()) << "the inherited font stays";

    // Drawn: the title's brightest ink is the title colour of the key state, over the sidebar's background.
    auto brightestTitleInk = [&] {
        // Draws the sidebar afresh at each call, so the same lambda can measure it before and
        // after the window becomes key.
        auto rep = sidebar->bitmapImageRepForCachingDisplayInRect(sidebar->bounds());
        sidebar->cacheDisplayInRect(sidebar->bounds(), *rep);
        const fnd::Rect title = sidebar->rectOfRow(0);
        int brightest = 0;
        // Scans the title's rows across the full width and keeps the highest first byte of the
        // four-byte pixels; the pixel at x = 10 starts at byte 40 of its row. This finds the
        // title's colour as long as the text is brighter than what lies behind it.
        for (long y = long(title.origin.y); y < long(title.origin.y + title.size.height); ++y)
            for (long x = 0; x < rep->pixelsWide(); ++x)
                brightest = std::max<int>(brightest, rep->bitmapData()[y * rep->bytesPerRow() + x * 4]);
        return brightest;
    };
    // Turns the red component from 0 to 1 into a byte to match the bitmap scan: 0.5 gives 127.5,
    // rounded to 128. Red alone is enough, as the scan reads one channel too.
    auto level = [](const char* name) { return int(std::lround(bantek::NSProColor::colorNamed(name)->redComponent() * 255)); };
    // A tolerance of 3 levels leaves room for rounding and for the edges of the drawn letters.
    EXPECT_NEAR(brightestTitleInk(), level("navPanelSidebarInactiveGroupTitleTextColor"), 3);
    // From here the same call with the same argument has to give the active title colour, so the
    // key state is read at each call and not stored with the view.
    window->makeKeyWindow();
    ASSERT_TRUE(window->isKeyWindow());
    EXPECT_EQ(colourOf(sidebar->groupRowTitleAttributes(false)), bantek::NSProColor::colorNamed("navPanelSidebarGroupTitleTextColor"));
    EXPECT_NEAR(brightestTitleInk(), level("navPanelSidebarGroupTitleTextColor"), 3);
    // The title is no place: a click on it selects nothing.
    appkit::testing::EventScript(*window).click(tenebreltest::inWindow(*sidebar, { 40, sidebar->rectOfRow(0).origin.y + 8 })).play();
    EXPECT_EQ(sidebar->selectedRow(), -1);
    appkit::testing::EventScript(*window, 2.0).click(tenebreltest::inWindow(*sidebar, { 40, sidebar->rectOfRow(1).origin.y + 8 })).play();
    // The offset inside the row is the same as for the title, 40 across and 8 down, so the kind of
    // row alone makes the difference.
    EXPECT_EQ(sidebar->selectedRow(), 1);
}

TEST_F(NavLists, BrowserCellsHaveOneHighlightColour)
{
    // Of the two definitions of highlightColorInView:, the one listed last is kept.
    auto cell = appkit::ClassPosing::allocate<tenebrel::NSProNavBrowserCell>();
    cell->initTextCell(fnd::String());
    auto view = appkit::View::create(fnd::makeRect(0, 0, 10, 10));
    EXPECT_EQ(cell->highlightColorInView(*view), bantek::NSProColor::colorNamed("controlHighlightColor"));
    // Checked as well as the match above, so the test also fails if the two colour names ever come
    // to stand for the same colour.
    EXPECT_NE(cell->highlightColorInView(*view), bantek::NSProColor::colorNamed("selectedTextBackgroundColor"));
    // The bounds offer a height of 100 and the cell still answers 20: the height is fixed and not
    // taken from the space offered.
    EXPECT_EQ(cell->cellSizeForBounds(fnd::makeRect(0, 0, 200, 100)).height, 20);
    EXPECT_EQ(cell->iconSize(), (fnd::Size { 16, 16 }));
    EXPECT_EQ(cell->iconBorderInset(), 4);
    // Long names lose their middle, so the start and the file extension at the end stay in sight.
    EXPECT_EQ(cell->lineBreakMode(), appkit::NSLineBreakByTruncatingMiddle);
}

TEST_F(NavLists, TheIconViewSpacingAndCellsAndTheMatrixBackground)
{
    auto icons = appkit::ClassPosing::allocate<tenebrel::NSProNavIconView>();
    icons->initWithFrame(fnd::makeRect(0, 0, 300, 200));
    EXPECT_EQ(icons->intercellSpacing(), (fnd::Size { 2, 1 }));
    // The view keeps its own spacing: a caller's { 8, 8 } is accepted without effect and { 2, 1 }
    // is read back.
    icons->setIntercellSpacing({ 8, 8 });
    EXPECT_EQ(icons->intercellSpacing(), (fnd::Size { 2, 1 }));
    // The prototype is the model for the view's cells, so its class shows which cell the items are
    // drawn with.
    EXPECT_EQ(icons->prototypeCell()->objectClass().name(), "NSProNavIconViewCell");
    BrowserHarness h(folder_);
    // Read from a column that a loaded browser made by itself, so the colour is the one the matrix
    // gets without any further set-up.
    EXPECT_EQ(h.browser->matrixInColumn(0)->backgroundColor(), bantek::NSProColor::controlBackgroundColor());
}

} // namespace
} // namespace navlists
