// The TaskViewPlugin bundle as the core services' plug-in loader sees it, in
// a process that links none of its code: the loader loads it, makes the
// principal class and starts it on the main thread; the started controller
// then answers JobControl messages from the hub and broadcasts to the host,
// also for the work orders of a running job controller.
#include "MessagingTestSupport.hpp"
#include "corwick/jobs/XTJobControl.hpp"
#include "corwick/jobs/XTJobController.hpp"
#include "corwick/jobs/XTWorkOrder.hpp"
#include "corwick/jobs/XTWorkOrderBasic.hpp"
#include "corwick/messaging/XTMessageCode.hpp"
#include "corwick/plugins/XTLoader.hpp"

#include "fnd/Array.hpp"
#include "fnd/Number.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

using msgtest::Collector;
using msgtest::eventuallyPumping;

/// Copies the built bundle into a plug-in folder of the test's own, with the modes the loader trusts.
fs::path pluginFolder()
{
    const fs::path folder = fs::path(std::getenv("TMPDIR")) / "taskview-plugins";
    fs::create_directories(folder);
    const fs::path bundle = folder / "TaskViewPlugin.brick";
    // Copied once: a module already loaded must not be written over.
    if (!fs::exists(bundle))
        fs::copy(TASKVIEW_BUNDLE_PATH, bundle, fs::copy_options::recursive);
    const auto dir = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
        | fs::perms::others_exec;
    fs::permissions(folder, dir);
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        fs::permissions(entry.path(),
            entry.is_directory() ? dir : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    return folder;
}

TEST(TaskViewBundle, TheLoaderStartsTheControllerWhichThenServesTheHubAndTheJobController)
{
    ASSERT_TRUE(msgtest::sharedThreadsRunning());
    const uint32_t category = XTMessage::registerMessageCategoryForName(fnd::String("KMTaskViewCategory"));
    // The host registers its tasks before the plug-in's class is first used.
    const uint32_t taskAdded = XTMessage::registerMessageTaskForName(fnd::String("TaskAdded"), category);
    const uint32_t taskRemoved = XTMessage::registerMessageTaskForName(fnd::String("TaskRemoved"), category);
    ASSERT_NE(taskAdded, 0u);
    auto heard = Collector::create();
    XTThread::mainThread()->addSubscriber(heard, Collector::selector(), category, taskAdded);

    const fs::path folder = pluginFolder();
    // The hub carries the loader's request to start the plug-in on the main thread.
    auto loader = XTLoader::initWithThread(fnd::Ref<fnd::Object>::retain(XTMessageHub::hub()));
    loader->addSubscriptions();
    ASSERT_TRUE(XTLoader::addPluginFolder(fnd::String(folder.string())));
    auto result = loader->load(fnd::Value("brick"), fnd::Value(), fnd::Value(), fnd::Value(folder.string()), fnd::Value());
    ASSERT_FALSE(result->hasError()) << result->errorCode();
    auto list = loader->plugins();
    ASSERT_EQ(list->count(), 1u);
    auto record = list->objectAtIndex(0).as<fnd::Dictionary>();
    EXPECT_EQ(record->objectForKey(fnd::Value(kXTPL_PrincipalClassKey)).asString().str(), "KMTaskViewController");
    EXPECT_TRUE(eventuallyPumping([&] { return record->objectForKey(fnd::Value(kXTPL_IsStartedKey)).boolValue(); }))
        << record->description().str();

    auto order = XTWorkOrderBasic::create();
    order->setName(fnd::String("Backup"));
    order->setValue(fnd::Value("Backing up"), "KMTaskViewShortTitleKey");
    auto added = XTMessage::createWithCategory(kXTCategoryJobControl, kXTJCTaskWorkOrderAdded);
    added->setValue(fnd::Value(order), kXTJC_WorkOrderKey);
    XTThread::mainThread()->sendMessage(added);
    // At least one: a repeated run also hears the controllers of the runs before.
    ASSERT_TRUE(eventuallyPumping([&] { return heard->count() >= 1; }));
    EXPECT_EQ(heard->at(0)->payload()->objectForKey(fnd::Value("KMTaskName")).stringValue().str(), "Backing up");

    auto asked = Collector::create();
    XTThread::mainThread()->sendMessage(XTMessage::createWithCategory(kXTCategoryJobControl, 4065), asked, Collector::selector());
    ASSERT_TRUE(eventuallyPumping([&] { return asked->count() >= 1; }));
    EXPECT_FALSE(asked->at(0)->payload()->objectForKey(fnd::Value("TaskViewIsVisible")).boolValue());

    // A job controller's work order appears, reports progress and leaves.
    XTThread::mainThread()->addSubscriber(heard, Collector::selector(), category, taskRemoved);
    XTJobController::createInstance();
    ASSERT_TRUE(eventuallyPumping([] { return XTJobController::thread() && XTJobController::thread()->isRunning(); }));
    heard->reset();
    auto manual = XTWorkOrderBasic::newWorkOrderForTaskView();
    manual->setName(fnd::String("Render"));
    manual->setValue(fnd::Value("Rendering"), "KMTaskViewShortTitleKey");
    manual->postAddTask();
    auto heardOf = [&](uint32_t task) {
        for (size_t i = 0; i < heard->count(); ++i)
            if (heard->at(i)->task() == task
                && heard->at(i)->payload()->objectForKey(fnd::Value("KMTaskId")).unsignedIntegerValue() == manual->id())
                return true;
        return false;
    };
    ASSERT_TRUE(eventuallyPumping([&] { return heardOf(taskAdded); }));
    manual->postProgressChange(50);
    manual->postRemoveTask();
    ASSERT_TRUE(eventuallyPumping([&] { return heardOf(taskRemoved); }));

    XTThread::mainThread()->removeSubscriber(heard);
    XTThread::mainThread()->removeSubscriber(fnd::Ref<fnd::Object>(loader));
    heard->reset();
    asked->reset();
}

} // namespace
