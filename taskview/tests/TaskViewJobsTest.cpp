// The task view beside a running job controller: work orders already there
// come with the controller's list, new ones appear, show their progress and
// leave, all through the controller's own messages.
#include "taskview/KMTaskViewController.hpp"

#include "MessagingTestSupport.hpp"
#include "corwick/jobs/XTJobControl.hpp"
#include "corwick/jobs/XTJobController.hpp"
#include "corwick/jobs/XTWorkOrder.hpp"

#include "fnd/Bundle.hpp"

#include <gtest/gtest.h>

namespace {

using msgtest::eventuallyPumping;

fnd::Ref<XTWorkOrder> manualOrder(const char* name)
{
    auto order = XTWorkOrderBasic::newWorkOrderForTaskView();
    order->setName(fnd::String(name));
    order->setState(XTWOStateRunning);
    order->setProgressStringFormat(XTProgressFormatPercent);
    return order;
}

TEST(TaskViewWithJobController, WorkOrdersAppearShowProgressAndLeave)
{
    ASSERT_TRUE(msgtest::sharedThreadsRunning());
    XTJobController::createInstance();
    ASSERT_TRUE(eventuallyPumping([] { return XTJobController::thread() && XTJobController::thread()->isRunning(); }));

    // Known to the job controller before the view starts: it comes with the list.
    // The controller's own announcement tells when it holds the work order.
    auto announced = msgtest::Collector::create();
    XTThread::mainThread()->addSubscriber(announced, msgtest::Collector::selector(), kXTCategoryJobControl, kXTJCTaskWorkOrderAdded);
    auto earlier = manualOrder("Earlier");
    earlier->postAddTask();
    ASSERT_TRUE(eventuallyPumping([&] { return announced->count() == 1; }));
    XTThread::mainThread()->removeSubscriber(announced);
    announced->reset();

    auto bundle = fnd::Bundle::bundleWithPath(fnd::String(TASKVIEW_BUNDLE_PATH));
    auto resources = appkit::ResourceBundle::forBundle(bundle);
    auto view = KMTaskViewController::create(resources.get());
    ASSERT_EQ(view->start(), 0x10010000u);
    ASSERT_TRUE(eventuallyPumping([&] { return view->taskWithId(earlier->id()) != nullptr; }));

    auto order = manualOrder("Import");
    order->postAddTask();
    ASSERT_TRUE(eventuallyPumping([&] { return view->taskWithId(order->id()) != nullptr; }));
    order->postProgressChange(40);
    ASSERT_TRUE(eventuallyPumping([&] {
        auto* row = view->taskWithId(order->id());
        return row && row->progressString() && !row->progressString()->isEmpty();
    }));
    EXPECT_EQ(view->taskWithId(order->id())->progressString()->str(), "40%");

    order->postRemoveTask();
    earlier->postRemoveTask();
    ASSERT_TRUE(eventuallyPumping([&] { return view->taskCount() == 0; }));
    EXPECT_EQ(view->outlineView()->numberOfRows(), 0);
    view->stop();
}

} // namespace
