// Window controllers: the nib loads on the first window(), windowDidLoad
// runs once, an autosaved frame comes back, a missing nib leaves no window.

#include "appkit/Panel.hpp"
#include "appkit/ResourceBundle.hpp"
#include "appkit/WindowController.hpp"
#include "fnd/ClassInfo.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace wtest {

/// Resources in the test nib folder.
class NibFolder final : public appkit::ResourceBundle {
public:
    // The third argument is ignored. The name and type join into one path under the test folder,
    // so "A" with type "nib" gives "A.nib" there, and an empty type adds no dot. A path that
    // cannot be read answers an empty string, which is how a nib that does not exist shows up as
    // not found.
    fnd::String pathForResource(const fnd::String& name, const fnd::String& type, const fnd::String&) const override
    {
        const std::string path = std::string(APPKIT_TEST_NIB_DIR) + "/" + name.str() + (type.isEmpty() ? "" : "." + type.str());
        return ::access(path.c_str(), R_OK) == 0 ? fnd::String(path) : fnd::String();
    }
    fnd::String localizedStringForKey(const fnd::String& key, const fnd::String& value, const fnd::String&) const override
    {
        // Nothing is looked up: the caller's default comes back, or the key itself when that
        // default is empty.
        return value.isEmpty() ? key : value;
    }
    fnd::String bundlePath() const override { return fnd::String(APPKIT_TEST_NIB_DIR); }
    fnd::String bundleIdentifier() const override { return fnd::String("org.example.nibs"); }
};

// Counts the load hooks, so that a test can tell one load from a repeated one.
class TaskController : public appkit::WindowController {
    APPKIT_CLASS(TaskController, appkit::WindowController)
    void windowWillLoad() override { ++willLoad; }
    void windowDidLoad() override { ++didLoad; }
    int willLoad = 0, didLoad = 0;
};

} // namespace wtest

APPKIT_DEFINE_CLASS(wtest::TaskController, "KitTestTaskController", nullptr)

namespace {

// The controller gets only a pointer to the folder. Each test keeps the folder in a local declared
// before its controllers, so it outlives them.
fnd::Ref<wtest::TaskController> taskController(const appkit::ResourceBundle& resources)
{
    auto controller = appkit::ClassPosing::allocate<wtest::TaskController>();
    controller->initWithWindowNibName(fnd::String("KMTaskView"), nullptr, &resources);
    return controller;
}

TEST(WindowController, TheNibLoadsOnTheFirstWindowAndWindowDidLoadRunsOnce)
{
    auto resources = fnd::make<wtest::NibFolder>();
    auto controller = taskController(*resources);
    EXPECT_FALSE(controller->isWindowLoaded());
    appkit::Window* window = controller->window();
    ASSERT_TRUE(window) << (controller->loadError() ? controller->loadError()->localizedDescription().str() : "");
    // A second call must answer the same window; the counts below, read after both calls, show
    // that the hooks did not run again.
    EXPECT_EQ(controller->window(), window);
    EXPECT_EQ(controller->willLoad, 1);
    EXPECT_EQ(controller->didLoad, 1);
    auto* panel = dynamic_cast<appkit::Panel*>(window);
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isFloatingPanel());
    EXPECT_EQ(panel->level(), appkit::NSFloatingWindowLevel);
    EXPECT_TRUE(panel->becomesKeyOnlyIfNeeded());
    EXPECT_EQ(window->title(), fnd::String("Tasks"));
    controller->showWindow();
    EXPECT_TRUE(window->isVisible());
    controller->close();
    EXPECT_FALSE(window->isVisible());
}

TEST(WindowController, AnAutosavedFrameComesBack)
{
    auto resources = fnd::make<wtest::NibFolder>();
    auto defaults = fnd::UserDefaults::create();
    const fnd::String name("TaskViewFrameTest");
    // The key is "NSWindow Frame " followed by the autosave name. Clearing it first keeps a frame
    // left by an earlier run from deciding the result.
    defaults->removeObjectForKey(fnd::String("NSWindow Frame TaskViewFrameTest"));
    {
        auto controller = taskController(*resources);
        // The defaults and the name are set before window() is first called, so both are in place
        // when the nib loads.
        controller->setUserDefaults(defaults.get());
        controller->setWindowFrameAutosaveName(name);
        ASSERT_TRUE(controller->window());
        controller->window()->setFrame(fnd::makeRect(40, 60, 320, 480), false);
        controller->close();
    }
    // The frame is stored as x, y, width and height with spaces between: makeRect(40, 60, 320,
    // 480) gives "40 60 320 480".
    EXPECT_EQ(defaults->stringForKey(fnd::String("NSWindow Frame TaskViewFrameTest")), fnd::String("40 60 320 480"));
    auto again = taskController(*resources);
    again->setUserDefaults(defaults.get());
    again->setWindowFrameAutosaveName(name);
    ASSERT_TRUE(again->window());
    EXPECT_EQ(again->window()->frame(), fnd::makeRect(40, 60, 320, 480));
    // A stored value that is no frame is ignored.
    defaults->setObject(fnd::Value("1e308 nan 5 5"), fnd::String("NSWindow Frame TaskViewFrameTest"));
    auto third = taskController(*resources);
    third->setUserDefaults(defaults.get());
    third->setWindowFrameAutosaveName(name);
    ASSERT_TRUE(third->window());
    // The width field of the stored text, 5, is a good number by itself. Any other width here
    // shows that the bad x and y rule out the whole value, not just their own fields.
    EXPECT_NE(third->window()->frame().size.width, 5);
    defaults->removeObjectForKey(fnd::String("NSWindow Frame TaskViewFrameTest"));
}

TEST(WindowController, AMissingNibLeavesNoWindowAndSaysWhy)
{
    lumtest::LogCapture log;
    auto resources = fnd::make<wtest::NibFolder>();
    auto controller = appkit::WindowController::create(fnd::String("NoSuchNib"), nullptr, resources.get());
    // Creation succeeds even for an unknown nib name; the failure appears only once window() tries
    // to load it.
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->window(), nullptr);
    ASSERT_TRUE(controller->loadError());
    EXPECT_NE(controller->loadError()->localizedDescription().str().find("NoSuchNib"), std::string::npos);
    EXPECT_EQ(controller->window(), nullptr); // tried once
}

} // namespace
