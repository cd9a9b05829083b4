// The job controller pausing, resuming and canceling one work order: jobs in
// flight finish first, a cancel asks the worker unless it is forced or the
// answer is an error, and items withdrawn while the work runs are skipped.

#include "JobsTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using jobtest::Client;
using jobtest::Observer;
using lumtest::eventually;

TEST_F(XTJobControllerTest, PauseLetsJobsInFlightFinishAndResumeGoesOn)
{
    Client client;
    Observer observer(kXTCategoryJobControl, { kXTJCTaskStateChanged });
    jobtest::WorkerRig rig;
    rig.worker->hold = true;
    auto workOrder = rig.workOrder(3);
    ASSERT_TRUE(rig.runUntilHeld(client, workOrder));
    workOrder->pause();
    ASSERT_TRUE(eventually([&] { return rig.worker->countOf("suspendWork") == 1; }));
    ASSERT_TRUE(eventually([&] { return observer.lastState(workOrder->id()) == XTWOStatePaused; }));
    rig.worker->releaseOne();
    jobtest::syncInTurn({ XTJobController::thread(), rig.thread });
    EXPECT_EQ(rig.worker->countOf("performJob"), 1u); // paused: nothing more is sent
    workOrder->resume();
    ASSERT_TRUE(eventually([&] { return rig.worker->countOf("performJob") == 2; }));
    EXPECT_EQ(rig.worker->countOf("resumeWork"), 1u);
    rig.worker->hold = false;
    rig.worker->releaseOne();
    ASSERT_TRUE(client.replies->waitForCount(1));
    EXPECT_EQ(workOrder->completedJobs(), 3u);
}

TEST_F(XTJobControllerTest, CancelAsksTheWorkerFirst)
{
    // The worker declines: the work goes on and completes.
    {
        Client client;
        jobtest::WorkerRig rig;
        rig.worker->hold = true;
        rig.worker->agreeToCancel = false;
        auto workOrder = rig.workOrder(2);
        ASSERT_TRUE(rig.runUntilHeld(client, workOrder));
        workOrder->cancel();
        ASSERT_TRUE(eventually([&] { return rig.worker->countOf("shouldCancel") == 1; }));
        rig.worker->hold = false;
        rig.worker->releaseOne();
        ASSERT_TRUE(client.replies->waitForCount(1));
        EXPECT_EQ(workOrder->result(), XTWorkOrder::completedResult());
        EXPECT_EQ(rig.worker->countOf("cancelWork"), 0u);
    }
    // The worker agrees while a job is in flight: the cancel request waits for its answer.
    {
        Client client;
        jobtest::WorkerRig rig;
        rig.worker->hold = true;
        auto workOrder = rig.workOrder(3);
        ASSERT_TRUE(rig.runUntilHeld(client, workOrder));
        workOrder->cancel();
        ASSERT_TRUE(eventually([&] { return rig.worker->countOf("shouldCancel") == 1; }));
        // The answer reached the controller, and whatever it sent on reached the worker.
        jobtest::syncInTurn({ rig.thread, XTJobController::thread(), rig.thread });
        EXPECT_EQ(rig.worker->countOf("cancelWork"), 0u);
        rig.worker->releaseOne();
        ASSERT_TRUE(client.replies->waitForCount(1));
        EXPECT_EQ(workOrder->result(), XTWorkOrder::canceledResult());
        EXPECT_EQ(workOrder->state(), XTWOStateCanceled);
        const auto steps = rig.worker->steps();
        ASSERT_GE(steps.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(steps.end() - 3, steps.end()),
            (std::vector<std::string> { "cancelWork", "endBatch", "endWork" }));
        EXPECT_EQ(rig.worker->countOf("performJob"), 1u);
    }
}

TEST_F(XTJobControllerTest, ForcedOrErrorAnsweredCancelCancelsAfterTheJobInFlight)
{
    struct Case {
        const char* name;
        bool force;
        bool answerWithError;
        size_t questions;
    };
    for (const Case& c :
        { Case { "forced", true, false, 0 }, Case { "answered with an error", false, true, 1 } }) {
        SCOPED_TRACE(c.name);
        Client client;
        Observer observer(kXTCategoryJobControl, { kXTJCTaskStateChanged });
        jobtest::WorkerRig rig;
        rig.worker->hold = true;
        rig.worker->agreeToCancel = false; // an error counts as YES whatever the payload says
        rig.worker->answerShouldCancelWithError = c.answerWithError;
        auto workOrder = rig.workOrder(3);
        ASSERT_TRUE(rig.runUntilHeld(client, workOrder));
        jobtest::cancelRequest(workOrder->id(), c.force);
        ASSERT_TRUE(
            eventually([&] { return observer.lastState(workOrder->id()) == XTWOStateCanceling; }));
        EXPECT_EQ(rig.worker->countOf("shouldCancel"), c.questions);
        EXPECT_EQ(rig.worker->countOf("cancelWork"), 0u); // waits for the job in flight
        rig.worker->releaseOne();
        ASSERT_TRUE(client.replies->waitForCount(1));
        EXPECT_EQ(workOrder->result(), XTWorkOrder::canceledResult());
        EXPECT_EQ(rig.worker->countOf("cancelWork"), 1u);
        EXPECT_EQ(rig.worker->countOf("performJob"), 1u);
        // Notices travel apart from the reply: wait for the last one.
        EXPECT_TRUE(
            eventually([&] { return observer.lastState(workOrder->id()) == XTWOStateCanceled; }));
        EXPECT_EQ(observer.states(workOrder->id()),
            (std::vector<int64_t> { XTWOStateBeginning, XTWOStateRunning, XTWOStatePendingCancel,
                XTWOStateCanceling, XTWOStateCanceled }));
    }
}

TEST_F(XTJobControllerTest, RemoveItemsWithdrawsThemFromTheWorkOrder)
{
    Client client;
    jobtest::WorkerRig rig;
    rig.worker->hold = true;
    auto workOrder = rig.workOrder(4, 1);
    ASSERT_TRUE(rig.runUntilHeld(client, workOrder));
    workOrder->proxy()->removeItems(
        fnd::Array::create({ fnd::Value("item 2"), fnd::Value("not an item") }));
    jobtest::syncWithController();
    rig.worker->hold = false;
    rig.worker->releaseOne();
    ASSERT_TRUE(client.replies->waitForCount(1));
    std::vector<std::string> left;
    for (const fnd::Value& v : *workOrder->items())
        left.push_back(v.stringValue().str());
    EXPECT_EQ(left, (std::vector<std::string> { "item 0", "item 1", "item 3" }));
    // The withdrawn item is not performed, though its batches were begun before.
    EXPECT_EQ(rig.worker->countOf("performJob item 2"), 0u);
    EXPECT_EQ(rig.worker->countOf("performJob item 3"), 1u);
}

} // namespace
