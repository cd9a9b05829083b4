// The job controller's progress: the reports of manual work orders, the
// progress timer kept while work orders are registered, the periodic
// reports and the answers to progress requests (from the controller or from
// a worker that answers them itself).

#include "JobsTestSupport.hpp"
#include "corwick/threads/XTCron.hpp"
#include "corwick/threads/XTCronJob.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using jobtest::Client;
using jobtest::items;
using jobtest::Observer;
using lumtest::eventually;

// Reports posted on a manual work order reach observers asynchronously. The test therefore posts
// the state change last and waits for its notice before it counts the progress and description
// notices posted earlier.
TEST_F(XTJobControllerTest, ManualWorkOrderReportsAreRelayed)
{
    Observer observer(kXTCategoryJobControl,
        { kXTJCTaskWorkOrderAdded, kXTJCTaskStateChanged, kXTJCTaskProgress,
            kXTJCTaskDescriptionChanged, kXTJCTaskWorkOrderRemoved });
    auto manual = XTWorkOrderBasic::newManualWorkOrder();
    const uint32_t id = manual->id();
    manual->postAddTask();
    // The reports below must concern a work order the controller already knows, so the test waits
    // until it is listed.
    ASSERT_TRUE(eventually([&] { return jobtest::contains(jobtest::listedIds(true), id); }));
    manual->postProgressChange(40.0);
    manual->postDescriptionChange("Working");
    manual->postDescriptionChange("Working"); // unchanged: nothing sent
    manual->postStatusChange(XTWOStateRunning);
    ASSERT_TRUE(eventually([&] { return observer.of(kXTJCTaskStateChanged, id).size() == 1; }));
    // Going to the running state leaves the stage alone: a manual work order does not enter the
    // stages a worker's steps would take it through.
    EXPECT_EQ(manual->stage(), XTWOStageManual);
    auto progress = observer.of(kXTJCTaskProgress, id);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0]->payload()->objectForKey("progress").doubleValue(), 40.0);
    EXPECT_EQ(observer.of(kXTJCTaskDescriptionChanged, id).size(), 1u);
    manual->postRemoveTask();
    ASSERT_TRUE(eventually([&] { return observer.of(kXTJCTaskWorkOrderRemoved, id).size() == 1; }));
    EXPECT_FALSE(jobtest::contains(jobtest::listedIds(true), id));
    // Checked at the end, so that a second added notice caused by any of the reports in between
    // would show.
    EXPECT_EQ(observer.of(kXTJCTaskWorkOrderAdded, id).size(), 1u);
}

// Two work orders overlap on one held worker. The timer's start is expected once for both, and its
// removal after the second has ended, not after the first.
TEST_F(XTJobControllerTest, ProgressTimerRunsWhileWorkOrdersAreRegistered)
{
    Observer cron(kXTCategoryCron, { 8, 9 });
    // Counts the notices of one task that concern the progress timer. The cron may announce other
    // jobs too, so the job's name is compared, after a check that the payload holds a job at all.
    // Each match adds 1 to n.
    auto timerNotices = [&](uint32_t task) {
        size_t n = 0;
        for (size_t i = 0; i < cron.collector().count(); ++i) {
            auto m = cron.collector().at(i);
            auto job = m->payload()->objectForKey(kXTCron_JobKey).as<XTCronJob>();
            n += m->task() == task && job && job->name() == "Task Progress Timer";
        }
        return n;
    };
    Client client;
    jobtest::WorkerRig rig;
    rig.worker->hold = true;
    auto a = rig.workOrder(1), b = rig.workOrder(1);
    for (auto* wo : { &a, &b }) {
        client.route(**wo);
        (*wo)->run();
    }
    ASSERT_TRUE(eventually([&] { return timerNotices(8) == 1; }));
    // Both jobs must be held before one is released. Otherwise the first work order could end
    // before the second is registered, and the timer would rightly stop in between.
    ASSERT_TRUE(eventually([&] { return rig.worker->heldCount() == 2; }));
    rig.worker->releaseOne();
    ASSERT_TRUE(client.replies->waitForCount(1));
    // A removal request would go from the controller through the hub to the
    // cron, and its notice through the hub to the observer.
    auto hub = jobtest::hubThread();
    // The threads are synchronized in the order such a message would travel, which is why the hub
    // stands there twice. A count of zero then means that nothing was sent, not that it is still
    // on its way.
    jobtest::syncInTurn(
        { XTJobController::thread(), hub, XTCron::cron()->thread(), hub, cron.thread() });
    EXPECT_EQ(timerNotices(9), 0u); // one is still registered
    rig.worker->releaseOne();
    ASSERT_TRUE(client.replies->waitForCount(2));
    ASSERT_TRUE(eventually([&] { return timerNotices(9) == 1; }));
    // Still one after both have ended: registering the second work order did not start the timer
    // again.
    EXPECT_EQ(timerNotices(8), 1u);
}

// Three work orders are registered at once: one with a job done, one paused and one manual. The
// periodic report should pick the first, so the test needs both workers held to keep their work
// orders from ending while it watches.
TEST_F(XTJobControllerTest, PeriodicReportPostsProgressAndSkipsPausedAndManualWorkOrders)
{
    Observer observer(kXTCategoryJobControl, { kXTJCTaskStateChanged, kXTJCTaskProgress });
    Client client;
    jobtest::WorkerRig runningRig("Running Worker"), pausedRig("Paused Worker");
    runningRig.worker->hold = pausedRig.worker->hold = true;
    auto running = runningRig.workOrder(4), paused = pausedRig.workOrder(1);
    for (auto* wo : { &running, &paused }) {
        client.route(**wo);
        (*wo)->run();
    }
    auto manual = XTWorkOrderBasic::newManualWorkOrder();
    manual->postAddTask();
    ASSERT_TRUE(eventually(
        [&] { return runningRig.worker->heldCount() == 1 && pausedRig.worker->heldCount() == 1; }));
    // The hold stays on, so the next job is held in its turn and the progress rests at 1 of 4, or
    // 25 percent, for as long as the test needs.
    runningRig.worker->releaseOne(); // 1 of 4 done
    paused->pause();
    ASSERT_TRUE(eventually([&] { return observer.lastState(paused->id()) == XTWOStatePaused; }));
    // Taken after the paused state was seen, because progress posted before the pause is
    // legitimate and must not count against the check below.
    const size_t pausedBefore = observer.of(kXTJCTaskProgress, paused->id()).size();

    // Two reports of the running one after the pause: a whole period has passed.
    auto at25 = [&] {
        size_t n = 0;
        for (const auto& m : observer.of(kXTJCTaskProgress, running->id()))
            n += m->payload()->objectForKey("progress").doubleValue() == 25.0;
        return n;
    };
    // Two more than this count are awaited because the first new report may belong to a round that
    // had begun before the paused work order's count was taken.
    const size_t runningBefore = at25();
    ASSERT_TRUE(eventually([&] { return at25() >= runningBefore + 2; }));
    auto report = observer.of(kXTJCTaskProgress, running->id()).back()->payload();
    EXPECT_EQ(report->objectForKey("totalJobs").integerValue(), 4);
    EXPECT_EQ(
        report->objectForKey(kXTJC_ProgressFormatKey).integerValue(), XTProgressFormatPercent);
    EXPECT_EQ(observer.of(kXTJCTaskProgress, paused->id()).size(), pausedBefore);
    EXPECT_TRUE(observer.of(kXTJCTaskProgress, manual->id()).empty());

    // A request for the paused one is refused as not found, even though requests are forced.
    EXPECT_EQ(jobtest::requestProgress(paused->id())->errorCode(), 0x10010004u);

    // Everything is wound down before the rigs go: the holds are lifted first, so that jobs sent
    // later pass straight through, then the held ones are released. The paused work order must be
    // resumed, or its reply would not come and the wait for two would fail.
    manual->postRemoveTask();
    runningRig.worker->hold = pausedRig.worker->hold = false;
    while (runningRig.worker->releaseOne() || pausedRig.worker->releaseOne()) { }
    paused->resume();
    ASSERT_TRUE(client.replies->waitForCount(2));
}

// This worker reports a fixed 42.5, a value that job counts of 0 to 4 out of 4 cannot give, so its
// origin is plain wherever it turns up. The test starts and finishes the thread itself, as no rig
// is used.
TEST_F(XTJobControllerTest, WorkerAnsweringProgressRequestsItself)
{
    Observer observer(kXTCategoryJobControl, { kXTJCTaskProgress });
    Client client;
    auto thread = msgtest::startedThread("Progress Worker");
    auto worker = jobtest::ProgressWorker::createWithThread(thread, 42.5);
    // With the first job held, the completed count stays at 0, as the request checked below
    // expects.
    worker->hold = true;
    auto workOrder = XTWorkOrder::createWithWorker(worker);
    workOrder->setItems(items(4));
    // The test shuts the worker down itself at the end, after reading the work order, so the work
    // order is told not to.
    workOrder->setShutdownWorker(false);
    client.route(*workOrder);
    workOrder->run();
    ASSERT_TRUE(eventually([&] { return worker->heldCount() == 1; }));

    // A request: the worker's value, in the work order's own format (not the one asked for).
    auto answer = jobtest::requestProgress(workOrder->id(), XTProgressFormatCount);
    ASSERT_FALSE(answer->hasError());
    EXPECT_EQ(answer->payload()->objectForKey("progress").doubleValue(), 42.5);
    EXPECT_EQ(answer->payload()->objectForKey(kXTJC_ProgressFormatKey).integerValue(),
        XTProgressFormatPercent);
    EXPECT_EQ(answer->payload()->objectForKey("totalJobs").integerValue(), 4);
    EXPECT_EQ(answer->payload()->objectForKey(kXTJC_WorkOrderIdKey).unsignedIntegerValue(),
        workOrder->id());
    ASSERT_FALSE(worker->requests().empty());
    auto asked = worker->requests().front();
    // The worker is told the format the asker wanted, count, although the answer above carries
    // percent.
    EXPECT_EQ(asked->objectForKey(kXTJC_ProgressFormatKey).integerValue(), XTProgressFormatCount);
    EXPECT_EQ(asked->objectForKey("totalJobs").integerValue(), 4);
    EXPECT_EQ(asked->objectForKey("completedJobs").integerValue(), 0);
    EXPECT_EQ(asked->objectForKey(kXTJC_WorkOrderKey).unsignedIntegerValue(), workOrder->id());

    // The periodic report posts the worker's value and stores it on the work order.
    ASSERT_TRUE(eventually([&] {
        auto reports = observer.of(kXTJCTaskProgress, workOrder->id());
        // The first report may not have come yet, and back() on an empty vector is undefined, so
        // emptiness is tested first.
        return !reports.empty()
            && reports.back()->payload()->objectForKey("progress").doubleValue() == 42.5;
    }));
    worker->hold = false;
    worker->releaseOne();
    ASSERT_TRUE(client.replies->waitForCount(1));
    // Completing the last jobs does not replace the stored value with 100: it remains what the
    // worker answered.
    EXPECT_EQ(workOrder->progress(), 42.5);
    worker->shutdown();
    msgtest::finishThread(thread);
}

} // namespace
