#pragma once
// XTSequentialWorkOrderManager: runs a list of work orders one after
// another. run() hands the manager to the job controller (9/4079), which
// submits the first work order and, on each final reply, the next one,
// unless the finished one did not complete and continueOnErrorOrCancel is
// NO; when the sequence stops, the client receives the manager's initial
// request reply with "XTSeqWorkOrderMgrKey" = the manager. The index only
// moves forward; work orders inserted after the current one run next.
// Ownership: retains its work orders, reply target, reply thread,
// to-be-returned object and initial request reply.
// Threads: confined: built on the client's thread; after run() used only on
// the controller's thread, which hands it back (handOverToClient) when the
// sequence stops. Debug and sanitizer builds check the hand-overs
// (fnd/OwnerThread.hpp).

#include "corwick/messaging/XTMessage.hpp"
#include "fnd/Array.hpp"
#include "fnd/Object.hpp"
#include "fnd/OwnerThread.hpp"
#include "fnd/Selector.hpp"

#include <cstdint>

class XTThread;
class XTWorkOrder;

class XTSequentialWorkOrderManager : public fnd::Object {
    FND_CLASS(XTSequentialWorkOrderManager, fnd::Object)
    /// initWithWorkOrders: an id from the work-order counter, index 0.
    static fnd::Ref<XTSequentialWorkOrderManager> createWithWorkOrders(const fnd::Ref<fnd::Array>& workOrders);

    uint32_t id() const noexcept { return id_; }
    /// A new immutable copy.
    fnd::Ref<fnd::Array> workOrders() const;
    void setWorkOrders(const fnd::Ref<fnd::Array>& workOrders);

    /// Null when the list is empty.
    fnd::Ref<XTWorkOrder> firstWorkOrder() const;
    /// Null past the end.
    fnd::Ref<XTWorkOrder> currentWorkOrder() const;
    /// Advances and answers the work order there; null past the end.
    fnd::Ref<XTWorkOrder> nextWorkOrder();
    /// Position 0 appends, 1 inserts right after the current one (YES); any
    /// other position answers NO and changes nothing.
    bool addWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder, uint32_t position);

    void setReplyTarget(const fnd::Ref<fnd::Object>& target) { replyTarget_ = target; }
    void setReplySelector(fnd::Selector selector) noexcept { replySelector_ = selector; }
    void setReplyThread(const fnd::Ref<XTThread>& thread);
    void setToBeReturned(const fnd::Ref<fnd::Object>& object) { tbr_ = object; }
    /// The initial request reply becomes a new reply made from the message.
    void setReplyToMessage(const fnd::Ref<XTMessage>& message);
    const fnd::Ref<XTMessage>& initialRequestReply() const noexcept { return initialRequestReply_; }
    void setInitialRequestReply(const fnd::Ref<XTMessage>& reply) { initialRequestReply_ = reply; }
    bool continueOnErrorOrCancel() const noexcept { return continueOnErrorOrCancel_; }
    void setContinueOnErrorOrCancel(bool on) noexcept { continueOnErrorOrCancel_ = on; }

    /// Sends 9/4079 with "XTSeqWorkOrderMgrKey" = the manager on the reply
    /// thread (the general thread when none is set).
    void run();
    /// The controller's hand-over when the sequence stops: the client that
    /// receives the final reply may use the manager again.
    void handOverToClient() const noexcept { owner_.handOver(kOwnerName); }

protected:
    explicit XTSequentialWorkOrderManager(const fnd::Ref<fnd::Array>& workOrders);
    ~XTSequentialWorkOrderManager() override;

private:
    uint32_t id_;
    uint32_t currentWorkOrder_ = 0;
    fnd::Ref<fnd::Array> workOrders_;
    fnd::Ref<fnd::Object> replyTarget_;
    fnd::Selector replySelector_;
    fnd::Ref<XTThread> replyThread_;
    fnd::Ref<fnd::Object> tbr_;
    fnd::Ref<XTMessage> initialRequestReply_;
    bool continueOnErrorOrCancel_ = false;
    static constexpr const char* kOwnerName = "XTSequentialWorkOrderManager";
    [[no_unique_address]] fnd::HandedOwner owner_;
};
