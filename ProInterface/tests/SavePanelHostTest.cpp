// End to end: a host loads the Tenebrel bundle through fnd::Bundle and
// sends "install"; its save panel is then the restyled one. The host saves
// a file through it (a name typed, OK clicked), writes the file where the
// panel says, and opens it again through the open panel (a double click in
// the list). The host links none of the bundle's code.

#include "appkit/Application.hpp"
#include "appkit/NavDataSource.hpp"
#include "appkit/NavNode.hpp"
#include "appkit/NavView.hpp"
#include "appkit/NavViews.hpp"
#include "appkit/SavePanel.hpp"
#include "appkit/TextField.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/ClassInfo.hpp"
#include "platform/appkit/testing/EventScript.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using appkit::testing::EventScript;

fnd::Point centreOf(const appkit::View& view)
{
    const fnd::Rect b = view.bounds();
    return view.convertPointToView({ b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2 }, nullptr);
}

TEST(TenebrelSavePanelHost, SavesThroughTheRestyledPanelAndOpensTheFileAgain)
{
    auto bundle = fnd::Bundle::bundleWithPath(fnd::String(TENEBREL_BUNDLE_PATH));
    ASSERT_TRUE(bundle);
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(bundle->load(&error));
    const fnd::ClassInfo* principal = bundle->principalClass();
    ASSERT_TRUE(principal);
    const auto* install = principal->namedFactory<void()>("install");
    ASSERT_TRUE(install);
    (*install)();

    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("savepanel-host-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "older notes.txt") << "older";
    appkit::Application& app = appkit::Application::sharedApplication();

    // Save: the restyled panel, a name typed into its field, OK.
    auto save = appkit::SavePanel::savePanel();
    ASSERT_TRUE(save);
    EXPECT_EQ(save->objectClass().name(), "NSProSavePanel");
    EXPECT_EQ(save->navView()->objectClass().name(), "NSProNavView");
    ASSERT_TRUE(save->setDirectory(fnd::String(folder.string())));
    save->setNameFieldStringValue(fnd::String());
    app.setModalPresenter([&](appkit::Window& window) {
        EventScript(window).click(centreOf(*save->nameField())).type("Trip plan.txt").play();
        EventScript(window, 2.0).click(centreOf(*save->okButton())).play();
        if (::testing::Test::HasFailure())
            app.abortModal();
    });
    ASSERT_EQ(save->runModal(), appkit::NSFileHandlingPanelOKButton);
    app.setModalPresenter(nullptr);
    const std::string saved = save->filename().str();
    EXPECT_EQ(saved, (folder / "Trip plan.txt").string());
    EXPECT_EQ(save->URL().str(), "file://" + folder.string() + "/Trip%20plan.txt");
    std::ofstream(saved) << "Day 1: the harbour";

    // Open: the saved file double-clicked in the list ends the panel with it.
    auto open = appkit::SavePanel::openPanel();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->objectClass().name(), "NSProSavePanel");
    ASSERT_TRUE(open->setDirectory(fnd::String(folder.string())));
    open->navView()->setFileListMode(appkit::kNavOutlineMode);
    auto doubleClickSaved = [&](appkit::Window& window) {
        window.displayIfNeeded();
        const appkit::NavNodeList& rows = open->navView()->dataSource()->childrenOfNode(nullptr);
        long row = -1;
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i]->displayName() == fnd::String("Trip plan.txt"))
                row = long(i);
        ASSERT_GE(row, 0) << "the saved file is listed";
        appkit::NavOutlineView& outline = *open->navView()->outline();
        const fnd::Rect r = outline.rectOfRow(row);
        EventScript(window).doubleClick(outline.convertPointToView({ r.origin.x + 40, r.origin.y + r.size.height / 2 }, nullptr)).play();
    };
    app.setModalPresenter([&](appkit::Window& window) {
        doubleClickSaved(window);
        if (::testing::Test::HasFailure()) // the script went wrong: end rather than wait
            app.abortModal();
    });
    ASSERT_EQ(open->runModal(), appkit::NSFileHandlingPanelOKButton);
    app.setModalPresenter(nullptr);
    EXPECT_EQ(open->filename().str(), saved);
    std::ifstream in(open->filename().str());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Day 1: the harbour");
    std::filesystem::remove_all(folder);
}

} // namespace
