#pragma once
// The send paths that XTThread and XTThreadPool share: setting a message's
// reply routing, posting it straight into a destination's postMessage,
// answering a message that nobody will handle, and telling a synchronous
// reply (handed over to the thread that waits for it, never queued); and the
// two subscription steps both make on their distributors.
// Ownership: the message retains the reply thread and target it is given;
// the destination is only borrowed for the post.
// Threads: thread-safe as far as the message is: each call works on one
// message that the calling thread is sending.

#include "corwick/messaging/XTDistributor.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTSubscription.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Selector.hpp"

namespace xtthreads::detail {

/// How setReplyRouting treats reply fields the message already has.
enum class ReplyRouting {
    FillMissing, // set each field only when the message has none
    Overwrite,   // set every field
};

/// Sets the message's reply thread, reply target and reply selector.
void setReplyRouting(XTMessage& message, const fnd::Ref<fnd::Object>& replyThread,
    const fnd::Ref<fnd::Object>& replyTarget, fnd::Selector replySelector, ReplyRouting routing);

/// Hands the message to `destination`'s postMessage, bypassing the hub; a
/// destination that is no message destination (or none) answers it instead.
void postDirect(const fnd::Ref<XTMessage>& message, const fnd::Ref<fnd::Object>& destination);

/// Answers (with kXTErrorThreadGone) a message that will not be handled and
/// whose sender waits for or asked for an answer: one that is neither
/// cancelled nor a reply, and synchronous or with a reply target and reply
/// selector. Anything else is left alone.
void answerUnhandled(const fnd::Ref<XTMessage>& message);

/// A synchronous reply, which postMessage hands over instead of queueing.
inline bool isSynchReply(const XTMessage& message) { return message.isSynchronous() && message.isReply(); }

/// A subscription of the target for category/task (an empty handler
/// dispatches through the target's method table), local only when asked.
fnd::Ref<XTSubscription> newSubscription(const fnd::Ref<fnd::Object>& target, fnd::Selector selector,
    XTSubscriptionHandler handler, uint32_t category, uint32_t task, bool localOnly);

/// Whether the distributor routes an object message of `task` for the target.
bool hasObjectSubscription(XTDistributor& distributor, const fnd::Ref<fnd::Object>& target, uint32_t task);

} // namespace xtthreads::detail
