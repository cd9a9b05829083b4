// The job controller's progress reporting: the periodic report (9/4056,
// posted as 9/4059), requests (9/4055) and the workers' answers.

#include "corwick/jobs/XTJobController.hpp"

#include "corwick/jobs/XTJobControl.hpp"
#include "corwick/jobs/XTWorkOrder.hpp"
#include "corwick/jobs/XTWorker.hpp"
#include "corwick/jobs/detail/XTJobMessages.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/Array.hpp"

#include <vector>

using namespace xtjc::detail;

namespace {

/// "Information, General, Not Found".
constexpr uint32_t kNotFound = XTError::infoCode(4);

// Decides whether a work order can be asked for progress. Force overrides only the work order's
// own reportProgress setting: a forced request for a queued work order still gets false, because
// the state test applies either way. A null work order is accepted and gives false, so callers can
// pass the result of a lookup directly.
bool eligible(const XTWorkOrder* workOrder, bool force)
{
    if (!workOrder || !(force || workOrder->reportProgress()) || !workOrder->okToProceed())
        return false;
    const int32_t state = workOrder->state();
    return state != XTWOStateInitial && state != XTWOStateQueued && state != XTWOStateCanceledWhileQueued;
}

// Fills replies to requesters and posted reports alike, so both carry the same keys. The progress
// comes in as a Value so that a worker's answer can be forwarded unchanged.
void fillProgress(fnd::Dictionary& payload, const fnd::Value& progress, const XTWorkOrder& workOrder, uint32_t format)
{
    payload.setObject(progress, xtjc::kProgressKey);
    payload.setObject(fnd::Value(workOrder.totalJobs()), xtjc::kTotalJobsKey);
    payload.setObject(fnd::Value(format), kXTJC_ProgressFormatKey);
    payload.setObject(fnd::Value(workOrder.id()), kXTJC_WorkOrderIdKey);
}

// The periodic report passes null here, so a work order that is not eligible is passed over
// silently; a requester gets an error.
void answerNotFound(const fnd::Ref<XTMessage>& request)
{
    if (request)
        request->replyWithError(XTError::errorWithErrorCode(kNotFound));
}

} // namespace

void XTJobController::progressReport(const fnd::Ref<XTMessage>& message)
{
    // The ids are gathered first and looked up again one by one, because asking for progress calls
    // into workers and may change the registries, which must not happen while their tables are
    // being walked. A work order that has gone by then gives null, which eligible turns down.
    std::vector<uint32_t> ids;
    for (const auto* registry : { workOrders_.get(), manualWorkOrders_.get() })
        for (const auto& [id, object] : registry->mapTable())
            ids.push_back(id);
    auto payload = message->payload();
    const auto format = static_cast<uint32_t>(payload->objectForKey(kXTJC_ProgressFormatKey).unsignedIntegerValue());
    const bool aggregate = payload->objectForKey(kXTJC_AggregateProgressKey).boolValue();
    // No force and no requester: only work orders that want reporting take part, and their
    // progress is posted instead of sent as a reply.
    for (uint32_t id : ids)
        progressRequestForWorkOrder(workOrderForId(id), format, aggregate, false, nullptr);
}

// Handles each id separately with force set, so the reportProgress setting does not matter to an
// explicit request. A message without an id array is ignored.
void XTJobController::progressRequest(const fnd::Ref<XTMessage>& message)
{
    auto payload = message->payload();
    const auto format = static_cast<uint32_t>(payload->objectForKey(kXTJC_ProgressFormatKey).unsignedIntegerValue());
    const bool aggregate = payload->objectForKey(kXTJC_AggregateProgressKey).boolValue();
    if (auto ids = payload->objectForKey(kXTJC_WorkIDsKey).asArray())
        for (const fnd::Value& id : *ids)
            progressRequestForWorkOrder(
                workOrderForId(static_cast<uint32_t>(id.unsignedIntegerValue())), format, aggregate, true, message);
}

void XTJobController::sendProgress(const fnd::Ref<XTWorkOrder>& workOrder, uint32_t format, bool aggregate,
    fnd::Selector selector, const fnd::Ref<XTMessage>& request)
{
    (void)aggregate;
    auto action = workOrder->progressAction();
    // The array comes back with the worker's answer and tells the reply handler what it belongs
    // to: the work order id at index 0 and, only if someone asked, the request at index 1. For
    // work order 17 it is [17] for a periodic report and [17, request] otherwise.
    auto tbr = fnd::Array::createMutable();
    tbr->addObject(fnd::Value(workOrder->idNumber()));
    if (request)
        tbr->addObject(fnd::Value(request));
    action->setToBeReturned(tbr);
    auto context = fnd::Dictionary::createMutable({ { kXTJC_ProgressFormatKey, fnd::Value(format) },
        { xtjc::kTotalJobsKey, fnd::Value(workOrder->totalJobs()) },
        { xtjc::kCompletedJobsKey, fnd::Value(workOrder->completedJobs()) } });
    performAction(action, workOrder, context, selector, kXTWTaskProgress);
}

// Tries the sources of progress in order: a worker that responds to progressRequest: is asked by
// message and answers later, one that implements XTJCProgressProtocol is called directly, and
// without either the stored progress is used. The first that applies wins.
void XTJobController::progressRequestForWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder, uint32_t progressStringFormat,
    bool aggregate, bool force, const fnd::Ref<XTMessage>& replyToMessage)
{
    if (!eligible(workOrder.get(), force)) {
        answerNotFound(replyToMessage);
        return;
    }
    uint32_t format = progressStringFormat;
    // XTProgressFormatNone means that the caller has no preference, so the work order's own format
    // is taken.
    if (format == XTProgressFormatNone)
        format = static_cast<uint32_t>(workOrder->progressStringFormat());
    const auto& worker = workOrder->worker();
    if (worker && worker->respondsToSelector(fnd::Selector("progressRequest:"))) {
        sendProgress(workOrder, format, aggregate,
            fnd::Selector(replyToMessage ? "progressRequestActionReplyHandler:" : "progressReportActionReplyHandler:"),
            replyToMessage);
        return;
    }
    // The cast of a null worker gives null as well, so a work order without a worker also takes
    // the branch below.
    auto* protocol = dynamic_cast<XTJCProgressProtocol*>(worker.get());
    if (!protocol) {
        // No worker (a manual work order): a requester gets the stored progress
        // rather than waiting for an answer that never comes.
        if (replyToMessage) {
            if (auto reply = replyToMessage->newReply()) {
                fillProgress(*reply->payload(), fnd::Value(workOrder->progress()), *workOrder,
                    static_cast<uint32_t>(workOrder->progressStringFormat()));
                reply->sendReply();
            }
        }
        return;
    }
    // The value is at hand at once, so it goes straight into a reply or, without a requester, into
    // a posted report.
    const double value = protocol->progressForWorkOrder(workOrder.get(), format, aggregate);
    if (replyToMessage) {
        if (auto reply = replyToMessage->newReply()) {
            fillProgress(*reply->payload(), fnd::Value(value), *workOrder, format);
            reply->sendReply();
        }
        return;
    }
    auto report = makeMessage(kXTJCTaskProgress);
    fillProgress(*report->payload(), fnd::Value(value), *workOrder, format);
    sendFromControllerThread(report);
}

// Second half of a request sent by sendProgress: passes the worker's answer on to the original
// requester. The work order is looked up again by id, since it may have ended while the worker was
// answering.
void XTJobController::progressRequestActionReplyHandler(const fnd::Ref<XTMessage>& reply)
{
    auto tbr = fnd::dynamicRefCast<fnd::Array>(reply->toBeReturned());
    if (!tbr || tbr->count() < 2)
        return;
    auto workOrder = workOrderForId(static_cast<uint32_t>(tbr->objectAtIndex(0).unsignedIntegerValue()));
    auto request = tbr->objectAtIndex(1).as<XTMessage>();
    if (!workOrder || !request)
        return;
    if (auto answer = request->newReply()) {
        fillProgress(*answer->payload(), reply->payload()->objectForKey(xtjc::kProgressKey), *workOrder,
            static_cast<uint32_t>(workOrder->progressStringFormat()));
        answer->sendReply();
    }
}

// Second half of the periodic report: stores the worker's progress in the work order and then
// posts it, so the stored value agrees with the report.
void XTJobController::progressReportActionReplyHandler(const fnd::Ref<XTMessage>& reply)
{
    auto tbr = fnd::dynamicRefCast<fnd::Array>(reply->toBeReturned());
    if (!tbr || tbr->count() < 1)
        return;
    auto workOrder = workOrderForId(static_cast<uint32_t>(tbr->objectAtIndex(0).unsignedIntegerValue()));
    const fnd::Value progress = reply->payload()->objectForKey(xtjc::kProgressKey);
    // An answer without progress is dropped, which keeps the last stored value and posts nothing.
    if (!workOrder || progress.isNil())
        return;
    workOrder->setProgress(progress.doubleValue());
    auto report = makeMessage(kXTJCTaskProgress);
    fillProgress(*report->payload(), progress, *workOrder, static_cast<uint32_t>(workOrder->progressStringFormat()));
    sendFromControllerThread(report);
}

// Asks workers by message only, with the reply handler and the force setting chosen by the caller;
// there is no direct call and no stored progress as a fallback, unlike
// progressRequestForWorkOrder.
void XTJobController::sendProgressRequests(const fnd::Ref<XTMessage>& message, fnd::Selector replySelector, bool forceProgress)
{
    auto payload = message->payload();
    auto ids = payload->objectForKey(kXTJC_WorkIDsKey).asArray();
    if (!ids)
        return;
    // Kept as a Value so that a missing format can be told from a number; only a missing one falls
    // back to the work order's format.
    const fnd::Value requested = payload->objectForKey(kXTJC_ProgressFormatKey);
    for (const fnd::Value& id : *ids) {
        auto workOrder = workOrderForId(static_cast<uint32_t>(id.unsignedIntegerValue()));
        if (!eligible(workOrder.get(), forceProgress)) {
            // One id that cannot be asked gets an error answer, and the loop goes on with the
            // others.
            answerNotFound(message);
            continue;
        }
        const uint32_t format = requested.isNumber() ? static_cast<uint32_t>(requested.unsignedIntegerValue())
                                                     : static_cast<uint32_t>(workOrder->progressStringFormat());
        sendProgress(workOrder, format, false, replySelector, message);
    }
}
