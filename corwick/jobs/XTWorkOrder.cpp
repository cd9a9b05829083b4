/*
 * Holds what the controller needs to drive one piece of work: the worker, the items and the task
 * numbers from which the protocol messages are built. run() submits the work order; the action
 * methods, newBatch and newJob then make messages aimed at the worker. cancel, pause and resume
 * only send requests, while setState stores a new state and announces it. setItems, containsItem,
 * newItemsEnumerator and removeItem share itemsMutex_, as removals and batch building happen on
 * different threads.
 */
#include "corwick/jobs/XTWorkOrder.hpp"

#include "corwick/jobs/XTJob.hpp"
#include "corwick/jobs/XTSequentialWorkOrderManager.hpp"
#include "corwick/jobs/XTWorkBatch.hpp"
#include "corwick/jobs/XTWorkOrderProxy.hpp"
#include "corwick/jobs/XTWorker.hpp"
#include "corwick/jobs/detail/XTJobMessages.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/ClassInfo.hpp"

namespace {

void setUpWorkOrder(fnd::ClassBuilder<XTWorkOrder>& b)
{
    b.property("worker", &XTWorkOrder::worker)
        .property("batch", &XTWorkOrder::batch)
        .property("items", &XTWorkOrder::items)
        .property("itemEnumerator", &XTWorkOrder::itemEnumerator)
        .property("replyThread", &XTWorkOrder::replyThread)
        .property("replyTarget", &XTWorkOrder::replyTarget)
        .property("toBeReturned", &XTWorkOrder::toBeReturned)
        .property("workOrderInitialRequestReply", &XTWorkOrder::workOrderInitialRequestReply);
}

} // namespace

FND_DEFINE_CLASS(XTWorkOrder, setUpWorkOrder)

using namespace xtjc::detail;

XTWorkOrder::XTWorkOrder() { setIsManualWorkOrder(false); }

XTWorkOrder::~XTWorkOrder()
{
    // shutdownWorker is on by default, so a worker shared by two work orders is shut down when the
    // first of them is freed, unless that one had it turned off.
    if (p_.shutdownWorker && p_.worker)
        p_.worker->shutdown();
}

fnd::Ref<XTWorkOrder> XTWorkOrder::create() { return fnd::Ref<XTWorkOrder>::adopt(new XTWorkOrder()); }

fnd::Ref<XTWorkOrder> XTWorkOrder::createWithWorker(const fnd::Ref<fnd::Object>& worker)
{
    auto asWorker = fnd::dynamicRefCast<XTWorker>(worker);
    if (!asWorker)
        return nullptr;
    auto workOrder = create();
    workOrder->p_.worker = asWorker;
    return workOrder;
}

void XTWorkOrder::cancelWorkOrders(const fnd::Ref<fnd::Array>& ids)
{
    if (!ids)
        return;
    sendFromGeneralThread(makeMessage(kXTJCTaskCancelWorkOrders, { { kXTJC_WorkIDsKey, fnd::Value(ids) } }));
}

fnd::Ref<XTWorkOrderProxy> XTWorkOrder::run()
{
    auto message = makeMessage(kXTJCTaskNewWorkOrder, { { kXTJC_WorkOrderKey, fnd::Value::retain(this) } });
    message->setToBeReturned(p_.toBeReturned);
    fnd::Ref<XTThread> thread = p_.replyThread ? p_.replyThread : XTThread::generalThread();
    if (thread)
        thread->sendMessage(message, p_.replyTarget, p_.replySelector);
    // The reply settings serve one submission. Dropping them stops the work order from keeping the
    // client's objects alive, and a second run() needs them set again; the selector stays.
    p_.replyThread = nullptr;
    p_.replyTarget = nullptr;
    p_.toBeReturned = nullptr;
    return proxy();
}

void XTWorkOrder::cancel()
{
    // The state does not change here; the request only names this work order by its id, in an
    // array because the same key also carries several ids in cancelWorkOrders.
    sendGeneralToController(makeMessage(kXTJCTaskCancelWorkOrders, { { kXTJC_WorkIDsKey, idArray(id()) } }));
}

void XTWorkOrder::pause()
{
    sendGeneralToController(makeMessage(kXTJCTaskSuspendWorkOrders, { { kXTJC_WorkIDsKey, idArray(id()) } }));
}

void XTWorkOrder::resume()
{
    sendGeneralToController(makeMessage(kXTJCTaskResumeWorkOrders, { { kXTJC_WorkIDsKey, idArray(id()) } }));
}

bool XTWorkOrder::okToProceed() const noexcept
{
    // Work stops as soon as a pause or cancel is under way or pending, not only once it is done. A
    // state not listed here lets it go on.
    switch (state()) {
    case XTWOStatePausing:
    case XTWOStatePaused:
    case XTWOStateCanceling:
    case XTWOStateCanceled:
    case XTWOStatePendingCancel:
        return false;
    default:
        return true;
    }
}

void XTWorkOrder::setState(int32_t state)
{
    // Stored before the announcement, so a receiver that looks at the work order finds the new
    // state. Equal states are not filtered: setting the same one twice announces it twice.
    XTWorkOrderBasic::setState(state);
    sendFromGeneralThread(makeMessage(kXTJCTaskStateChanged,
        { { kXTJC_WorkOrderIdKey, fnd::Value(id()) }, { kXTJCWO_StateKey, fnd::Value(state) } }));
}

fnd::Ref<XTMessage> XTWorkOrder::actionWithTask(uint32_t task) const
{
    // Built anew on each call from the worker and task number of that moment, so a later setWorker
    // or task setter affects only messages made after it.
    return XTMessage::createWithTarget(p_.worker, task);
}

fnd::Ref<XTMessage> XTWorkOrder::beginWorkAction() const { return actionWithTask(p_.beginWorkTask); }
fnd::Ref<XTMessage> XTWorkOrder::createBatchAction() const { return actionWithTask(p_.createBatchTask); }
fnd::Ref<XTMessage> XTWorkOrder::endWorkAction() const { return actionWithTask(p_.endWorkTask); }
fnd::Ref<XTMessage> XTWorkOrder::suspendedAction() const { return actionWithTask(p_.suspendWorkTask); }
fnd::Ref<XTMessage> XTWorkOrder::resumedAction() const { return actionWithTask(p_.resumeWorkTask); }
fnd::Ref<XTMessage> XTWorkOrder::canceledAction() const { return actionWithTask(p_.cancelWorkTask); }
fnd::Ref<XTMessage> XTWorkOrder::shouldCancelAction() const { return actionWithTask(p_.shouldCancelTask); }
fnd::Ref<XTMessage> XTWorkOrder::hadErrorAction() const { return actionWithTask(p_.hadErrorTask); }

fnd::Ref<XTMessage> XTWorkOrder::progressAction() const
{
    return XTMessage::createWithTarget(p_.worker, p_.progressTask, 1);
}

fnd::Ref<XTWorkBatch> XTWorkOrder::newBatch()
{
    auto batch = XTWorkBatch::createWithWorkOrder(fnd::Ref<XTWorkOrder>::retain(this));
    // Both requests are fixed now: changing the worker or the batch task numbers later does not
    // reach a batch already made.
    batch->setBeginBatchAction(actionWithTask(p_.beginBatchTask));
    batch->setEndBatchAction(actionWithTask(p_.endBatchTask));
    return batch;
}

fnd::Ref<XTJob> XTWorkOrder::newJob() { return newJobWithTask(p_.performJobTask); }

fnd::Ref<XTJob> XTWorkOrder::newJobWithTask(uint32_t task)
{
    auto job = XTJob::createWithWorkOrder(fnd::Ref<XTWorkOrder>::retain(this));
    job->setAction(actionWithTask(task));
    return job;
}

void XTWorkOrder::setItems(const fnd::Ref<fnd::Array>& items)
{
    {
        std::lock_guard guard(itemsMutex_);
        p_.items = items;
    }
    // Runs after the lock is released, as the mutex guards only the list. A null or empty list
    // leaves totalJobs alone: after 25 items and then null it is still 25.
    if (items && items->count() > 0)
        setTotalJobs(static_cast<uint32_t>(items->count()));
}

bool XTWorkOrder::containsItem(const fnd::Value& item) const
{
    std::lock_guard guard(itemsMutex_);
    return p_.items && p_.items->indexOfObject(item) != fnd::kNotFound;
}

fnd::Ref<fnd::Enumerator> XTWorkOrder::newItemsEnumerator() const
{
    std::lock_guard guard(itemsMutex_);
    if (!p_.items)
        return fnd::Enumerator::withValues({});
    // The copy is made under the lock, so a removal on another thread cannot disturb the
    // enumeration. An item removed later still comes out of this enumerator; containsItem tells
    // whether it is still listed.
    auto snapshot = fnd::dynamicRefCast<fnd::Array>(p_.items->copy());
    return snapshot ? snapshot->objectEnumerator() : fnd::Enumerator::withValues({});
}

bool XTWorkOrder::removeItem(const fnd::Value& item)
{
    std::lock_guard guard(itemsMutex_);
    if (!p_.items)
        return false;
    const size_t index = p_.items->indexOfObject(item);
    if (index == fnd::kNotFound)
        return false;
    // An immutable list is replaced by a mutable copy rather than raising.
    if (!p_.items->isMutable())
        p_.items = fnd::dynamicRefCast<fnd::Array>(p_.items->mutableCopy());
    // The index found above also fits the mutable copy, which keeps the order. One element goes
    // per call: with A, B, A, removing A leaves B, A, and containsItem still answers YES for A.
    p_.items->removeObjectAtIndex(index);
    return true;
}

fnd::Value XTWorkOrder::valueForUndefinedKey(std::string_view key) const
{
    if (key == xtjc::kItemEnumeratorKey)
        return fnd::Value(p_.itemEnumerator);
    if (key == xtjc::kItemsKey)
        return fnd::Value(p_.items);
    return XTWorkOrderBasic::valueForUndefinedKey(key);
}

void XTWorkOrder::setValue(const fnd::Value& value, std::string_view key)
{
    if (key == xtjc::kItemEnumeratorKey) {
        p_.itemEnumerator = value.as<fnd::Enumerator>();
        return;
    }
    // Only the list is stored on this path; unlike setItems, it does not set totalJobs.
    if (key == xtjc::kItemsKey) {
        p_.items = value.as<fnd::Array>();
        return;
    }
    XTWorkOrderBasic::setValue(value, key);
}

void XTWorkOrder::setWorkOrderInitialRequestReply(const fnd::Ref<XTMessage>& message)
{
    // Handing back the reply already stored must change nothing, or it would be replaced by a
    // reply to itself.
    if (message && message == p_.initialRequestReply)
        return;
    p_.initialRequestReply = message ? message->newReply() : nullptr;
}

// This setter and the batch and thread setters below are defined here, where those classes are
// complete; the header only declares them.
void XTWorkOrder::setWorker(const fnd::Ref<XTWorker>& worker) { p_.worker = worker; }

void XTWorkOrder::setBatch(const fnd::Ref<XTWorkBatch>& batch) { p_.batch = batch; }

void XTWorkOrder::setReplyThread(const fnd::Ref<XTThread>& thread) { p_.replyThread = thread; }

void XTWorkOrder::setResultNotificationThread(const fnd::Ref<XTThread>& thread)
{
    p_.resultNotificationThread = thread;
}

void XTWorkOrder::setErrorNotificationThread(const fnd::Ref<XTThread>& thread) { p_.errorNotificationThread = thread; }

bool XTWorkOrder::addSequentialWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder, uint32_t position)
{
    return p_.sequentialManager ? p_.sequentialManager->addWorkOrder(workOrder, position) : false;
}
