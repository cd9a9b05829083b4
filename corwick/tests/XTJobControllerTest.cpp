// The job controller driving work orders through workers on their own
// threads: its start, the protocol steps in order, jobs in flight, results
// with errors and error notifications, termination when a step finds no
// worker, refused submissions, listing, state notices and sequences of work
// orders. Pausing, resuming and canceling, parents and children, and
// progress have files of their own.

#include "JobsTestSupport.hpp"
#include "corwick/jobs/XTJobControlContextProxy.hpp"
#include "corwick/jobs/XTSequentialWorkOrderManager.hpp"
#include "corwick/threads/XTMessageHub.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using jobtest::Client;
using jobtest::Observer;
using jobtest::RecordingWorker;
using lumtest::eventually;

// A client's first call may be the synchronous one that makes a context: the
// controller made for it must already take synchronous requests (a thread
// whose loop has not begun refuses them, and the context would be lost).
TEST(XTJobControllerStart, FirstCallMakingAContextGetsIt)
{
    auto context = XTJobController::newContextWithName("Early", "Made before anything else", 1);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->name(), "Early");
    // Looked up after the call above, since that call is what may have made the controller and its
    // thread.
    ASSERT_TRUE(XTJobController::thread());
    EXPECT_TRUE(XTJobController::thread()->isRunning());
}

// The hub may make the controller (MessageHub 2/4) just before a client's
// first call: that call, too, returns only once the controller takes it.
TEST(XTJobControllerStart, ContextMadeRightAfterTheHubMadeTheController)
{
    XTThread::generalThread()->sendMessage(
        XTMessage::createWithCategory(kXTCategoryMessageHub, kXTMHTaskCreateJobController));
    // The message is handled on another thread, so the controller is polled for. The poll ends as
    // soon as the controller exists, which may be before its loop has begun, and the next call is
    // made in just that gap.
    ASSERT_TRUE(eventually([] { return XTJobController::jobController() != nullptr; }));
    auto context
        = XTJobController::newContextWithName("Early", "Made once the hub made the controller", 1);
    ASSERT_TRUE(context);
    EXPECT_TRUE(XTJobController::thread()->isRunning());
}

// Follows one work order from three sides: the reply to its client, the steps its worker recorded
// and the notices sent to observers. Three items in batches of two give one full batch and one
// partial batch.
TEST_F(XTJobControllerTest, RunsTheProtocolStepsInOrder)
{
    Client client;
    Observer observer(kXTCategoryJobControl,
        { kXTJCTaskWorkOrderAdded, kXTJCTaskStateChanged, kXTJCTaskWorkOrderRemoved });
    jobtest::WorkerRig rig;
    auto workOrder = rig.workOrder(3, 2);
    client.route(*workOrder);
    const uint32_t id = workOrder->id();
    EXPECT_EQ(workOrder->run()->id(), id);
    EXPECT_FALSE(workOrder->replyThread()); // cleared by run

    ASSERT_TRUE(client.replies->waitForCount(1));
    auto reply = client.replies->at(0);
    // The client gets the very object it submitted, so the fields read below are those the
    // controller wrote.
    EXPECT_EQ(jobtest::finalWorkOrder(reply), workOrder);
    EXPECT_FALSE(reply->hasError());
    EXPECT_EQ(workOrder->result(), XTWorkOrder::completedResult());
    EXPECT_EQ(workOrder->completedJobs(), 3u);
    // A work order without children still passes into this stage, and it is the last one set.
    EXPECT_EQ(workOrder->stage(), XTWOStageWaitingForChildren);
    EXPECT_TRUE(workOrder->endTime().has_value());
    // Batch one takes items 0 and 1, batch two takes item 2. The third createBatch finds nothing
    // left, so no beginBatch follows and the work ends. The end of the items is thus learned by
    // asking once more.
    EXPECT_EQ(rig.worker->steps(),
        (std::vector<std::string> { "beginWork", "createBatch", "beginBatch", "performJob item 0",
            "performJob item 1", "endBatch", "createBatch", "beginBatch", "performJob item 2",
            "endBatch", "createBatch", "endWork" }));

    // The client's reply and the observers' notice travel separately, so having the reply does not
    // mean the removal has been seen.
    ASSERT_TRUE(eventually([&] { return observer.of(kXTJCTaskWorkOrderRemoved, id).size() == 1; }));
    const auto trail = observer.trail(id);
    ASSERT_FALSE(trail.empty());
    EXPECT_EQ(trail.front().first, kXTJCTaskWorkOrderAdded);
    EXPECT_EQ(trail.back().first, kXTJCTaskWorkOrderRemoved);
    std::vector<int64_t> states;
    for (const auto& [task, state] : trail)
        if (task == kXTJCTaskStateChanged)
            states.push_back(state);
    // The whole sequence is compared, so a repeated, skipped or reordered state notice fails the
    // test.
    EXPECT_EQ(states, (std::vector<int64_t> { 1, 2, 3 }));
    auto added = observer.of(kXTJCTaskWorkOrderAdded, 0)
                     .front()
                     ->payload()
                     ->objectForKey(kXTJC_WorkOrderKey);
    EXPECT_NE(added.as<XTWorkOrderBasic>(),
        fnd::Ref<XTWorkOrderBasic>(workOrder)); // observers get a copy
}

// An empty work order is not a special case: the worker is still asked for a batch once, and the
// empty answer leads straight to endWork.
TEST_F(XTJobControllerTest, WithoutItemsOnlyBeginsCreatesAndEnds)
{
    Client client;
    jobtest::WorkerRig rig;
    auto workOrder = rig.workOrder(0);
    client.route(*workOrder);
    workOrder->run();
    ASSERT_TRUE(client.replies->waitForCount(1));
    EXPECT_EQ(
        rig.worker->steps(), (std::vector<std::string> { "beginWork", "createBatch", "endWork" }));
}

// With three items and a limit of 2, two jobs are held at first and the third goes out when one of
// them is answered. With a limit of 1 they go out one by one.
TEST_F(XTJobControllerTest, KeepsAtMostConcurrentJobsInFlight)
{
    for (uint32_t limit : { 1u, 2u }) {
        SCOPED_TRACE(limit);
        Client client;
        jobtest::WorkerRig rig;
        rig.worker->hold = true;
        auto workOrder = rig.workOrder(3);
        workOrder->setConcurrentJobs(limit);
        ASSERT_TRUE(rig.runUntilHeld(client, workOrder, limit));
        // A job sent beyond the limit would pass from the controller to the worker's thread. Once
        // both have been synchronized in that order it would have been recorded, so the count
        // below is final.
        jobtest::syncInTurn({ XTJobController::thread(), rig.thread });
        EXPECT_EQ(rig.worker->countOf("performJob"), limit); // no more until an answer
        // Answer one at a time: each answer lets exactly one more go out.
        ASSERT_TRUE(eventually([&] {
            // The condition has a side effect on purpose: each poll answers one held job, if there
            // is one, until the work order's reply arrives.
            rig.worker->releaseOne();
            return client.replies->count() == 1;
        }));
        // The peak is checked as well, because a brief excess between two polls would not show in
        // the counts.
        EXPECT_EQ(rig.worker->maxHeld(), limit);
        ASSERT_TRUE(client.replies->waitForCount(1));
        EXPECT_EQ(workOrder->completedJobs(), 3u);
    }
}

// A result set during the work must survive completion. Both jobs still run and are counted, but
// the controller may not overwrite the result with plain success.
TEST_F(XTJobControllerTest, CompletedWithErrorsIsNotReportedAsSuccess)
{
    Client client;
    jobtest::WorkerRig rig;
    rig.worker->hold = true;
    auto workOrder = rig.workOrder(2);
    ASSERT_TRUE(rig.runUntilHeld(client, workOrder));
    // A worker that meets a failure marks the work order (as the file manager does).
    workOrder->setResult(XTWorkOrder::completedWithErrorsResult());
    // Lifted before the release, so that the second job is not held in its turn and a single
    // release is enough.
    rig.worker->hold = false;
    rig.worker->releaseOne();
    ASSERT_TRUE(client.replies->waitForCount(1));
    EXPECT_EQ(workOrder->completedJobs(), 2u);
    EXPECT_EQ(workOrder->result(), XTWorkOrder::completedWithErrorsResult());
}

// The same three items in batches of two, with item 1 failing, are run under each frequency: 0
// gives three notifications, 1 gives two and 2 gives none.
TEST_F(XTJobControllerTest, ErrorNotificationsFollowTheFrequency)
{
    constexpr uint32_t kTask = 4100;
    for (uint32_t frequency : { 0u, 1u, 2u }) {
        SCOPED_TRACE(frequency);
        Client client;
        auto errors = msgtest::Collector::create();
        // Subscribed before the work order runs, so that the first notification cannot be missed.
        client.thread->addObjectSubscriber(errors, msgtest::Collector::selector(), kTask);
        jobtest::WorkerRig rig;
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
            // The successful jobs are notified too, with a no-error result. Frequency 0 therefore
            // means one notification per job, not one per failure.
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
            // Two jobs in the first batch and the one left over in the second.
            EXPECT_EQ(sizes, (std::vector<size_t> { 2, 1 }));
            auto first = errors->at(0)->payload()->objectForKey(kXTJC_ErrorsKey).asArray();
            // Item 1 is the second job of the first batch, hence index 1. The result is read from
            // the job itself, not from a separate error object.
            EXPECT_EQ(first->objectAtIndex(1).as<XTJob>()->result()->errorCode(),
                RecordingWorker::kFailure);
        }
        // A surplus notification might still be under way when the reply arrives. The controller
        // sends and the client's thread receives, so they are synchronized in that order. For
        // frequency 2 this is the sole wait before the count is checked.
        jobtest::syncInTurn({ XTJobController::thread(), client.thread });
        EXPECT_EQ(errors->count(), frequency == 0 ? 3u : frequency == 1 ? 2u : 0u);
        client.thread->removeSubscriber(errors);
    }
}

// A step that nobody receives must not leave the work order hanging: the client gets an error with
// its work order, observers get the removal and the controller forgets it.
TEST_F(XTJobControllerTest, StepWithoutSubscriberTerminates)
{
    Client client;
    Observer observer(kXTCategoryJobControl, { kXTJCTaskWorkOrderRemoved });
    jobtest::WorkerRig rig;
    // The other subscriptions stay, so beginWork still reaches the worker and the failure comes in
    // the middle of the protocol, after the work order was registered.
    rig.thread->removeObjectSubscriber(rig.worker, kXTWTaskCreateBatch);
    auto workOrder = rig.workOrder(2);
    client.route(*workOrder);
    workOrder->run();
    ASSERT_TRUE(client.replies->waitForCount(1));
    EXPECT_EQ(client.replies->at(0)->errorCode(), 0x20020005u);
    EXPECT_EQ(jobtest::finalWorkOrder(client.replies->at(0)), workOrder);
    EXPECT_TRUE(eventually(
        [&] { return observer.of(kXTJCTaskWorkOrderRemoved, workOrder->id()).size() == 1; }));
    // Invisible work orders are asked for too, so its absence cannot be due to the visibility
    // filter.
    EXPECT_FALSE(jobtest::contains(jobtest::listedIds(true), workOrder->id()));
}

// A refused submission is answered along the same route as a finished one, so a client waiting for
// its reply is not left waiting.
TEST_F(XTJobControllerTest, SubmissionRefusedForItsParentIsAnsweredAndNotKept)
{
    Client client;
    jobtest::WorkerRig rig;
    auto workOrder = rig.workOrder(1);
    workOrder->setParent(XTWorkOrderBasic::create()); // never registered
    client.route(*workOrder);
    workOrder->run();
    ASSERT_TRUE(client.replies->waitForCount(1));
    EXPECT_EQ(jobtest::finalWorkOrder(client.replies->at(0)), workOrder);
    EXPECT_EQ(workOrder->result(), XTWorkOrder::canceledResult());
    EXPECT_FALSE(jobtest::contains(jobtest::listedIds(true), workOrder->id()));
    // Not even beginWork was sent: the refusal comes before the worker is involved.
    EXPECT_TRUE(rig.worker->steps().empty());
}

// Both work orders are held in their jobs while the lists are taken, because a finished one would
// be missing from either list whatever its visibility.
TEST_F(XTJobControllerTest, ListOmitsInvisibleWorkOrdersUnlessAsked)
{
    Client client;
    jobtest::WorkerRig rig;
    rig.worker->hold = true;
    auto shown = rig.workOrder(1), hidden = rig.workOrder(1);
    hidden->setVisible(false);
    for (auto* wo : { &shown, &hidden }) {
        client.route(**wo);
        (*wo)->run();
    }
    ASSERT_TRUE(eventually([&] { return rig.worker->heldCount() == 2; }));
    auto visible = jobtest::listedIds(false), all = jobtest::listedIds(true);
    EXPECT_TRUE(jobtest::contains(visible, shown->id()));
    EXPECT_FALSE(jobtest::contains(visible, hidden->id()));
    EXPECT_TRUE(jobtest::contains(all, hidden->id()));
    // The hold is lifted before the held jobs are released, so that the loop runs out and both
    // replies can come.
    rig.worker->hold = false;
    while (rig.worker->releaseOne()) { }
    ASSERT_TRUE(client.replies->waitForCount(2));
}

// Setting the state of a basic work order stays silent, while a working one announces it without
// having been submitted.
TEST_F(XTJobControllerTest, SetStateAnnouncesOnlyForAWorkingWorkOrder)
{
    Observer observer(kXTCategoryJobControl, { kXTJCTaskStateChanged });
    auto basic = XTWorkOrderBasic::create();
    auto working = XTWorkOrder::create();
    auto marker = XTWorkOrder::create();
    basic->setState(XTWOStateRunning);
    working->setState(XTWOStatePaused);
    marker->setState(XTWOStateRunning); // sent after the others, from the same thread
    // The absence of a notice cannot be waited for. The marker's notice follows the others, so
    // once it is seen, any notice from the first two would be there as well.
    ASSERT_TRUE(
        eventually([&] { return observer.of(kXTJCTaskStateChanged, marker->id()).size() == 1; }));
    EXPECT_TRUE(observer.of(kXTJCTaskStateChanged, basic->id()).empty());
    auto notices = observer.of(kXTJCTaskStateChanged, working->id());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(
        notices[0]->payload()->objectForKey(kXTJCWO_StateKey).integerValue(), XTWOStatePaused);
}

// The middle work order of three is refused and ends as canceled. The first runs either way, and
// the flag decides whether the third does. Each has its own worker, so the recorded steps tell
// them apart.
TEST_F(XTJobControllerTest, SequenceStopsAfterAWorkOrderThatDidNotComplete)
{
    for (bool goOn : { false, true }) {
        SCOPED_TRACE(goOn);
        jobtest::WorkerRig first("First Worker"), second("Second Worker"), third("Third Worker");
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
        // The client is routed on the manager and not on the work orders, so one reply is expected
        // for the whole sequence, carrying the manager itself.
        ASSERT_TRUE(client.replies->waitForCount(1));
        EXPECT_EQ(client.replies->at(0)
                      ->payload()
                      ->objectForKey(kXTJC_SeqWorkOrderMgrKey)
                      .as<XTSequentialWorkOrderManager>(),
            manager);
        EXPECT_EQ(first.worker->countOf("endWork"), 1u);
        // endWork shows that the work order ran through to its end. Without the flag the third is
        // not started, and the manager still replies.
        EXPECT_EQ(third.worker->countOf("endWork"), goOn ? 1u : 0u);
    }
}

} // namespace
