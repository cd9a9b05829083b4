/*
 * Runs a single method call on a thread of its own and then stops that thread. detachForSelector
 * packs target, selector name and object into a message to the thread itself; postMessage lets
 * that message through, and the handler unpacks it, makes the call and sets the stopping state.
 * Synchronous replies are let in as well, so the running call can itself send and wait. Other
 * messages are turned away.
 */
#include "corwick/threads/XTThreadSendOnlyDetached.hpp"

#include "corwick/threads/XTThreadType.hpp"
#include "corwick/threads/detail/XTSendRouting.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"

FND_DEFINE_CLASS(XTThreadSendOnlyDetached)

namespace {

// Links the subscription, the message and the filter in postMessage; all three must use the same
// number.
constexpr uint32_t kDetachedCallTask = 1;

} // namespace

XTThreadSendOnlyDetached::XTThreadSendOnlyDetached()
    : XTThread(nullptr, nullptr, kXTThreadTypeQueue, false)
{
}

fnd::Ref<XTThreadSendOnlyDetached> XTThreadSendOnlyDetached::create()
{
    return fnd::Ref<XTThreadSendOnlyDetached>::adopt(new XTThreadSendOnlyDetached());
}

void XTThreadSendOnlyDetached::detachForSelector(
    fnd::Selector selector, const fnd::Ref<fnd::Object>& toTarget, const fnd::Value& withObject)
{
    auto self = fnd::Ref<fnd::Object>::retain(this);
    // Subscribed before start(), so the handler is in place when the call arrives.
    addObjectSubscriber(self, fnd::Selector("_detachedMessageHandler:"),
        XTHandlerFor(&XTThreadSendOnlyDetached::_detachedMessageHandler), kDetachedCallTask);
    auto call = XTMessage::createWithTarget(self, kDetachedCallTask);
    auto payload = call->payload();
    payload->setObject(fnd::String(selector.name()), kXTT_DetachedSelectorKey);
    payload->setObject(toTarget, kXTT_DetachedTargetKey);
    if (!withObject.isNil())
        payload->setObject(withObject, kXTT_DetachedObjectKey);
    start();
    // Not a synchronous send: the method returns without waiting for the call to finish.
    sendLocalMessage(call, self);
}

void XTThreadSendOnlyDetached::_detachedMessageHandler(const fnd::Ref<XTMessage>& message)
{
    auto payload = message->payload();
    auto name = payload->objectForKey(kXTT_DetachedSelectorKey).asString();
    auto target = payload->objectForKey(kXTT_DetachedTargetKey).object();
    if (target && !name.isEmpty()) {
        // Only methods of the target's registered method table can be reached.
        const fnd::Selector selector(name.utf8());
        if (target->respondsToSelector(selector)) {
            const fnd::Value object = payload->objectForKey(kXTT_DetachedObjectKey);
            if (object.isNil())
                target->perform(selector);
            else
                target->perform(selector, std::span<const fnd::Value>(&object, 1));
        } else {
            fnd::log("XTThreadSendOnlyDetached: %s is no registered method of %@; not called", name.str().c_str(),
                target->description());
        }
    }
    // Set even if nothing could be called, because no further work will come and the thread would
    // otherwise stay idle.
    setState(kXTThreadStateStopping);
}

void XTThreadSendOnlyDetached::postMessage(const fnd::Ref<XTMessage>& message)
{
    if (!message)
        return;
    // Handed over directly and not queued, since the thread may be blocked inside its call waiting
    // for this reply.
    if (xtthreads::detail::isSynchReply(*message)) {
        dispatchSynchReply(message);
        return;
    }
    // Both category and task must match. A synchronize request from another thread, for example,
    // has a different category and is refused.
    if (message->category() == kXTCategoryLocalObject && message->task() == kDetachedCallTask) {
        XTThread::postMessage(message);
        return;
    }
    // Refused: a sender that waits for an answer is told.
    answerUnhandled(message);
}

void XTThreadSendOnlyDetached::setOSThread(const fnd::Ref<fnd::Thread>& thread)
{
    // Looks at the old OS thread before the base method replaces it, so clearing twice removes the
    // subscriptions once.
    if (!thread && OSThread())
        removeSubscriber(fnd::Ref<fnd::Object>::retain(this));
    XTThread::setOSThread(thread);
}
