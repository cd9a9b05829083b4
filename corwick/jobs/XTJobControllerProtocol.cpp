// The job controller's side of the worker protocol: the steps of a work
// order, its jobs, pause, resume, cancel, completion and termination.

#include "corwick/jobs/XTJobController.hpp"

#include "corwick/jobs/XTJob.hpp"
#include "corwick/jobs/XTJobControl.hpp"
#include "corwick/jobs/XTJobControlContext.hpp"
#include "corwick/jobs/XTWorkBatch.hpp"
#include "corwick/jobs/XTWorkOrder.hpp"
#include "corwick/jobs/detail/XTJobMessages.hpp"
#include "corwick/messaging/XTDistributor.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/Number.hpp"

#include <vector>

using namespace xtjc::detail;

namespace {

uint32_t idOf(const fnd::Value& value) { return static_cast<uint32_t>(value.unsignedIntegerValue()); }

// Returns a copy, so handlers may change registries and child lists while they go through it.
// Without an id array the list is empty.
std::vector<uint32_t> idsOf(const XTMessage& message)
{
    std::vector<uint32_t> ids;
    if (auto array = message.payload()->objectForKey(kXTJC_WorkIDsKey).asArray())
        for (const fnd::Value& v : *array)
            ids.push_back(idOf(v));
    return ids;
}

/// The placeholder the controller calls its own reply handlers with.
fnd::Ref<XTMessage> placeholderFor(const XTWorkOrderBasic& workOrder)
{
    // The id sits where sendStep puts it for a real action, so the reply handlers find the work
    // order in the same way.
    auto message = XTMessage::createWithCategory(kXTCategoryInvalid, kXTJCTaskPlaceholder);
    message->setToBeReturned(workOrder.idNumber());
    return message;
}

// XTWOStatePendingCancel does not count: the worker may still refuse, and the work order then
// returns to its earlier state.
bool isCancelState(int32_t state) { return state == XTWOStateCanceling || state == XTWOStateCanceled; }

/// The work order may take its next protocol step: it may proceed and is not
/// waiting in its context's queue. A work order that its context paused waits
/// there in state XTWOStateQueued (which okToProceed allows) and must not go
/// on when the answer of a step it had in flight arrives; its context starts
/// it again through the resume path, which continues by stage.
bool mayContinue(const XTWorkOrder& workOrder)
{
    return workOrder.okToProceed() && workOrder.state() != XTWOStateQueued;
}

} // namespace

// Finds the work order through the id that sendStep attached to the action. It looks in
// workOrders_ alone, and gives null when the reply carries no id or the work order has been
// removed, so a late answer is dropped by the caller.
fnd::Ref<XTWorkOrder> XTJobController::runningWorkOrderForReply(const XTMessage& reply) const
{
    const auto& tbr = reply.toBeReturned();
    if (!tbr)
        return nullptr;
    return fnd::dynamicRefCast<XTWorkOrder>(workOrders_->objectForUnsignedKey(idOf(fnd::Value(tbr))));
}

// Uses the general lookup by id instead of workOrders_ alone. The cancel, pause and resume
// handlers use it, while the steps of the protocol use runningWorkOrderForReply.
fnd::Ref<XTWorkOrder> XTJobController::anyWorkOrderForReply(const XTMessage& reply) const
{
    const auto& tbr = reply.toBeReturned();
    return tbr ? workOrderForId(idOf(fnd::Value(tbr))) : nullptr;
}

// Only the no-subscriber error ends the work order here, since nobody is there to carry out its
// steps; other errors are left to the calling handler. After true the caller must return at once,
// because the work order has been taken out of the registry.
bool XTJobController::terminatedByReply(const XTMessage& reply, const fnd::Ref<XTWorkOrder>& workOrder)
{
    if (reply.errorCode() != kXTErrorNoSubscriber)
        return false;
    terminateWorkOrder(workOrder);
    return true;
}

// Sends one protocol step and names the handler for its answer. The action may be null;
// performAction is still called with the task. The id attached here is what leads the answer back
// to the work order.
void XTJobController::sendStep(const fnd::Ref<XTMessage>& action, const fnd::Ref<XTWorkOrder>& workOrder,
    const fnd::Ref<fnd::Dictionary>& context, const char* replySelector, uint32_t task)
{
    if (action)
        action->setToBeReturned(workOrder->idNumber());
    performAction(action, workOrder, context, fnd::Selector(replySelector), task);
}

void XTJobController::sendBeginWork(const fnd::Ref<XTWorkOrder>& workOrder)
{
    sendStep(workOrder->beginWorkAction(), workOrder, nullptr, "beginWorkActionReplyHandler:", kXTWTaskBeginWork);
    workOrder->setStartTime(fnd::Date::now());
}

void XTJobController::sendCreateBatch(const fnd::Ref<XTWorkOrder>& workOrder)
{
    sendStep(workOrder->createBatchAction(), workOrder, nullptr, "createBatchActionReplyHandler:", kXTWTaskCreateBatch);
}

// The batch travels in the context, so the receiver knows which one ends. Without a batch there is
// no action, but the step is still sent.
void XTJobController::sendEndBatch(const fnd::Ref<XTWorkOrder>& workOrder)
{
    const auto& batch = workOrder->batch();
    auto context = fnd::Dictionary::createMutable({ { kXTJC_WorkBatchKey, fnd::Value(batch) } });
    sendStep(batch ? batch->endBatchAction() : nullptr, workOrder, context, "endBatchActionReplyHandler:",
        kXTWTaskEndBatch);
}

// Does nothing unless the work order names a thread for its notifications. The key tells the
// receiver what the value is: kXTJC_ErrorKey goes with one job's result, kXTJC_ErrorsKey with the
// jobs of a whole batch.
void XTJobController::sendErrorNotification(
    const fnd::Ref<XTWorkOrder>& workOrder, const fnd::Value& value, std::string_view key)
{
    const auto& destination = workOrder->errorNotificationThread();
    if (!destination)
        return;
    auto message = XTMessage::createWithTarget(workOrder->errorNotificationTarget(), workOrder->errorNotificationTask());
    message->payload()->setObject(value, key);
    thread_->sendLocalMessage(message, destination);
}

// Applies a message handler to the children by calling it directly with a placeholder that lists
// their ids. An empty filter accepts every child, and the handler is not called when no child is
// left.
void XTJobController::forChildren(const fnd::Ref<XTWorkOrder>& workOrder,
    void (XTJobController::*handler)(const fnd::Ref<XTMessage>&),
    const std::function<bool(const XTWorkOrder&)>& filter)
{
    if (!workOrder->hasChildren())
        return;
    // Ids are collected before the handler runs, because it may end children and so change the
    // list being walked.
    auto ids = fnd::Array::createMutable();
    for (const fnd::Value& v : *workOrder->children()) {
        auto child = v.as<XTWorkOrder>();
        if (child && (!filter || filter(*child)))
            ids->addObject(fnd::Value(child->id()));
    }
    if (ids->count() == 0)
        return;
    auto placeholder = XTMessage::createWithCategory(kXTCategoryInvalid, kXTJCTaskPlaceholder);
    // The placeholder carries nothing but ids, so a force flag given for the parent does not reach
    // the children; their workers are asked.
    placeholder->payload()->setObject(fnd::Value(ids), kXTJC_WorkIDsKey);
    (this->*handler)(placeholder);
}

// ---- The protocol ------------------------------------------------------------

void XTJobController::beginWorkActionReplyHandler(const fnd::Ref<XTMessage>& reply)
{
    auto workOrder = runningWorkOrderForReply(*reply);
    if (!workOrder || terminatedByReply(*reply, workOrder))
        return;
    // The stage moves on before the test below. If the work order was paused while this step was
    // in flight, resumeWorkOrder then continues with the next step and does not repeat the
    // finished one.
    workOrder->setStage(XTWOStageCreateBatch);
    if (mayContinue(*workOrder)) {
        workOrder->setState(XTWOStateRunning);
        sendCreateBatch(workOrder);
    }
}

// Takes the batch the worker made. Work goes round from here through begin batch, jobs and end
// batch, and back to create batch, until a batch comes back missing or empty. With batches of 3, 2
// and 0 jobs there are two rounds, and the third answer leads to completeWorkOrder.
void XTJobController::createBatchActionReplyHandler(const fnd::Ref<XTMessage>& reply)
{
    auto workOrder = runningWorkOrderForReply(*reply);
    if (!workOrder || terminatedByReply(*reply, workOrder))
        return;
    workOrder->setStage(XTWOStageBeginBatch);
    auto batch = reply->payload()->objectForKey(kXTJC_WorkBatchKey).as<XTWorkBatch>();
    // Stored even if the work order may not continue, because resumeWorkOrder needs the batch for
    // the begin-batch stage.
    workOrder->setBatch(batch);
    if (!mayContinue(*workOrder))
        return;
    if (!batch || batch->jobCount() == 0) {
        completeWorkOrder(workOrder);
        return;
    }
    sendStep(batch->beginBatchAction(), workOrder, nullptr, "beginBatchActionReplyHandler:", kXTWTaskBeginBatch);
}

void XTJobController::beginBatchActionReplyHandler(const fnd::Ref<XTMessage>& reply)
{
    auto workOrder = runningWorkOrderForReply(*reply);
    if (!workOrder || terminatedByReply(*reply, workOrder))
        return;
    workOrder->setStage(XTWOStagePerformJobs);
    if (!mayContinue(*workOrder))
        return;
    // The result of the begin step is recorded in the batch; this handler does not branch on it
    // and goes on to the jobs.
    if (const auto& batch = workOrder->batch())
        batch->setBeginResult(reply->error());
    processNextJobInBatch(workOrder->batch(), workOrder);
}

// Starts jobs until the limit is reached or the batch has no more, and ends the batch once the
// last one is answered. It is called when the batch begins, after each accepted job answer that
// lets work continue, and on resume. With a limit of 3 and 5 jobs, the first call starts three;
// each of the next two answers starts one more; the last answer finds no job and none in flight,
// and the batch ends.
void XTJobController::processNextJobInBatch(const fnd::Ref<XTWorkBatch>& batch, const fnd::Ref<XTWorkOrder>& workOrder)
{
    if (!batch || !workOrder)
        return;
    // A limit of 0 would stall the work order for ever; it counts as 1.
    const uint32_t limit = workOrder->concurrentJobs() > 0 ? workOrder->concurrentJobs() : 1;
    // Becomes true only when nextJob gives nothing. If the loop stops at the limit, it is not yet
    // known whether jobs remain, and a later answer finds out.
    bool exhausted = false;
    while (workOrder->jobsInFlight() < limit) {
        auto job = batch->nextJob();
        if (!job) {
            exhausted = true;
            break;
        }
        auto action = job->action();
        if (action) {
            // A job's answer needs more than the work order id, so a dictionary with the id and
            // the job's index replaces the plain number used by sendStep.
            action->setToBeReturned(fnd::Dictionary::createMutable(
                { { kXTJC_WorkOrderIdKey, fnd::Value(workOrder->id()) },
                    { kXTJC_JobIdxKey, fnd::Value(batch->indexOfJob(job.get())) } }));
        }
        // Counted before the job is sent, so an answer handled during performAction would already
        // find it in the count.
        workOrder->incrementJobsInFlight();
        performAction(action, workOrder, fnd::Dictionary::createMutable({ { kXTJC_JobKey, fnd::Value(job) } }),
            fnd::Selector("performJobActionReplyHandler:"), kXTWTaskPerformJob);
    }
    // While jobs are in flight the batch must stay open; the answer to the last one leads back
    // here.
    if (!exhausted || workOrder->jobsInFlight() > 0)
        return;
    workOrder->setStage(XTWOStageEndBatch);
    sendEndBatch(workOrder);
}

// Records one job's answer and then either starts more jobs or, during a cancel, lets the cancel
// go on once nothing is in flight.
void XTJobController::performJobActionReplyHandler(const fnd::Ref<XTMessage>& reply)
{
    auto where = fnd::dynamicRefCast<fnd::Dictionary>(reply->toBeReturned());
    if (!where)
        return;
    auto workOrder = fnd::dynamicRefCast<XTWorkOrder>(
        workOrders_->objectForUnsignedKey(idOf(where->objectForKey(kXTJC_WorkOrderIdKey))));
    if (!workOrder || terminatedByReply(*reply, workOrder))
        return;
    const auto& batch = workOrder->batch();
    const fnd::Value index = where->objectForKey(kXTJC_JobIdxKey);
    // A negative index is turned away before the conversion to unsigned, which would make -1 a
    // very large index.
    if (!batch || !index.isNumber() || index.integerValue() < 0)
        return;
    auto job = batch->jobForIndex(index.unsignedIntegerValue());
    // The stored result marks a job as answered. A second answer stops here, so it cannot raise
    // the completed count or lower jobsInFlight twice.
    if (!job || job->result())
        return; // outside the batch, or answered already
    // A worker may let one job count for several: an increment of 10 raises the completed count by
    // 10, and a missing one counts as 1.
    const fnd::Value increment = reply->payload()->objectForKey(kXTJC_JobIncrementKey);
    job->setResult(reply->error());
    workOrder->incrementCompletedJobs(increment.isNumber() ? static_cast<uint32_t>(increment.unsignedIntegerValue()) : 1);
    workOrder->decrementJobsInFlight();
    // Frequency 0 sends a notification for each job as it is answered, whatever its result;
    // frequency 1 sends one message when the batch ends.
    if (workOrder->errorNotificationFrequency() == 0)
        sendErrorNotification(workOrder, fnd::Value(job->result()), kXTJC_ErrorKey);
    if (mayContinue(*workOrder)) {
        processNextJobInBatch(batch, workOrder);
    } else if (workOrder->state() == XTWOStateCanceling && workOrder->jobsInFlight() == 0) {
        // cancelWorkOrder held back the cancel step while jobs were running. This was the last of
        // them, so a made-up yes takes the work order through shouldCancelReplyHandler to
        // cancelWorkOrder again, which now sends the step.
        auto placeholder = placeholderFor(*workOrder);
        placeholder->payload()->setObject(true, xtjc::kShouldCancelKey);
        shouldCancelReplyHandler(placeholder);
    }
}

void XTJobController::endBatchActionReplyHandler(const fnd::Ref<XTMessage>& reply)
{
    auto workOrder = runningWorkOrderForReply(*reply);
    if (!workOrder || terminatedByReply(*reply, workOrder))
        return;
    // Back to creating a batch: a work order may have any number of them, and only a missing or
    // empty one ends the work.
    workOrder->setStage(XTWOStageCreateBatch);
    if (workOrder->errorNotificationFrequency() == 1 && workOrder->batch()) {
        // The jobs go into a new array, so the receiver on another thread does not share the
        // batch's own list.
        auto jobs = fnd::Array::createMutable();
        if (const auto& all = workOrder->batch()->jobs())
            jobs->addObjectsFromArray(*all);
        sendErrorNotification(workOrder, fnd::Value(jobs), kXTJC_ErrorsKey);
    }
    if (!mayContinue(*workOrder)) {
        // A cancelled work order comes here after its batch was ended on request of
        // canceledActionReplyHandler; no further batch is made and it goes on to its end step. A
        // paused one just stops and later resumes at create batch.
        if (isCancelState(workOrder->state()))
            completeWorkOrder(workOrder);
        return;
    }
    sendCreateBatch(workOrder);
}

// Starts the last step of the work order. A cancel state is kept, so the work order is still seen
// as cancelled when it ends. The batch is let go here because no more jobs will be taken from it.
void XTJobController::completeWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder)
{
    workOrder->setStage(XTWOStageEndWork);
    if (!isCancelState(workOrder->state()))
        workOrder->setState(XTWOStateCompleting);
    workOrder->setBatch(nullptr);
    sendStep(workOrder->endWorkAction(), workOrder, nullptr, "endWorkActionReplyHandler:", kXTWTaskEndWork);
}

void XTJobController::endWorkActionReplyHandler(const fnd::Ref<XTMessage>& reply)
{
    auto workOrder = runningWorkOrderForReply(*reply); // kept alive until the handler returns
    if (!workOrder || terminatedByReply(*reply, workOrder))
        return;
    // Set before the test for children, since finishParentIfWaiting finishes a parent only in this
    // stage.
    workOrder->setStage(XTWOStageWaitingForChildren);
    workOrder->setItemEnumerator(nullptr);
    // A work order that was cancelled or that reported failed jobs keeps its
    // result; anything else ends completed.
    XTError* result = workOrder->result();
    if (result != XTWorkOrder::canceledResult() && result != XTWorkOrder::completedWithErrorsResult())
        workOrder->setResult(XTWorkOrder::completedResult());
    // The work order stays registered until its children are gone. Each ending child calls this
    // handler again through finishParentIfWaiting: with two children the first call returns here,
    // and the second goes on to finishWorkOrder.
    if (workOrder->hasChildren())
        return;
    finishWorkOrder(workOrder);
}

// Ends a work order whose end step is answered and whose children are gone: the client gets its
// reply, a waiting parent is told, and only then does the work order leave the registry and its
// context.
void XTJobController::finishWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder)
{
    sendRemoveTask(workOrder);
    // The end time is set before the final reply hands the work order to
    // its client, who reads it on its own thread.
    workOrder->setEndTime(fnd::Date::now());
    if (auto reply = workOrder->workOrderInitialRequestReply()) {
        // Cleared before sending, so the reply goes out once and the work order no longer holds a
        // reply whose payload refers back to it.
        workOrder->setStoredInitialRequestReply(nullptr);
        reply->payload()->setObject(fnd::Value(workOrder), kXTJC_WorkOrderKey);
        reply->sendReply();
    }
    finishParentIfWaiting(workOrder);
    removeWorkOrder(workOrder, *workOrders_);
    // Comes last, because it may start the next work orders of the context.
    leaveContext(workOrder, true);
}

// Takes the child from its parent and, if the parent has only been waiting for children, runs its
// end handler again. A parent in an earlier stage is left alone, as it checks for children itself
// when its end step is answered.
void XTJobController::finishParentIfWaiting(const fnd::Ref<XTWorkOrder>& child)
{
    const auto& parent = child->parent();
    if (!parent)
        return;
    parent->removeChild(child.get());
    // The parent may have been removed from workOrders_ before the child ended; then there is
    // nothing to finish.
    auto registered = fnd::dynamicRefCast<XTWorkOrder>(workOrders_->objectForUnsignedKey(parent->id()));
    if (registered && registered->stage() == XTWOStageWaitingForChildren)
        endWorkActionReplyHandler(placeholderFor(*registered));
}

void XTJobController::leaveContext(const fnd::Ref<XTWorkOrder>& workOrder, bool afterFinish)
{
    XTJobControlContext* context = contextForId(workOrder->contextId());
    if (!context)
        return;
    // Holds the context through the calls below, which could otherwise drop the last reference to
    // it.
    auto keep = fnd::Ref<XTJobControlContext>::retain(context);
    context->removeRunningWorkOrder(workOrder.get());
    // lastWorkingState is what cancelWorkOrders saved. A work order cancelled while it waited in
    // the queue gets its own final state, and the context is not asked to start others in its
    // place.
    if (afterFinish && workOrder->lastWorkingState() == XTWOStateQueued)
        workOrder->setState(XTWOStateCanceledWhileQueued);
    else
        context->runNextWorkOrders();
}

// Ends a work order at once when its steps find no subscriber. No cancel or end step is sent, as
// nobody would answer; the client gets its reply with the error code, and the children are
// cancelled.
void XTJobController::terminateWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder)
{
    // The caller's reference may be to an object that the registry holds; this copy keeps it alive
    // past removeWorkOrder.
    auto keep = workOrder;
    sendRemoveTask(workOrder);
    workOrder->setEndTime(fnd::Date::now()); // before the reply, as in finishWorkOrder
    if (auto reply = workOrder->workOrderInitialRequestReply()) {
        workOrder->setStoredInitialRequestReply(nullptr);
        reply->payload()->setObject(fnd::Value(workOrder), kXTJC_WorkOrderKey);
        reply->setErrorCode(kXTErrorNoSubscriber);
        reply->sendReply();
    }
    forChildren(workOrder, &XTJobController::cancelWorkOrders);
    // The batch holds the work order; letting it go ends that cycle.
    workOrder->setBatch(nullptr);
    // A parent waiting for its children (XTWOStageWaitingForChildren) would
    // otherwise wait for ever.
    finishParentIfWaiting(workOrder);
    removeWorkOrder(workOrder, *workOrders_);
    leaveContext(workOrder, false);
}

// ---- Cancel ------------------------------------------------------------------

void XTJobController::cancelWorkOrders(const fnd::Ref<XTMessage>& message)
{
    // With force the worker is not asked, and the cancel starts at once.
    const bool force = message->payload()->objectForKey(xtjc::kForceCancelKey).boolValue();
    for (uint32_t id : idsOf(*message)) {
        auto workOrder = workOrderForId(id);
        if (!workOrder || !workOrder->canCancel())
            continue;
        const int32_t state = workOrder->state();
        // A cancel that is already under way or being decided is not started again, which also
        // protects the saved state below from being overwritten.
        if (isCancelState(state) || state == XTWOStatePendingCancel)
            continue;
        // Must be saved before the state changes: shouldCancelReplyHandler restores it if the
        // worker refuses, and leaveContext reads it to recognise a work order cancelled in the
        // queue.
        workOrder->setLastWorkingState(state);
        workOrder->setState(XTWOStatePendingCancel);
        if (force)
            cancelWorkOrder(workOrder);
        else
            sendStep(workOrder->shouldCancelAction(), workOrder, nullptr, "shouldCancelReplyHandler:",
                kXTWTaskShouldCancel);
    }
}

void XTJobController::shouldCancelReplyHandler(const fnd::Ref<XTMessage>& reply)
{
    auto workOrder = anyWorkOrderForReply(*reply);
    if (!workOrder)
        return;
    const bool yes = reply->payload()->objectForKey(xtjc::kShouldCancelKey).boolValue();
    // An error counts as consent, so a worker that cannot answer the question does not prevent the
    // cancel.
    if (reply->hasError() || yes) {
        cancelWorkOrder(workOrder);
        return;
    }
    // The worker refused. A running work order goes from XTWOStatePendingCancel back to
    // XTWOStateRunning and continues by its stage.
    const int32_t restored = workOrder->lastWorkingState();
    workOrder->setState(restored);
    // Only work that was going on continues: a queued, paused or never begun
    // work order keeps waiting in the state it had.
    if (workOrder->okToProceed() && restored != XTWOStateQueued && restored != XTWOStateInitial)
        resumeWorkOrder(workOrder);
}

void XTJobController::cancelWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder)
{
    // Reached a second time when the last job in flight is answered: the
    // state is already announced.
    if (workOrder->state() != XTWOStateCanceling)
        workOrder->setState(XTWOStateCanceling);
    // Jobs already sent are allowed to finish first. With two in flight no step is sent now; the
    // first answer lowers the count to 1, and the second to 0, which brings
    // performJobActionReplyHandler back here.
    if (workOrder->jobsInFlight() == 0)
        sendStep(workOrder->canceledAction(), workOrder, nullptr, "canceledActionReplyHandler:", kXTWTaskCancelWork);
    if (!workOrder->parentCancelsChildren())
        forChildren(workOrder, &XTJobController::cancelWorkOrders);
}

void XTJobController::canceledActionReplyHandler(const fnd::Ref<XTMessage>& reply)
{
    auto workOrder = anyWorkOrderForReply(*reply);
    // The first answer moves the state on to XTWOStateCanceled, so a repeated one is ignored.
    if (!workOrder || workOrder->state() != XTWOStateCanceling)
        return;
    workOrder->setState(XTWOStateCanceled);
    workOrder->setResult(XTWorkOrder::canceledResult());
    const int32_t stage = workOrder->stage();
    // Relies on the numeric order of the stages. Up to begin batch no job has been started, so the
    // work order can go straight to its end step. Once jobs were possible, the batch is ended
    // first if it has an action for that. In the end-work stage nothing is sent, because that step
    // is already on its way.
    if (stage <= XTWOStageBeginBatch) {
        completeWorkOrder(workOrder);
    } else if (stage == XTWOStagePerformJobs || stage == XTWOStageEndBatch) {
        workOrder->setStage(XTWOStageEndBatch);
        if (workOrder->batch() && workOrder->batch()->hasEndBatchAction())
            sendEndBatch(workOrder);
        else
            completeWorkOrder(workOrder);
    }
}

// ---- Pause and resume --------------------------------------------------------

void XTJobController::suspendWorkOrders(const fnd::Ref<XTMessage>& message)
{
    for (uint32_t id : idsOf(*message)) {
        auto workOrder = workOrderForId(id);
        if (!workOrder || !workOrder->canPause())
            continue;
        const int32_t state = workOrder->state();
        // Only work that is going on can be paused; a work order that is queued, already paused or
        // being cancelled keeps its state.
        if (state != XTWOStateBeginning && state != XTWOStateRunning && state != XTWOStateCompleting
            && state != XTWOStateResuming)
            continue;
        workOrder->setState(XTWOStatePausing);
        if (XTJobControlContext* context = contextForId(workOrder->contextId())) {
            if (!context->workOrderIsRunning(workOrder.get()))
                continue;
            // The work order goes back to its context's queue, which is why resumeWorkOrders
            // checks with the context before letting it continue.
            context->queueRunningWorkOrder(workOrder.get());
        }
        forChildren(workOrder, &XTJobController::suspendWorkOrders);
        sendStep(workOrder->suspendedAction(), workOrder, nullptr, "suspendedActionReplyHandler:", kXTWTaskSuspendWork);
    }
}

void XTJobController::suspendedActionReplyHandler(const fnd::Ref<XTMessage>& reply)
{
    auto workOrder = anyWorkOrderForReply(*reply);
    // The work order may have been resumed or cancelled before this answer came; its newer state
    // must not be overwritten.
    if (!workOrder || workOrder->state() != XTWOStatePausing)
        return;
    XTJobControlContext* context = contextForId(workOrder->contextId());
    // If the whole context is paused, the work order waits as queued and the context starts it
    // again. Otherwise it was paused on its own and stays so until it is resumed.
    workOrder->setState(context && context->state() == XTWOStatePaused ? XTWOStateQueued : XTWOStatePaused);
}

void XTJobController::resumeWorkOrders(const fnd::Ref<XTMessage>& message)
{
    for (uint32_t id : idsOf(*message)) {
        auto workOrder = workOrderForId(id);
        if (!workOrder)
            continue;
        const int32_t state = workOrder->state();
        // XTWOStatePausing is accepted too, so a resume may overtake the answer to the suspend
        // step; suspendedActionReplyHandler then finds another state and drops that answer.
        if (state != XTWOStatePausing && state != XTWOStatePaused && state != XTWOStateQueued)
            continue;
        XTJobControlContext* context = contextForId(workOrder->contextId());
        // A work order that its context does not count as running cannot simply go on. It is
        // queued and started now only if the context can run it; otherwise it stays in the queue.
        if (context && !context->workOrderIsRunning(workOrder.get())) {
            workOrder->setState(XTWOStateQueued);
            if (context->canRun())
                context->runWorkOrder(workOrder.get());
            continue;
        }
        workOrder->setState(XTWOStateResuming);
        // Children held at submission wait queued in their context; they go on too.
        forChildren(workOrder, &XTJobController::resumeWorkOrders, [this](const XTWorkOrder& child) {
            const int32_t s = child.state();
            return s == XTWOStatePausing || s == XTWOStatePaused
                || (s == XTWOStateQueued && contextForId(child.contextId()));
        });
        // Work does not continue yet: the next protocol step is sent when the worker has answered
        // this one.
        sendStep(workOrder->resumedAction(), workOrder, nullptr, "resumedActionReplyHandler:", kXTWTaskResumeWork);
    }
}

void XTJobController::resumedActionReplyHandler(const fnd::Ref<XTMessage>& reply)
{
    auto workOrder = anyWorkOrderForReply(*reply);
    // If the work order was paused or cancelled again in the meantime, this answer no longer
    // applies.
    if (workOrder && workOrder->state() == XTWOStateResuming)
        resumeWorkOrder(workOrder);
}

// Continues a work order from its stage, which names the step that is due. The reply handlers
// advance the stage before they test whether to go on: if a pause comes while create batch is in
// flight, the answer sets the begin-batch stage and stops, and the resume sends begin batch.
void XTJobController::resumeWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder)
{
    switch (workOrder->stage()) {
    case XTWOStageBeginWork:
        workOrder->setState(XTWOStateBeginning);
        sendBeginWork(workOrder);
        break;
    case XTWOStageCreateBatch:
        workOrder->setState(XTWOStateRunning);
        sendCreateBatch(workOrder);
        break;
    case XTWOStageBeginBatch: {
        workOrder->setState(XTWOStateRunning);
        const auto& batch = workOrder->batch();
        // The same rule as in createBatchActionReplyHandler: no batch or an empty one means that
        // the work is done.
        if (!batch || batch->jobCount() == 0)
            completeWorkOrder(workOrder);
        else
            sendStep(batch->beginBatchAction(), workOrder, nullptr, "beginBatchActionReplyHandler:", kXTWTaskBeginBatch);
        break;
    }
    case XTWOStagePerformJobs:
        workOrder->setState(XTWOStateRunning);
        // Jobs still in flight from before the pause count towards the limit, so only free places
        // are filled.
        processNextJobInBatch(workOrder->batch(), workOrder);
        break;
    case XTWOStageEndBatch:
        workOrder->setState(XTWOStateRunning);
        sendEndBatch(workOrder);
        break;
    case XTWOStageEndWork:
        // completeWorkOrder has already sent the end step, so only the state is put back; its
        // answer finishes the work order.
        workOrder->setState(XTWOStateCompleting);
        break;
    case XTWOStageManual:
        // A manual work order has no protocol step to send, so the state is all that changes.
        workOrder->setState(XTWOStateRunning);
        break;
    // A work order waiting for its children lands here; it has no step left, and its last child
    // finishes it.
    default:
        break;
    }
}
