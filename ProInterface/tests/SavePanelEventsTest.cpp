// The restyled open and save panel driven by events while it runs modally:
// a name typed, the folder changed by a sidebar click and by the path
// pop-up, OK giving the URL; a file double-clicked in each list mode ending
// the open panel with it; names that would leave the folder refused.

#include "ProInterface/tests/NavPanelFixture.hpp"

#include "appkit/Application.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/Matrix.hpp"
#include "appkit/NavDataSource.hpp"
#include "appkit/NavViews.hpp"
#include "appkit/PopUpButton.hpp"
#include "appkit/TextField.hpp"
#include "platform/appkit/testing/EventScript.hpp"
#include "platform/appkit/testing/MenuChoice.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace savepanelevents {
namespace {

using appkit::testing::EventScript;
using tenebreltest::centreInWindow;
using tenebreltest::FixtureFolder;
using tenebreltest::inWindow;

// Each test creates a panel, gives runWith a script and, once the modal loop has ended, checks the
// returned code together with the panel's filename, URL or visibility. The script runs inside the
// application's modal presenter, so its clicks and keys reach a panel that is already up, and the
// script itself must end the loop by clicking OK or Cancel or by double-clicking a file. The
// temporary folders filled in the constructor supply the names that the tests look up in the lists
// and expect in the results.
class SavePanelEvents : public ::testing::Test {
protected:
    SavePanelEvents() : home_("home"), documents_("documents")
    {
        home_.file("notes.txt");
        home_.file("photo.jpg");
        home_.folder("Projects");
        documents_.file("letter.txt");
    }
    // The shared application outlives the fixture, so a presenter left behind by a run that did
    // not finish would still refer to that run's locals. runWith clears it on its normal way out
    // as well.
    ~SavePanelEvents() override { appkit::Application::sharedApplication().setModalPresenter(nullptr); }

    /// Runs `panel` modally with `script` played while it is up; the modal code.
    long runWith(appkit::SavePanel& panel, std::function<void(appkit::SavePanel&)> script)
    {
        // The lambda holds `panel` and `script` by reference. That works because runModal is
        // called from this same frame, and it is why the presenter is cleared before returning.
        appkit::Application::sharedApplication().setModalPresenter([&](appkit::Window&) {
            script(panel);
            // A failed ASSERT inside the script returns from the script only, so the click that
            // should end the loop may never come. HasFailure looks at the whole test so far, so in
            // the loop over list modes a failure in one mode also aborts the runs of the later
            // ones.
            if (::testing::Test::HasFailure()) // the script went wrong: end rather than wait
                appkit::Application::sharedApplication().abortModal();
        });
        const long code = panel.runModal();
        appkit::Application::sharedApplication().setModalPresenter(nullptr);
        return code;
    }
    // Only the height is centred: the point lies 40 in from the row's left edge, however wide the
    // row is. A row at y 20 with height 16 gives y 28, which is then converted to window
    // coordinates for the event script.
    static fnd::Point rowCentre(const appkit::TableView& table, long row)
    {
        const fnd::Rect r = table.rectOfRow(row);
        return inWindow(table, { r.origin.x + 40, r.origin.y + r.size.height / 2 });
    }
    // Searches the top level of the data source (the children of the null node) by display name.
    // The index serves as a row number only while no row above it is expanded. A missing name
    // gives -1, which the callers rule out before they compute a position.
    static long rowNamed(appkit::NavView& view, const char* name)
    {
        const appkit::NavNodeList& children = view.dataSource()->childrenOfNode(nullptr);
        for (size_t i = 0; i < children.size(); ++i)
            if (children[i]->displayName() == fnd::String(name))
                return long(i);
        return -1;
    }

    // Declared before the folders, so it is constructed first and destroyed after they are gone.
    tenebreltest::InstalledSavePanel installed_;
    FixtureFolder home_, documents_;
};

TEST_F(SavePanelEvents, ANameTypedAndAFolderClickedInTheSidebarGiveTheURL)
{
    auto panel = appkit::SavePanel::savePanel();
    panel->setExpanded(true);
    panel->setSidebarLocations({ home_.string(), documents_.string() });
    ASSERT_TRUE(panel->setDirectory(home_.string()));
    // Starts from an empty field, so that the name typed later is the whole name and not an
    // addition to one already there.
    panel->setNameFieldStringValue(fnd::String());
    const long code = runWith(*panel, [&](appkit::SavePanel& p) {
        appkit::NavOutlineView* sidebar = p.navView()->sidebarOutlineView();
        ASSERT_TRUE(sidebar);
        ASSERT_EQ(sidebar->numberOfRows(), 3); // the group row "PLACES", then the two places
        // A click on the group row must change nothing: no row becomes selected and the directory
        // stays the first place.
        EventScript(p).click(rowCentre(*sidebar, 0)).play();
        EXPECT_EQ(sidebar->selectedRow(), -1) << "the group title is not selected";
        EXPECT_EQ(p.directory(), home_.string());
        // The group title takes row 0, so place i of the list given to setSidebarLocations is at
        // row i + 1, and row 2 is the documents folder.
        EventScript(p, 1.5).click(rowCentre(*sidebar, 2)).play();
        EXPECT_EQ(p.directory(), documents_.string()) << "the sidebar click shows the second place";
        EventScript(p, 2.0).click(centreInWindow(*p.nameField())).type("Report 2.txt").play();
        EXPECT_EQ(p.nameFieldStringValue(), fnd::String("Report 2.txt"));
        EventScript(p, 3.0).click(centreInWindow(*p.okButton())).play();
    });
    EXPECT_EQ(code, appkit::NSFileHandlingPanelOKButton);
    // The result joins the folder chosen by the sidebar with the typed name. The filename keeps
    // its space, while the URL has it as %20.
    EXPECT_EQ(panel->filename().str(), documents_.path().string() + "/Report 2.txt");
    EXPECT_EQ(panel->URL().str(), "file://" + documents_.path().string() + "/Report%202.txt");
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(SavePanelEvents, ThePathPopUpGoesUpAndSelectingAFileNamesIt)
{
    auto panel = appkit::SavePanel::savePanel();
    panel->setExpanded(true);
    // Starting one level below the home folder gives the pop-up a known parent to go up to.
    ASSERT_TRUE(panel->setDirectory(fnd::String(home_.folder("Projects"))));
    const long code = runWith(*panel, [&](appkit::SavePanel& p) {
        appkit::PopUpButton* popUp = p.directoryPopUp();
        ASSERT_TRUE(popUp);
        ASSERT_GE(popUp->numberOfItems(), 2);
        EXPECT_EQ(popUp->itemAtIndex(0)->title(), fnd::String("Projects"));
        // The choice is queued before the click because the menu is answered while the click is
        // being played. The count of pending choices dropping to 0 shows that the pop-up really
        // took it.
        appkit::testing::chooseMenuItemAtIndex(1);
        EventScript(p).click(centreInWindow(*popUp)).play();
        EXPECT_EQ(appkit::testing::pendingMenuChoices(), 0u);
        EXPECT_EQ(p.directory(), home_.string()) << "the pop-up's second item is the parent";
        EXPECT_EQ(popUp->itemAtIndex(0)->title(), fnd::String(home_.path().filename().string()));
        // Selecting a file in the list puts its name in the field.
        p.navView()->setFileListMode(appkit::kNavOutlineMode);
        // The list has just changed mode, so it gets a display pass before the rectangle of a row
        // is read and clicked.
        p.displayIfNeeded();
        appkit::NavOutlineView* outline = p.navView()->outline();
        const long row = rowNamed(*p.navView(), "photo.jpg");
        ASSERT_GE(row, 0);
        EventScript(p, 2.0).click(rowCentre(*outline, row)).play();
        EXPECT_EQ(p.nameFieldStringValue(), fnd::String("photo.jpg"));
        EventScript(p, 3.0).click(centreInWindow(*p.okButton())).play();
    });
    EXPECT_EQ(code, appkit::NSFileHandlingPanelOKButton);
    // Nothing was typed in this run, so the name can only come from the selected row. The file
    // already exists, and the single OK click still ends the panel.
    EXPECT_EQ(panel->filename().str(), home_.path().string() + "/photo.jpg");
}

TEST_F(SavePanelEvents, ADoubleClickedFileEndsTheOpenPanelInEveryMode)
{
    for (long mode : { appkit::kNavBrowserMode, appkit::kNavOutlineMode, appkit::kNavIconMode }) {
        SCOPED_TRACE(mode);
        auto panel = appkit::SavePanel::openPanel();
        ASSERT_FALSE(panel->saveMode());
        ASSERT_TRUE(panel->setDirectory(home_.string()));
        const long code = runWith(*panel, [&](appkit::SavePanel& p) {
            appkit::NavView& view = *p.navView();
            view.setFileListMode(mode);
            p.displayIfNeeded();
            // The same index is used three ways below: as a cell row in the browser's first
            // column, as an outline row and as an icon item. Each mode has its own call for
            // turning it into a rectangle.
            const long row = rowNamed(view, "notes.txt");
            ASSERT_GE(row, 0);
            if (mode == appkit::kNavBrowserMode) {
                appkit::Matrix* column = view.browser()->matrixInColumn(0);
                ASSERT_TRUE(column);
                const fnd::Rect cell = column->cellFrameAtRow(row, 0);
                EventScript(p).doubleClick(inWindow(*column, { cell.origin.x + 30, cell.origin.y + cell.size.height / 2 })).play();
            } else if (mode == appkit::kNavOutlineMode) {
                EventScript(p).doubleClick(rowCentre(*view.outline(), row)).play();
            } else {
                const fnd::Rect item = view.iconView()->frameOfItem(row);
                EventScript(p).doubleClick(inWindow(*view.iconView(), { item.origin.x + item.size.width / 2, item.origin.y + item.size.height / 2 })).play();
            }
        });
        EXPECT_EQ(code, appkit::NSFileHandlingPanelOKButton);
        EXPECT_EQ(panel->filename().str(), home_.path().string() + "/notes.txt");
    }
}

TEST_F(SavePanelEvents, NamesThatLeaveTheFolderAreRefusedAndThePanelStaysOpen)
{
    auto panel = appkit::SavePanel::savePanel();
    ASSERT_TRUE(panel->setDirectory(home_.string()));
    ASSERT_FALSE(panel->isExpanded());
    // The click on OK is aimed at the button's centre, so the button has to lie within the content
    // width of the collapsed panel for the script to reach it.
    ASSERT_LE(appkit::NSMaxX(panel->okButton()->frame()), panel->panelContentView()->bounds().size.width)
        << "the collapsed panel's OK button is inside it";
    std::vector<bool> visibleAfterOK;
    lumtest::LogCapture log;
    const long code = runWith(*panel, [&](appkit::SavePanel& p) {
        // The first two names contain a path separator, and the last two are the directory entries
        // for the parent and the folder itself. Visibility is recorded after each click, since a
        // refused name must leave the panel up for the next one.
        for (const char* name : { "../escape.txt", "sub/name.txt", "..", "." }) {
            p.setNameFieldStringValue(fnd::String(name));
            EventScript(p).click(centreInWindow(*p.okButton())).play();
            visibleAfterOK.push_back(p.isVisible());
        }
        // Refused names do not end the modal loop, so the script has to finish with Cancel.
        EventScript(p, 2.0).click(centreInWindow(*p.cancelButton())).play();
    });
    EXPECT_EQ(code, appkit::NSFileHandlingPanelCancelButton);
    EXPECT_EQ(visibleAfterOK, std::vector<bool>(4, true));
    EXPECT_TRUE(panel->URL().isEmpty());
    // One line for each of the four refused names; the capture was opened before the run so that
    // it sees them all.
    EXPECT_EQ(log.count("cannot be saved"), 4u) << ::testing::PrintToString(log.lines());
    EXPECT_FALSE(std::filesystem::exists(home_.path().parent_path() / "escape.txt"));
    // Spaces, accents and characters outside the basic plane are allowed in a name, but an empty
    // name is not.
    EXPECT_TRUE(appkit::SavePanel::isAcceptableFileName(fnd::String("Café 🍰.txt")));
    EXPECT_FALSE(appkit::SavePanel::isAcceptableFileName(fnd::String()));
}

} // namespace
} // namespace savepanelevents
