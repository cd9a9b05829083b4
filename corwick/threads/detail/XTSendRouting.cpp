/*
 * Prepares a message for its answer, posts it to a destination and, when it cannot be posted,
 * sends word back to the side that is waiting. postDirect falls through to answerUnhandled
 * whenever the destination cannot take messages, so a failed post and an explicit refusal end the
 * same way. These functions keep no state of their own; what they decide depends on the message's
 * own flags and reply fields.
 */
#include "corwick/threads/detail/XTSendRouting.hpp"

#include "corwick/messaging/XTMsgDest.hpp"
#include "corwick/threads/XTThread.hpp"
#include "corwick/threads/XTThreadMessages.hpp"

namespace xtthreads::detail {

namespace {

bool wantsAnswer(const XTMessage& message)
{
    // Replies are ruled out here, so an error answer never causes another answer.
    if (message.isCancelled() || message.isReply())
        return false;
    return message.isSynchronous() || (message.replyToTarget() && message.replyToSelector());
}

} // namespace

void setReplyRouting(XTMessage& message, const fnd::Ref<fnd::Object>& replyThread,
    const fnd::Ref<fnd::Object>& replyTarget, fnd::Selector replySelector, ReplyRouting routing)
{
    const bool overwrite = routing == ReplyRouting::Overwrite;
    // Each field is tested on its own: under FillMissing, a message with a target but no selector
    // keeps its target and takes the given selector.
    if (overwrite || !message.replyToThread())
        message.setReplyToThread(replyThread);
    if (overwrite || !message.replyToTarget())
        message.setReplyToTarget(replyTarget);
    if (overwrite || !message.replyToSelector())
        message.setReplyToSelector(replySelector);
}

void postDirect(const fnd::Ref<XTMessage>& message, const fnd::Ref<fnd::Object>& destination)
{
    // The cast also yields null for an empty destination.
    if (auto* target = dynamic_cast<XTMsgDest*>(destination.get()))
        target->postMessage(message);
    else
        answerUnhandled(message);
}

void answerUnhandled(const fnd::Ref<XTMessage>& message)
{
    // Taken before wantsAnswer, which refuses every reply.
    if (message && message->isReply() && !message->isSynchronous()) {
        if (auto* target = dynamic_cast<XTUndeliveredReplyTarget*>(message->replyToTarget().get()))
            target->handleUndeliveredReply(message);
        return;
    }
    if (!message || !wantsAnswer(*message))
        return;
    if (auto reply = message->newReply())
        reply->sendReplyWithErrorCode(kXTErrorThreadGone);
}

fnd::Ref<XTSubscription> newSubscription(const fnd::Ref<fnd::Object>& target, fnd::Selector selector,
    XTSubscriptionHandler handler, uint32_t category, uint32_t task, bool localOnly)
{
    auto subscription = XTSubscription::subscriptionTarget(target, selector, std::move(handler), category, task);
    subscription->setLocalSubOnly(localOnly);
    return subscription;
}

bool hasObjectSubscription(XTDistributor& distributor, const fnd::Ref<fnd::Object>& target, uint32_t task)
{
    // The probe is never posted; it only serves to look up subscribers.
    auto probe = XTMessage::createWithTarget(target, task);
    return !distributor.newSubscribersListForMessage(*probe)->isEmpty();
}

} // namespace xtthreads::detail
