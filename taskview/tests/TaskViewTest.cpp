// The task view over the real core-services threads and hub: rows added,
// grouped, nested and removed with the host's broadcasts in order, removals
// that overtake their additions, progress texts, the buttons the selection
// allows and the proxies' messages they send, the host's show/hide/visible
// messages, the zoomed frame, and the plug-in's nib and strings.
#include "taskview/KMTaskViewController.hpp"

#include "MessagingTestSupport.hpp"
#include "corwick/jobs/XTJobControl.hpp"
#include "corwick/jobs/XTJobController.hpp"
#include "corwick/messaging/XTMessageCode.hpp"
#include "corwick/threads/XTThread.hpp"

#include "appkit/Panel.hpp"
#include "fnd/Array.hpp"
#include "fnd/Bundle.hpp"
#include "platform/appkit/testing/Golden.hpp"
#include "fnd/Clock.hpp"
#include "fnd/Number.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using msgtest::Collector;
using msgtest::eventuallyPumping;

constexpr uint32_t kJC = kXTCategoryJobControl;

/// The host registers the category and its tasks before the class is first used.
const KMTaskViewBroadcasts& hostBroadcasts()
{
    // The static initializer runs once per process, so later fixtures go straight to broadcasts()
    // and the names are registered before that first call.
    static const bool registered = [] {
        const uint32_t category = XTMessage::registerMessageCategoryForName(fnd::String("KMTaskViewCategory"));
        for (const char* task : { "ActiveTasks", "NoTasks", "TaskAdded", "TaskRemoved", "TaskUpdated", "TaskViewIsShown" })
            XTMessage::registerMessageTaskForName(fnd::String(task), category);
        return true;
    }();
    (void)registered;
    return KMTaskViewController::broadcasts();
}

// The defaults make a visible, running order without group, parent or short title, so a test
// spells out just what it depends on.
fnd::Ref<XTWorkOrderBasic> workOrder(const char* name, bool visible = true, int32_t state = XTWOStateRunning)
{
    auto order = XTWorkOrderBasic::create();
    order->setName(fnd::String(name));
    order->setVisible(visible);
    order->setState(state);
    return order;
}

// Builds the announcement of a new work order; it carries the work order itself, from which the
// controller makes its row.
fnd::Ref<XTMessage> added(const fnd::Ref<XTWorkOrderBasic>& order)
{
    auto message = XTMessage::createWithCategory(kJC, kXTJCTaskWorkOrderAdded);
    message->setValue(fnd::Value(order), kXTJC_WorkOrderKey);
    return message;
}

// Unlike an addition, a removal carries the id and the visibility but not the work order, so the
// receiver has to find the row by id, if there is one.
fnd::Ref<XTMessage> removal(const XTWorkOrderBasic& order, bool visible = true)
{
    auto message = XTMessage::createWithCategory(kJC, kXTJCTaskWorkOrderRemoved);
    message->setValue(fnd::Value(order.idNumber()), kXTJC_WorkOrderIdKey);
    message->setValue(fnd::Value(fnd::Number::numberWithBool(visible)), kXTJCWO_IsVisibleKey);
    return message;
}

// Runs a started controller against the real threads and records its broadcasts in heard_. Tests
// call the controller's handlers directly when they want the row change at once, and wait with
// heardCount() or settle() for the broadcasts, which arrive through the main thread's queue.
class TaskViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(msgtest::sharedThreadsRunning());
        // The host's names have to be registered before the controller class is used, and the
        // subscriptions below need their numbers.
        const auto& b = hostBroadcasts();
        ASSERT_NE(b.category, 0u);
        auto bundle = fnd::Bundle::bundleWithPath(fnd::String(TASKVIEW_BUNDLE_PATH));
        ASSERT_TRUE(bundle);
        resources_ = appkit::ResourceBundle::forBundle(bundle);
        heard_ = Collector::create();
        for (uint32_t task : { b.activeTasks, b.noTasks, b.taskAdded, b.taskRemoved, b.taskUpdated })
            XTThread::mainThread()->addSubscriber(heard_, Collector::selector(), b.category, task);
        // The closing notice belongs to the job-control category, not to the task view's own, so
        // it is subscribed separately.
        for (uint32_t task : { 4064u })
            XTThread::mainThread()->addSubscriber(heard_, Collector::selector(), kJC, task);
        controller_ = KMTaskViewController::create(resources_.get());
        ASSERT_EQ(controller_->start(), 0x10010000u);
        ASSERT_TRUE(controller_->window());
        // Whatever the list request brought is served before the test begins.
        settle();
        // Dropping what start-up brought lets the tests compare exact lists and counts from zero.
        heard_->reset();
    }
    void TearDown() override
    {
        if (controller_)
            controller_->stop();
        XTThread::mainThread()->removeSubscriber(heard_);
        // Messages still on their way are served while the controller exists; it is released
        // afterwards.
        settle();
        controller_ = nullptr;
        heard_->reset();
    }

    /// Serves what is pending on the main thread: a marker sent after it comes back last.
    void settle()
    {
        auto marker = Collector::create();
        XTThread::mainThread()->addSubscriber(marker, Collector::selector(), 12, 0x7A1);
        // The marker goes in by the general thread because removals and progress are forwarded
        // from there; it queues behind them, where a marker put straight on the main thread could
        // overtake them.
        XTThread::generalThread()->sendMessage(XTMessage::createWithCategory(12, 0x7A1));
        EXPECT_TRUE(eventuallyPumping([&] { return marker->count() > 0; }));
        XTThread::mainThread()->removeSubscriber(marker);
        marker->reset();
    }

    /// The broadcasts heard so far, by name ("TaskAdded" ...) and the host's closing notice ("4064").
    std::vector<std::string> names()
    {
        const auto& b = hostBroadcasts();
        std::vector<std::string> out;
        // The list must keep one name per heard message, because heardLast() uses a position in it
        // as a position in heard_. A new subscription in SetUp() therefore needs a branch here, or
        // later positions shift.
        for (size_t i = 0; i < heard_->count(); ++i) {
            auto m = heard_->at(i);
            if (m->category() == kJC)
                out.push_back(std::to_string(m->task()));
            else if (m->task() == b.activeTasks)
                out.push_back("ActiveTasks");
            else if (m->task() == b.noTasks)
                out.push_back("NoTasks");
            else if (m->task() == b.taskAdded)
                out.push_back("TaskAdded");
            else if (m->task() == b.taskRemoved)
                out.push_back("TaskRemoved");
            else if (m->task() == b.taskUpdated)
                out.push_back("TaskUpdated");
        }
        return out;
    }
    // Searches from the newest message back and returns null when the name was not heard. Callers
    // use the result directly, so they wait with heardCount() first.
    fnd::Ref<XTMessage> heardLast(const std::string& name)
    {
        auto all = names();
        for (size_t i = all.size(); i-- > 0;)
            if (all[i] == name)
                return heard_->at(i);
        return nullptr;
    }
    /// Waits until `n` messages were heard.
    bool heardCount(size_t n)
    {
        // Reaching n does not show that nothing more came, so tests that care compare the full
        // list from names() afterwards.
        return eventuallyPumping([&] { return heard_->count() >= n; });
    }
    // Asks the controller as the outline's data source instead of reading the row, so the choice
    // by state is tested too. A nil value becomes "(nil)" to keep it apart from an empty text.
    std::string progressColumn(KMTaskViewEntry* row)
    {
        auto* column = controller_->outlineView()->tableColumnWithIdentifier(fnd::String("Progress"));
        const fnd::Value value = controller_->objectValueForTableColumn(*controller_->outlineView(), column, fnd::Value::retain(row));
        return value.isNil() ? std::string("(nil)") : value.stringValue().str();
    }
    // Each row given must be visible in the outline: a missing row has a negative number, which
    // the cast would turn into a huge index.
    void selectRows(std::initializer_list<KMTaskViewEntry*> rows)
    {
        fnd::IndexSet set;
        for (auto* row : rows)
            set.addIndex(size_t(controller_->outlineView()->rowForItem(fnd::Value::retain(row))));
        controller_->outlineView()->selectRowIndexes(set, false);
        // Called directly so that the buttons match the new selection before the test looks at
        // them.
        controller_->updateButtons();
    }

    // Held for the whole test, since the controller is created from a bare pointer to it.
    fnd::Ref<appkit::ResourceBundle> resources_;
    fnd::Ref<Collector> heard_;
    fnd::Ref<KMTaskViewController> controller_;
};

// Follows one order from its first row to its removal. ActiveTasks comes before the first
// TaskAdded, and NoTasks before the last TaskRemoved.
TEST_F(TaskViewTest, TheFirstRowAndTheLastRemovalAreAnnouncedAroundTheirOwnBroadcasts)
{
    auto order = workOrder("Import");
    // The short title differs from the name, so the broadcast's KMTaskName shows which of the two
    // was used.
    order->setValue(fnd::Value("Import photos"), "KMTaskViewShortTitleKey");
    controller_->addTask(added(order));
    ASSERT_TRUE(controller_->taskWithId(order->id()));
    EXPECT_EQ(controller_->outlineView()->numberOfRows(), 1);
    ASSERT_TRUE(heardCount(2));
    EXPECT_EQ(names(), (std::vector<std::string> { "ActiveTasks", "TaskAdded" }));
    auto announced = heardLast("TaskAdded")->payload();
    EXPECT_EQ(announced->objectForKey(fnd::Value("KMTaskName")).stringValue().str(), "Import photos");
    EXPECT_EQ(announced->objectForKey(fnd::Value("KMTaskId")).unsignedIntegerValue(), order->id());
    EXPECT_EQ(announced->objectForKey(fnd::Value("KMTaskState")).intValue(), XTWOStateRunning);

    // The state change names the order by id alone, as the job controller's message does.
    auto status = XTMessage::createWithCategory(kJC, kXTJCTaskStateChanged);
    status->setValue(fnd::Value(order->idNumber()), kXTJC_WorkOrderIdKey);
    status->setValue(fnd::Value(fnd::Number::numberWithInt(XTWOStatePaused)), kXTJCWO_StateKey);
    controller_->updateTaskStatus(status);
    // A paused row no longer shows progress, so the column falls through to the state text.
    EXPECT_EQ(progressColumn(controller_->taskWithId(order->id())), "Paused");
    ASSERT_TRUE(heardCount(3));
    EXPECT_EQ(heardLast("TaskUpdated")->payload()->objectForKey(fnd::Value("KMTaskState")).intValue(), XTWOStatePaused);

    controller_->highPriorityRemoveTask(removal(*order));
    EXPECT_EQ(controller_->taskCount(), 0u);
    EXPECT_EQ(controller_->outlineView()->numberOfRows(), 0);
    // Two broadcasts for the addition, one for the update and two for the removal make five.
    ASSERT_TRUE(heardCount(5));
    EXPECT_EQ(names(), (std::vector<std::string> { "ActiveTasks", "TaskAdded", "TaskUpdated", "NoTasks", "TaskRemoved" }));
    EXPECT_EQ(heardLast("TaskRemoved")->payload()->objectForKey(fnd::Value("KMTaskId")).unsignedIntegerValue(), order->id());
}

// All three orders name the same group, but the child also has a parent that already has a row,
// and it is placed there.
TEST_F(TaskViewTest, GroupRowsCountTheirWorkAndAKnownParentWinsOverTheGroup)
{
    auto first = workOrder("One"), second = workOrder("Two"), child = workOrder("Child");
    for (auto* order : { first.get(), second.get(), child.get() })
        order->setGroupDisplayName(fnd::String("Exports"));
    child->setParent(first);
    controller_->addTask(added(first));
    controller_->addTask(added(second));
    controller_->addTask(added(child));

    auto* group = controller_->groupNamed(fnd::String("Exports"));
    ASSERT_TRUE(group);
    EXPECT_TRUE(group->isGroup());
    // The group counts its direct work: One and Two make 2, while Child sits under One and is not
    // counted.
    EXPECT_EQ(progressColumn(group), "2");
    ASSERT_EQ(controller_->root()->childEntries().size(), 1u);
    EXPECT_EQ(controller_->root()->childEntries()[0], group);
    ASSERT_EQ(controller_->taskWithId(first->id())->childEntries().size(), 1u);
    EXPECT_EQ(controller_->taskWithId(first->id())->childEntries()[0], controller_->taskWithId(child->id()));
    // The test never expands the group itself, so this shows that the controller opened it.
    EXPECT_TRUE(controller_->outlineView()->isItemExpanded(fnd::Value::retain(group)));

    controller_->highPriorityRemoveTask(removal(*second));
    EXPECT_EQ(progressColumn(group), "1");
    // The child goes before its parent, so removing the parent has no children left to send
    // through the general thread and the checks can follow without waiting.
    controller_->highPriorityRemoveTask(removal(*child));
    controller_->highPriorityRemoveTask(removal(*first));
    // The group row leaves with its last member, which also empties the root.
    EXPECT_FALSE(controller_->groupNamed(fnd::String("Exports")));
    EXPECT_TRUE(controller_->root()->childEntries().empty());
    EXPECT_EQ(controller_->taskCount(), 0u);
}

// Hiding must pass over a queued row in the middle without shifting or repeating the ones around
// it.
TEST_F(TaskViewTest, HidingQueuedWorkShowsTheOthersOnceEach)
{
    auto a = workOrder("A"), b = workOrder("B", true, XTWOStateQueued), c = workOrder("C");
    for (auto* order : { a.get(), b.get(), c.get() }) {
        order->setGroupDisplayName(fnd::String("Renders"));
        controller_->addTask(added(fnd::Ref<XTWorkOrderBasic>::retain(order)));
    }
    auto* group = controller_->groupNamed(fnd::String("Renders"));
    auto& outline = *controller_->outlineView();
    // One group row and its three children.
    EXPECT_EQ(outline.numberOfRows(), 4);
    controller_->setHideQueued(true);
    // The count comes first because it stores the shown positions, here {0, 2}, that the two
    // childOfItem() calls read.
    EXPECT_EQ(controller_->numberOfChildrenOfItem(outline, fnd::Value::retain(group)), 2);
    EXPECT_EQ(controller_->childOfItem(outline, 0, fnd::Value::retain(group)).objectPointer(), controller_->taskWithId(a->id()));
    // Index 1 has to skip B at position 1 and reach C at position 2.
    EXPECT_EQ(controller_->childOfItem(outline, 1, fnd::Value::retain(group)).objectPointer(), controller_->taskWithId(c->id()));
    EXPECT_EQ(outline.numberOfRows(), 3);
    EXPECT_TRUE(controller_->isItemExpandable(outline, fnd::Value::retain(group)));
}

// A removal can arrive first because it takes another path than the addition. Its id is then
// remembered until the addition comes, and that addition is dropped.
TEST_F(TaskViewTest, ARemovalThatOvertakesItsAdditionLeavesNoRowAndNothingIsAnnounced)
{
    auto order = workOrder("Late");
    // The order has a short title like the one in the first test, so the silence below cannot be
    // put down to a missing title.
    order->setValue(fnd::Value("Late one"), "KMTaskViewShortTitleKey");
    controller_->highPriorityRemoveTask(removal(*order));
    EXPECT_TRUE(controller_->isRemembered(order->id()));
    controller_->addTask(added(order));
    EXPECT_FALSE(controller_->taskWithId(order->id()));
    EXPECT_FALSE(controller_->isRemembered(order->id())); // forgotten once its addition came
    // Without serving the queue first, an empty list would prove nothing: a broadcast could still
    // be waiting.
    settle();
    // No "TaskAdded" either: the host would otherwise hold a task whose removal it never hears.
    EXPECT_TRUE(names().empty());

    // An invisible work order is announced both ways and never gets a row.
    heard_->reset();
    auto hidden = workOrder("Hidden", false);
    hidden->setValue(fnd::Value("Quiet"), "KMTaskViewShortTitleKey");
    controller_->addTask(added(hidden));
    // The removal has to say that the order was invisible, since there is no row to ask.
    controller_->highPriorityRemoveTask(removal(*hidden, false));
    EXPECT_EQ(controller_->taskCount(), 0u);
    settle();
    EXPECT_EQ(names(), (std::vector<std::string> { "TaskAdded", "TaskRemoved" }));
}

// Sends one progress message per format to the same running row and reads the column after each.
TEST_F(TaskViewTest, ProgressTextsByFormat)
{
    auto order = workOrder("Copy");
    controller_->addTask(added(order));
    auto* row = controller_->taskWithId(order->id());
    struct Case {
        uint32_t format;
        double progress;
        const char* shown;
    };
    // The total of 12 is sent each time but shows in format 1 alone. Format 4 prints the progress
    // value itself, so 7 gives "7 remaining" and not the difference 5. Formats 0 and 5 give no
    // text.
    for (const Case& c : { Case { 1, 3, "3 of 12" }, Case { 2, 2.5, "2.5" }, Case { 3, 45, "45%" },
             Case { 4, 7, "7 remaining" }, Case { 0, 3, "(nil)" }, Case { 5, 3, "(nil)" } }) {
        // A text left from before makes the nil cases meaningful: they show that the old text is
        // cleared, not that none was ever set.
        row->setProgressString(fnd::String("before"));
        auto m = XTMessage::createWithCategory(kJC, kXTJCTaskProgress);
        m->setValue(fnd::Value(order->idNumber()), kXTJC_WorkOrderIdKey);
        m->setValue(fnd::Value(fnd::Number::numberWithDouble(c.progress)), xtjc::kProgressKey);
        m->setValue(fnd::Value(fnd::Number::numberWithInt(12)), xtjc::kTotalJobsKey);
        m->setValue(fnd::Value(fnd::Number::numberWithUnsignedInt(c.format)), kXTJC_ProgressFormatKey);
        controller_->highPriorityUpdateTaskProgrress(m);
        EXPECT_EQ(progressColumn(row), c.shown) << "format " << c.format;
    }
}

// Covers first which buttons a selection enables and how they are titled, then which requests the
// actions send for the same rows.
TEST_F(TaskViewTest, TheSelectionDecidesTheButtonsAndTheyReachTheProxies)
{
    auto paused = workOrder("Paused", true, XTWOStatePaused), running = workOrder("Running");
    auto queued = workOrder("Queued", true, XTWOStateQueued), fixed = workOrder("Fixed");
    // Paused work that cannot be paused leaves canPause to the other rows of a selection.
    paused->setCanPause(false);
    // An order that is not controllable allows neither pausing nor cancelling, although it is
    // running.
    fixed->setControllable(false);
    for (auto* order : { paused.get(), running.get(), queued.get(), fixed.get() })
        controller_->addTask(added(fnd::Ref<XTWorkOrderBasic>::retain(order)));
    auto row = [&](const fnd::Ref<XTWorkOrderBasic>& o) { return controller_->taskWithId(o->id()); };
    auto* pause = controller_->pauseResumeButton();
    auto* cancel = controller_->cancelButton();

    // Running supplies both canPause and a pausable state, and Paused a resumable one; the mixture
    // keeps the button on Pause.
    selectRows({ row(paused), row(running) });
    EXPECT_TRUE(pause->isEnabled());
    EXPECT_EQ(pause->title().str(), "Pause");
    EXPECT_TRUE(cancel->isEnabled());
    // Queued is resumable and not pausable, so the title changes to Resume.
    selectRows({ row(queued) });
    EXPECT_TRUE(pause->isEnabled());
    EXPECT_EQ(pause->title().str(), "Resume");
    selectRows({ row(fixed) });
    EXPECT_FALSE(pause->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());

    // The proxies send straight to the job controller's thread; this process
    // runs none, so each request the actions make is logged as not sent.
    ASSERT_FALSE(XTJobController::thread());
    // Counts the log lines for one task, so it depends on the log wording and on there being no
    // job controller thread in this process.
    auto sent = [](const lumtest::LogCapture& log, uint32_t task) {
        return log.count("no job controller; " + describeMsgCode(XTMessage::createWithCategory(kJC, task)->msgCode()).str());
    };
    {
        // Each block has a capture of its own, so its counts cover just the actions inside it.
        lumtest::LogCapture log;
        selectRows({ row(queued) });
        controller_->pauseResumeTask(pause); // titled "Resume"
        EXPECT_EQ(sent(log, kXTJCTaskResumeWorkOrders), 1u);
        EXPECT_EQ(sent(log, kXTJCTaskSuspendWorkOrders), 0u);
    }
    {
        // Pausing skips what is not running; cancelling reaches every selected work order.
        lumtest::LogCapture log;
        selectRows({ row(paused), row(running) });
        controller_->pauseResumeTask(pause);
        controller_->cancelTask(cancel);
        // One pause for the running order and none for the paused one, but two cancels, since
        // cancelling does not look at the state.
        EXPECT_EQ(sent(log, kXTJCTaskSuspendWorkOrders), 1u);
        EXPECT_EQ(sent(log, kXTJCTaskResumeWorkOrders), 0u);
        EXPECT_EQ(sent(log, kXTJCTaskCancelWorkOrders), 2u);
    }
}

// Removing the parent directly takes its child along, but by a message through the general thread.
TEST_F(TaskViewTest, RemovingAParentRemovesEachChildThroughTheGeneralThread)
{
    auto parent = workOrder("Parent"), child = workOrder("Child");
    child->setParent(parent);
    controller_->addTask(added(parent));
    controller_->addTask(added(child));
    ASSERT_EQ(controller_->taskCount(), 2u);
    controller_->highPriorityRemoveTask(removal(*parent));
    // The child's removal is still on its way when the call returns, so the count is waited for
    // and not checked at once.
    ASSERT_TRUE(eventuallyPumping([&] { return controller_->taskCount() == 0; }));
    settle();
    auto heard = names();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "TaskRemoved"), 2);
    // NoTasks precedes the broadcast of the last removal, so TaskRemoved still closes the list.
    EXPECT_EQ(heard.back(), "TaskRemoved");
}

// Uses messages alone where the other tests call the handlers, so it also checks the subscriptions
// and the forwarding between threads.
TEST_F(TaskViewTest, TheHubsMessagesReachTheSubscriptionsUntilStop)
{
    // Additions on the main thread; removals and progress forwarded from the general thread.
    auto order = workOrder("Hub");
    XTThread::mainThread()->sendMessage(added(order));
    ASSERT_TRUE(eventuallyPumping([&] { return controller_->taskWithId(order->id()) != nullptr; }));
    auto progress = XTMessage::createWithCategory(kJC, kXTJCTaskProgress);
    progress->setValue(fnd::Value(order->idNumber()), kXTJC_WorkOrderIdKey);
    progress->setValue(fnd::Value(fnd::Number::numberWithInt(5)), xtjc::kProgressKey);
    progress->setValue(fnd::Value(fnd::Number::numberWithUnsignedInt(XTProgressFormatCount)), kXTJC_ProgressFormatKey);
    XTThread::mainThread()->sendMessage(progress);
    // No total was sent; the plain count format needs none and shows 5.
    ASSERT_TRUE(eventuallyPumping([&] { return progressColumn(controller_->taskWithId(order->id())) == "5"; }));

    // Show, ask, hide (the window's closing tells the host), ask again.
    auto asked = Collector::create();
    // The reply goes to the collector passed with the question, so heard_ is not involved.
    auto ask = [&] {
        XTThread::mainThread()->sendMessage(XTMessage::createWithCategory(kJC, 4065), asked, Collector::selector());
    };
    XTThread::mainThread()->sendMessage(XTMessage::createWithCategory(kJC, 4062));
    // The question is sent right after the show message on the same thread, so the answer must
    // already reflect it.
    ask();
    ASSERT_TRUE(eventuallyPumping([&] { return asked->count() == 1; }));
    EXPECT_TRUE(asked->at(0)->payload()->objectForKey(fnd::Value("TaskViewIsVisible")).boolValue());
    EXPECT_TRUE(controller_->window()->isVisible());
    XTThread::mainThread()->sendMessage(XTMessage::createWithCategory(kJC, 4063));
    ask();
    ASSERT_TRUE(eventuallyPumping([&] { return asked->count() == 2; }));
    EXPECT_FALSE(asked->at(1)->payload()->objectForKey(fnd::Value("TaskViewIsVisible")).boolValue());
    EXPECT_FALSE(controller_->window()->isVisible());
    ASSERT_TRUE(eventuallyPumping([&] { auto n = names(); return std::find(n.begin(), n.end(), "4064") != n.end(); }));
    asked->reset();

    XTThread::mainThread()->sendMessage(removal(*order));
    ASSERT_TRUE(eventuallyPumping([&] { return controller_->taskCount() == 0; }));

    controller_->stop();
    auto later = workOrder("After stop");
    XTThread::mainThread()->sendMessage(added(later));
    // The addition has had its chance to be served by now, so the missing row shows that stop()
    // ended the subscription.
    settle();
    EXPECT_FALSE(controller_->taskWithId(later->id()));
}

// The method only computes a frame and leaves the window as it is, so both calls start from the
// same one.
TEST_F(TaskViewTest, TheZoomedFrameShowsEveryRowAndKeepsTheTopEdge)
{
    auto* window = controller_->window();
    // The top edge is at 400 + 200 = 600, which both results must keep, and the width of 250 is
    // below the least width of 300.
    window->setFrame(fnd::Rect { { 50, 400 }, { 250, 200 } }, false);
    const double minimum = window->minSize().height;
    // No rows: the minimum height plus 100, at least 300 wide.
    fnd::Rect zoomed = controller_->windowWillUseStandardFrame(*window, window->frame());
    EXPECT_EQ(zoomed.size.width, 300);
    EXPECT_EQ(zoomed.size.height, minimum + 100);
    EXPECT_EQ(zoomed.origin.x, 50);
    EXPECT_EQ(zoomed.origin.y + zoomed.size.height, 600);

    // The rows share a name but are separate work orders with ids of their own, so 40 rows appear.
    for (int i = 0; i < 40; ++i)
        controller_->addTask(added(workOrder("Row")));
    const auto* outline = controller_->outlineView();
    const double expected = 40 * (outline->rowHeight() + outline->intercellSpacing().height) + 7 + 37;
    zoomed = controller_->windowWillUseStandardFrame(*window, window->frame());
    // The larger of the two is expected, so the test holds whatever row height and minimum size
    // the nib gives.
    EXPECT_EQ(zoomed.size.height, std::max(expected, minimum + 100));
    EXPECT_EQ(zoomed.origin.y + zoomed.size.height, 600);
}

// Checks what the controller takes from the bundle: the panel, the outline's columns and the state
// texts.
TEST_F(TaskViewTest, TheNibAndStringsComeFromThePluginsBundle)
{
    auto* panel = dynamic_cast<appkit::Panel*>(controller_->window());
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isFloatingPanel());
    EXPECT_EQ(controller_->windowFrameAutosaveName().str(), std::string(KMTaskViewController::kTaskViewIdentifier));
    for (const char* id : { "Task", "Description", "Progress" })
        EXPECT_TRUE(controller_->outlineView()->tableColumnWithIdentifier(fnd::String(id))) << id;
    // The table is indexed by state, so its size and order have to match the state numbers.
    EXPECT_EQ(KMTaskViewEntry::stateStringTable().size(), 13u);
    EXPECT_EQ(KMTaskViewEntry::stateStringTable()[11].str(), "Waiting");
    EXPECT_FALSE(controller_->pauseResumeButton()->isEnabled()); // nothing selected yet

    // The panel floats above other windows while the application is active and gives that up when
    // it is not.
    controller_->applicationWillDeactivate();
    EXPECT_FALSE(panel->isFloatingPanel());
    controller_->applicationWillActivate();
    EXPECT_TRUE(panel->isFloatingPanel());
}

} // namespace

namespace {

// Remembered ids must not pile up: a work-order list clears them, and so does age, checked when
// later messages are handled.
TEST_F(TaskViewTest, RememberedRemovalsAreForgottenByTheListAndWithAge)
{
    // Time moves only where the test advances it, so the ages below are exact.
    fnd::ManualClock clock(fnd::Date(1000));
    auto early = workOrder("Early"), old = workOrder("Old"), fresh = workOrder("Fresh");
    controller_->highPriorityRemoveTask(removal(*early));
    ASSERT_TRUE(controller_->isRemembered(early->id()));

    // The job controller's list settles what was remembered before it.
    auto list = XTMessage::createWithCategory(kJC, kXTJCTaskListWorkOrders);
    // An empty list is enough, since what counts is its arrival and not its contents.
    list->setValue(fnd::Value(fnd::Array::create()), xtjc::kTasksKey);
    controller_->addTasks(list);
    EXPECT_FALSE(controller_->isRemembered(early->id()));
    controller_->addTask(added(early)); // so its late addition is shown
    EXPECT_TRUE(controller_->taskWithId(early->id()));

    // A removal whose addition never comes is dropped after the set age.
    controller_->highPriorityRemoveTask(removal(*old));
    // Old is one second short of the limit here, so remembering Fresh must not drop it yet.
    clock.advance(controller_->removedTaskMaxAge() - 1);
    controller_->highPriorityRemoveTask(removal(*fresh));
    EXPECT_TRUE(controller_->isRemembered(old->id()));
    // Old is now one second past the limit, while Fresh is two seconds old.
    clock.advance(2);
    // This addition does two things: it drops the aged id of Old and uses up the remembered id of
    // Fresh.
    controller_->addTask(added(fresh));
    EXPECT_FALSE(controller_->isRemembered(old->id()));
    EXPECT_FALSE(controller_->isRemembered(fresh->id()));
    EXPECT_FALSE(controller_->taskWithId(fresh->id())); // still young enough to drop its addition
}

} // namespace

namespace {

// Compares a picture of the whole window with a stored one, so a change to the rows, texts or
// layout here needs a new golden.
TEST_F(TaskViewTest, TheWindowMatchesItsGolden)
{
    auto first = workOrder("Export album"), second = workOrder("Export book", true, XTWOStatePaused);
    auto copy = workOrder("Copy masters", true, XTWOStateQueued);
    first->setWorkDescription(fnd::String("Album to disk"));
    second->setWorkDescription(fnd::String("Book to PDF"));
    copy->setWorkDescription(fnd::String("To the archive"));
    // Two orders share a group and the third stays at the top level, so the picture has both kinds
    // of row and three different states.
    for (auto* order : { first.get(), second.get() })
        order->setGroupDisplayName(fnd::String("Exports"));
    for (auto* order : { first.get(), second.get(), copy.get() })
        controller_->addTask(added(fnd::Ref<XTWorkOrderBasic>::retain(order)));
    auto progress = XTMessage::createWithCategory(kJC, kXTJCTaskProgress);
    progress->setValue(fnd::Value(first->idNumber()), kXTJC_WorkOrderIdKey);
    progress->setValue(fnd::Value(fnd::Number::numberWithInt(3)), xtjc::kProgressKey);
    progress->setValue(fnd::Value(fnd::Number::numberWithInt(12)), xtjc::kTotalJobsKey);
    progress->setValue(fnd::Value(fnd::Number::numberWithUnsignedInt(XTProgressFormatCountOfTotal)), kXTJC_ProgressFormatKey);
    controller_->highPriorityUpdateTaskProgrress(progress);
    // Selecting the paused order brings a highlighted row and the buttons it allows into the
    // picture.
    selectRows({ controller_->taskWithId(second->id()) });

    auto* window = controller_->window();
    window->setContentSize(fnd::Size { 420, 260 }); // the nib's size, whatever another test stored
    // Drawn explicitly, so that the snapshot holds the new size and the current rows.
    window->display();
    auto shot = window->snapshot();
    ASSERT_TRUE(shot);
    EXPECT_TRUE(appkit::testing::matchesGolden(*shot, TASKVIEW_GOLDEN_DIR, "task-view"));
}

} // namespace
