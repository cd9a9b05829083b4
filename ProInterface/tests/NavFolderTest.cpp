// Outside data: the file system the panel browses. A folder of 10,000
// entries with names in several scripts, format-like and ill-formed names,
// a broken link, a link to a folder and an unreadable subfolder runs through
// every view mode; names are drawn as text; a folder that cannot be read
// shows as empty; an item that vanishes is dropped at the next reload.

#include "ProInterface/navigation/NavView.hpp"
#include "ProInterface/tests/NavPanelFixture.hpp"

#include "appkit/Window.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <unistd.h>

namespace navfolder {
namespace {

using tenebreltest::FixtureFolder;

// Each name must come back exactly as given. The escapes in the fifth spell "e" followed by
// U+0301, so a view that composed the accents would fail the lookup; "%@ %n %s" would be altered
// if a name were used as a format.
const char* const kScriptNames[] = { "Фотографии.jpg", "写真の一覧.png", "صورة العائلة.tif", "Ελληνικά.txt", "e\xCC\x81te\xCC\x81.txt",
    "📷 camera.heic", "%@ %n %s %%d.txt", "back\\slash.txt", "colon:name.txt", "NSNavView.nib.plist" };
// The bytes FF and FE occur in no valid UTF-8 text. The name is kept out of the list above because
// what is shown differs from what is on disk.
const char kIllFormed[] = "bad \xFF\xFE bytes.txt";

class NavFolder : public ::testing::Test {
protected:
    NavFolder() : folder_("folder") { }
    // The fixture keeps the window, since the caller gets just the view and drawing needs both.
    // The view becomes the window's content view and so fills it.
    fnd::Ref<appkit::NavView> viewInWindow()
    {
        window_ = appkit::Window::create(fnd::makeRect(0, 0, 760, 420), appkit::NSTitledWindowMask, 2, false);
        auto view = appkit::NavView::create(fnd::makeRect(0, 0, 760, 420));
        window_->setContentView(view);
        return view;
    }
    tenebreltest::InstalledSavePanel installed_;
    FixtureFolder folder_;
    fnd::Ref<appkit::Window> window_;
};

TEST_F(NavFolder, AHugeFolderOfAnyNamesRunsThroughEveryMode)
{
    constexpr size_t kFiles = 10000;
    for (size_t i = 0; i < kFiles; ++i)
        folder_.file("photo-" + std::to_string(i) + ".jpg");
    for (const char* name : kScriptNames)
        folder_.file(name);
    folder_.file(navfolder::kIllFormed);
    folder_.folder("Albums");
    // The target is never created, so this link leads nowhere. The next one points at a folder and
    // has to count as a directory itself.
    std::filesystem::create_symlink(folder_.path() / "nowhere", folder_.path() / "broken link");
    std::filesystem::create_directory_symlink(folder_.path() / "Albums", folder_.path() / "Albums link");
    const std::string locked = folder_.unreadableFolder("Locked");
    // 10,000 photos, the 10 script names, the ill-formed one, and four more: Albums, its link, the
    // broken link and Locked. That makes 10,015.
    const size_t entries = kFiles + std::size(kScriptNames) + 1 + 4;

    auto view = viewInWindow();
    ASSERT_TRUE(view->setDirectory(folder_.string()));
    const appkit::NavNodeList& children = view->dataSource()->childrenOfNode(nullptr);
    EXPECT_EQ(children.size(), entries);
    // Collected once from the data source and compared later with what the browser shows.
    std::set<std::string> names;
    for (const auto& node : children)
        names.insert(node->displayName().str());
    for (const char* name : kScriptNames)
        EXPECT_TRUE(names.contains(name)) << name;
    // The two bad bytes become two replacement characters, EF BF BD each in UTF-8, so the name
    // keeps one mark for each byte.
    EXPECT_TRUE(names.contains("bad \xEF\xBF\xBD\xEF\xBF\xBD bytes.txt")) << "ill-formed bytes show as U+FFFD";
    for (const auto& node : children) {
        if (node->displayName() == fnd::String("broken link"))
            EXPECT_EQ(node->kind(), appkit::NavNode::Kind::BrokenLink);
        if (node->displayName() == fnd::String("Albums link"))
            EXPECT_TRUE(node->isDirectory());
        // The shown name no longer matches the file, so a path rebuilt from it would name nothing;
        // the node has to hold on to the original bytes.
        if (node->displayName().utf8().starts_with("bad "))
            EXPECT_TRUE(node->exists()) << "the path keeps the file system's bytes";
    }
    // Every mode lists and draws them; names are the cells' text, never formats.
    for (long mode : { appkit::kNavBrowserMode, appkit::kNavOutlineMode, appkit::kNavIconMode }) {
        // The same view is switched from mode to mode, and display() makes each one draw, since
        // creating the rows alone wouldn't exercise the drawing of the names.
        view->setFileListMode(mode);
        window_->display();
        if (mode == appkit::kNavBrowserMode) {
            appkit::Matrix* column = view->browser()->matrixInColumn(0);
            ASSERT_TRUE(column);
            // The row count is checked apart from the names, because the set below would hide a
            // row listed twice.
            EXPECT_EQ(column->numberOfRows(), long(entries));
            std::set<std::string> shown;
            for (long row = 0; row < column->numberOfRows(); ++row)
                shown.insert(column->cellAtRow(row, 0)->stringValue().str());
            EXPECT_EQ(shown, names);
        } else if (mode == appkit::kNavOutlineMode) {
            EXPECT_EQ(view->outline()->numberOfRows(), long(entries));
        } else {
            EXPECT_EQ(view->iconView()->numberOfItems(), long(entries));
        }
    }
    // The unreadable folder lists what the file system answers: nothing when it refuses.
    lumtest::LogCapture log;
    // Setting the directory succeeds even when its contents can't be read; the refusal shows in
    // the log and in the empty list.
    ASSERT_TRUE(view->setDirectory(fnd::String(locked)));
    const bool readable = ::access(locked.c_str(), R_OK | X_OK) == 0; // a privileged user still reads it
    // Zero for either kind of user, as the folder holds nothing. Only the log line depends on
    // whether reading was refused.
    EXPECT_EQ(view->dataSource()->childrenOfNode(nullptr).size(), 0u);
    if (!readable)
        EXPECT_EQ(log.count("cannot be listed"), 1u);
    for (long mode : { appkit::kNavBrowserMode, appkit::kNavOutlineMode, appkit::kNavIconMode }) {
        view->setFileListMode(mode);
        window_->display();
    }
}

TEST_F(NavFolder, AFolderThatCannotBeListedShowsAsEmpty)
{
    const std::string gone = folder_.folder("Gone");
    auto view = viewInWindow();
    ASSERT_TRUE(view->setDirectory(fnd::String(gone)));
    // Removed after the view has opened it, so the failure comes at the reload and not when the
    // directory is set.
    std::filesystem::remove(gone);
    lumtest::LogCapture log;
    view->dataSource()->reloadChildrenForNode(nullptr);
    for (long mode : { appkit::kNavBrowserMode, appkit::kNavOutlineMode, appkit::kNavIconMode }) {
        view->setFileListMode(mode);
        window_->display();
    }
    EXPECT_TRUE(view->dataSource()->childrenOfNode(nullptr).empty());
    // A lower bound, because the mode switches above may try to list the folder again and log once
    // more.
    EXPECT_GE(log.count("cannot be listed"), 1u);
}

TEST_F(NavFolder, AVanishedItemIsDroppedAtTheNextReload)
{
    const std::string doomed = folder_.file("doomed.txt");
    folder_.file("stays.txt");
    auto view = viewInWindow();
    ASSERT_TRUE(view->setDirectory(folder_.string()));
    view->setFileListMode(appkit::kNavOutlineMode);
    // Confirms both rows before one is removed, so the count of 1 after the reload stands for a
    // real change.
    ASSERT_EQ(view->outline()->numberOfRows(), 2);
    view->outline()->selectRowIndexes(fnd::IndexSet(0), false); // "doomed.txt" sorts first
    // The outline's selection has to reach the data source first; otherwise the empty selection at
    // the end would prove nothing.
    ASSERT_EQ(view->dataSource()->selectedNodes().size(), 1u);
    std::filesystem::remove(doomed);
    // Comes between the removal and the reload on purpose: at this point the node is still listed
    // but its file is gone.
    window_->display(); // drawing a vanished node draws its kept name
    view->dataSource()->reloadChildrenForNode(nullptr);
    EXPECT_EQ(view->outline()->numberOfRows(), 1);
    EXPECT_EQ(view->dataSource()->childrenOfNode(nullptr).front()->displayName(), fnd::String("stays.txt"));
    EXPECT_TRUE(view->dataSource()->selectedNodes().empty()) << "the selection drops it too";
    // The other two modes are built after the loss and have to draw from the reloaded list.
    for (long mode : { appkit::kNavBrowserMode, appkit::kNavIconMode }) {
        view->setFileListMode(mode);
        window_->display();
    }
}

} // namespace
} // namespace navfolder
