// The job controller: creation, subscriptions, registries and the progress
// timer, observer notices, submission, listing, manual work orders and
// sequential managers. The worker protocol is in XTJobControllerProtocol.cpp,
// contexts in XTJobControllerContexts.cpp, progress in XTJobControllerProgress.cpp.

#include "corwick/jobs/XTJobController.hpp"

#include "corwick/jobs/XTJobControl.hpp"
#include "corwick/jobs/XTJobControlContext.hpp"
#include "corwick/jobs/XTSequentialWorkOrderManager.hpp"
#include "corwick/jobs/XTWorkOrder.hpp"
#include "corwick/jobs/XTWorker.hpp"
#include "corwick/jobs/detail/XTJobMessages.hpp"
#include "corwick/messaging/XTSubscription.hpp"
#include "corwick/threads/XTCron.hpp"
#include "corwick/threads/XTCronJob.hpp"
#include "corwick/threads/XTMessageHub.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// Written once, in createInstance() under controllerLock(). The lookups here go through the atomic
// sController instead, which gives readers on other threads the ordering that a plain pointer
// lacks.
XTJobController* g_jobController = nullptr;

namespace {

using Handler = void (XTJobController::*)(const fnd::Ref<XTMessage>&);

// Ties a selector's spelling to a member function. The spelling must match the one passed as
// replySelector: performAction() asks respondsToSelector() before a direct call, so a handler
// missing from the table would be skipped without a message.
struct NamedHandler {
    const char* selector;
    Handler handler;
};

// The reply handlers, reached by selector through the method table.
const NamedHandler kReplyHandlers[] = {
    { "beginWorkActionReplyHandler:", &XTJobController::beginWorkActionReplyHandler },
    { "createBatchActionReplyHandler:", &XTJobController::createBatchActionReplyHandler },
    { "beginBatchActionReplyHandler:", &XTJobController::beginBatchActionReplyHandler },
    { "performJobActionReplyHandler:", &XTJobController::performJobActionReplyHandler },
    { "endBatchActionReplyHandler:", &XTJobController::endBatchActionReplyHandler },
    { "endWorkActionReplyHandler:", &XTJobController::endWorkActionReplyHandler },
    { "suspendedActionReplyHandler:", &XTJobController::suspendedActionReplyHandler },
    { "resumedActionReplyHandler:", &XTJobController::resumedActionReplyHandler },
    { "shouldCancelReplyHandler:", &XTJobController::shouldCancelReplyHandler },
    { "canceledActionReplyHandler:", &XTJobController::canceledActionReplyHandler },
    { "nextSequentialWorkOrder:", &XTJobController::nextSequentialWorkOrder },
    { "progressRequestActionReplyHandler:", &XTJobController::progressRequestActionReplyHandler },
    { "progressReportActionReplyHandler:", &XTJobController::progressReportActionReplyHandler },
};

// One row per JobControl task: subscribe() turns it into a subscription of the controller for that
// task number. A new task needs its row here, or its messages do not reach the handler.
struct Subscription {
    uint32_t task;
    const char* selector;
    Handler handler;
};

// The JobControl subscriptions, in their order.
const Subscription kSubscriptions[] = {
    { kXTJCTaskNewManualWorkOrder, "newManualWorkOrder:", &XTJobController::newManualWorkOrder },
    { kXTJCTaskManualWorkOrderEnded, "manualWorkOrderEnded:", &XTJobController::manualWorkOrderEnded },
    { kXTJCTaskManualStatusUpdate, "manualWorkOrderStatusUpdate:", &XTJobController::manualWorkOrderStatusUpdate },
    { kXTJCTaskManualProgressUpdate, "manualWorkOrderProgressUpdate:",
        &XTJobController::manualWorkOrderProgressUpdate },
    { kXTJCTaskManualDescriptionUpdate, "manualWorkOrderDescriptionUpdate:",
        &XTJobController::manualWorkOrderDescriptionUpdate },
    { kXTJCTaskNewWorkOrder, "newWorkOrder:", &XTJobController::newWorkOrder },
    { kXTJCTaskNewSequentialManager, "newSequentialWorkOrderManager:",
        &XTJobController::newSequentialWorkOrderManager },
    { kXTJCTaskListWorkOrders, "listWorkOrders:", &XTJobController::listWorkOrders },
    { kXTJCTaskCancelWorkOrders, "cancelWorkOrders:", &XTJobController::cancelWorkOrders },
    { kXTJCTaskSuspendWorkOrders, "suspendWorkOrders:", &XTJobController::suspendWorkOrders },
    { kXTJCTaskResumeWorkOrders, "resumeWorkOrders:", &XTJobController::resumeWorkOrders },
    { kXTJCTaskProgressRequest, "progressRequest:", &XTJobController::progressRequest },
    { kXTJCTaskProgressReport, "progressReport:", &XTJobController::progressReport },
    { kXTJCTaskRemoveItemsFromWorkOrder, "removeItemsFromWorkOrder:", &XTJobController::removeItemsFromWorkOrder },
    { kXTJCTaskNewContext, "newContext:", &XTJobController::newContext },
    { kXTJCTaskPauseContexts, "pauseContexts:", &XTJobController::pauseContexts },
    { kXTJCTaskResumeContexts, "resumeContexts:", &XTJobController::resumeContexts },
    { kXTJCTaskCancelContexts, "cancelContexts:", &XTJobController::cancelContexts },
    { kXTJCTaskRemoveItemsFromContext, "removeItemsFromContext:", &XTJobController::removeItemsFromContext },
    { kXTJCTaskDoneWithContextWork, "workOrderDoneWithContextWork:",
        &XTJobController::workOrderDoneWithContextWork },
    { kXTJCTaskSetContextConcurrency, "setConcurrencyForContext:", &XTJobController::setConcurrencyForContext },
};

// Opened by the first message the controller's thread takes. A thread whose
// loop has not begun refuses synchronous requests (they come back at once
// with error 1, unanswered), so the controller is handed out only after.
class StartLatch {
public:
    // Has to run before the thread starts, since open() compares the calling thread with the one
    // stored here and ignores the call when none is stored.
    void expect(XTThread* thread)
    {
        std::lock_guard guard(mutex_);
        thread_ = thread;
    }
    /// Opens the latch when called on the expected thread.
    void open()
    {
        {
            // The inner block ends the lock before notify_all(), so that a woken waiter does not
            // run straight into a mutex still held here.
            std::lock_guard guard(mutex_);
            if (!thread_ || !thread_->isCurrentThread())
                return;
            running_ = true;
        }
        changed_.notify_all();
    }
    // Answers true as soon as the latch is open, and false when the limit passes first. The
    // predicate covers both spurious wake-ups and a latch opened before the wait began. Since
    // running_ is not set back, later callers pass without waiting.
    bool waitOpen(std::chrono::seconds limit)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return running_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    XTThread* thread_ = nullptr; // the controller's thread, kept by the controller
    bool running_ = false;
};

StartLatch& startLatch()
{
    // Made on first use, which the language guards against racing threads, and not destroyed:
    // threads still running while the process exits can go on using the mutex and the condition
    // variable.
    static StartLatch* const sLatch = new StartLatch();
    return *sLatch;
}

// Shared by the method table and the constructor's makeObject() call; the two must agree, or the
// latch stays shut and createInstance() waits out its full limit.
constexpr const char* kThreadRunningSelector = "controllerThreadRunning";
// Far beyond any start-up; only a thread that never starts reaches it.
constexpr std::chrono::seconds kThreadStartLimit { 10 };

void setUpJobController(fnd::ClassBuilder<XTJobController>& b)
{
    for (const NamedHandler& h : kReplyHandlers)
        b.method(h.selector, h.handler);
    // The controller passed in is left untouched on purpose of order: this can run on the new
    // thread while the constructor is still filling in the registries on the creating thread.
    b.method(kThreadRunningSelector, [](XTJobController&, std::span<const fnd::Value>) {
        startLatch().open();
        return fnd::Value();
    });
}

// Null until the controller is complete. The release store in createInstance() pairs with the
// acquire loads, so whoever sees the pointer also sees the finished registries.
std::atomic<XTJobController*> sController { nullptr };

std::mutex& controllerLock()
{
    // Kept for the life of the process, for the same reason as the latch.
    static std::mutex* const sLock = new std::mutex();
    return *sLock;
}

constexpr const char* kProgressTimerDescription = "Controls the frequency that the XTJobController reports task progesses.";

// The hub makes the controller when it handles MessageHub 2/4.
const bool sStarterInstalled = [] {
    // Runs during static initialisation and merely stores the starter; no controller or thread is
    // made at that point.
    XTMessageHub::setServiceStarter(kXTMHTaskCreateJobController, [] { XTJobController::createInstance(); });
    return true;
}();

} // namespace

FND_DEFINE_CLASS(XTJobController, setUpJobController)

using namespace xtjc::detail;

// Makes the controller by double-checked locking, then waits on the start latch and finally
// synchronises with the hub. When two threads arrive together, one constructs and the other finds
// the pointer set at the second check; both wait on the latch, but only the maker goes on to the
// hub.
void XTJobController::createInstance()
{
    (void)sStarterInstalled;
    bool made = false;
    if (!sController.load(std::memory_order_acquire)) {
        std::lock_guard guard(controllerLock());
        // Checked again under the lock, because another thread may have stored a controller
        // between the first check and this one.
        if (!sController.load(std::memory_order_acquire)) {
            // leak() gives up the reference without releasing it, so the raw pointers stored below
            // stay valid with no owner.
            XTJobController* controller = fnd::Ref<XTJobController>::adopt(new XTJobController()).leak();
            // Set before the release store, so that a thread which has seen sController also sees
            // this pointer.
            g_jobController = controller;
            sController.store(controller, std::memory_order_release);
            made = true;
        }
    }
    auto caller = XTThread::currentThread();
    // The controller's own thread must not wait on the latch, as it is the thread that opens it;
    // waiting would block it until the limit. A caller that is not an XTThread has no current
    // thread and counts as a foreign one.
    const bool onControllerThread = caller && caller == thread();
    // Every caller, also one that finds the controller another thread has
    // just made, returns once the controller's thread takes synchronous
    // requests (at once after the first time).
    if (!onControllerThread && !startLatch().waitOpen(kThreadStartLimit))
        fnd::log("XTJobController: its thread has not started; synchronous requests to it fail");
    if (!made)
        return;
    // Let the hub learn the subscriptions before the caller submits anything
    // (the subscription notices and this request share the notice priority).
    XTMessageHub* hub = XTMessageHub::hub();
    // Left out for a caller with no XTThread, which has nothing to synchronise from, and for the
    // hub itself, which would be waiting for its own answer. The latter is the normal case when
    // the service starter makes the controller.
    if (caller && hub && caller.get() != static_cast<XTThread*>(hub) && !onControllerThread)
        caller->synchWithThread(fnd::Ref<XTThread>::retain(hub), 5);
}

XTJobController* XTJobController::jobController() { return sController.load(std::memory_order_acquire); }

// Hands out a reference of its own, so the caller's thread object stays alive independently of the
// controller's field.
fnd::Ref<XTThread> XTJobController::thread()
{
    XTJobController* controller = jobController();
    return controller ? controller->thread_ : nullptr;
}

// The order of steps matters. The latch learns the thread before it starts, the latch message is
// queued before other work, and the subscriptions come last, because the thread is already running
// while the registries are being made.
XTJobController::XTJobController()
{
    thread_ = XTThread::create();
    thread_->setName("XTJobController");
    startLatch().expect(thread_.get());
    thread_->start();
    // The first message the thread takes, queued before anything else can be.
    thread_->makeObject(fnd::Ref<fnd::Object>::retain(this), fnd::Selector(kThreadRunningSelector));
    // The cron service carries the progress timer.
    thread_->sendMessage(XTMessage::createWithCategory(kXTCategoryMessageHub, kXTMHTaskCreateCron));
    workOrders_ = XTMutableIntDictionary::create();
    manualWorkOrders_ = XTMutableIntDictionary::create();
    contexts_ = XTMutableIntDictionary::create();
    // Must stay behind the three registries: from here on a JobControl message can reach a handler
    // on the new thread, and the handlers use the registries without a null check.
    subscribe();
}

XTJobController::~XTJobController()
{
    if (thread_) {
        thread_->stop();
        thread_->removeSubscriber(fnd::Ref<fnd::Object>::retain(this));
    }
}

void XTJobController::subscribe()
{
    const fnd::Ref<fnd::Object> self = fnd::Ref<fnd::Object>::retain(this);
    for (const Subscription& s : kSubscriptions)
        thread_->addSubscriber(self, fnd::Selector(s.selector), XTHandlerFor(s.handler), kXTCategoryJobControl, s.task);
}

// The running registry wins when both hold the id. An entry found there settles the answer even if
// it is not an XTWorkOrder: the cast then gives null and the manual registry is not asked.
fnd::Ref<XTWorkOrder> XTJobController::workOrderForId(uint32_t id) const
{
    if (auto found = workOrders_->objectForUnsignedKey(id))
        return fnd::dynamicRefCast<XTWorkOrder>(found);
    return fnd::dynamicRefCast<XTWorkOrder>(manualWorkOrders_->objectForUnsignedKey(id));
}

XTJobControlContext* XTJobController::contextForId(uint32_t id) const
{
    // Id 0 stands for "no context", so a work order carrying it is started without a context's
    // queue or limit.
    if (id == 0)
        return nullptr;
    // The pointer is borrowed from the registry, which holds the reference; it is not to be kept
    // beyond the context's stay there. An unknown id gives null.
    return dynamic_cast<XTJobControlContext*>(contexts_->objectForUnsignedKey(id).get());
}

void XTJobController::addWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder, XTMutableIntDictionary& registry)
{
    if (!workOrder)
        return;
    // Both registries are counted before the insertion, so the timer is registered on the step
    // from none to one. With counts 0 and 0 it is made; with 1 and 0 a further order, manual or
    // not, finds it already there.
    if (workOrders_->count() == 0 && manualWorkOrders_->count() == 0) {
        // The name is the timer's handle: removeWorkOrder() sends the same name to the cron
        // service, so both must use the same constant.
        auto job = XTCronJob::createWithFireInterval(0.5, true, fnd::String(xtjc::kProgressTimerName),
            makeMessage(kXTJCTaskProgressReport));
        job->setJobDescription(kProgressTimerDescription);
        job->registerCronJob();
    }
    registry.setObjectForUnsignedKey(workOrder, workOrder->id());
}

void XTJobController::removeWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder, XTMutableIntDictionary& registry)
{
    // An order that is not in this registry ends the call here. A second removal therefore cannot
    // reach the count below and send the timer request again.
    if (!workOrder || !registry.objectForUnsignedKey(workOrder->id()))
        return;
    registry.removeObjectForUnsignedKey(workOrder->id());
    // Counted after the removal, the mirror of addWorkOrder(). Going from 1 and 0 to 0 and 0
    // withdraws the timer; going from 1 and 1 to 0 and 1 keeps it for the remaining manual order.
    if (workOrders_->count() == 0 && manualWorkOrders_->count() == 0) {
        auto message = XTMessage::createWithCategory(kXTCategoryCron, 2);
        message->payload()->setObject(fnd::String(xtjc::kProgressTimerName), kXTCron_NameKey);
        sendFromGeneralThread(message);
    }
}

// Observers get a basic copy with a metadata dictionary of its own instead of the live work order,
// which the controller goes on changing. If no copy can be made, no notice is sent.
void XTJobController::sendAddTask(const fnd::Ref<XTWorkOrder>& workOrder)
{
    auto copy = XTWorkOrderBasic::createWithWorkOrder(workOrder.get());
    if (!copy)
        return;
    copy->setMetadata(fnd::dynamicRefCast<fnd::Dictionary>(workOrder->metadata()->mutableCopy()));
    sendFromControllerThread(makeMessage(kXTJCTaskWorkOrderAdded, { { kXTJC_WorkOrderKey, fnd::Value(copy) } }));
}

// Sends the id and the visibility rather than the object; the flag lets an observer that shows
// only visible orders judge the notice without a lookup.
void XTJobController::sendRemoveTask(const fnd::Ref<XTWorkOrder>& workOrder)
{
    sendFromControllerThread(makeMessage(kXTJCTaskWorkOrderRemoved,
        { { kXTJC_WorkOrderIdKey, fnd::Value(workOrder->id()) }, { kXTJCWO_IsVisibleKey, workOrder->visible() } }));
}

// Sends a request to the worker's thread and has the answer delivered to replySelector on this
// object. Without a message the reply handler runs inside this very call, before it returns false,
// so a caller must have set the order's stage and state beforehand and must expect them to have
// moved on afterwards.
bool XTJobController::performAction(const fnd::Ref<XTMessage>& message, const fnd::Ref<XTWorkOrder>& workOrder,
    const fnd::Ref<fnd::Dictionary>& context, fnd::Selector replySelector, uint32_t actionType)
{
    (void)actionType;
    if (!workOrder)
        return false;
    if (!message) {
        // As if the worker had answered without error.
        auto placeholder = XTMessage::createWithCategory(kXTCategoryInvalid, kXTJCTaskPlaceholder);
        // Reply handlers find their order through this id, so the placeholder has to carry it just
        // as a real reply would.
        placeholder->setToBeReturned(workOrder->idNumber());
        const fnd::Value argument(placeholder);
        if (respondsToSelector(replySelector))
            perform(replySelector, std::span<const fnd::Value>(&argument, 1));
        return false;
    }
    // Keeps the low three bits, so the priority lands in 0 to 7: 5 stays 5, 9 becomes 1.
    message->setPriority(static_cast<uint32_t>(workOrder->defaultPriority()) & 0x7u);
    auto payload = message->payload();
    payload->setObject(fnd::Value(workOrder), kXTJC_WorkOrderKey);
    if (context)
        payload->addEntriesFromDictionary(*context);
    // An order without a worker gives a null destination; the message is still sent.
    fnd::Ref<XTThread> destination = workOrder->worker() ? workOrder->worker()->thread() : nullptr;
    thread_->sendLocalMessage(message, destination, fnd::Ref<fnd::Object>::retain(this), replySelector);
    return true;
}

// Registers the order, settles its place under parent and context, and then sends the begin
// request. It can stop early in three ways: refused because of its parent, queued in its context,
// or held back by okToProceed(). The submission is kept as the order's stored reply, so in the
// normal case it is not answered here.
void XTJobController::newWorkOrder(const fnd::Ref<XTMessage>& message)
{
    auto workOrder = message->payload()->objectForKey(kXTJC_WorkOrderKey).as<XTWorkOrder>();
    if (!workOrder)
        return;
    // An order whose id is already registered skips the parent, notice and context steps and goes
    // straight to the start below; the message that brought it does not replace the stored reply.
    if (!workOrders_->objectForUnsignedKey(workOrder->id())) {
        addWorkOrder(workOrder, *workOrders_);
        workOrder->setWorkOrderInitialRequestReply(message);
        if (workOrder->parent()) {
            // The parent is looked up by id instead of being used through the child's pointer: a
            // parent that has left both registries gives null, and the child is refused like one
            // whose parent is being canceled.
            auto parent = workOrderForId(workOrder->parent()->id());
            if (!parent || parent->state() == XTWOStateCanceling || parent->state() == XTWOStateCanceled) {
                // Refused: answered at once and not kept in the registry.
                workOrder->setResult(XTWorkOrder::canceledResult());
                // The request is answered directly below, so the stored copy is dropped first;
                // otherwise the order would keep a request that already has its answer.
                workOrder->setStoredInitialRequestReply(nullptr);
                removeWorkOrder(workOrder, *workOrders_);
                message->replyWithPayload(
                    fnd::Dictionary::createMutable({ { kXTJC_WorkOrderKey, fnd::Value(workOrder) } }));
                return;
            }
            parent->addChild(workOrder);
            // A child submitted under a pausing or paused parent starts out paused, so it does not
            // run while its parent stands still.
            if (parent->state() == XTWOStatePausing || parent->state() == XTWOStatePaused)
                workOrder->setState(XTWOStatePaused);
        }
        // Placed after the parent check for two reasons: a refused child is not announced to
        // observers, and the copy they get already shows the paused state where it applies.
        sendAddTask(workOrder);
        if (XTJobControlContext* context = contextForId(workOrder->contextId())) {
            // An order the context already counts as running is not added a second time and goes
            // on to its start.
            if (!context->workOrderIsRunning(workOrder.get())) {
                // A child of a paused parent waits in the queue until the parent resumes.
                const bool held = workOrder->state() == XTWOStatePaused;
                if (!held && context->canRun()) {
                    context->addRunningWorkOrder(workOrder.get());
                } else {
                    // The order stays registered and announced, but the return skips the begin
                    // request. A held child is queued even if the context has room, so it does not
                    // take up a running place.
                    context->queueWorkOrder(workOrder.get());
                    return;
                }
            }
        }
    }
    if (!workOrder->okToProceed())
        return;
    // Stage and state are in place before the request goes out, so the reply handler finds the
    // order in the phase it is answering for.
    workOrder->setStage(XTWOStageBeginWork);
    if (workOrder->state() != XTWOStateBeginning)
        workOrder->setState(XTWOStateBeginning);
    sendBeginWork(workOrder);
}

// Collects the worker-driven orders first and the manual ones after them. Hidden orders are left
// out unless the request asks for them. With nothing registered the requester still gets a reply,
// holding an empty array.
void XTJobController::listWorkOrders(const fnd::Ref<XTMessage>& message)
{
    const bool includeHidden = message->payload()->objectForKey(xtjc::kIncludeHiddenTasksKey).boolValue();
    auto tasks = fnd::Array::createMutable();
    for (const auto* registry : { workOrders_.get(), manualWorkOrders_.get() }) {
        for (const auto& [id, object] : registry->mapTable()) {
            auto* workOrder = dynamic_cast<XTWorkOrderBasic*>(object.get());
            if (workOrder && (includeHidden || workOrder->visible()))
                tasks->addObject(fnd::Value(object));
        }
    }
    message->replyWithPayload(fnd::Dictionary::createMutable({ { xtjc::kTasksKey, fnd::Value(tasks) } }));
}

void XTJobController::removeItemsFromWorkOrder(const fnd::Ref<XTMessage>& message)
{
    auto payload = message->payload();
    auto workOrder = workOrderForId(static_cast<uint32_t>(payload->objectForKey(kXTJC_WorkOrderIdKey).unsignedIntegerValue()));
    auto items = payload->objectForKey(xtjc::kItemsKey).asArray();
    // An unknown id or a missing array ends the request quietly; no reply is sent in either case.
    if (!workOrder || !items)
        return;
    for (const fnd::Value& item : *items)
        workOrder->removeItem(item);
}

// A manual order is run by its owner, so no begin request is sent and no reply is stored. It goes
// into a registry of its own, which keeps it out of the lookup that worker replies use. Unlike
// newWorkOrder(), this takes the parent straight from the order and does not refuse the child for
// its parent's state.
void XTJobController::newManualWorkOrder(const fnd::Ref<XTMessage>& message)
{
    auto workOrder = message->payload()->objectForKey(kXTJC_WorkOrderKey).as<XTWorkOrder>();
    if (!workOrder)
        return;
    workOrder->setStage(XTWOStageManual);
    sendAddTask(workOrder);
    if (workOrder->parent())
        workOrder->parent()->addChild(workOrder);
    addWorkOrder(workOrder, *manualWorkOrders_);
}

// The registry entry goes last. Should the parent finish in the step before, this child still
// counts, so the progress timer is withdrawn by the removal here and not earlier.
void XTJobController::manualWorkOrderEnded(const fnd::Ref<XTMessage>& message)
{
    auto workOrder = message->payload()->objectForKey(kXTJC_WorkOrderKey).as<XTWorkOrder>();
    if (!workOrder)
        return;
    sendRemoveTask(workOrder);
    finishParentIfWaiting(workOrder);
    removeWorkOrder(workOrder, *manualWorkOrders_);
}

// Relays the state to observers without consulting the registry; the order in the payload is the
// source, so an update that arrives before registration or after the end is passed on too.
void XTJobController::manualWorkOrderStatusUpdate(const fnd::Ref<XTMessage>& message)
{
    auto workOrder = message->payload()->objectForKey(kXTJC_WorkOrderKey).as<XTWorkOrderBasic>();
    if (!workOrder)
        return;
    sendFromGeneralThread(makeMessage(kXTJCTaskStateChanged,
        { { kXTJC_WorkOrderIdKey, fnd::Value(workOrder->id()) }, { kXTJCWO_StateKey, fnd::Value(workOrder->state()) } }));
}

// Sends the done and total figures together with their format, read from the order when the relay
// runs, so an observer can display them from this one notice.
void XTJobController::manualWorkOrderProgressUpdate(const fnd::Ref<XTMessage>& message)
{
    auto workOrder = message->payload()->objectForKey(kXTJC_WorkOrderKey).as<XTWorkOrderBasic>();
    if (!workOrder)
        return;
    sendFromGeneralThread(makeMessage(kXTJCTaskProgress,
        { { xtjc::kProgressKey, fnd::Value(workOrder->progress()) },
            { xtjc::kTotalJobsKey, fnd::Value(workOrder->totalJobs()) },
            { kXTJC_ProgressFormatKey, fnd::Value(workOrder->progressStringFormat()) },
            { kXTJC_WorkOrderIdKey, fnd::Value(workOrder->id()) } }));
}

// Passes on the new text with the id, so observers can change the entry they already hold.
void XTJobController::manualWorkOrderDescriptionUpdate(const fnd::Ref<XTMessage>& message)
{
    auto workOrder = message->payload()->objectForKey(kXTJC_WorkOrderKey).as<XTWorkOrderBasic>();
    if (!workOrder)
        return;
    sendFromGeneralThread(makeMessage(kXTJCTaskDescriptionChanged,
        { { kXTJC_WorkOrderIdKey, fnd::Value(workOrder->id()) },
            { kXTJCWO_DescriptionKey, fnd::Value(workOrder->workDescription()) } }));
}

// Starts a chain of work orders: the first is submitted here, and each reply brings
// nextSequentialWorkOrder() to submit the following one. The client's request stays open in the
// manager until the chain ends.
void XTJobController::newSequentialWorkOrderManager(const fnd::Ref<XTMessage>& message)
{
    auto manager = message->payload()->objectForKey(kXTJC_SeqWorkOrderMgrKey).as<XTSequentialWorkOrderManager>();
    if (!manager)
        return;
    // A reply already held by the manager is left alone; the client waiting on it would otherwise
    // lose its answer.
    if (!manager->initialRequestReply())
        manager->setReplyToMessage(message);
    auto first = manager->firstWorkOrder();
    if (!first) {
        // Nothing to run: the sequence ends at once rather than never.
        if (auto reply = manager->initialRequestReply()) {
            // Cleared before the manager goes into the payload: reply, payload and manager would
            // otherwise refer to each other in a ring. The local reference keeps the reply alive
            // until it is sent.
            manager->setInitialRequestReply(nullptr);
            reply->payload()->setObject(fnd::Value(manager), kXTJC_SeqWorkOrderMgrKey);
            // Done before sending, because once the reply is out the client may use the manager on
            // its own thread.
            manager->handOverToClient();
            reply->sendReply();
        }
        return;
    }
    auto submission = makeMessage(kXTJCTaskNewWorkOrder, { { kXTJC_WorkOrderKey, fnd::Value(first) } });
    // The manager travels with the submission and comes back on its reply. There is no registry of
    // managers, so this is how the next step finds it.
    submission->setToBeReturned(manager);
    thread_->sendMessage(submission, fnd::Ref<fnd::Object>::retain(this), fnd::Selector("nextSequentialWorkOrder:"));
}

void XTJobController::nextSequentialWorkOrder(const fnd::Ref<XTMessage>& reply)
{
    auto manager = fnd::dynamicRefCast<XTSequentialWorkOrderManager>(reply->toBeReturned());
    if (!manager)
        return;
    // Taken before nextWorkOrder() is asked for the following order, as the decision below rests
    // on the result of the one that has just ended.
    auto finished = manager->currentWorkOrder();
    auto next = manager->nextWorkOrder();
    const bool completed = finished && finished->result() == XTWorkOrder::completedResult();
    // With orders A, B and C, a completed A leads to B. If B fails or is canceled, C is submitted
    // only when continueOnErrorOrCancel() says so; otherwise the chain ends and the client gets
    // its final reply. After C there is no next order, and it ends as well.
    if (next && (completed || manager->continueOnErrorOrCancel())) {
        auto submission = makeMessage(kXTJCTaskNewWorkOrder, { { kXTJC_WorkOrderKey, fnd::Value(next) } });
        submission->setToBeReturned(manager);
        thread_->sendMessage(submission, fnd::Ref<fnd::Object>::retain(this), fnd::Selector("nextSequentialWorkOrder:"));
        return;
    }
    if (auto final = manager->initialRequestReply()) {
        // The manager lets go of its reply, which would otherwise hold it for ever.
        manager->setInitialRequestReply(nullptr);
        final->payload()->setObject(fnd::Value(manager), kXTJC_SeqWorkOrderMgrKey);
        manager->handOverToClient();
        final->sendReply();
    }
}
