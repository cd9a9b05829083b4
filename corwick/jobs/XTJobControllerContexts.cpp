// The job controller's handlers of job-control contexts.

#include "corwick/jobs/XTJobController.hpp"

#include "corwick/jobs/XTJobControl.hpp"
#include "corwick/jobs/XTJobControlContext.hpp"
#include "corwick/jobs/XTJobControlContextProxy.hpp"
#include "corwick/jobs/XTWorkOrder.hpp"
#include "corwick/jobs/detail/XTJobMessages.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/Log.hpp"

#include <vector>

using namespace xtjc::detail;

namespace {

// Copies the ids out before the caller acts on them. A payload without an id array gives an empty
// list, so the pause, resume and cancel handlers then do nothing.
std::vector<uint32_t> contextIdsOf(const XTMessage& message)
{
    std::vector<uint32_t> ids;
    if (auto array = message.payload()->objectForKey(kXTJC_ContextIDsKey).asArray())
        for (const fnd::Value& v : *array)
            ids.push_back(static_cast<uint32_t>(v.unsignedIntegerValue()));
    return ids;
}

uint32_t contextIdOf(const XTMessage& message)
{
    return static_cast<uint32_t>(message.payload()->objectForKey(kXTJC_ContextIDKey).unsignedIntegerValue());
}

} // namespace

// Blocks until newContext has run and returns the proxy, or null with a log entry if none was
// made. The route depends on the calling thread: the controller's own thread calls the handler
// directly, another XTThread sends a local synchronous message, and a thread without an XTThread
// uses the static send.
fnd::Ref<XTJobControlContextProxy> XTJobController::newContextWithName(
    const fnd::String& name, const fnd::String& description, uint32_t concurrency)
{
    start();
    auto message = makeMessage(kXTJCTaskNewContext,
        { { xtjc::kConcurrencyKey, fnd::Value(concurrency) }, { xtjc::kContextNameKey, fnd::Value(name) },
            { xtjc::kContextDescriptionKey, fnd::Value(description) } });
    auto controllerThread = thread();
    auto caller = XTThread::currentThread();
    // Waiting here for a message to the same thread would block the thread that has to handle it,
    // hence the direct call.
    if (caller && caller == controllerThread) {
        // On the controller's own thread the context is made at once.
        message->setIsSynchronous(true);
        jobController()->newContext(message);
    } else if (caller) {
        caller->sendLocalMessageSynch(message, controllerThread);
    } else {
        message->setIsSynchronous(true);
        XTThread::sendSynchMessage(message);
    }
    // The proxy is read from the request's own payload on all three routes. For the direct call
    // newContext merges its answer into that payload.
    auto proxy = message->payload()->objectForKey(xtjc::kContextKey).as<XTJobControlContextProxy>();
    if (!proxy)
        fnd::log("XTJobController: context %@ not made (result code 0x%08x)", name, message->errorCode());
    return proxy;
}

// Registers the context under its id before answering, so a client that holds the proxy can
// already name the context in later messages.
void XTJobController::newContext(const fnd::Ref<XTMessage>& message)
{
    auto payload = message->payload();
    const auto concurrency = static_cast<uint32_t>(payload->objectForKey(xtjc::kConcurrencyKey).unsignedIntegerValue());
    auto context = XTJobControlContext::createWithName(payload->objectForKey(xtjc::kContextNameKey).stringValue(),
        payload->objectForKey(xtjc::kContextDescriptionKey).stringValue(), concurrency);
    contexts_->setObjectForUnsignedKey(context, context->id());
    auto answer = fnd::Dictionary::createMutable({ { xtjc::kContextKey, fnd::Value(context->proxy()) } });
    if (message->newReply())
        message->replyWithPayload(answer);
    else
        payload->addEntriesFromDictionary(*answer); // made on the controller's own thread
}

void XTJobController::pauseContexts(const fnd::Ref<XTMessage>& message)
{
    // Ids that no longer name a context are skipped and the rest are still paused; resume and
    // cancel work the same way.
    for (uint32_t id : contextIdsOf(*message))
        if (XTJobControlContext* context = contextForId(id))
            context->pause();
}

void XTJobController::resumeContexts(const fnd::Ref<XTMessage>& message)
{
    for (uint32_t id : contextIdsOf(*message))
        if (XTJobControlContext* context = contextForId(id))
            context->resume();
}

void XTJobController::cancelContexts(const fnd::Ref<XTMessage>& message)
{
    for (uint32_t id : contextIdsOf(*message))
        if (XTJobControlContext* context = contextForId(id))
            context->cancel();
}

void XTJobController::removeItemsFromContext(const fnd::Ref<XTMessage>& message)
{
    XTJobControlContext* context = contextForId(contextIdOf(*message));
    auto items = message->payload()->objectForKey(xtjc::kItemsKey).asArray();
    if (context && items)
        context->removeItems(items);
}

// Ends the context work of one work order and lets its context start others. An unknown work order
// id is ignored.
void XTJobController::workOrderDoneWithContextWork(const fnd::Ref<XTMessage>& message)
{
    auto workOrder = workOrderForId(
        static_cast<uint32_t>(message->payload()->objectForKey(kXTJC_WorkOrderIdKey).unsignedIntegerValue()));
    if (!workOrder)
        return;
    // Cleared before runNextWorkOrders, so the context makes its choice with this work order's
    // flag already up to date.
    workOrder->setDoingContextWork(false);
    if (XTJobControlContext* context = contextForId(workOrder->contextId()))
        context->runNextWorkOrders();
}

// Only passes the new limit on to the context; this handler does not itself start waiting work
// orders. An unknown context id is ignored.
void XTJobController::setConcurrencyForContext(const fnd::Ref<XTMessage>& message)
{
    if (XTJobControlContext* context = contextForId(contextIdOf(*message)))
        context->setConcurrentWorkOrders(
            static_cast<uint32_t>(message->payload()->objectForKey(xtjc::kNewConcurrencyKey).unsignedIntegerValue()));
}
