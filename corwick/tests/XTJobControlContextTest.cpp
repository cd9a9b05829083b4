// Job-control contexts through the controller: admission and the queue,
// a limit of 0, giving back a slot, pausing and resuming a context, changing
// its limit, canceling queued work, withdrawing items, and progress requests
// for queued and forced work orders.

#include "JobsTestSupport.hpp"
#include "corwick/jobs/XTJobControlContextProxy.hpp"
#include "corwick/jobs/XTWorkOrderProxy.hpp"

#include <gtest/gtest.h>

namespace {

using jobtest::Client;
using jobtest::Observer;
using jobtest::RecordingWorker;
using lumtest::eventually;

/// A worker rig whose worker holds its jobs from the start.
struct ContextRig : jobtest::WorkerRig {
    explicit ContextRig(const char* name)
        : WorkerRig(name)
    {
        // Set before anything is submitted, so even the first job stays unanswered and its work
        // order keeps its slot in the context until the test lets go.
        worker->hold = true;
    }
};

/// The tasks of the notices about one work order, context notices and states.
std::vector<uint32_t> noticeTasks(Observer& observer, uint32_t id)
{
    std::vector<uint32_t> tasks;
    // Drops the state changes that the trail also holds. The test relies on the context tasks
    // being numbered together from Admitted to Requeued, and only tasks the observer was created
    // with can appear.
    for (const auto& [task, state] : observer.trail(id))
        if (task >= kXTJCTaskContextAdmitted && task <= kXTJCTaskContextRequeued)
            tasks.push_back(task);
    return tasks;
}

/// The work orders that notices of `task` were about, in arrival order.
std::vector<uint32_t> idsNoticed(Observer& observer, uint32_t task)
{
    std::vector<uint32_t> ids;
    for (const auto& m : observer.of(task))
        ids.push_back(Observer::idOf(*m));
    return ids;
}

// Builds a mutable array, because removeItems takes items out of the very array it is given.
fnd::Ref<fnd::Array> strings(std::initializer_list<const char*> values)
{
    auto array = fnd::Array::createMutable();
    for (const char* v : values)
        array->addObject(fnd::Value(v));
    return array;
}

// Copies the items into a plain vector, which the tests can compare with an expected list in one
// step, order included.
std::vector<std::string> stringsOf(const fnd::Array& array)
{
    std::vector<std::string> out;
    for (const fnd::Value& v : array)
        out.push_back(v.stringValue().str());
    return out;
}

class XTJobControlContextTest : public jobtest::ControllerTest { };

// With a limit of 1, the second work order must wait until the first has left. The two use
// separate workers, so a step seen on the second worker can only come from the second work order.
TEST_F(XTJobControlContextTest, LimitOneRunsOneAtATime)
{
    Observer observer(kXTCategoryJobControl,
        { kXTJCTaskStateChanged, kXTJCTaskContextAdmitted, kXTJCTaskContextLeft, kXTJCTaskContextQueued,
            kXTJCTaskContextStarted });
    auto context = XTJobController::newContextWithName("Imports", "One at a time", 1);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->name(), "Imports");
    Client client;
    ContextRig first("First Worker"), second("Second Worker");
    auto a = first.submit(client, context);
    // The first must hold the only slot before the second is submitted; otherwise the order of
    // admission would not be settled.
    ASSERT_TRUE(eventually([&] { return first.worker->heldCount() == 1; }));
    auto b = second.submit(client, context);
    ASSERT_TRUE(eventually([&] { return observer.lastState(b->id()) == XTWOStateQueued; }));
    // Being queued sends nothing to the worker, not even beginWork.
    EXPECT_TRUE(second.worker->steps().empty());
    EXPECT_EQ(noticeTasks(observer, a->id()), (std::vector<uint32_t> { kXTJCTaskContextAdmitted }));
    EXPECT_EQ(noticeTasks(observer, b->id()), (std::vector<uint32_t> { kXTJCTaskContextQueued }));

    first.finish();
    ASSERT_TRUE(eventually([&] { return second.worker->heldCount() == 1; }));
    jobtest::syncInTurn({ jobtest::hubThread(), observer.thread() }); // the notices sent before
    EXPECT_EQ(noticeTasks(observer, a->id()),
        (std::vector<uint32_t> { kXTJCTaskContextAdmitted, kXTJCTaskContextLeft }));
    EXPECT_EQ(noticeTasks(observer, b->id()),
        (std::vector<uint32_t> { kXTJCTaskContextQueued, kXTJCTaskContextStarted }));
    // A queued work order is started through the resume path.
    const auto steps = second.worker->steps();
    // Stops the test here if steps are missing, since the next two lines index into the list.
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[0], "resumeWork");
    EXPECT_EQ(steps[1], "beginWork");
    second.finish();
    ASSERT_TRUE(client.replies->waitForCount(2));
    EXPECT_EQ(b->result(), XTWorkOrder::completedResult());
}

// A work order can give up its slot before it ends. The context then counts it as gone and starts
// the next, although its job is still held.
TEST_F(XTJobControlContextTest, GivingBackTheSlotStartsTheNext)
{
    Observer observer(kXTCategoryJobControl, { kXTJCTaskStateChanged });
    auto context = XTJobController::newContextWithName("Slots", "", 1);
    ASSERT_TRUE(context);
    Client client;
    ContextRig first("First Worker"), second("Second Worker");
    auto a = first.submit(client, context);
    ASSERT_TRUE(eventually([&] { return first.worker->heldCount() == 1; }));
    auto b = second.submit(client, context);
    // Queued: nothing starts it until the slot is given back.
    ASSERT_TRUE(eventually([&] { return observer.lastState(b->id()) == XTWOStateQueued; }));
    EXPECT_TRUE(second.worker->steps().empty());
    // Nothing else could free the slot, since the first job is still unanswered.
    a->proxy()->doneWithContextWork();
    ASSERT_TRUE(eventually([&] { return second.worker->heldCount() == 1; }));
    EXPECT_EQ(first.worker->heldCount(), 1u); // the first goes on working
    first.finish();
    second.finish();
    ASSERT_TRUE(client.replies->waitForCount(2));
}

// A limit of 0 admits nothing, so both work orders stay queued until the context is canceled. They
// then end with the ordinary canceled result, but with a state of their own that tells them from
// work canceled while running.
TEST_F(XTJobControlContextTest, LimitZeroQueuesAllAndCancelEndsThemAsCanceledWhileQueued)
{
    Observer observer(kXTCategoryJobControl, { kXTJCTaskStateChanged });
    auto context = XTJobController::newContextWithName("Closed", "", 0);
    ASSERT_TRUE(context);
    Client client;
    ContextRig rig("Queued Worker");
    auto a = rig.submit(client, context), b = rig.submit(client, context);
    ASSERT_TRUE(eventually([&] {
        return observer.lastState(a->id()) == XTWOStateQueued && observer.lastState(b->id()) == XTWOStateQueued;
    }));

    // A queued work order is not reported on.
    auto request = XTMessage::createWithCategory(kXTCategoryJobControl, kXTJCTaskProgressRequest);
    request->payload()->setObject(fnd::Array::create({ fnd::Value(a->id()) }), kXTJC_WorkIDsKey);
    // The send is synchronous, so the outcome can be read from the request itself on the next
    // line.
    XTThread::currentThread()->sendMessageSynch(request);
    EXPECT_EQ(request->errorCode(), 0x10010004u);

    context->cancel();
    ASSERT_TRUE(client.replies->waitForCount(2));
    for (const auto& wo : { a, b }) {
        EXPECT_EQ(wo->result(), XTWorkOrder::canceledResult());
        // The state is set after the final reply, as the work order leaves its context.
        EXPECT_TRUE(eventually([&] { return observer.lastState(wo->id()) == XTWOStateCanceledWhileQueued; }));
    }
    // Neither work order ever started, so the worker was canceled without having begun.
    EXPECT_EQ(rig.worker->countOf("beginWork"), 0u);
}

// A progress request names work orders by ID and is answered in its own payload. The limit of 4
// leaves room, so the work order is admitted and can be reported on, unlike a queued one.
TEST_F(XTJobControlContextTest, ProgressRequestsUseTheWorkOrdersFormat)
{
    auto context = XTJobController::newContextWithName("Progress", "", 4);
    ASSERT_TRUE(context);
    Client client;
    ContextRig rig("Progress Worker");
    auto workOrder = rig.workOrder(context);
    // Reports are off for this work order, so the figures below come from the explicit request.
    workOrder->setReportProgress(false);
    client.route(*workOrder);
    workOrder->run();
    ASSERT_TRUE(eventually([&] { return rig.worker->heldCount() == 1; }));
    // Forced, format 0: answered in the work order's own format (percent).
    auto request = XTMessage::createWithCategory(kXTCategoryJobControl, kXTJCTaskProgressRequest);
    request->payload()->setObject(fnd::Array::create({ fnd::Value(workOrder->id()) }), kXTJC_WorkIDsKey);
    XTThread::currentThread()->sendMessageSynch(request);
    EXPECT_FALSE(request->hasError());
    EXPECT_EQ(request->payload()->objectForKey(kXTJC_ProgressFormatKey).integerValue(), 3);
    // The single job is still held: 0 of 1 done gives 0.0, while the total already counts it.
    EXPECT_EQ(request->payload()->objectForKey("progress").doubleValue(), 0.0);
    EXPECT_EQ(request->payload()->objectForKey("totalJobs").integerValue(), 1);
    EXPECT_EQ(request->payload()->objectForKey(kXTJC_WorkOrderIdKey).unsignedIntegerValue(), workOrder->id());
    rig.finish();
    ASSERT_TRUE(client.replies->waitForCount(1));
}

// Pausing a context takes back the slots of running work orders and puts them into the queue
// again. Two items in batches of one leave each work order a second job, which shows whether work
// is still being sent.
TEST_F(XTJobControlContextTest, PauseRequeuesAdmittedWorkOrdersAndResumeRestartsThemInQueueOrder)
{
    Observer observer(kXTCategoryJobControl,
        { kXTJCTaskStateChanged, kXTJCTaskContextStarted, kXTJCTaskContextRequeued });
    auto context = XTJobController::newContextWithName("Pausable", "", 2);
    ASSERT_TRUE(context);
    Client client;
    ContextRig first("First Worker"), second("Second Worker");
    auto a = first.submit(client, context, jobtest::items(2), 1);
    auto b = second.submit(client, context, jobtest::items(2), 1);
    ASSERT_TRUE(eventually(
        [&] { return first.worker->heldCount() == 1 && second.worker->heldCount() == 1; }));

    context->pause();
    // The state after a context pause is queued, not paused, since the work orders now wait for a
    // slot like any other.
    ASSERT_TRUE(eventually([&] {
        return observer.lastState(a->id()) == XTWOStateQueued
            && observer.lastState(b->id()) == XTWOStateQueued;
    }));
    EXPECT_EQ(first.worker->countOf("suspendWork"), 1u);
    EXPECT_EQ(second.worker->countOf("suspendWork"), 1u);
    const auto requeued = idsNoticed(observer, kXTJCTaskContextRequeued);
    // Both entries are indexed further down, so a shorter list must end the test here.
    ASSERT_EQ(requeued.size(), 2u);

    // The jobs in flight finish; nothing more is sent while the context is paused.
    first.worker->releaseOne();
    second.worker->releaseOne();
    // The order follows the messages: the controller takes in the finished jobs, the workers take
    // in whatever it sent on, and then the hub and the observer receive any notices. Only after
    // that do the unchanged counts below mean that nothing was sent.
    jobtest::syncInTurn({ XTJobController::thread(), first.thread, second.thread, jobtest::hubThread(),
        observer.thread() });
    EXPECT_EQ(first.worker->countOf("performJob"), 1u);
    EXPECT_EQ(second.worker->countOf("performJob"), 1u);
    EXPECT_TRUE(idsNoticed(observer, kXTJCTaskContextStarted).empty());

    context->resume();
    // The count of 2 includes the job finished during the pause, so each worker has now received
    // its second one.
    ASSERT_TRUE(eventually([&] {
        return first.worker->countOf("performJob") == 2
            && second.worker->countOf("performJob") == 2;
    }));
    EXPECT_EQ(first.worker->countOf("resumeWork"), 1u);
    EXPECT_EQ(second.worker->countOf("resumeWork"), 1u);
    // Each went to the head of the queue, so the last one moved there starts
    // first. The notices went to the hub before the work went on.
    jobtest::syncInTurn({ jobtest::hubThread(), observer.thread() });
    // If a was requeued first and b second, the queue reads b, a, and the start notices must come
    // as b, a.
    EXPECT_EQ(idsNoticed(observer, kXTJCTaskContextStarted),
        (std::vector<uint32_t> { requeued[1], requeued[0] }));
    first.finish();
    second.finish();
    ASSERT_TRUE(client.replies->waitForCount(2));
    for (const auto& wo : { a, b }) {
        EXPECT_EQ(wo->result(), XTWorkOrder::completedResult());
        // The job finished during the pause still counts, so no item is lost or done twice.
        EXPECT_EQ(wo->completedJobs(), 2u);
    }
}

// A work order that cannot be paused keeps its slot and its running state through a pause of the
// context. The resume must then not start it a second time.
TEST_F(XTJobControlContextTest, ResumeLeavesAloneWhatThePauseDidNotStop)
{
    Observer observer(kXTCategoryJobControl, { kXTJCTaskStateChanged });
    auto context = XTJobController::newContextWithName("Unpausable", "", 1);
    ASSERT_TRUE(context);
    Client client;
    ContextRig rig("Unpausable Worker");
    auto workOrder = rig.workOrder(context, jobtest::items(2), 1);
    // Set before the work order runs, so the controller finds it in place when the pause comes.
    workOrder->setCanPause(false);
    client.route(*workOrder);
    workOrder->run();
    ASSERT_TRUE(eventually([&] { return rig.worker->heldCount() == 1; }));
    // No wait stands between the two calls: there is no state change to wait for, as the pause
    // leaves this work order alone.
    context->pause();
    context->resume();
    jobtest::syncWithController();
    rig.finish();
    ASSERT_TRUE(client.replies->waitForCount(1));
    EXPECT_EQ(workOrder->result(), XTWorkOrder::completedResult());
    EXPECT_EQ(rig.worker->countOf("suspendWork"), 0u);
    jobtest::syncInTurn({ XTJobController::thread(), jobtest::hubThread(), observer.thread() });
    // Looks at every state notice and not just the last, because a short spell in the queue would
    // be hidden by the states that followed.
    for (const auto& m : observer.of(kXTJCTaskStateChanged, workOrder->id()))
        EXPECT_NE(m->payload()->objectForKey(kXTJCWO_StateKey).integerValue(), XTWOStateQueued);
}

// The queue is walked on certain events only, and a change of limit is not one of them. The test
// raises the limit from 0 to 2 with three work orders waiting, then sets off a pass by other
// means.
TEST_F(XTJobControlContextTest, RaisedLimitStartsTheFirstQueuedOnTheNextPass)
{
    Observer observer(kXTCategoryJobControl,
        { kXTJCTaskStateChanged, kXTJCTaskContextQueued, kXTJCTaskContextStarted });
    auto context = XTJobController::newContextWithName("Raised", "", 0);
    ASSERT_TRUE(context);
    Client client;
    ContextRig rig("Queued Worker");
    std::vector<fnd::Ref<XTWorkOrder>> all;
    for (int i = 0; i < 3; ++i)
        all.push_back(rig.submit(client, context));
    ASSERT_TRUE(
        eventually([&] { return idsNoticed(observer, kXTJCTaskContextQueued).size() == 3; }));
    // Taken from the notices and not from the order of submission, so the check below compares
    // against the queue as the controller built it.
    const auto queued = idsNoticed(observer, kXTJCTaskContextQueued);

    // A new limit alone starts nothing.
    context->setConcurrency(2);
    // The controller handles the new limit first, then the worker handles anything sent because of
    // it, so an empty step list is conclusive.
    jobtest::syncInTurn({ XTJobController::thread(), rig.thread });
    EXPECT_TRUE(rig.worker->steps().empty());

    // Pausing and resuming the empty context runs one pass over the queue: two slots, two starts.
    context->pause();
    context->resume();
    ASSERT_TRUE(eventually([&] { return rig.worker->heldCount() == 2; }));
    jobtest::syncInTurn({ jobtest::hubThread(), observer.thread() });
    EXPECT_EQ(idsNoticed(observer, kXTJCTaskContextStarted),
        (std::vector<uint32_t> { queued[0], queued[1] }));
    // Two of the three fill the limit of 2, so the last keeps waiting.
    EXPECT_EQ(observer.lastState(queued[2]), XTWOStateQueued);

    // The third starts when a slot is free.
    rig.finish();
    ASSERT_TRUE(client.replies->waitForCount(3));
    jobtest::syncInTurn({ jobtest::hubThread(), observer.thread() });
    EXPECT_EQ(idsNoticed(observer, kXTJCTaskContextStarted).size(), 3u);
}

// A queued work order whose cancel is still under way must be passed over when a slot comes free.
// Holding the worker's cancelWork step keeps it in that condition long enough for a pass to find
// it.
TEST_F(XTJobControlContextTest, CanceledQueuedWorkOrderIsDroppedOnTheNextPass)
{
    Observer observer(kXTCategoryJobControl,
        { kXTJCTaskStateChanged, kXTJCTaskContextDropped, kXTJCTaskContextStarted });
    auto context = XTJobController::newContextWithName("Drop", "", 1);
    ASSERT_TRUE(context);
    Client client;
    ContextRig first("First Worker"), second("Second Worker");
    auto a = first.submit(client, context);
    ASSERT_TRUE(eventually([&] { return first.worker->heldCount() == 1; }));
    // Armed before the submit, so the step cannot slip through before the test is ready for it.
    second.worker->holdStep("cancelWork");
    auto b = second.submit(client, context);
    ASSERT_TRUE(eventually([&] { return observer.lastState(b->id()) == XTWOStateQueued; }));

    b->cancel();
    ASSERT_TRUE(
        eventually([&] { return second.worker->countOf("cancelWork") == 1; })); // held in state 8
    first.finish(); // the end of the first runs a pass over the queue
    ASSERT_TRUE(
        eventually([&] { return observer.of(kXTJCTaskContextDropped, b->id()).size() == 1; }));
    // The free slot did not go to the canceled work order.
    EXPECT_TRUE(observer.of(kXTJCTaskContextStarted, b->id()).empty());

    second.worker->releaseStep("cancelWork");
    // One reply belongs to the first work order; the second could come only once the held step was
    // released.
    ASSERT_TRUE(client.replies->waitForCount(2));
    EXPECT_EQ(b->result(), XTWorkOrder::canceledResult());
    EXPECT_TRUE(
        eventually([&] { return observer.lastState(b->id()) == XTWOStateCanceledWhileQueued; }));
    EXPECT_EQ(second.worker->countOf("beginWork"), 0u);
    // Still one after the work order has ended: its final leaving does not report a second drop.
    EXPECT_EQ(observer.of(kXTJCTaskContextDropped, b->id()).size(), 1u);
}

// Items are withdrawn from admitted work orders first, and what is left in the array is then
// offered to the queued ones. The item "shared" sits in all three lists to show where the offer
// stops.
TEST_F(XTJobControlContextTest, WithdrawnItemLeavesEveryAdmittedWorkOrderAndTheArrayOnce)
{
    Observer observer(kXTCategoryJobControl, { kXTJCTaskStateChanged });
    auto context = XTJobController::newContextWithName("Withdraw", "", 2);
    ASSERT_TRUE(context);
    Client client;
    ContextRig first("First Worker"), second("Second Worker"), third("Third Worker");
    auto a = first.submit(client, context, strings({ "a0", "shared", "a2" }), 1);
    auto b = second.submit(client, context, strings({ "b0", "shared", "b2" }), 1);
    // With batches of one, each worker now holds its item 0, so "shared" is still ahead in both
    // lists and can be withdrawn.
    ASSERT_TRUE(eventually(
        [&] { return first.worker->heldCount() == 1 && second.worker->heldCount() == 1; }));
    auto c = third.submit(client, context, strings({ "shared", "c1" }), 1);
    // The third must be known as queued before the removal, since queued and admitted work orders
    // are treated differently.
    ASSERT_TRUE(eventually([&] { return observer.lastState(c->id()) == XTWOStateQueued; }));

    auto withdrawn = strings({ "shared", "c1", "nobody's" });
    context->removeItems(withdrawn);
    jobtest::syncWithController(); // the controller changed the array before answering
    // "shared" was taken by admitted work orders: out of the array once, and
    // not offered to the queued one; "c1" was taken by the queued one only.
    EXPECT_EQ(stringsOf(*withdrawn), (std::vector<std::string> { "c1", "nobody's" }));

    first.finish();
    second.finish();
    ASSERT_TRUE(eventually([&] { return third.worker->heldCount() == 1; }));
    third.finish();
    ASSERT_TRUE(client.replies->waitForCount(3));
    EXPECT_EQ(stringsOf(*a->items()), (std::vector<std::string> { "a0", "a2" }));
    EXPECT_EQ(stringsOf(*b->items()), (std::vector<std::string> { "b0", "b2" }));
    // It lost "c1" but kept "shared", which had left the array before its turn came.
    EXPECT_EQ(stringsOf(*c->items()), (std::vector<std::string> { "shared" }));
    // One item remains of two, so the worker gets one job, and the next line shows which.
    EXPECT_EQ(third.worker->countOf("performJob"), 1u);
    EXPECT_EQ(third.worker->countOf("performJob shared"), 1u);
}

} // namespace
