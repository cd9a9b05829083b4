// Goldens of the restyled open and save panel: the collapsed save panel
// with and without message and accessory in the standard and the large
// metrics, expanded the same ways, the open panel's three list modes over a
// folder with labelled items (dates drawn in UTC), and a search running with its scope bar.

#include "ProInterface/tests/NavPanelFixture.hpp"

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Button.hpp"
#include "appkit/NavDataSource.hpp"
#include "appkit/NavNode.hpp"
#include "appkit/TextField.hpp"
#include "appkit/OutlineView.hpp"
#include "appkit/View.hpp"
#include "bantek/Bantek.hpp"
#include "bantek/Drawing.hpp"
#include "platform/appkit/testing/Golden.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <cstdlib>
#include <ctime>
#include <optional>

namespace navpanelgolden {
namespace {

using tenebreltest::FixtureFolder;

// Everything that could make a picture differ between machines or runs is pinned here: the time
// zone, the names, contents, times and labels of the items. googletest builds a new fixture for
// each test, so no test sees another's folder or panel.
class NavPanelGolden : public ::testing::Test {
protected:
    NavPanelGolden() : root_("golden")
    {
        // Dates are drawn in local time: UTC for the goldens.
        if (const char* tz = std::getenv("TZ"))
            previousTZ_ = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // The full path is kept because the panels are later pointed at it, while files are made
        // through root_ with names relative to the root, such as "Holiday/Beach.jpg".
        holiday_ = root_.folder("Holiday");
        const std::filesystem::path folder(holiday_);
        struct Item {
            const char* name;
            long label;
            int minutes;
        };
        const Item items[] = { { "Beach.jpg", 2, 10 }, { "Harbour at dusk.jpg", 0, 20 }, { "Itinerary.txt", 6, 30 },
            { "Receipts", 0, 40 }, { "Tickets.pdf", 3, 50 } };
        // The item is created first and dated second, because writing a file's text would set its
        // modification time to now. For Beach.jpg the time is 1714554000 + 10 * 60 = 1714554600,
        // which is 09:10.
        for (const Item& item : items) {
            const std::filesystem::path path = folder / item.name;
            if (std::string_view(item.name) == "Receipts")
                std::filesystem::create_directory(path);
            else
                root_.file(std::string("Holiday/") + item.name, "golden");
            // 2024-05-01 09:<minutes> UTC.
            const struct timespec times[2] = { { std::time_t(1714554000 + item.minutes * 60), 0 },
                { std::time_t(1714554000 + item.minutes * 60), 0 } };
            // A constructor cannot hold an ASSERT, which returns from the function, so a failure
            // is only recorded here and the loop goes on.
            EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
            labels_[item.name] = item.label;
        }
        // Labels are found by the last part of the path: ".../Holiday/Beach.jpg" is cut to
        // "Beach.jpg" and gives 2. A path without a slash is looked up whole, since npos + 1 is 0.
        // Unknown names, the Holiday folder among them, get 0. The source holds this fixture's
        // pointer, so it must not outlive the fixture.
        appkit::NavNode::setLabelIndexSource([this](const fnd::String& path) {
            const std::string text = path.str();
            const auto it = labels_.find(text.substr(text.rfind('/') + 1));
            return it == labels_.end() ? 0L : it->second;
        });
    }
    ~NavPanelGolden() override
    {
        // The label source goes first, while labels_ still exists. TZ is then set back, or unset
        // if it was not set before, and tzset makes the C library read it again.
        appkit::NavNode::setLabelIndexSource(nullptr);
        if (previousTZ_)
            ::setenv("TZ", previousTZ_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ::testing::AssertionResult matches(appkit::SavePanel& panel, const std::string& name)
    {
        // No view keeps the focus, so a caret or focus ring in the name field cannot get into the
        // picture.
        panel.makeFirstResponder(nullptr);
        appkit::View& content = *panel.contentView();
        auto rep = content.bitmapImageRepForCachingDisplayInRect(content.bounds());
        // Only the content view is drawn, over its whole bounds, so the picture's size follows the
        // panel's layout and the window's title bar is left out.
        content.cacheDisplayInRect(content.bounds(), *rep);
        return appkit::testing::matchesGolden(*rep->CGImage(), TENEBREL_GOLDEN_DIR, name);
    }
    // Each call sets up the folder, sidebar and name in the same way, so the pictures differ only
    // in what a test adds. The check is an EXPECT because a function that returns a value cannot
    // use ASSERT.
    fnd::Ref<appkit::SavePanel> savePanelAtHoliday()
    {
        auto panel = appkit::SavePanel::savePanel();
        panel->setSidebarLocations({ fnd::String(holiday_) });
        EXPECT_TRUE(panel->setDirectory(fnd::String(holiday_)));
        panel->setNameFieldStringValue(fnd::String("Postcards.txt"));
        return panel;
    }

    // Members are built in this order and destroyed in reverse: the restyled panel is installed
    // before the folder is made and put back after the folder is removed.
    tenebreltest::InstalledSavePanel installed_;
    FixtureFolder root_;
    std::string holiday_;
    std::map<std::string, long> labels_;
    std::optional<std::string> previousTZ_;
};

TEST_F(NavPanelGolden, TheCollapsedSavePanelInBothMetrics)
{
    for (long congruency : { 0L, 1L }) {
        // The metrics are chosen before the panel is made, so its whole set-up happens under them.
        // The value left by the last pass is removed with the defaults domain when installed_ is
        // destroyed.
        tenebreltest::setLookCongruency(congruency);
        const std::string metrics = congruency ? "large" : "pro";
        auto plain = savePanelAtHoliday();
        EXPECT_TRUE(matches(*plain, "savepanel-collapsed-" + metrics));

        // The message and accessory go on a second panel, which leaves the first picture's panel
        // untouched.
        auto dressed = savePanelAtHoliday();
        dressed->setMessage(fnd::String("Choose where the postcards of the holiday are kept."));
        auto accessory = appkit::Button::create(fnd::makeRect(0, 0, 220, 22));
        accessory->setButtonType(appkit::NSSwitchButton);
        accessory->setTitle(fnd::String("Include the receipts"));
        dressed->setAccessoryView(accessory);
        EXPECT_TRUE(matches(*dressed, "savepanel-collapsed-message-accessory-" + metrics));
    }
}

TEST_F(NavPanelGolden, TheExpandedSavePanelInBothMetrics)
{
    for (long congruency : { 0L, 1L }) {
        tenebreltest::setLookCongruency(congruency);
        const std::string metrics = congruency ? "large" : "pro";
        auto plain = savePanelAtHoliday();
        plain->setExpanded(true);
        // The list mode is named outright, so the golden does not rest on whichever mode a new
        // panel starts with.
        plain->navView()->setFileListMode(appkit::kNavOutlineMode);
        EXPECT_TRUE(matches(*plain, "savepanel-expanded-" + metrics));

        auto dressed = savePanelAtHoliday();
        dressed->setMessage(fnd::String("Choose where the postcards of the holiday are kept."));
        auto accessory = appkit::Button::create(fnd::makeRect(0, 0, 220, 22));
        accessory->setButtonType(appkit::NSSwitchButton);
        accessory->setTitle(fnd::String("Include the receipts"));
        dressed->setAccessoryView(accessory);
        // The panel expands with the message and accessory already in place, so this picture also
        // covers making room for them.
        dressed->setExpanded(true);
        dressed->navView()->setFileListMode(appkit::kNavOutlineMode);
        EXPECT_TRUE(matches(*dressed, "savepanel-expanded-message-accessory-" + metrics));
    }
}

TEST_F(NavPanelGolden, TheOpenPanelInEachListMode)
{
    const std::pair<long, const char*> modes[] = { { appkit::kNavBrowserMode, "browser" }, { appkit::kNavOutlineMode, "outline" },
        { appkit::kNavIconMode, "icon" } };
    for (auto [mode, name] : modes) {
        auto panel = appkit::SavePanel::openPanel();
        panel->setSidebarLocations({ fnd::String(holiday_) });
        ASSERT_TRUE(panel->setDirectory(fnd::String(holiday_)));
        panel->navView()->setFileListMode(mode);
        // The null node stands for the top of the list. The count stops the test before an empty
        // or half-filled list is compared.
        ASSERT_EQ(panel->navView()->dataSource()->childrenOfNode(nullptr).size(), 5u);
        EXPECT_TRUE(matches(*panel, std::string("openpanel-") + name));
    }
}

TEST_F(NavPanelGolden, ASearchShowsTheScopeBar)
{
    auto panel = appkit::SavePanel::openPanel();
    panel->setSidebarLocations({ fnd::String(holiday_) });
    ASSERT_TRUE(panel->setDirectory(fnd::String(holiday_)));
    panel->navView()->setFileListMode(appkit::kNavOutlineMode);
    // The field gets the text that the picture shows, and the next call gives the view the same
    // text to search for.
    panel->navView()->searchField()->setStringValue(fnd::String("jpg"));
    panel->navView()->setSearchText(fnd::String("jpg"));
    ASSERT_TRUE(panel->navView()->isSearching());
    // Only "Beach.jpg" and "Harbour at dusk.jpg" contain "jpg".
    EXPECT_EQ(panel->navView()->dataSource()->childrenOfNode(nullptr).size(), 2u);
    EXPECT_TRUE(matches(*panel, "openpanel-search"));
}

} // namespace
} // namespace navpanelgolden

namespace navpanelgolden {
namespace {

// The outline's cell frames: the kit's frames moved by the restyled view (6 left
// and 2 wider outside the large look, cells 1 more left), and the disclosure
// kit's disclosure triangle drawn inside the moved frame of the folder's row.
TEST_F(NavPanelGolden, TheOutlineDrawsItsCellsAndTriangleInItsOwnFrames)
{
    bantek::Bantek::setCurrentSystemThemeLook(bantek::gThemeLookRefs[3]); // a look without the large metrics
    // A destructor puts the look back even when an ASSERT leaves the test early. It is declared
    // before the panel, so the panel goes first.
    struct PutBack {
        ~PutBack() { bantek::Bantek::setCurrentSystemThemeLook(nullptr); }
    } putBack;
    auto panel = appkit::SavePanel::openPanel();
    panel->setSidebarLocations({ fnd::String(holiday_) });
    ASSERT_TRUE(panel->setDirectory(fnd::String(holiday_)));
    panel->navView()->setFileListMode(appkit::kNavOutlineMode);
    appkit::OutlineView& outline = *panel->navView()->outline();
    ASSERT_FALSE(bantek::NSProCurrentLookSupportsLarge());
    for (long column = 0; column < long(outline.tableColumns().size()); ++column) {
        // Naming the base class in the call skips the override, which gives the kit's frame and
        // the moved one from the same view.
        const fnd::Rect kit = outline.appkit::TableView::frameOfCellAtColumn(column, 0);
        const fnd::Rect moved = outline.frameOfCellAtColumn(column, 0);
        // The 7 is the view's 6 plus the cell's own 1: a kit cell at x 20 lands at 13.
        EXPECT_EQ(moved.origin.x, kit.origin.x - 7) << column;
        EXPECT_EQ(moved.size.width, kit.size.width + 2) << column;
    }
    // Receipts is the only folder, so only its row should have an outline cell with a width. If no
    // row has one, -1 remains and the ASSERT below stops the test.
    long folderRow = -1;
    for (long row = 0; row < 5; ++row)
        if (outline.frameOfOutlineCellAtRow(row).size.width > 0)
            folderRow = row;
    ASSERT_GE(folderRow, 0);
    const fnd::Rect kitMark = outline.appkit::OutlineView::frameOfOutlineCellAtRow(folderRow);
    const fnd::Rect mark = outline.frameOfOutlineCellAtRow(folderRow);
    // The triangle moves by the view's 6 alone, without the extra 1 of the cells.
    EXPECT_EQ(mark.origin.x, kitMark.origin.x - 6);
    // Triangle pixels (darker or lighter than the row's background) inside the moved frame.
    auto rep = outline.bitmapImageRepForCachingDisplayInRect(outline.bounds());
    outline.cacheDisplayInRect(outline.bounds(), *rep);
    // The row's plain colour is read 40 to the right of the triangle's frame. View coordinates
    // serve directly as pixel positions here, so the test relies on one pixel per point.
    const fnd::Ref<appkit::Color> background = rep->colorAtX(long(mark.origin.x + mark.size.width + 40), long(mark.origin.y + 1));
    long marked = 0;
    for (long y = long(mark.origin.y); y < long(mark.origin.y + mark.size.height); ++y)
        for (long x = long(mark.origin.x); x < long(mark.origin.x + mark.size.width); ++x)
            if (auto c = rep->colorAtX(x, y); c && std::abs(c->redComponent() - background->redComponent()) > 0.1)
                ++marked;
    EXPECT_GT(marked, 8);
    // The kit's triangle: drawn in the kit's light control text colour (the kit table's own is a mid grey).
    long light = 0;
    // The first count accepts a darker or a lighter mark, so a mid grey triangle could pass it.
    // This one takes only pixels with red above 0.8.
    for (long y = long(mark.origin.y); y < long(mark.origin.y + mark.size.height); ++y)
        for (long x = long(mark.origin.x); x < long(mark.origin.x + mark.size.width); ++x)
            if (auto c = rep->colorAtX(x, y); c && c->redComponent() > 0.8)
                ++light;
    EXPECT_GT(light, 8);
}

} // namespace
} // namespace navpanelgolden
