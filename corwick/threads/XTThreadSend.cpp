// XTThread: sending, the synchronous hand-over, cross-thread calls and the
// subscription operations.

#include "corwick/threads/XTMessageHub.hpp"
#include "corwick/threads/XTThread.hpp"
#include "corwick/threads/XTThreadHandover.hpp"
#include "corwick/threads/XTThreadMessages.hpp"
#include "corwick/threads/detail/XTSendRouting.hpp"
#include "fnd/Log.hpp"

using namespace xtthreads::detail;

namespace {

// Used by postMessage to pick requests for the hand-over and by takeQueuedSynchRequest to pull
// them from the queue, so both agree on what counts as one.
bool isSynchRequest(const XTMessage& message) { return message.isSynchronous() && !message.isReply(); }

// Copies the reply into the message a synchronous send waited for.
void finishSynch(const fnd::Ref<XTMessage>& message, const fnd::Ref<XTMessage>& reply)
{
    // A null reply means the wait was cut short by an exception; the message then keeps its
    // payload and state.
    if (!reply)
        return;
    message->setPayload(reply->payload());
    if (reply->hasError())
        message->setError(reply->error());
    // From here on the caller's own message object stands for the answer, so it carries the marks
    // of a delivered reply.
    message->setState(kXTMessageStateDistributed);
    message->setReply(true);
}

} // namespace

// Sending

void XTThread::sendMessage(
    const fnd::Ref<XTMessage>& message, const fnd::Ref<fnd::Object>& replyTarget, fnd::Selector replySelector)
{
    if (!message)
        return;
    setReplyRouting(*message, fnd::Ref<fnd::Object>::retain(this), replyTarget, replySelector,
        ReplyRouting::FillMissing);
    // Counts the attempt, not the delivery: the number also rises when there is no hub to post to.
    addSent();
    if (auto* target = hub())
        target->postMessage(message);
}

void XTThread::sendLocalMessage(const fnd::Ref<XTMessage>& message, const fnd::Ref<fnd::Object>& destThread,
    const fnd::Ref<fnd::Object>& replyTarget, fnd::Selector replySelector)
{
    if (!message)
        return;
    setReplyRouting(*message, fnd::Ref<fnd::Object>::retain(this), replyTarget, replySelector,
        ReplyRouting::Overwrite);
    addSent();
    // Goes straight to the given thread and does not pass through the hub, unlike sendMessage.
    postDirect(message, destThread);
}

void XTThread::sendMessageSynch(const fnd::Ref<XTMessage>& message)
{
    // Without a hand-over there is nowhere to wait for a reply, so the message is not sent at all.
    if (!message || !handover_)
        return;
    // Has to be set before sending, because the receiver's postMessage decides by this flag
    // whether to hand the request to a waiting thread.
    message->setIsSynchronous(true);
    sendMessage(message, fnd::Ref<fnd::Object>::retain(this), fnd::Selector());
    // Blocks the caller and dispatches incoming synchronous requests on it meanwhile. The call
    // therefore belongs on this XTThread's own OS thread.
    finishSynch(message, waitForSynchReply());
}

void XTThread::sendLocalMessageSynch(const fnd::Ref<XTMessage>& message, const fnd::Ref<XTThread>& destThread)
{
    if (!message || !handover_)
        return;
    message->setIsSynchronous(true);
    // A thread that is not running would give no answer to wait for. The caller gets the message
    // back at once, marked as an answered one with error code 1.
    if (!destThread || !destThread->isRunning()) {
        // The message takes the reply's place.
        message->setErrorCode(1);
        message->setState(kXTMessageStateDistributed);
        message->setReply(true);
        return;
    }
    sendLocalMessage(message, destThread, fnd::Ref<fnd::Object>::retain(this), fnd::Selector());
    finishSynch(message, waitForSynchReply());
}

void XTThread::postMessage(const fnd::Ref<XTMessage>& message)
{
    if (!message)
        return;
    // Replies go first and before the lock below, since dispatchSynchReply takes the same mutex
    // itself.
    if (isSynchReply(*message)) {
        dispatchSynchReply(message);
        return;
    }
    auto q = queue();
    {
        // Held across the tests and the push, so `waiting` cannot change between them. A request
        // thus lands either in the queue before the wait begins, where waitForSynchReply finds it,
        // or in `requests`.
        std::lock_guard guard(handover_->mutex);
        if (!handover_->closed) {
            if (isSynchRequest(*message) && handover_->waiting > 0) {
                // This thread waits for a reply: it handles the request at once.
                handover_->requests.push_back(message);
                handover_->changed.notify_all();
            } else {
                // Ordinary messages keep to the queue even while the thread waits; only
                // synchronous requests overtake them.
                q->postMessage(message);
            }
            return;
        }
    }
    // Reached only when the hand-over is closed, and after the mutex is released, so that
    // answering does not hold up other posters.
    answerUnhandled(message);
}

void XTThread::dispatchSynchReply(const fnd::Ref<XTMessage>& reply)
{
    if (!reply)
        return;
    std::lock_guard guard(handover_->mutex);
    // Once the port is invalid the reply is logged and dropped.
    if (!handover_->replyPortValid) {
        fnd::log("XTThread '%@': a synchronous reply arrived after the thread ended", name());
        return;
    }
    handover_->replies.push_back(reply);
    handover_->changed.notify_all();
}

fnd::Ref<XTMessage> XTThread::takeQueuedSynchRequest()
{
    return queue()->popMessageWithPredicate(isSynchRequest);
}

// Waits for one event. True means that `reply` was filled; false means that one request was
// handled and the caller should wait again.
bool XTThread::waitUntilHandedOver(fnd::Ref<XTMessage>* reply)
{
    fnd::Ref<XTMessage> request;
    {
        std::unique_lock lock(handover_->mutex);
        // The condition is tested before blocking, so a reply that came in before the wait is not
        // missed, and a spurious wake-up goes back to sleep.
        handover_->changed.wait(lock, [&] { return !handover_->replies.empty() || !handover_->requests.empty(); });
        if (!handover_->replies.empty()) {
            *reply = std::move(handover_->replies.front());
            handover_->replies.pop_front();
            return true;
        }
        request = std::move(handover_->requests.front());
        handover_->requests.pop_front();
    }
    // Runs without the mutex, because the handler may send messages itself, and other threads must
    // be able to post here meanwhile.
    dispatchMessage(request);
    addReceived();
    return false;
}

// Waits for a synchronous reply while still serving synchronous requests from others. Without
// that, two threads sending to each other would both block: each would wait for a reply that the
// other is not free to give.
fnd::Ref<XTMessage> XTThread::waitForSynchReply()
{
    {
        std::lock_guard guard(handover_->mutex);
        // Raised before the queue is drained, so requests posted from now on go to `requests` and
        // older ones are found in the queue. It is a counter because a request handler may send
        // and wait too: 1 becomes 2, then 1 again.
        ++handover_->waiting;
    }
    // Requests queued before the wait began would otherwise wait behind it.
    while (auto request = takeQueuedSynchRequest()) {
        dispatchMessage(request);
        addReceived();
    }
    fnd::Ref<XTMessage> reply;
    // An exception from the wait or from a request handler ends the wait with null, which
    // finishSynch takes as no reply.
    try {
        while (!waitUntilHandedOver(&reply)) { }
    } catch (...) {
        std::lock_guard guard(handover_->mutex);
        --handover_->waiting;
        return nullptr;
    }
    {
        std::lock_guard guard(handover_->mutex);
        --handover_->waiting;
    }
    reply->setState(kXTMessageStateReceived);
    return reply;
}

void XTThread::sendNotification(uint32_t task)
{
    auto message = XTMessage::createWithCategory(kXTCategoryThreadNotification, task);
    // The notification carries the thread itself, so subscribers reached through the hub can tell
    // which one it concerns.
    message->payload()->setObject(fnd::Ref<fnd::Object>::retain(this), kXTThreadKey);
    sendMessage(message);
}

// Cross-thread calls

void XTThread::makeObject(const fnd::Ref<fnd::Object>& target, fnd::Selector selector, const fnd::Value& object,
    const fnd::Ref<XTThread>& onThread, bool waitUntilDone)
{
    // `this` is only the sender here; the selector runs on `onThread`, in performSelectorHandler.
    if (!target || !selector || !onThread)
        return;
    auto message = XTMessage::createWithCategory(kXTCategoryThreadControl, kXTThreadControlPerformSelector);
    auto payload = message->payload();
    payload->setObject(target, kXTPerformSelectorTargetKey);
    // The selector travels as its name and is rebuilt from it on the other side.
    payload->setObject(fnd::String(selector.name()), kXTPerformSelectorSelectorKey);
    // A nil object is left out of the payload. The handler then reads nil under this key and calls
    // the method without an argument.
    if (!object.isNil())
        payload->setObject(object, kXTPerformSelectorObjectKey);
    if (waitUntilDone)
        sendLocalMessageSynch(message, onThread);
    else
        sendLocalMessage(message, onThread);
}

void XTThread::makeObject(const fnd::Ref<fnd::Object>& target, fnd::Selector selector, const fnd::Value& object)
{
    // Sender and receiver are the same thread, so the call is only posted, with no waiting for its
    // result.
    makeObject(target, selector, object, fnd::Ref<XTThread>::retain(this), false);
}

void XTThread::makeObjectWaitUntilDone(
    const fnd::Ref<fnd::Object>& target, fnd::Selector selector, const fnd::Value& object, bool waitUntilDone)
{
    // The calling thread has to be an XTThread, since it acts as the sender and, when waiting, is
    // the one that blocks on its own hand-over.
    auto sender = currentThread();
    if (!sender) {
        fnd::log("XTThread '%@': a perform request from a thread that is no XTThread is not sent", name());
        return;
    }
    sender->makeObject(target, selector, object, fnd::Ref<XTThread>::retain(this), waitUntilDone);
}

void XTThread::synchWithThread(const fnd::Ref<XTThread>& thread, uint32_t priority)
{
    // Returns once the other thread has replied, or straight away if it is null or not running.
    // The error code set in that case stays in this local message, so the caller does not learn of
    // it.
    auto message = XTMessage::createWithCategory(kXTCategoryThreadControl, kXTThreadControlSynchronize, priority);
    sendLocalMessageSynch(message, thread);
}

void XTThread::synchronize()
{
    // The calling thread waits for this one, not the other way round. From a thread that is no
    // XTThread the call does nothing.
    if (auto sender = currentThread())
        sender->synchWithThread(fnd::Ref<XTThread>::retain(this));
}

void XTThread::performSelectorHandler(const fnd::Ref<XTMessage>& message)
{
    auto payload = message->payload();
    auto target = payload->objectForKey(kXTPerformSelectorTargetKey).object();
    auto name = payload->objectForKey(kXTPerformSelectorSelectorKey).asString();
    if (target && !name.isEmpty()) {
        // Only methods of the target's registered method table can be reached.
        const fnd::Selector selector(name.utf8());
        if (target->respondsToSelector(selector)) {
            // A local copy, because the span below points at it for the length of the call.
            const fnd::Value object = payload->objectForKey(kXTPerformSelectorObjectKey);
            if (object.isNil())
                target->perform(selector);
            else
                target->perform(selector, std::span<const fnd::Value>(&object, 1));
        } else {
            fnd::log("XTThread '%@': %s is no registered method of %@; not called", this->name(), name.str().c_str(),
                target->description());
        }
    }
    // Sent also when the target is missing or the selector unknown; a sender using waitUntilDone
    // would otherwise stay blocked.
    message->reply();
}

// The reply is the whole effect: it shows the sender that this thread got as far as dispatching
// the message.
void XTThread::synchronizeHandler(const fnd::Ref<XTMessage>& message) { message->reply(); }

// Subscriptions

void XTThread::subscribeSystemHandlers()
{
    // The thread subscribes to its own control messages, which makeObject and synchWithThread
    // depend on. Category and task pairs must match those in unsubscribeSystemHandlers.
    auto self = fnd::Ref<fnd::Object>::retain(this);
    addSubscriber(self, fnd::Selector("performSelectorHandler:"), XTHandlerFor(&XTThread::performSelectorHandler),
        kXTCategoryThreadControl, kXTThreadControlPerformSelector, true);
    addSubscriber(self, fnd::Selector("synchronizeHandler:"), XTHandlerFor(&XTThread::synchronizeHandler),
        kXTCategoryThreadControl, kXTThreadControlSynchronize, true);
}

void XTThread::unsubscribeSystemHandlers()
{
    auto self = fnd::Ref<fnd::Object>::retain(this);
    removeSubscriber(self, kXTCategoryThreadControl, kXTThreadControlPerformSelector);
    removeSubscriber(self, kXTCategoryThreadControl, kXTThreadControlSynchronize);
}

void XTThread::addSubscriber(const fnd::Ref<fnd::Object>& target, fnd::Selector selector, uint32_t category,
    uint32_t task, bool localOnly)
{
    // Without a handler the subscription has just the selector to go by.
    subscribe(newSubscription(target, selector, nullptr, category, task, localOnly));
}

void XTThread::addSubscriber(const fnd::Ref<fnd::Object>& target, fnd::Selector selector,
    XTSubscriptionHandler handler, uint32_t category, uint32_t task, bool localOnly)
{
    subscribe(newSubscription(target, selector, std::move(handler), category, task, localOnly));
}

void XTThread::addSubscriber(const fnd::Ref<fnd::Object>& target, uint32_t category, uint32_t task, bool localOnly)
{
    addSubscriber(target, fnd::Selector(), category, task, localOnly);
}

void XTThread::addObjectSubscriber(const fnd::Ref<fnd::Object>& target, fnd::Selector selector, uint32_t task)
{
    // Object subscriptions are ordinary ones with a fixed category, and local only.
    // removeObjectSubscriber has to use the same category to find them.
    addSubscriber(target, selector, kXTCategoryLocalObject, task, true);
}

void XTThread::addObjectSubscriber(
    const fnd::Ref<fnd::Object>& target, fnd::Selector selector, XTSubscriptionHandler handler, uint32_t task)
{
    addSubscriber(target, selector, std::move(handler), kXTCategoryLocalObject, task, true);
}

void XTThread::removeObjectSubscriber(const fnd::Ref<fnd::Object>& target, uint32_t task)
{
    distributor()->unsubscribe(target, kXTCategoryLocalObject, task);
}

void XTThread::removeSubscriber(const fnd::Ref<fnd::Object>& target, uint32_t category, uint32_t task)
{
    distributor()->unsubscribe(target, category, task);
}

void XTThread::removeSubscriber(const fnd::Ref<fnd::Object>& target) { distributor()->unsubscribe(target); }

bool XTThread::hasObjectSubscription(const fnd::Ref<fnd::Object>& target, uint32_t task)
{
    // Qualified because the member of the same name hides the free function.
    return xtthreads::detail::hasObjectSubscription(*distributor(), target, task);
}

void XTThread::subscribe(const fnd::Ref<XTSubscription>& subscription) { distributor()->subscribe(subscription); }
void XTThread::unsubscribe(const fnd::Ref<fnd::Object>& target) { distributor()->unsubscribe(target); }

void XTThread::setAllReceiver(const fnd::Ref<fnd::Object>& target, fnd::Selector selector, XTSubscriptionHandler handler)
{
    distributor()->setAllReceiver(target, selector, std::move(handler));
}

void XTThread::disableAllReceiver() { distributor()->disableAllReceiver(); }
