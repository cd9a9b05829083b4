// The job controller driving work orders through workers on their own
// threads: its start, the protocol order, jobs in flight, pause, resume, cancel (asked,
// forced, answered with an error), error notifications, termination, parents
// and children, withdrawing items, listing, manual work orders, sequences,
// state notices, the progress timer and progress reports and requests.

#include "JobsTestSupport.hpp"
#include "corwick/jobs/XTJobControlContextProxy.hpp"
#include "corwick/jobs/XTSequentialWorkOrderManager.hpp"
#include "corwick/threads/XTCron.hpp"

#include <gtest/gtest.h>

namespace {

using jobtest::Client;
using jobtest::items;
using jobtest::Observer;
using jobtest::RecordingWorker;
using lumtest::eventually;

/// A worker on a thread of its own; the worker is shut down before the thread ends.
struct Rig {
    explicit Rig(const char* name = "Job Worker")
        : thread(jobtest::startedThread(name)), worker(RecordingWorker::createWithThread(thread))
    {
    }
    ~Rig()
    {
        worker->shutdown();
        jobtest::finishThread(thread);
    }
    fnd::Ref<XTWorkOrder> workOrder(int itemCount, uint32_t batchSize = 10)
    {
        auto workOrder = XTWorkOrder::createWithWorker(worker);
        if (itemCount > 0)
            workOrder->setItems(items(itemCount));
        workOrder->setBatchSize(batchSize);
        workOrder->setShutdownWorker(false);
        return workOrder;
    }
    fnd::Ref<XTThread> thread;
    fnd::Ref<RecordingWorker> worker;
};

fnd::Ref<XTWorkOrder> finalWorkOrder(const fnd::Ref<XTMessage>& reply)
{
    return reply->payload()->objectForKey(kXTJC_WorkOrderKey).as<XTWorkOrder>();
}

/// The ids the controller lists (synchronously, from the test's thread).
std::vector<uint32_t> listedIds(bool includeHidden)
{
    auto request = XTMessage::createWithCategory(kXTCategoryJobControl, kXTJCTaskListWorkOrders);
    if (includeHidden)
        request->payload()->setObject(true, "includeHiddenTasks");
    XTThread::currentThread()->sendMessageSynch(request);
    std::vector<uint32_t> ids;
    if (auto tasks = request->payload()->objectForKey("tasks").asArray())
        for (const fnd::Value& v : *tasks)
            ids.push_back(v.as<XTWorkOrderBasic>()->id());
    return ids;
}

bool contains(const std::vector<uint32_t>& ids, uint32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

/// The states announced for one work order, in arrival order.
std::vector<int64_t> statesOf(Observer& observer, uint32_t id)
{
    std::vector<int64_t> states;
    for (const auto& [task, state] : observer.trail(id))
        if (task == kXTJCTaskStateChanged)
            states.push_back(state);
    return states;
}

/// The last state announced for one work order, -1 before any.
int64_t lastState(Observer& observer, uint32_t id)
{
    const auto states = statesOf(observer, id);
    return states.empty() ? -1 : states.back();
}

/// A synchronous progress request (9/4055) for one work order.
fnd::Ref<XTMessage> requestProgress(uint32_t id, uint32_t format = 0)
{
    auto request = XTMessage::createWithCategory(kXTCategoryJobControl, kXTJCTaskProgressRequest);
    request->payload()->setObject(fnd::Array::create({ fnd::Value(id) }), kXTJC_WorkIDsKey);
    request->payload()->setObject(fnd::Value(format), kXTJC_ProgressFormatKey);
    XTThread::currentThread()->sendMessageSynch(request);
    return request;
}

/// A cancel request (9/4050) posted straight to the controller, optionally forced.
void cancelRequest(uint32_t id, bool force)
{
    auto request = XTMessage::createWithCategory(kXTCategoryJobControl, kXTJCTaskCancelWorkOrders);
    request->payload()->setObject(fnd::Array::create({ fnd::Value(id) }), kXTJC_WorkIDsKey);
    if (force)
        request->payload()->setObject(true, "XTJC_ForceCancel");
    XTThread::currentThread()->sendLocalMessage(request, XTJobController::thread());
}

// A client's first call may be the synchronous one that makes a context: the
// controller made for it must already take synchronous requests (a thread
// whose loop has not begun refuses them, and the context would be lost).
TEST(XTJobControllerStart, FirstCallMakingAContextGetsIt)
{
    auto context = XTJobController::newContextWithName("Early", "Made before anything else", 1);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->name(), "Early");
    ASSERT_TRUE(XTJobController::thread());
    EXPECT_TRUE(XTJobController::thread()->isRunning());
}

// The hub may make the controller (MessageHub 2/4) just before a client's
// first call: that call, too, returns only once the controller takes it.
TEST(XTJobControllerStart, ContextMadeRightAfterTheHubMadeTheController)
{
    XTThread::generalThread()->sendMessage(
        XTMessage::createWithCategory(kXTCategoryMessageHub, kXTMHTaskCreateJobController));
    ASSERT_TRUE(eventually([] { return XTJobController::jobController() != nullptr; }));
    auto context = XTJobController::newContextWithName("Early", "Made once the hub made the controller", 1);
    ASSERT_TRUE(context);
    EXPECT_TRUE(XTJobController::thread()->isRunning());
}

class XTJobControllerTest : public ::testing::Test {
protected:
    void SetUp() override { jobtest::startController(); }
};

TEST_F(XTJobControllerTest, RunsTheProtocolStepsInOrder)
{
    Client client;
    Observer observer(kXTCategoryJobControl, { kXTJCTaskWorkOrderAdded, kXTJCTaskStateChanged, kXTJCTaskWorkOrderRemoved });
    Rig rig;
    auto workOrder = rig.workOrder(3, 2);
    client.route(*workOrder);
    const uint32_t id = workOrder->id();
    EXPECT_EQ(workOrder->run()->id(), id);
    EXPECT_FALSE(workOrder->replyThread()); // cleared by run

    ASSERT_TRUE(client.replies->waitForCount(1));
    auto reply = client.replies->at(0);
    EXPECT_EQ(finalWorkOrder(reply), workOrder);
    EXPECT_FALSE(reply->hasError());
    EXPECT_EQ(workOrder->result(), XTWorkOrder::completedResult());
    EXPECT_EQ(workOrder->completedJobs(), 3u);
    EXPECT_EQ(workOrder->stage(), XTWOStageWaitingForChildren);
    EXPECT_TRUE(workOrder->endTime().has_value());
    EXPECT_EQ(rig.worker->steps(),
        (std::vector<std::string> { "beginWork", "createBatch", "beginBatch", "performJob item 0", "performJob item 1",
            "endBatch", "createBatch", "beginBatch", "performJob item 2", "endBatch", "createBatch", "endWork" }));

    ASSERT_TRUE(eventually([&] { return observer.of(kXTJCTaskWorkOrderRemoved, id).size() == 1; }));
    const auto trail = observer.trail(id);
    ASSERT_FALSE(trail.empty());
    EXPECT_EQ(trail.front().first, kXTJCTaskWorkOrderAdded);
    EXPECT_EQ(trail.back().first, kXTJCTaskWorkOrderRemoved);
    std::vector<int64_t> states;
    for (const auto& [task, state] : trail)
        if (task == kXTJCTaskStateChanged)
            states.push_back(state);
    EXPECT_EQ(states, (std::vector<int64_t> { 1, 2, 3 }));
    auto added = observer.of(kXTJCTaskWorkOrderAdded, 0).front()->payload()->objectForKey(kXTJC_WorkOrderKey);
    EXPECT_NE(added.as<XTWorkOrderBasic>(), fnd::Ref<XTWorkOrderBasic>(workOrder)); // observers get a copy
}

TEST_F(XTJobControllerTest, WithoutItemsOnlyBeginsCreatesAndEnds)
{
    Client client;
    Rig rig;
    auto workOrder = rig.workOrder(0);
    client.route(*workOrder);
    workOrder->run();
    ASSERT_TRUE(client.replies->waitForCount(1));
    EXPECT_EQ(rig.worker->steps(), (std::vector<std::string> { "beginWork", "createBatch", "endWork" }));
}

TEST_F(XTJobControllerTest, KeepsAtMostConcurrentJobsInFlight)
{
    for (uint32_t limit : { 1u, 2u }) {
        SCOPED_TRACE(limit);
        Client client;
        Rig rig;
        rig.worker->hold = true;
        auto workOrder = rig.workOrder(3);
        workOrder->setConcurrentJobs(limit);
        client.route(*workOrder);
        workOrder->run();
        ASSERT_TRUE(eventually([&] { return rig.worker->heldCount() == limit; }));
        jobtest::syncInTurn({ XTJobController::thread(), rig.thread });
        EXPECT_EQ(rig.worker->countOf("performJob"), limit); // no more until an answer
        // Answer one at a time: each answer lets exactly one more go out.
        ASSERT_TRUE(eventually([&] {
            rig.worker->releaseOne();
            return client.replies->count() == 1;
        }));
        EXPECT_EQ(rig.worker->maxHeld(), limit);
        ASSERT_TRUE(client.replies->waitForCount(1));
        EXPECT_EQ(workOrder->completedJobs(), 3u);
    }
}

TEST_F(XTJobControllerTest, PauseLetsJobsInFlightFinishAndResumeGoesOn)
{
    Client client;
    Observer observer(kXTCategoryJobControl, { kXTJCTaskStateChanged });
    Rig rig;
    rig.worker->hold = true;
    auto workOrder = rig.workOrder(3);
    client.route(*workOrder);
    workOrder->run();
    ASSERT_TRUE(eventually([&] { return rig.worker->heldCount() == 1; }));
    workOrder->pause();
    ASSERT_TRUE(eventually([&] { return rig.worker->countOf("suspendWork") == 1; }));
    ASSERT_TRUE(eventually([&] { return !observer.of(kXTJCTaskStateChanged, workOrder->id()).empty()
                                        && observer.of(kXTJCTaskStateChanged, workOrder->id())
                                                   .back()
                                                   ->payload()
                                                   ->objectForKey(kXTJCWO_StateKey)
                                                   .integerValue()
            == XTWOStatePaused; }));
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

TEST_F(XTJobControllerTest, CompletedWithErrorsIsNotReportedAsSuccess)
{
    Client client;
    Rig rig;
    rig.worker->hold = true;
    auto workOrder = rig.workOrder(2);
    client.route(*workOrder);
    workOrder->run();
    ASSERT_TRUE(eventually([&] { return rig.worker->heldCount() == 1; }));
    // A worker that meets a failure marks the work order (as the file manager does).
    workOrder->setResult(XTWorkOrder::completedWithErrorsResult());
    rig.worker->hold = false;
    rig.worker->releaseOne();
    ASSERT_TRUE(client.replies->waitForCount(1));
    EXPECT_EQ(workOrder->completedJobs(), 2u);
    EXPECT_EQ(workOrder->result(), XTWorkOrder::completedWithErrorsResult());
}

TEST_F(XTJobControllerTest, CancelAsksTheWorkerFirst)
{
    // The worker declines: the work goes on and completes.
    {
        Client client;
        Rig rig;
        rig.worker->hold = true;
        rig.worker->agreeToCancel = false;
        auto workOrder = rig.workOrder(2);
        client.route(*workOrder);
        workOrder->run();
        ASSERT_TRUE(eventually([&] { return rig.worker->heldCount() == 1; }));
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
        Rig rig;
        rig.worker->hold = true;
        auto workOrder = rig.workOrder(3);
        client.route(*workOrder);
        workOrder->run();
        ASSERT_TRUE(eventually([&] { return rig.worker->heldCount() == 1; }));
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

TEST_F(XTJobControllerTest, StepWithoutSubscriberTerminates)
{
    Client client;
    Observer observer(kXTCategoryJobControl, { kXTJCTaskWorkOrderRemoved });
    Rig rig;
    rig.thread->removeObjectSubscriber(rig.worker, kXTWTaskCreateBatch);
    auto workOrder = rig.workOrder(2);
    client.route(*workOrder);
    workOrder->run();
    ASSERT_TRUE(client.replies->waitForCount(1));
    EXPECT_EQ(client.replies->at(0)->errorCode(), 0x20020005u);
    EXPECT_EQ(finalWorkOrder(client.replies->at(0)), workOrder);
    EXPECT_TRUE(eventually([&] { return observer.of(kXTJCTaskWorkOrderRemoved, workOrder->id()).size() == 1; }));
    EXPECT_FALSE(contains(listedIds(true), workOrder->id()));
}

TEST_F(XTJobControllerTest, SubmissionRefusedForItsParentIsAnsweredAndNotKept)
{
    Client client;
    Rig rig;
    auto workOrder = rig.workOrder(1);
    workOrder->setParent(XTWorkOrderBasic::create()); // never registered
    client.route(*workOrder);
    workOrder->run();
    ASSERT_TRUE(client.replies->waitForCount(1));
    EXPECT_EQ(finalWorkOrder(client.replies->at(0)), workOrder);
    EXPECT_EQ(workOrder->result(), XTWorkOrder::canceledResult());
    EXPECT_FALSE(contains(listedIds(true), workOrder->id()));
    EXPECT_TRUE(rig.worker->steps().empty());
}

TEST_F(XTJobControllerTest, ParentWaitsForItsChild)
{
    Client parentClient, childClient;
    Rig parentRig("Parent Worker"), childRig("Child Worker");
    childRig.worker->hold = true;
    auto parent = parentRig.workOrder(1);
    parentRig.worker->hold = true;
    parentClient.route(*parent);
    parent->run();
    ASSERT_TRUE(eventually([&] { return parentRig.worker->heldCount() == 1; }));
    auto child = childRig.workOrder(1);
    child->setParent(parent);
    childClient.route(*child);
    child->run();
    ASSERT_TRUE(eventually([&] { return childRig.worker->heldCount() == 1; }));

    parentRig.worker->releaseOne();
    ASSERT_TRUE(eventually([&] { return parentRig.worker->countOf("endWork") == 1; }));
    jobtest::syncInTurn({ parentRig.thread, XTJobController::thread(), parentClient.thread });
    EXPECT_EQ(parentClient.replies->count(), 0u); // waits in stage 6
    EXPECT_TRUE(contains(listedIds(true), parent->id()));

    childRig.worker->releaseOne();
    ASSERT_TRUE(childClient.replies->waitForCount(1));
    ASSERT_TRUE(parentClient.replies->waitForCount(1));
    EXPECT_FALSE(parent->hasChildren());
    EXPECT_EQ(parent->result(), XTWorkOrder::completedResult());
}

TEST_F(XTJobControllerTest, ListOmitsInvisibleWorkOrdersUnlessAsked)
{
    Client client;
    Rig rig;
    rig.worker->hold = true;
    auto shown = rig.workOrder(1), hidden = rig.workOrder(1);
    hidden->setVisible(false);
    for (auto* wo : { &shown, &hidden }) {
        client.route(**wo);
        (*wo)->run();
    }
    ASSERT_TRUE(eventually([&] { return rig.worker->heldCount() == 2; }));
    auto visible = listedIds(false), all = listedIds(true);
    EXPECT_TRUE(contains(visible, shown->id()));
    EXPECT_FALSE(contains(visible, hidden->id()));
    EXPECT_TRUE(contains(all, hidden->id()));
    rig.worker->hold = false;
    while (rig.worker->releaseOne()) { }
    ASSERT_TRUE(client.replies->waitForCount(2));
}

TEST_F(XTJobControllerTest, ManualWorkOrderReportsAreRelayed)
{
    Observer observer(kXTCategoryJobControl,
        { kXTJCTaskWorkOrderAdded, kXTJCTaskStateChanged, kXTJCTaskProgress, kXTJCTaskDescriptionChanged,
            kXTJCTaskWorkOrderRemoved });
    auto manual = XTWorkOrderBasic::newManualWorkOrder();
    const uint32_t id = manual->id();
    manual->postAddTask();
    ASSERT_TRUE(eventually([&] { return contains(listedIds(true), id); }));
    manual->postProgressChange(40.0);
    manual->postDescriptionChange("Working");
    manual->postDescriptionChange("Working"); // unchanged: nothing sent
    manual->postStatusChange(XTWOStateRunning);
    ASSERT_TRUE(eventually([&] { return observer.of(kXTJCTaskStateChanged, id).size() == 1; }));
    EXPECT_EQ(manual->stage(), XTWOStageManual);
    auto progress = observer.of(kXTJCTaskProgress, id);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0]->payload()->objectForKey("progress").doubleValue(), 40.0);
    EXPECT_EQ(observer.of(kXTJCTaskDescriptionChanged, id).size(), 1u);
    manual->postRemoveTask();
    ASSERT_TRUE(eventually([&] { return observer.of(kXTJCTaskWorkOrderRemoved, id).size() == 1; }));
    EXPECT_FALSE(contains(listedIds(true), id));
    EXPECT_EQ(observer.of(kXTJCTaskWorkOrderAdded, id).size(), 1u);
}

TEST_F(XTJobControllerTest, SequenceStopsAfterAWorkOrderThatDidNotComplete)
{
    for (bool goOn : { false, true }) {
        SCOPED_TRACE(goOn);
        Rig first("First Worker"), second("Second Worker"), third("Third Worker");
        auto refused = second.workOrder(1);
        refused->setParent(XTWorkOrderBasic::create()); // answered at once as canceled
        auto list = fnd::Array::create({ fnd::Value(first.workOrder(1)), fnd::Value(refused),
            fnd::Value(third.workOrder(1)) });
        auto manager = XTSequentialWorkOrderManager::createWithWorkOrders(list);
        manager->setContinueOnErrorOrCancel(goOn);
        Client client;
        manager->setReplyThread(client.thread);
        manager->setReplyTarget(client.replies);
        manager->setReplySelector(msgtest::Collector::selector());
        manager->run();
        ASSERT_TRUE(client.replies->waitForCount(1));
        EXPECT_EQ(client.replies->at(0)->payload()->objectForKey(kXTJC_SeqWorkOrderMgrKey).as<XTSequentialWorkOrderManager>(),
            manager);
        EXPECT_EQ(first.worker->countOf("endWork"), 1u);
        EXPECT_EQ(third.worker->countOf("endWork"), goOn ? 1u : 0u);
    }
}

TEST_F(XTJobControllerTest, ProgressTimerRunsWhileWorkOrdersAreRegistered)
{
    Observer cron(kXTCategoryCron, { 8, 9 });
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
    Rig rig;
    rig.worker->hold = true;
    auto a = rig.workOrder(1), b = rig.workOrder(1);
    for (auto* wo : { &a, &b }) {
        client.route(**wo);
        (*wo)->run();
    }
    ASSERT_TRUE(eventually([&] { return timerNotices(8) == 1; }));
    ASSERT_TRUE(eventually([&] { return rig.worker->heldCount() == 2; }));
    rig.worker->releaseOne();
    ASSERT_TRUE(client.replies->waitForCount(1));
    // A removal request would go from the controller through the hub to the
    // cron, and its notice through the hub to the observer.
    auto hub = jobtest::hubThread();
    jobtest::syncInTurn({ XTJobController::thread(), hub, XTCron::cron()->thread(), hub, cron.thread() });
    EXPECT_EQ(timerNotices(9), 0u); // one is still registered
    rig.worker->releaseOne();
    ASSERT_TRUE(client.replies->waitForCount(2));
    ASSERT_TRUE(eventually([&] { return timerNotices(9) == 1; }));
    EXPECT_EQ(timerNotices(8), 1u);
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
        Rig rig;
        rig.worker->hold = true;
        rig.worker->agreeToCancel = false; // an error counts as YES whatever the payload says
        rig.worker->answerShouldCancelWithError = c.answerWithError;
        auto workOrder = rig.workOrder(3);
        client.route(*workOrder);
        workOrder->run();
        ASSERT_TRUE(eventually([&] { return rig.worker->heldCount() == 1; }));
        cancelRequest(workOrder->id(), c.force);
        ASSERT_TRUE(
            eventually([&] { return lastState(observer, workOrder->id()) == XTWOStateCanceling; }));
        EXPECT_EQ(rig.worker->countOf("shouldCancel"), c.questions);
        EXPECT_EQ(rig.worker->countOf("cancelWork"), 0u); // waits for the job in flight
        rig.worker->releaseOne();
        ASSERT_TRUE(client.replies->waitForCount(1));
        EXPECT_EQ(workOrder->result(), XTWorkOrder::canceledResult());
        EXPECT_EQ(rig.worker->countOf("cancelWork"), 1u);
        EXPECT_EQ(rig.worker->countOf("performJob"), 1u);
        // Notices travel apart from the reply: wait for the last one.
        EXPECT_TRUE(eventually([&] { return lastState(observer, workOrder->id()) == XTWOStateCanceled; }));
        EXPECT_EQ(statesOf(observer, workOrder->id()),
            (std::vector<int64_t> { XTWOStateBeginning, XTWOStateRunning, XTWOStatePendingCancel,
                XTWOStateCanceling, XTWOStateCanceled }));
    }
}

TEST_F(XTJobControllerTest, ErrorNotificationsFollowTheFrequency)
{
    constexpr uint32_t kTask = 4100;
    for (uint32_t frequency : { 0u, 1u, 2u }) {
        SCOPED_TRACE(frequency);
        Client client;
        auto errors = msgtest::Collector::create();
        client.thread->addObjectSubscriber(errors, msgtest::Collector::selector(), kTask);
        Rig rig;
        rig.worker->failItem("item 1");
        auto workOrder = rig.workOrder(3, 2);
        workOrder->setErrorNotificationThread(client.thread);
        workOrder->setErrorNotificationTarget(errors);
        workOrder->setErrorNotificationTask(kTask);
        workOrder->setErrorNotificationFrequency(frequency);
        client.route(*workOrder);
        workOrder->run();
        ASSERT_TRUE(client.replies->waitForCount(1));
        EXPECT_EQ(workOrder->completedJobs(), 3u); // a failed job is not fatal
        if (frequency == 0) {
            // One per job, each with that job's result.
            ASSERT_TRUE(errors->waitForCount(3));
            std::vector<uint32_t> codes;
            for (size_t i = 0; i < 3; ++i)
                codes.push_back(errors->at(i)
                                    ->payload()
                                    ->objectForKey(kXTJC_ErrorKey)
                                    .as<XTError>()
                                    ->errorCode());
            EXPECT_EQ(codes,
                (std::vector<uint32_t> {
                    XTError::noError(), RecordingWorker::kFailure, XTError::noError() }));
        } else if (frequency == 1) {
            // One per batch, with the batch's jobs holding their results.
            ASSERT_TRUE(errors->waitForCount(2));
            std::vector<size_t> sizes;
            for (size_t i = 0; i < 2; ++i)
                sizes.push_back(
                    errors->at(i)->payload()->objectForKey(kXTJC_ErrorsKey).asArray()->count());
            EXPECT_EQ(sizes, (std::vector<size_t> { 2, 1 }));
            auto first = errors->at(0)->payload()->objectForKey(kXTJC_ErrorsKey).asArray();
            EXPECT_EQ(first->objectAtIndex(1).as<XTJob>()->result()->errorCode(),
                RecordingWorker::kFailure);
        }
        jobtest::syncInTurn({ XTJobController::thread(), client.thread });
        EXPECT_EQ(errors->count(), frequency == 0 ? 3u : frequency == 1 ? 2u : 0u);
        client.thread->removeSubscriber(errors);
    }
}

TEST_F(XTJobControllerTest, PauseAndResumePassToChildren)
{
    Client parentClient, childClient;
    Observer observer(kXTCategoryJobControl, { kXTJCTaskStateChanged });
    Rig parentRig("Parent Worker"), childRig("Child Worker");
    parentRig.worker->hold = childRig.worker->hold = true;
    auto parent = parentRig.workOrder(2, 1);
    parentClient.route(*parent);
    parent->run();
    ASSERT_TRUE(eventually([&] { return parentRig.worker->heldCount() == 1; }));
    auto child = childRig.workOrder(2, 1);
    child->setParent(parent);
    childClient.route(*child);
    child->run();
    ASSERT_TRUE(eventually([&] { return childRig.worker->heldCount() == 1; }));

    parent->pause();
    ASSERT_TRUE(eventually([&] {
        return lastState(observer, parent->id()) == XTWOStatePaused
            && lastState(observer, child->id()) == XTWOStatePaused;
    }));
    EXPECT_EQ(childRig.worker->countOf("suspendWork"), 1u);
    parentRig.worker->releaseOne();
    childRig.worker->releaseOne();
    parent->resume();
    ASSERT_TRUE(eventually(
        [&] { return parentRig.worker->heldCount() == 1 && childRig.worker->heldCount() == 1; }));
    EXPECT_EQ(childRig.worker->countOf("resumeWork"), 1u);
    childRig.worker->hold = parentRig.worker->hold = false;
    childRig.worker->releaseOne();
    parentRig.worker->releaseOne();
    ASSERT_TRUE(childClient.replies->waitForCount(1));
    ASSERT_TRUE(parentClient.replies->waitForCount(1));
    EXPECT_EQ(child->completedJobs(), 2u);
    EXPECT_EQ(parent->result(), XTWorkOrder::completedResult());
}

TEST_F(XTJobControllerTest, CancelPassesToChildrenUnlessTheParentCancelsThem)
{
    for (bool parentCancelsChildren : { false, true }) {
        SCOPED_TRACE(parentCancelsChildren);
        Client parentClient, childClient;
        Rig parentRig("Parent Worker"), childRig("Child Worker");
        parentRig.worker->hold = childRig.worker->hold = true;
        auto parent = parentRig.workOrder(1);
        parent->setParentCancelsChildren(parentCancelsChildren);
        parentClient.route(*parent);
        parent->run();
        ASSERT_TRUE(eventually([&] { return parentRig.worker->heldCount() == 1; }));
        auto child = childRig.workOrder(1);
        child->setParent(parent);
        childClient.route(*child);
        child->run();
        ASSERT_TRUE(eventually([&] { return childRig.worker->heldCount() == 1; }));

        parent->cancel();
        ASSERT_TRUE(eventually([&] { return parentRig.worker->countOf("shouldCancel") == 1; }));
        if (!parentCancelsChildren) {
            ASSERT_TRUE(eventually([&] { return childRig.worker->countOf("shouldCancel") == 1; }));
        }
        jobtest::syncWithController();
        childRig.worker->hold = parentRig.worker->hold = false;
        childRig.worker->releaseOne();
        parentRig.worker->releaseOne();
        ASSERT_TRUE(childClient.replies->waitForCount(1));
        ASSERT_TRUE(parentClient.replies->waitForCount(1)); // after its child
        EXPECT_EQ(parent->result(), XTWorkOrder::canceledResult());
        EXPECT_EQ(child->result(),
            parentCancelsChildren ? XTWorkOrder::completedResult() : XTWorkOrder::canceledResult());
        EXPECT_EQ(childRig.worker->countOf("shouldCancel"), parentCancelsChildren ? 0u : 1u);
    }
}

TEST_F(XTJobControllerTest, TerminationCancelsTheChildren)
{
    Client parentClient, childClient;
    Rig parentRig("Parent Worker"), childRig("Child Worker");
    parentRig.thread->removeObjectSubscriber(parentRig.worker, kXTWTaskEndBatch);
    parentRig.worker->hold = childRig.worker->hold = true;
    auto parent = parentRig.workOrder(1);
    parentClient.route(*parent);
    parent->run();
    ASSERT_TRUE(eventually([&] { return parentRig.worker->heldCount() == 1; }));
    auto child = childRig.workOrder(1);
    child->setParent(parent);
    childClient.route(*child);
    child->run();
    ASSERT_TRUE(eventually([&] { return childRig.worker->heldCount() == 1; }));

    parentRig.worker->releaseOne(); // its endBatch finds no subscriber
    ASSERT_TRUE(parentClient.replies->waitForCount(1));
    EXPECT_EQ(parentClient.replies->at(0)->errorCode(), 0x20020005u);
    ASSERT_TRUE(eventually([&] { return childRig.worker->countOf("shouldCancel") == 1; }));
    childRig.worker->releaseOne();
    ASSERT_TRUE(childClient.replies->waitForCount(1));
    EXPECT_EQ(child->result(), XTWorkOrder::canceledResult());
    EXPECT_EQ(childRig.worker->countOf("cancelWork"), 1u);
    const auto listed = listedIds(true);
    EXPECT_FALSE(contains(listed, parent->id()));
    EXPECT_FALSE(contains(listed, child->id()));
}

TEST_F(XTJobControllerTest, RemoveItemsWithdrawsThemFromTheWorkOrder)
{
    Client client;
    Rig rig;
    rig.worker->hold = true;
    auto workOrder = rig.workOrder(4, 1);
    client.route(*workOrder);
    workOrder->run();
    ASSERT_TRUE(eventually([&] { return rig.worker->heldCount() == 1; }));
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

TEST_F(XTJobControllerTest, SetStateAnnouncesOnlyForAWorkingWorkOrder)
{
    Observer observer(kXTCategoryJobControl, { kXTJCTaskStateChanged });
    auto basic = XTWorkOrderBasic::create();
    auto working = XTWorkOrder::create();
    auto marker = XTWorkOrder::create();
    basic->setState(XTWOStateRunning);
    working->setState(XTWOStatePaused);
    marker->setState(XTWOStateRunning); // sent after the others, from the same thread
    ASSERT_TRUE(
        eventually([&] { return observer.of(kXTJCTaskStateChanged, marker->id()).size() == 1; }));
    EXPECT_TRUE(observer.of(kXTJCTaskStateChanged, basic->id()).empty());
    auto notices = observer.of(kXTJCTaskStateChanged, working->id());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(
        notices[0]->payload()->objectForKey(kXTJCWO_StateKey).integerValue(), XTWOStatePaused);
}

TEST_F(XTJobControllerTest, PeriodicReportPostsProgressAndSkipsPausedAndManualWorkOrders)
{
    Observer observer(kXTCategoryJobControl, { kXTJCTaskStateChanged, kXTJCTaskProgress });
    Client client;
    Rig runningRig("Running Worker"), pausedRig("Paused Worker");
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
    runningRig.worker->releaseOne(); // 1 of 4 done
    paused->pause();
    ASSERT_TRUE(eventually([&] { return lastState(observer, paused->id()) == XTWOStatePaused; }));
    const size_t pausedBefore = observer.of(kXTJCTaskProgress, paused->id()).size();

    // Two reports of the running one after the pause: a whole period has passed.
    auto at25 = [&] {
        size_t n = 0;
        for (const auto& m : observer.of(kXTJCTaskProgress, running->id()))
            n += m->payload()->objectForKey("progress").doubleValue() == 25.0;
        return n;
    };
    const size_t runningBefore = at25();
    ASSERT_TRUE(eventually([&] { return at25() >= runningBefore + 2; }));
    auto report = observer.of(kXTJCTaskProgress, running->id()).back()->payload();
    EXPECT_EQ(report->objectForKey("totalJobs").integerValue(), 4);
    EXPECT_EQ(
        report->objectForKey(kXTJC_ProgressFormatKey).integerValue(), XTProgressFormatPercent);
    EXPECT_EQ(observer.of(kXTJCTaskProgress, paused->id()).size(), pausedBefore);
    EXPECT_TRUE(observer.of(kXTJCTaskProgress, manual->id()).empty());

    // A request for the paused one is refused as not found, even though requests are forced.
    EXPECT_EQ(requestProgress(paused->id())->errorCode(), 0x10010004u);

    manual->postRemoveTask();
    runningRig.worker->hold = pausedRig.worker->hold = false;
    while (runningRig.worker->releaseOne() || pausedRig.worker->releaseOne()) { }
    paused->resume();
    ASSERT_TRUE(client.replies->waitForCount(2));
}

TEST_F(XTJobControllerTest, WorkerAnsweringProgressRequestsItself)
{
    Observer observer(kXTCategoryJobControl, { kXTJCTaskProgress });
    Client client;
    auto thread = jobtest::startedThread("Progress Worker");
    auto worker = jobtest::ProgressWorker::createWithThread(thread, 42.5);
    worker->hold = true;
    auto workOrder = XTWorkOrder::createWithWorker(worker);
    workOrder->setItems(items(4));
    workOrder->setShutdownWorker(false);
    client.route(*workOrder);
    workOrder->run();
    ASSERT_TRUE(eventually([&] { return worker->heldCount() == 1; }));

    // A request: the worker's value, in the work order's own format (not the one asked for).
    auto answer = requestProgress(workOrder->id(), XTProgressFormatCount);
    ASSERT_FALSE(answer->hasError());
    EXPECT_EQ(answer->payload()->objectForKey("progress").doubleValue(), 42.5);
    EXPECT_EQ(answer->payload()->objectForKey(kXTJC_ProgressFormatKey).integerValue(),
        XTProgressFormatPercent);
    EXPECT_EQ(answer->payload()->objectForKey("totalJobs").integerValue(), 4);
    EXPECT_EQ(answer->payload()->objectForKey(kXTJC_WorkOrderIdKey).unsignedIntegerValue(),
        workOrder->id());
    ASSERT_FALSE(worker->requests().empty());
    auto asked = worker->requests().front();
    EXPECT_EQ(asked->objectForKey(kXTJC_ProgressFormatKey).integerValue(), XTProgressFormatCount);
    EXPECT_EQ(asked->objectForKey("totalJobs").integerValue(), 4);
    EXPECT_EQ(asked->objectForKey("completedJobs").integerValue(), 0);
    EXPECT_EQ(asked->objectForKey(kXTJC_WorkOrderKey).unsignedIntegerValue(), workOrder->id());

    // The periodic report posts the worker's value and stores it on the work order.
    ASSERT_TRUE(eventually([&] {
        auto reports = observer.of(kXTJCTaskProgress, workOrder->id());
        return !reports.empty()
            && reports.back()->payload()->objectForKey("progress").doubleValue() == 42.5;
    }));
    worker->hold = false;
    worker->releaseOne();
    ASSERT_TRUE(client.replies->waitForCount(1));
    EXPECT_EQ(workOrder->progress(), 42.5);
    worker->shutdown();
    jobtest::finishThread(thread);
}

} // namespace
