/*
 * Keeps an ordered list of subscriptions per message code, passes incoming messages to them and
 * tells the hub which codes its thread needs. Subscribing and unsubscribing edit the table under
 * the lock and keep the subscribed flag on the entry that stands for the thread at the hub; when
 * that entry goes, another of the same code takes over the flag or the code is withdrawn. Removal
 * marks entries first and sweeps them out afterwards. Delivery copies the matching list under the
 * lock and posts outside it. A tap is requested from the hub by notice, and its copies arrive as
 * ordinary messages.
 */
#include "corwick/messaging/XTDistributor.hpp"

#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTMsgDest.hpp"
#include "fnd/Array.hpp"
#include "fnd/AutoreleasePool.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Format.hpp"
#include "fnd/Log.hpp"

#include <vector>

FND_DEFINE_CLASS(XTDistributor)

namespace {

constexpr uint32_t kTableCapacity = 10;
constexpr uint32_t kSubscriberListBlockSize = 5;
constexpr uint32_t kNoticePriority = 5;
constexpr uint32_t kTapPriority = 3;

// The unchecked cast relies on the lists holding nothing but XTSubscription objects; subscribe and
// subscriptionsForMessageLocked, which fill them, keep to that.
XTSubscription* subscriptionOf(XTListNode* node) { return static_cast<XTSubscription*>(node->object); }

// Two null targets count as equal, and one null target matches nothing else. Distinct objects
// match when isEqual says so, so unsubscribing can remove entries made with another but equal
// object.
bool targetsEqual(const fnd::Ref<fnd::Object>& a, const fnd::Ref<fnd::Object>& b)
{
    if (a == b)
        return true;
    return a && b && a->isEqual(*b);
}

// A message whose sender waits for or asked for an answer.
bool wantsAnswer(const XTMessage& message)
{
    return message.isSynchronous() || (message.replyToTarget() && message.replyToSelector());
}

} // namespace

XTDistributor::XTDistributor(fnd::Object* thread, bool forwardToHub)
    : subscriptions_(XTMutableIntDictionary::createWithCapacity(kTableCapacity))
    , thread_(thread)
    , forwardToHub_(forwardToHub)
{
}

XTDistributor::~XTDistributor() { thread_ = nullptr; }

fnd::Ref<XTDistributor> XTDistributor::create()
{
    return fnd::Ref<XTDistributor>::adopt(new XTDistributor(nullptr, false));
}

fnd::Ref<XTDistributor> XTDistributor::createWithThread(fnd::Object* thread)
{
    return fnd::Ref<XTDistributor>::adopt(new XTDistributor(thread, true));
}

// Hub notices

fnd::Ref<XTSubscription> XTDistributor::noticeSubscription(const XTSubscription& from) const
{
    // The notice names the owning thread as target, not the original subscriber, because the hub
    // delivers to threads; the thread's own distributor then finds the real subscribers by code.
    // The delivery mode is copied along.
    auto notice = XTSubscription::subscriptionTarget(
        fnd::Ref<fnd::Object>::retain(thread_), from.category(), from.task());
    notice->setSynchronousDelivery(from.isSynchronousDelivery());
    return notice;
}

void XTDistributor::sendToHub(uint32_t task, uint32_t priority, const fnd::Ref<fnd::Dictionary>& payload)
{
    // thread_ is a plain object pointer, so the protocol is looked up at run time. A null thread
    // or one without the protocol ends in a log line with the full code: category 2 and task 1
    // give (2 << 12) | 1 = 0x2001.
    auto* sender = dynamic_cast<XTThreadProtocol*>(thread_);
    if (!sender) {
        fnd::log("XTDistributor: no thread to send %@ through", describeMsgCode((kXTCategoryMessageHub << 12) | task));
        return;
    }
    auto notice = XTMessage::createWithCategory(kXTCategoryMessageHub, task, priority);
    if (payload)
        notice->setPayload(payload);
    sender->sendMessage(notice, nullptr, fnd::Selector());
}

// Subscribing

void XTDistributor::subscribe(const fnd::Ref<XTSubscription>& subscription)
{
    if (!subscription)
        return;
    // The lock covers both the table change and the decision about the hub, so two threads that
    // subscribe to the same code at once cannot both conclude that they are the first.
    std::lock_guard guard(lock_);
    const uint32_t code = subscription->msgCode();
    auto list = fnd::dynamicRefCast<XTList>(subscriptions_->objectForUnsignedKey(code));
    if (!list) {
        list = XTList::createWithCapacity(kSubscriberListBlockSize);
        subscriptions_->setObjectForUnsignedKey(list, code);
    }
    // An equal subscription already in the list stays and the new one is not added, so a repeated
    // subscribe does not deliver a message twice.
    bool present = false;
    for (XTListNode* node = list->head(); node && !present; node = node->next)
        present = subscription->isEqual(*subscriptionOf(node));
    if (!present)
        list->pushBackObject(subscription);
    if (!forwardToHub_)
        return;
    // With a single entry there is no earlier subscriber that could have announced the code, so
    // the search is skipped. With more, one flagged entry is enough. A local subscription followed
    // by a non-local one gives a count of 2 with no flag set, so the notice for the second still
    // goes out.
    if (list->count() > 1) {
        for (XTListNode* node = list->head(); node; node = node->next) {
            if (subscriptionOf(node)->isSubscribed())
                return; // the thread already receives this code from the hub
        }
    }
    if (!subscription->isLocalSubscription()) {
        auto payload = fnd::Dictionary::createMutable(1);
        payload->setObject(noticeSubscription(*subscription), kXTAddSubscriptionKey);
        sendToHub(kXTMHTaskAddSubscription, kNoticePriority, payload);
        // The flag marks this entry as the one the hub knows about. Later unsubscribe calls read
        // it to decide whether the hub must hear of the removal.
        subscription->setSubscribed(true);
    }
}

void XTDistributor::subscribeToReplaceSubscriptionLocked(const XTSubscription& removed, fnd::Array& announce)
{
    // The removed entry is still in the list here, since sweeping comes later, so the list is
    // found even when that entry was its last.
    auto list = fnd::dynamicRefCast<XTList>(subscriptions_->objectForUnsignedKey(removed.msgCode()));
    if (!list)
        return;
    for (XTListNode* node = list->head(); node; node = node->next) {
        XTSubscription* candidate = subscriptionOf(node);
        // Entries already marked removed in the same pass are passed over; otherwise the hub would
        // be told to keep a code for a subscription about to be swept out.
        if (!candidate->isRemoved() && !candidate->isSubscribed()) {
            candidate->setSubscribed(true);
            announce.addObject(noticeSubscription(*candidate));
            return;
        }
    }
}

void XTDistributor::unsubscribe(const fnd::Ref<fnd::Object>& target)
{
    // Changes for all codes are gathered here and sent as one notice after the lock is released,
    // however many codes the target had.
    auto withdraw = fnd::Array::createMutable();
    auto announce = fnd::Array::createMutable();
    {
        std::lock_guard guard(lock_);
        for (const auto& [code, object] : subscriptions_->mapTable()) {
            auto* list = static_cast<XTList*>(object.get());
            for (XTListNode* node = list->head(); node; node = node->next) {
                XTSubscription* subscription = subscriptionOf(node);
                if (subscription->isRemoved() || !targetsEqual(subscription->target(), target))
                    continue;
                // Entries are only marked during the walk. Taking them out now would change the
                // lists and the table while both loops still step through them;
                // removeDeletedSubscriptionsLocked does it once the loops are done.
                subscription->setRemoved(true);
                if (forwardToHub_ && subscription->isSubscribed()) {
                    // The flag is cleared before a successor is looked for, so it moves from one
                    // entry to the next and is not held by both.
                    subscription->setSubscribed(false);
                    withdraw->addObject(noticeSubscription(*subscription));
                    subscribeToReplaceSubscriptionLocked(*subscription, *announce);
                }
            }
        }
        removeDeletedSubscriptionsLocked();
    }
    // A target with no announced subscription leaves both arrays empty, and then the hub hears
    // nothing.
    if (forwardToHub_ && (withdraw->count() > 0 || announce->count() > 0)) {
        auto payload = fnd::Dictionary::createMutable(2);
        payload->setObject(withdraw, kXTRemoveSubscriptionArrayKey);
        payload->setObject(announce, kXTAddSubscriptionArrayKey);
        sendToHub(kXTMHTaskRemoveSubscription, kNoticePriority, payload);
    }
}

void XTDistributor::unsubscribeAll()
{
    // Targets are collected first and retained, because each unsubscribe below edits the table
    // being walked here and may drop its last reference to a target.
    std::vector<fnd::Ref<fnd::Object>> targets;
    {
        std::lock_guard guard(lock_);
        for (const auto& [code, object] : subscriptions_->mapTable()) {
            for (XTListNode* node = static_cast<XTList*>(object.get())->head(); node; node = node->next) {
                const auto& target = subscriptionOf(node)->target();
                bool seen = false;
                // Duplicates are found by pointer only. If two distinct targets are equal, the
                // first unsubscribe clears the entries of both and the second finds nothing and
                // sends nothing.
                for (const auto& t : targets)
                    seen = seen || t == target;
                if (!seen)
                    targets.push_back(target);
            }
        }
    }
    for (const auto& target : targets)
        unsubscribe(target);
}

void XTDistributor::unsubscribe(const fnd::Ref<fnd::Object>& target, uint32_t category, uint32_t task)
{
    unsubscribe(target, category, task, false);
}

void XTDistributor::unsubscribe(const fnd::Ref<fnd::Object>& target, uint32_t category, uint32_t task, bool synch)
{
    // The code packs the category above a 12-bit task: category 9 and task 3 give 0x9003.
    const uint32_t code = ((category << 12) | task) | (synch ? (1u << 28) : 0u);
    std::lock_guard guard(lock_);
    auto list = fnd::dynamicRefCast<XTList>(subscriptions_->objectForUnsignedKey(code));
    if (!list)
        return;
    XTSubscription* removed = nullptr;
    for (XTListNode* node = list->head(); node; node = node->next) {
        XTSubscription* subscription = subscriptionOf(node);
        if (!subscription->isRemoved() && targetsEqual(subscription->target(), target)) {
            removed = subscription;
            // Only the earliest matching entry goes; a target that holds two entries for the code
            // must call again to remove the second.
            break;
        }
    }
    if (!removed)
        return;
    // Marked before the search below, so the entry cannot be picked as its own successor. The list
    // keeps the object alive until the final sweep, which is why the plain pointer can be used
    // until then.
    removed->setRemoved(true);
    if (forwardToHub_ && removed->isSubscribed()) {
        // When another entry can take over, only the flag moves and no notice is sent: the hub's
        // entry names the thread and the code, and both stay the same. The hub is told only when
        // no successor is found.
        bool replaced = false;
        for (XTListNode* node = list->head(); node && !replaced; node = node->next) {
            XTSubscription* candidate = subscriptionOf(node);
            if (!candidate->isRemoved() && !candidate->isSubscribed()) {
                candidate->setSubscribed(true);
                replaced = true;
            }
        }
        if (!replaced) {
            auto payload = fnd::Dictionary::createMutable(1);
            payload->setObject(noticeSubscription(*removed), kXTRemoveSubscriptionKey);
            sendToHub(kXTMHTaskRemoveSubscription, kNoticePriority, payload);
        }
    }
    // Cleared after the notice is built and before the sweep, which may release the object.
    removed->setSubscribed(false);
    removeDeletedSubscriptionsLocked();
}

void XTDistributor::removeDeletedSubscriptionsLocked()
{
    // Codes whose list became empty are noted and erased after the loop, since erasing from the
    // table would disturb the iteration. Dropping them keeps totalSubscriptions a count of codes
    // that have subscribers, and lets the next subscribe start with a fresh list.
    std::vector<uint32_t> emptied;
    for (const auto& [code, object] : subscriptions_->mapTable()) {
        fnd::AutoreleasePool pool;
        auto* list = static_cast<XTList*>(object.get());
        list->removeObjectsWithPredicate([](const fnd::Value& value) {
            auto* subscription = dynamic_cast<XTSubscription*>(value.objectPointer());
            return subscription && subscription->isRemoved();
        });
        if (list->isEmpty())
            emptied.push_back(code);
    }
    for (uint32_t code : emptied)
        subscriptions_->removeObjectForUnsignedKey(code);
}

// Delivery

fnd::Ref<XTList> XTDistributor::subscriptionsForMessageLocked(const XTMessage& message)
{
    // Bits above 23 are masked off for the lookup, so a code of 0x10009003 finds the list stored
    // under 0x9003. For messages other than object messages the result is the table's own list,
    // which must not be used once the lock is released.
    auto list = fnd::dynamicRefCast<XTList>(subscriptions_->objectForUnsignedKey(message.msgCode() & 0xFFFFFFu));
    if (!list || message.category() != kXTCategoryLocalObject)
        return list;
    XTSubscription* match = nullptr;
    for (XTListNode* node = list->head(); node && !match; node = node->next) {
        // The addressed object is matched by identity, not by isEqual as in unsubscribe: an equal
        // but different object must not receive a message meant for this one.
        if (subscriptionOf(node)->target().get() == message.target().get())
            match = subscriptionOf(node);
    }
    // Other objects may subscribe to this code, but none of them is the addressee, so the message
    // counts as having no subscriber.
    if (!match)
        return nullptr;
    if (list->count() == 1)
        return list;
    auto single = XTList::createWithCapacity(1);
    single->pushBackObject(fnd::Ref<fnd::Object>::retain(match));
    return single;
}

fnd::Ref<XTList> XTDistributor::newSubscribersListForMessage(const XTMessage& message)
{
    // The copy lets delivery run without the lock. A subscription added by a handler during
    // delivery misses the current message, and one removed meanwhile is still in the copy and has
    // the message posted to it.
    auto copy = XTList::createWithCapacity(kSubscriberListBlockSize);
    std::lock_guard guard(lock_);
    if (auto list = subscriptionsForMessageLocked(message))
        copy->pushBackObjects(*list);
    return copy;
}

void XTDistributor::deliverTapCopy(const fnd::Ref<XTMessage>& message)
{
    // The observer is copied out under the lock and called outside it, so it may call back into
    // the distributor or stop the tap; the local reference keeps the target alive during the call.
    fnd::Ref<fnd::Object> target;
    fnd::Selector selector;
    XTSubscriptionHandler handler;
    {
        std::lock_guard guard(lock_);
        target = allReceiverTarget_;
        selector = allReceiverSelector_;
        handler = allReceiverHandler_;
    }
    if (!target)
        return;
    auto routed = message->payload()->objectForKey(kXTAllReceiverMessageKey).as<XTMessage>();
    // A handler takes precedence; the selector is used only when none was given.
    if (handler) {
        handler(*target, routed);
    } else if (selector) {
        const fnd::Value argument(routed);
        target->perform(selector, std::span<const fnd::Value>(&argument, 1));
    }
}

void XTDistributor::distributeMessage(const fnd::Ref<XTMessage>& message)
{
    if (!message)
        return;
    // Replies in the hub's own category stop here, so they reach neither subscribers nor the tap
    // and cause no "no subscriber" answer.
    if (message->isReply() && message->category() == kXTCategoryMessageHub)
        return;
    // Checked before the state is changed, so a message cancelled while it waited keeps its state
    // and is not delivered.
    if (message->isCancelled())
        return;
    message->setState(kXTMessageStateDistributing);

    if (message->category() == kXTCategoryAllReceiver && message->task() == kXTMaxCodeField
        && isAllReceiverEnabled()) {
        // The copy is only an envelope: the observer gets the routed message inside it, and the
        // subscriber table is not consulted. With the tap off, a late copy takes the normal path
        // below.
        deliverTapCopy(message);
        message->setState(kXTMessageStateDistributed);
        return;
    }

    // From here on the list is private to this call; an empty one means that nobody subscribes or,
    // for an object message, that its target does not.
    auto receivers = newSubscribersListForMessage(*message);
    fnd::Ref<fnd::Object> tapThread;
    {
        std::lock_guard guard(lock_);
        // Only the hub's distributor copies to the tap. The thread is read once under the lock, so
        // a tap stopped during delivery still gets this message's copy.
        if (!forwardToHub_ && allEnabled_)
            tapThread = allReceiverThread_;
    }
    // Once delivered the message belongs to others: the hub's distributor
    // hands it to other threads' queues, and the sender of a synchronous
    // message takes it back as soon as a handler replies. Its last state is
    // therefore set before delivery in both cases.
    const bool finalBefore = !forwardToHub_ || message->isSynchronous();
    if (finalBefore)
        message->setState(kXTMessageStateDistributed);

    if (receivers->isEmpty()) {
        // Nobody will answer: a sender that waits, or that named a reply
        // target and selector, is told so.
        if (wantsAnswer(*message)) {
            if (auto reply = message->newReply())
                reply->sendReplyWithErrorCode(kXTErrorNoSubscriber);
        }
    } else if (message->isSynchronous() || message->category() == kXTCategoryLocalObject) {
        // One receiver: the earliest subscriber, or the addressed object's subscription.
        subscriptionOf(receivers->head())->postMessage(message);
    } else {
        for (XTListNode* node = receivers->head(); node; node = node->next)
            subscriptionOf(node)->postMessage(message);
    }
    receivers = nullptr;

    if (tapThread) {
        // The copy carries a reference to the routed message, not a duplicate of it, so the
        // observer may see it while its receivers are handling it. It is posted straight to the
        // observer's thread, not routed again.
        auto copy = XTMessage::createWithCategory(kXTCategoryAllReceiver, kXTMaxCodeField, kTapPriority);
        copy->payload()->setObject(message, kXTAllReceiverMessageKey);
        if (auto* destination = dynamic_cast<XTMsgDest*>(tapThread.get()))
            destination->postMessage(copy);
    }
    // What remains is an asynchronous message on a thread distributor, which counts as distributed
    // once the posting loop is done.
    if (!finalBefore)
        message->setState(kXTMessageStateDistributed);
}

// The all-receiver tap

void XTDistributor::setAllReceiver(
    const fnd::Ref<fnd::Object>& target, fnd::Selector selector, XTSubscriptionHandler handler)
{
    // A handler is accepted without asking the target about the selector. Without one, the target
    // must respond to the selector, or the call changes nothing and an earlier tap stays in place.
    if (!target || (!handler && !(selector && target->respondsToSelector(selector))))
        return;
    {
        std::lock_guard guard(lock_);
        allReceiverTarget_ = target;
        allReceiverSelector_ = selector;
        allReceiverHandler_ = std::move(handler);
        allEnabled_ = true;
    }
    // The hub is told only after the local tap is set up; a copy that came in before allEnabled_
    // was set would be treated as an ordinary message.
    if (forwardToHub_) {
        auto payload = fnd::Dictionary::createMutable(1);
        payload->setObject(fnd::Ref<fnd::Object>::retain(thread_), kXTMH_AllRecieverThreadKey);
        sendToHub(kXTMHTaskAllReceiverStart, kTapPriority, payload);
    }
}

void XTDistributor::setAllReceiverThread(const fnd::Ref<fnd::Object>& thread)
{
    // The cast also rejects a null thread, so a tap can be stopped only through
    // disableAllReceiver.
    if (forwardToHub_ || !dynamic_cast<XTMsgDest*>(thread.get()))
        return;
    std::lock_guard guard(lock_);
    allReceiverThread_ = thread;
    allEnabled_ = true;
}

void XTDistributor::disableAllReceiver()
{
    // The old references are moved into locals declared outside the locked block, so their
    // release, which may run a destructor, happens after the lock is let go.
    fnd::Ref<fnd::Object> oldTarget, oldThread;
    {
        std::lock_guard guard(lock_);
        // A second call returns here and sends no second stop notice.
        if (!allEnabled_)
            return;
        allEnabled_ = false;
        oldTarget = std::move(allReceiverTarget_);
        allReceiverSelector_ = fnd::Selector();
        allReceiverHandler_ = nullptr;
        if (!forwardToHub_)
            oldThread = std::move(allReceiverThread_);
    }
    if (forwardToHub_)
        sendToHub(kXTMHTaskAllReceiverStop, kTapPriority, nullptr);
}

bool XTDistributor::isAllReceiverEnabled()
{
    std::lock_guard guard(lock_);
    return allEnabled_;
}

// Counts and descriptions

uint32_t XTDistributor::totalSubscriptions()
{
    std::lock_guard guard(lock_);
    return subscriptions_->count();
}

uint32_t XTDistributor::totalLocalSubs()
{
    std::lock_guard guard(lock_);
    // Counts entries, not codes: a code with three local subscribers adds 3 here and 1 to
    // totalSubscriptions.
    uint32_t total = 0;
    for (const auto& [code, object] : subscriptions_->mapTable()) {
        for (XTListNode* node = static_cast<XTList*>(object.get())->head(); node; node = node->next)
            total += subscriptionOf(node)->isLocalSubscription() ? 1 : 0;
    }
    return total;
}

uint32_t XTDistributor::totalSubscribedToHub()
{
    std::lock_guard guard(lock_);
    // Counts the entries flagged as announced, so a code with five subscribers of which one stands
    // for the thread at the hub adds 1.
    uint32_t total = 0;
    for (const auto& [code, object] : subscriptions_->mapTable()) {
        for (XTListNode* node = static_cast<XTList*>(object.get())->head(); node; node = node->next)
            total += subscriptionOf(node)->isSubscribed() ? 1 : 0;
    }
    return total;
}

fnd::String XTDistributor::dumpSubscriptions()
{
    // Stays empty for the hub's distributor, which has no thread. The name is read before the lock
    // is taken, so no call into the thread is made while holding it for this.
    fnd::String name;
    if (auto* thread = dynamic_cast<XTThreadProtocol*>(thread_))
        name = thread->name();
    std::string text(fnd::String::format("XTDistributor for thread: %@\n", name).utf8());
    std::lock_guard guard(lock_);
    for (const auto& [code, object] : subscriptions_->mapTable()) {
        text += fnd::String::format("\tSubscriptions for code: %@\n", describeMsgCode(code)).utf8();
        for (XTListNode* node = static_cast<XTList*>(object.get())->head(); node; node = node->next)
            text += fnd::String::format("\t\t%@\n", subscriptionOf(node)->description()).utf8();
    }
    return fnd::String(std::move(text));
}

fnd::String XTDistributor::descriptionWithPrefix(const fnd::String& prefix) const
{
    std::string text;
    // The cast is needed because this method is const and lock_ is not mutable.
    std::lock_guard guard(const_cast<std::recursive_mutex&>(lock_));
    for (const auto& [code, object] : subscriptions_->mapTable()) {
        for (XTListNode* node = static_cast<XTList*>(object.get())->head(); node; node = node->next) {
            // The newline goes before every entry but the first, so the text has no trailing
            // newline and an empty table gives an empty string.
            if (!text.empty())
                text += "\n";
            text += subscriptionOf(node)->descriptionWithPrefix(prefix).utf8();
        }
    }
    return fnd::String(std::move(text));
}

size_t XTDistributor::sizeOf() const { return heapBlockSize() + subscriptions_->sizeOf() + 8; }
