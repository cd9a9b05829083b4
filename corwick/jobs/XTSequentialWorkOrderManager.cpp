/*
 * Keeps a list of work orders with an index into it, so that they can run one after another. The
 * client fills in the list and the reply settings; run() then sends the manager itself to the job
 * controller and gives up ownership. The new owner steps through the list with nextWorkOrder, and
 * addWorkOrder can still extend it on the way. The list and index methods first check that the
 * calling thread is the owner.
 */
#include "corwick/jobs/XTSequentialWorkOrderManager.hpp"

#include "corwick/base/XTID.hpp"
#include "corwick/jobs/XTJobControl.hpp"
#include "corwick/jobs/XTWorkOrder.hpp"
#include "corwick/jobs/detail/XTJobMessages.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(XTSequentialWorkOrderManager)

XTSequentialWorkOrderManager::XTSequentialWorkOrderManager(const fnd::Ref<fnd::Array>& workOrders)
    : id_(static_cast<uint32_t>(XTWorkOrderBasic::idCounter().nextID()))
    , workOrders_(workOrders ? fnd::dynamicRefCast<fnd::Array>(workOrders->mutableCopy()) : fnd::Array::createMutable())
{
}

XTSequentialWorkOrderManager::~XTSequentialWorkOrderManager() = default;

fnd::Ref<XTSequentialWorkOrderManager> XTSequentialWorkOrderManager::createWithWorkOrders(
    const fnd::Ref<fnd::Array>& workOrders)
{
    return fnd::Ref<XTSequentialWorkOrderManager>::adopt(new XTSequentialWorkOrderManager(workOrders));
}

fnd::Ref<fnd::Array> XTSequentialWorkOrderManager::workOrders() const
{
    owner_.assertOwner(kOwnerName);
    return fnd::dynamicRefCast<fnd::Array>(workOrders_->copy());
}

// A mutable array is kept itself, so addWorkOrder later changes the caller's array too; the
// constructor copies in both cases. The index stays where it was.
void XTSequentialWorkOrderManager::setWorkOrders(const fnd::Ref<fnd::Array>& workOrders)
{
    owner_.assertOwner(kOwnerName);
    // Kept mutable so that addWorkOrder keeps working.
    workOrders_ = workOrders ? (workOrders->isMutable() ? workOrders
                                                        : fnd::dynamicRefCast<fnd::Array>(workOrders->mutableCopy()))
                             : fnd::Array::createMutable();
}

fnd::Ref<XTWorkOrder> XTSequentialWorkOrderManager::firstWorkOrder() const
{
    owner_.assertOwner(kOwnerName);
    return workOrders_->count() > 0 ? workOrders_->objectAtIndex(0).as<XTWorkOrder>() : nullptr;
}

fnd::Ref<XTWorkOrder> XTSequentialWorkOrderManager::currentWorkOrder() const
{
    owner_.assertOwner(kOwnerName);
    return currentWorkOrder_ < workOrders_->count() ? workOrders_->objectAtIndex(currentWorkOrder_).as<XTWorkOrder>()
                                                    : nullptr;
}

fnd::Ref<XTWorkOrder> XTSequentialWorkOrderManager::nextWorkOrder()
{
    owner_.assertOwner(kOwnerName);
    // The index moves even when nothing is left. With two work orders, the first call answers the
    // second one (index 1) and the next call answers null (index 2).
    ++currentWorkOrder_;
    return currentWorkOrder();
}

bool XTSequentialWorkOrderManager::addWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder, uint32_t position)
{
    owner_.assertOwner(kOwnerName);
    if (!workOrder)
        return false;
    if (position == 0) {
        workOrders_->addObject(fnd::Value(workOrder));
        return true;
    }
    if (position == 1) {
        // The limit keeps the insertion inside the list once the index has run past the end. With
        // three work orders and index 0 the new one goes to 1; with index 3 it goes to 3, the end,
        // not 4.
        const size_t at = std::min<size_t>(static_cast<size_t>(currentWorkOrder_) + 1, workOrders_->count());
        workOrders_->insertObject(fnd::Value(workOrder), at);
        return true;
    }
    return false;
}

void XTSequentialWorkOrderManager::setReplyThread(const fnd::Ref<XTThread>& thread) { replyThread_ = thread; }

void XTSequentialWorkOrderManager::setReplyToMessage(const fnd::Ref<XTMessage>& message)
{
    owner_.assertOwner(kOwnerName);
    initialRequestReply_ = message ? message->newReply() : nullptr;
}

void XTSequentialWorkOrderManager::run()
{
    owner_.assertOwner(kOwnerName);
    if (!replyThread_)
        replyThread_ = XTThread::generalThread();
    auto message = xtjc::detail::makeMessage(
        kXTJCTaskNewSequentialManager, { { kXTJC_SeqWorkOrderMgrKey, fnd::Value::retain(this) } });
    message->setToBeReturned(tbr_);
    auto thread = replyThread_;
    auto target = replyTarget_;
    const fnd::Selector selector = replySelector_;
    // Ownership passes before the message is sent, because the controller may start on the manager
    // at once. The locals above were read while this thread was still the owner, so the send needs
    // no member.
    owner_.handOver(kOwnerName); // the controller's from here
    thread->sendMessage(message, target, selector);
}
