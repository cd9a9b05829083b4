#pragma once
// XTJobController: the one service that runs work orders. It lives on its own
// thread ("XTJobController"), receives the JobControl messages (category 9),
// keeps the registries of running work orders, manual work orders and
// job-control contexts, and drives every work order through the worker
// protocol: begin the work; batch after batch create it, begin it, perform
// its jobs with at most concurrentJobs in flight, end it; end the work. It
// handles pause, resume and cancel at any point, reports errors and
// progress, tells observers when work orders appear (4057), change (4058,
// 4059, 4060) and disappear (4061), relays manual work orders' reports and
// chains sequential managers. While any work order is registered, the cron
// job "Task Progress Timer" sends 9/4056 every 0.5 s.
// Reply handlers find their work order through the request's to-be-returned
// object (the id number; for performJob {"XTWorkIdKey", "XTJobIdxKey"}).
// Ownership: one process-wide instance, made once and never freed; it owns
// its thread and the three registries, which retain what they hold.
// Threads: every handler runs on the controller's thread, one message at a
// time, so the registries, the work orders' protocol fields and the contexts
// need no lock. The singleton is made under a class-wide lock and read
// without one afterwards.

#include "corwick/base/XTIntDictionary.hpp"
#include "corwick/base/XTObject.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "fnd/Selector.hpp"

#include <cstdint>
#include <functional>
#include <string_view>

class XTJobController;
class XTJobControlContext;
class XTJobControlContextProxy;
class XTThread;
class XTWorkBatch;
class XTWorkOrder;

class XTJobController : public XTObject {
    FND_CLASS(XTJobController, XTObject)
    /// Make the one controller when it does not exist yet; both alike. They
    /// return once the controller's thread takes synchronous requests.
    static void createInstance();
    static void start() { createInstance(); }
    /// The controller, or null.
    static XTJobController* jobController();
    /// The controller's thread (null without a controller).
    static fnd::Ref<XTThread> thread();
    /// Makes a context through the controller (synchronously) and answers
    /// its proxy. Must not be called on the controller's own thread.
    static fnd::Ref<XTJobControlContextProxy> newContextWithName(
        const fnd::String& name, const fnd::String& description, uint32_t concurrency);

    /// The registered work order (worker-driven first, then manual) or null.
    fnd::Ref<XTWorkOrder> workOrderForId(uint32_t id) const;
    /// Registration, with the progress timer.
    void addWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder, XTMutableIntDictionary& registry);
    void removeWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder, XTMutableIntDictionary& registry);
    /// Sends one protocol request; without a message calls the reply handler
    /// at once with a placeholder and answers NO.
    bool performAction(const fnd::Ref<XTMessage>& message, const fnd::Ref<XTWorkOrder>& workOrder,
        const fnd::Ref<fnd::Dictionary>& context, fnd::Selector replySelector, uint32_t actionType);
    void processNextJobInBatch(const fnd::Ref<XTWorkBatch>& batch, const fnd::Ref<XTWorkOrder>& workOrder);
    void completeWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder);
    void cancelWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder);
    void resumeWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder);
    void terminateWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder);
    void sendAddTask(const fnd::Ref<XTWorkOrder>& workOrder);
    void sendRemoveTask(const fnd::Ref<XTWorkOrder>& workOrder);

    // JobControl handlers.
    void cancelWorkOrders(const fnd::Ref<XTMessage>& message);
    void suspendWorkOrders(const fnd::Ref<XTMessage>& message);
    void resumeWorkOrders(const fnd::Ref<XTMessage>& message);
    void newWorkOrder(const fnd::Ref<XTMessage>& message);
    void listWorkOrders(const fnd::Ref<XTMessage>& message);
    void progressRequest(const fnd::Ref<XTMessage>& message);
    void progressReport(const fnd::Ref<XTMessage>& message);
    void newManualWorkOrder(const fnd::Ref<XTMessage>& message);
    void manualWorkOrderEnded(const fnd::Ref<XTMessage>& message);
    void manualWorkOrderStatusUpdate(const fnd::Ref<XTMessage>& message);
    void manualWorkOrderProgressUpdate(const fnd::Ref<XTMessage>& message);
    void manualWorkOrderDescriptionUpdate(const fnd::Ref<XTMessage>& message);
    void newSequentialWorkOrderManager(const fnd::Ref<XTMessage>& message);
    void removeItemsFromWorkOrder(const fnd::Ref<XTMessage>& message);
    void newContext(const fnd::Ref<XTMessage>& message);
    void pauseContexts(const fnd::Ref<XTMessage>& message);
    void resumeContexts(const fnd::Ref<XTMessage>& message);
    void cancelContexts(const fnd::Ref<XTMessage>& message);
    void removeItemsFromContext(const fnd::Ref<XTMessage>& message);
    void workOrderDoneWithContextWork(const fnd::Ref<XTMessage>& message);
    void setConcurrencyForContext(const fnd::Ref<XTMessage>& message);

    // Reply handlers.
    void beginWorkActionReplyHandler(const fnd::Ref<XTMessage>& reply);
    void createBatchActionReplyHandler(const fnd::Ref<XTMessage>& reply);
    void beginBatchActionReplyHandler(const fnd::Ref<XTMessage>& reply);
    void performJobActionReplyHandler(const fnd::Ref<XTMessage>& reply);
    void endBatchActionReplyHandler(const fnd::Ref<XTMessage>& reply);
    void endWorkActionReplyHandler(const fnd::Ref<XTMessage>& reply);
    void suspendedActionReplyHandler(const fnd::Ref<XTMessage>& reply);
    void resumedActionReplyHandler(const fnd::Ref<XTMessage>& reply);
    void shouldCancelReplyHandler(const fnd::Ref<XTMessage>& reply);
    void canceledActionReplyHandler(const fnd::Ref<XTMessage>& reply);
    void nextSequentialWorkOrder(const fnd::Ref<XTMessage>& reply);
    void progressRequestActionReplyHandler(const fnd::Ref<XTMessage>& reply);
    void progressReportActionReplyHandler(const fnd::Ref<XTMessage>& reply);

    // Progress.
    void progressRequestForWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder, uint32_t progressStringFormat,
        bool aggregate, bool force, const fnd::Ref<XTMessage>& replyToMessage);
    void sendProgressRequests(const fnd::Ref<XTMessage>& message, fnd::Selector replySelector, bool forceProgress);

    /// The known context, or null.
    XTJobControlContext* contextForId(uint32_t id) const;

protected:
    XTJobController();
    ~XTJobController() override;

private:
    void subscribe();
    /// The work order of a reply's to-be-returned id (only the running registry).
    fnd::Ref<XTWorkOrder> runningWorkOrderForReply(const XTMessage& reply) const;
    /// The same through workOrderForId.
    fnd::Ref<XTWorkOrder> anyWorkOrderForReply(const XTMessage& reply) const;
    /// Replies that found no subscriber terminate their work order.
    bool terminatedByReply(const XTMessage& reply, const fnd::Ref<XTWorkOrder>& workOrder);
    /// A protocol request with the id as its to-be-returned object.
    void sendStep(const fnd::Ref<XTMessage>& action, const fnd::Ref<XTWorkOrder>& workOrder,
        const fnd::Ref<fnd::Dictionary>& context, const char* replySelector, uint32_t task);
    void sendCreateBatch(const fnd::Ref<XTWorkOrder>& workOrder);
    void sendBeginWork(const fnd::Ref<XTWorkOrder>& workOrder);
    void sendEndBatch(const fnd::Ref<XTWorkOrder>& workOrder);
    void sendErrorNotification(const fnd::Ref<XTWorkOrder>& workOrder, const fnd::Value& value, std::string_view key);
    /// Ends a work order whose work is done: its removal notice, end time and
    /// final reply, its parent's wait for it, and its places in the registry
    /// and in its context.
    void finishWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder);
    void finishParentIfWaiting(const fnd::Ref<XTWorkOrder>& child);
    /// Runs `handler` with a placeholder message holding `ids` under "XTWorkIDsKey".
    void forChildren(const fnd::Ref<XTWorkOrder>& workOrder, void (XTJobController::*handler)(const fnd::Ref<XTMessage>&),
        const std::function<bool(const XTWorkOrder&)>& filter = nullptr);
    void leaveContext(const fnd::Ref<XTWorkOrder>& workOrder, bool afterFinish);
    void sendProgress(const fnd::Ref<XTWorkOrder>& workOrder, uint32_t format, bool aggregate, fnd::Selector selector,
        const fnd::Ref<XTMessage>& request);

    fnd::Ref<XTThread> thread_;
    fnd::Ref<XTMutableIntDictionary> workOrders_;
    fnd::Ref<XTMutableIntDictionary> manualWorkOrders_;
    fnd::Ref<XTMutableIntDictionary> contexts_;
};

/// The process-wide controller (null until made).
extern XTJobController* g_jobController;
