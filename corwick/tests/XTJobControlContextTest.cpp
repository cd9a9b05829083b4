// Job-control contexts through the controller: admission and the queue,
// a limit of 0, giving back a slot, canceling queued work, and progress
// requests for queued and forced work orders.

#include "JobsTestSupport.hpp"
#include "corwick/jobs/XTJobControlContextProxy.hpp"
#include "corwick/jobs/XTWorkOrderProxy.hpp"

#include <gtest/gtest.h>

namespace {

using jobtest::Client;
using jobtest::Observer;
using jobtest::RecordingWorker;
using msgtest::eventually;

struct Rig {
    explicit Rig(const char* name)
        : thread(jobtest::startedThread(name)), worker(RecordingWorker::createWithThread(thread))
    {
        worker->hold = true;
    }
    ~Rig()
    {
        worker->shutdown();
        jobtest::finishThread(thread);
    }
    fnd::Ref<XTWorkOrder> submit(Client& client, const fnd::Ref<XTJobControlContextProxy>& context)
    {
        auto workOrder = XTWorkOrder::createWithWorker(worker);
        workOrder->setItems(jobtest::items(1));
        workOrder->setShutdownWorker(false);
        workOrder->setContext(context);
        client.route(*workOrder);
        workOrder->run();
        return workOrder;
    }
    void finish()
    {
        worker->hold = false;
        while (worker->releaseOne()) { }
    }
    fnd::Ref<XTThread> thread;
    fnd::Ref<RecordingWorker> worker;
};

/// The tasks of the notices about one work order, context notices and states.
std::vector<uint32_t> noticeTasks(Observer& observer, uint32_t id)
{
    std::vector<uint32_t> tasks;
    for (const auto& [task, state] : observer.trail(id))
        if (task >= kXTJCTaskContextAdmitted && task <= kXTJCTaskContextRequeued)
            tasks.push_back(task);
    return tasks;
}

bool lastStateIs(Observer& observer, uint32_t id, int32_t state)
{
    auto states = observer.of(kXTJCTaskStateChanged, id);
    return !states.empty() && states.back()->payload()->objectForKey(kXTJCWO_StateKey).integerValue() == state;
}

class XTJobControlContextTest : public ::testing::Test {
protected:
    void SetUp() override { jobtest::startController(); }
};

TEST_F(XTJobControlContextTest, LimitOneRunsOneAtATime)
{
    Observer observer(kXTCategoryJobControl,
        { kXTJCTaskStateChanged, kXTJCTaskContextAdmitted, kXTJCTaskContextLeft, kXTJCTaskContextQueued,
            kXTJCTaskContextStarted });
    auto context = XTJobController::newContextWithName("Imports", "One at a time", 1);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->name(), "Imports");
    Client client;
    Rig first("First Worker"), second("Second Worker");
    auto a = first.submit(client, context);
    ASSERT_TRUE(eventually([&] { return first.worker->heldCount() == 1; }));
    auto b = second.submit(client, context);
    ASSERT_TRUE(eventually([&] { return lastStateIs(observer, b->id(), XTWOStateQueued); }));
    EXPECT_TRUE(second.worker->steps().empty());
    EXPECT_EQ(noticeTasks(observer, a->id()), (std::vector<uint32_t> { kXTJCTaskContextAdmitted }));
    EXPECT_EQ(noticeTasks(observer, b->id()), (std::vector<uint32_t> { kXTJCTaskContextQueued }));

    first.finish();
    ASSERT_TRUE(eventually([&] { return second.worker->heldCount() == 1; }));
    EXPECT_EQ(noticeTasks(observer, a->id()),
        (std::vector<uint32_t> { kXTJCTaskContextAdmitted, kXTJCTaskContextLeft }));
    EXPECT_EQ(noticeTasks(observer, b->id()),
        (std::vector<uint32_t> { kXTJCTaskContextQueued, kXTJCTaskContextStarted }));
    // A queued work order is started through the resume path.
    const auto steps = second.worker->steps();
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[0], "resumeWork");
    EXPECT_EQ(steps[1], "beginWork");
    second.finish();
    ASSERT_TRUE(client.replies->waitForCount(2));
    EXPECT_EQ(b->result(), XTWorkOrder::completedResult());
}

TEST_F(XTJobControlContextTest, GivingBackTheSlotStartsTheNext)
{
    auto context = XTJobController::newContextWithName("Slots", "", 1);
    Client client;
    Rig first("First Worker"), second("Second Worker");
    auto a = first.submit(client, context);
    ASSERT_TRUE(eventually([&] { return first.worker->heldCount() == 1; }));
    auto b = second.submit(client, context);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(second.worker->steps().empty());
    a->proxy()->doneWithContextWork();
    ASSERT_TRUE(eventually([&] { return second.worker->heldCount() == 1; }));
    EXPECT_EQ(first.worker->heldCount(), 1u); // the first goes on working
    first.finish();
    second.finish();
    ASSERT_TRUE(client.replies->waitForCount(2));
}

TEST_F(XTJobControlContextTest, LimitZeroQueuesAllAndCancelEndsThemAsCanceledWhileQueued)
{
    Observer observer(kXTCategoryJobControl, { kXTJCTaskStateChanged });
    auto context = XTJobController::newContextWithName("Closed", "", 0);
    Client client;
    Rig rig("Queued Worker");
    auto a = rig.submit(client, context), b = rig.submit(client, context);
    ASSERT_TRUE(eventually([&] {
        return lastStateIs(observer, a->id(), XTWOStateQueued) && lastStateIs(observer, b->id(), XTWOStateQueued);
    }));

    // A queued work order is not reported on.
    auto request = XTMessage::createWithCategory(kXTCategoryJobControl, kXTJCTaskProgressRequest);
    request->payload()->setObject(fnd::Array::create({ fnd::Value(a->id()) }), kXTJC_WorkIDsKey);
    XTThread::currentThread()->sendMessageSynch(request);
    EXPECT_EQ(request->errorCode(), 0x10010004u);

    context->cancel();
    ASSERT_TRUE(client.replies->waitForCount(2));
    for (const auto& wo : { a, b }) {
        EXPECT_EQ(wo->result(), XTWorkOrder::canceledResult());
        // The state is set after the final reply, as the work order leaves its context.
        EXPECT_TRUE(eventually([&] { return lastStateIs(observer, wo->id(), XTWOStateCanceledWhileQueued); }));
    }
    EXPECT_EQ(rig.worker->countOf("beginWork"), 0u);
}

TEST_F(XTJobControlContextTest, ProgressRequestsUseTheWorkOrdersFormat)
{
    auto context = XTJobController::newContextWithName("Progress", "", 4);
    Client client;
    Rig rig("Progress Worker");
    auto workOrder = rig.submit(client, context);
    workOrder->setReportProgress(false);
    ASSERT_TRUE(eventually([&] { return rig.worker->heldCount() == 1; }));
    // Forced, format 0: answered in the work order's own format (percent).
    auto request = XTMessage::createWithCategory(kXTCategoryJobControl, kXTJCTaskProgressRequest);
    request->payload()->setObject(fnd::Array::create({ fnd::Value(workOrder->id()) }), kXTJC_WorkIDsKey);
    XTThread::currentThread()->sendMessageSynch(request);
    EXPECT_FALSE(request->hasError());
    EXPECT_EQ(request->payload()->objectForKey(kXTJC_ProgressFormatKey).integerValue(), 3);
    EXPECT_EQ(request->payload()->objectForKey("progress").doubleValue(), 0.0);
    EXPECT_EQ(request->payload()->objectForKey("totalJobs").integerValue(), 1);
    EXPECT_EQ(request->payload()->objectForKey(kXTJC_WorkOrderIdKey).unsignedIntegerValue(), workOrder->id());
    rig.finish();
    ASSERT_TRUE(client.replies->waitForCount(1));
}

} // namespace
