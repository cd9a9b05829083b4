/*
 * Admits work orders to a limited number of slots and queues the rest. A work order enters either
 * through addRunningWorkOrder or through queueWorkOrder, from where runNextWorkOrders starts it
 * once canRun() finds a slot. The running set is keyed by work-order id, while the queue is
 * ordered and compared by object identity. Pausing, resuming and canceling go through each work
 * order's proxy, and the states set here decide what a later pass over the queue may start.
 */
#include "corwick/jobs/XTJobControlContext.hpp"

#include "corwick/base/XTID.hpp"
#include "corwick/jobs/XTJobControl.hpp"
#include "corwick/jobs/XTJobControlContextProxy.hpp"
#include "corwick/jobs/XTWorkOrder.hpp"
#include "corwick/jobs/XTWorkOrderProxy.hpp"
#include "corwick/jobs/detail/XTJobMessages.hpp"
#include "fnd/ClassInfo.hpp"

#include <vector>

FND_DEFINE_CLASS(XTJobControlContext)

using namespace xtjc::detail;

namespace {

void notice(uint32_t task, const XTWorkOrder& workOrder)
{
    sendFromGeneralThread(makeMessage(task, { { kXTJC_WorkOrderIdKey, fnd::Value(workOrder.id()) } }));
}

// A retained snapshot, so callers can change the array while they loop over the result; entries of
// other types are left out.
std::vector<fnd::Ref<XTWorkOrder>> workOrdersOf(const fnd::Array& array)
{
    std::vector<fnd::Ref<XTWorkOrder>> out;
    for (const fnd::Value& v : array)
        if (auto wo = v.as<XTWorkOrder>())
            out.push_back(wo);
    return out;
}

std::vector<fnd::Ref<XTWorkOrder>> workOrdersOf(const XTIntDictionary& table)
{
    std::vector<fnd::Ref<XTWorkOrder>> out;
    for (const auto& [key, object] : table.mapTable())
        if (auto wo = fnd::dynamicRefCast<XTWorkOrder>(object))
            out.push_back(wo);
    return out;
}

// Looks at the direct parent only; a paused grandparent does not hold a work order back.
bool parentHolds(const XTWorkOrder& workOrder)
{
    const auto& parent = workOrder.parent();
    return parent && (parent->state() == XTWOStatePaused || parent->state() == XTWOStatePausing);
}

} // namespace


XTID& XTJobControlContext::idCounter()
{
    // Leaked on purpose, so the counter is never destroyed while the process exits.
    static XTID* const sCounter = XTID::createWithIntegerValue(1).leak();
    return *sCounter;
}

// id_ is declared before proxy_ and so initialised first; the proxy needs the finished id.
XTJobControlContext::XTJobControlContext(const fnd::String& name, const fnd::String& description, uint32_t concurrency)
    : id_(static_cast<uint32_t>(idCounter().nextID()))
    , name_(name)
    , description_(description)
    , concurrentWorkOrders_(concurrency)
    , state_(XTWOStateRunning)
    , running_(XTMutableIntDictionary::create())
    , queued_(fnd::Array::createMutable())
    , proxy_(XTJobControlContextProxy::createWithId(id_, name, description))
{
}

XTJobControlContext::~XTJobControlContext() = default;

fnd::Ref<XTJobControlContext> XTJobControlContext::createWithName(
    const fnd::String& name, const fnd::String& description, uint32_t concurrency)
{
    return fnd::Ref<XTJobControlContext>::adopt(new XTJobControlContext(name, description, concurrency));
}

void XTJobControlContext::setProxy(const fnd::Ref<XTJobControlContextProxy>& proxy) { proxy_ = proxy; }

// Counted afresh on each call, so a change in doingContextWork() takes effect without bookkeeping.
// With a limit of 2 and three admitted work orders, one of them not doing context work, two slots
// are occupied and canRun() says no.
uint32_t XTJobControlContext::occupiedSlots() const
{
    uint32_t n = 0;
    for (const auto& [key, object] : running_->mapTable()) {
        auto* workOrder = dynamic_cast<const XTWorkOrderBasic*>(object.get());
        if (workOrder && workOrder->doingContextWork())
            ++n;
    }
    return n;
}

bool XTJobControlContext::canRun() const
{
    controller_.assertOwner("XTJobControlContext");
    return state_ == XTWOStateRunning && occupiedSlots() < concurrentWorkOrders_;
}

bool XTJobControlContext::workOrderIsRunning(const XTWorkOrder* workOrder) const
{
    controller_.assertOwner("XTJobControlContext");
    return workOrder && running_->objectForUnsignedKey(workOrder->id());
}

void XTJobControlContext::addRunningWorkOrder(XTWorkOrder* workOrder)
{
    controller_.assertOwner("XTJobControlContext");
    if (!workOrder)
        return;
    notice(kXTJCTaskContextAdmitted, *workOrder);
    running_->setObjectForUnsignedKey(fnd::Ref<fnd::Object>::retain(workOrder), workOrder->id());
    workOrder->setState(XTWOStateBeginning);
}

void XTJobControlContext::queueWorkOrder(XTWorkOrder* workOrder)
{
    controller_.assertOwner("XTJobControlContext");
    if (!workOrder)
        return;
    notice(kXTJCTaskContextQueued, *workOrder);
    queued_->addObject(fnd::Value::retain(workOrder));
    workOrder->setState(XTWOStateQueued);
}

// Leaves the state alone, unlike queueWorkOrder: runWorkOrder passes over an entry that is not in
// the queued state, so a paused one waits at the head until resume() marks it queued.
void XTJobControlContext::queueRunningWorkOrder(XTWorkOrder* workOrder)
{
    controller_.assertOwner("XTJobControlContext");
    if (!workOrder)
        return;
    notice(kXTJCTaskContextRequeued, *workOrder);
    // Holds the work order while it moves between the containers, whose references may be the last
    // ones.
    auto keep = fnd::Ref<XTWorkOrder>::retain(workOrder);
    // Taking out an earlier entry first keeps the work order from standing in the queue twice.
    removeFromQueue(workOrder);
    queued_->insertObject(fnd::Value(keep), 0);
    running_->removeObjectForUnsignedKey(workOrder->id());
}

void XTJobControlContext::removeFromQueue(const XTWorkOrder* workOrder)
{
    queued_->removeObjectIdenticalTo(fnd::Value::retain(workOrder));
}

bool XTJobControlContext::isQueued(const XTWorkOrder* workOrder) const
{
    return queued_->indexOfObjectIdenticalTo(fnd::Value::retain(workOrder)) != fnd::kNotFound;
}

void XTJobControlContext::removeRunningWorkOrder(XTWorkOrder* workOrder)
{
    controller_.assertOwner("XTJobControlContext");
    if (!workOrder)
        return;
    notice(kXTJCTaskContextLeft, *workOrder);
    if (running_->objectForUnsignedKey(workOrder->id()))
        running_->removeObjectForUnsignedKey(workOrder->id());
    else
        removeFromQueue(workOrder);
}

void XTJobControlContext::runWorkOrder(XTWorkOrder* workOrder)
{
    controller_.assertOwner("XTJobControlContext");
    // A child of a paused or pausing parent keeps its place in the queue and is looked at again on
    // the next pass.
    if (!workOrder || workOrder->state() != XTWOStateQueued || parentHolds(*workOrder))
        return;
    auto keep = fnd::Ref<XTWorkOrder>::retain(workOrder);
    // Leaves the queued state first, so the resume request finds a paused work order.
    workOrder->setState(XTWOStatePaused);
    workOrder->proxy()->resume();
    notice(kXTJCTaskContextStarted, *workOrder);
    running_->setObjectForUnsignedKey(keep, workOrder->id());
    removeFromQueue(workOrder);
}

void XTJobControlContext::runNextWorkOrders()
{
    controller_.assertOwner("XTJobControlContext");
    // Walks a snapshot because both branches can take entries out of the queue.
    for (const auto& workOrder : workOrdersOf(*queued_)) {
        const int32_t state = workOrder->state();
        if (state == XTWOStateCanceledWhileQueued || state == XTWOStateCanceled || state == XTWOStateCanceling) {
            notice(kXTJCTaskContextDropped, *workOrder);
            // canRun() is asked again for each entry, since a start may fill a slot. With a limit
            // of 2, one slot occupied and two waiting work orders that do context work, the first
            // starts and the second stays. One that does no context work needs no slot and starts
            // even when the limit is reached.
            removeFromQueue(workOrder.get());
        } else if (canRun() || !workOrder->doingContextWork()) {
            runWorkOrder(workOrder.get());
        }
    }
}

void XTJobControlContext::pause()
{
    controller_.assertOwner("XTJobControlContext");
    if (state_ != XTWOStateRunning)
        return;
    // Set before the work orders are asked to pause, so canRun() already refuses new starts.
    state_ = XTWOStatePaused;
    if (!workOrdersPausedByContext_)
        workOrdersPausedByContext_ = fnd::Array::createMutable();
    // The snapshot keeps the loop valid if pausing moves work orders out of the running set.
    for (const auto& workOrder : workOrdersOf(*running_)) {
        workOrder->proxy()->pause();
        workOrdersPausedByContext_->addObject(fnd::Value(workOrder));
    }
}

void XTJobControlContext::resume()
{
    controller_.assertOwner("XTJobControlContext");
    if (state_ != XTWOStatePaused)
        return;
    // Must precede runNextWorkOrders() below, because canRun() refuses every start while the
    // context is paused.
    state_ = XTWOStateRunning;
    if (workOrdersPausedByContext_) {
        // Only those the pause moved to the queue wait there; one that could
        // not be paused (canPause NO, or canceling) is still running, and one
        // that ended has left: both keep their state.
        for (const auto& workOrder : workOrdersOf(*workOrdersPausedByContext_))
            if (isQueued(workOrder.get()))
                workOrder->setState(XTWOStateQueued);
        workOrdersPausedByContext_->removeAllObjects();
    }
    runNextWorkOrders();
}

void XTJobControlContext::cancel()
{
    controller_.assertOwner("XTJobControlContext");
    for (const auto& workOrder : workOrdersOf(*running_))
        workOrder->proxy()->cancel();
    // Entries stay in the queue here; the next runNextWorkOrders() drops those whose state shows
    // the cancel.
    for (const auto& workOrder : workOrdersOf(*queued_))
        workOrder->proxy()->cancel();
}

void XTJobControlContext::removeItems(const fnd::Ref<fnd::Array>& items)
{
    controller_.assertOwner("XTJobControlContext");
    if (!items || !items->isMutable())
        return;
    // Both lists are taken before any item is offered, so a work order that changes sides
    // meanwhile is still treated by where it stood at the start.
    const auto running = workOrdersOf(*running_);
    const auto queued = workOrdersOf(*queued_);
    auto offer = [&items](const std::vector<fnd::Ref<XTWorkOrder>>& workOrders, bool takeOut) {
        // Iterates over a copy, since items are removed from the array inside the loop.
        const std::vector<fnd::Value> snapshot = items->values();
        for (const fnd::Value& item : snapshot) {
            bool removed = false;
            for (const auto& workOrder : workOrders)
                removed = workOrder->removeItem(item) || removed;
            if (removed && takeOut) {
                const size_t index = items->indexOfObjectIdenticalTo(item);
                if (index != fnd::kNotFound)
                    items->removeObjectAtIndex(index);
            }
        }
    };
    // For items a, b, c, if an admitted work order removes b, the queued ones are offered only a
    // and c. If one of those removes c, the caller's array still ends as a, c.
    offer(running, true);
    offer(queued, false);
}
