#pragma once
// XTDistributor: a table of subscriptions by message code (bits 0-23), each
// code holding its subscriptions in subscription order. Every thread owns one
// (a thread distributor, made with createWithThread): it delivers the
// messages the thread takes, and keeps the hub informed: the first
// subscription of a code that is not local only makes the thread subscribe
// to that code at the hub (notice 2/1), and removing the last one withdraws
// it (notice 2/2). The hub owns one more (made with create): its
// subscriptions name threads, and it forwards nothing.
// Delivery: a synchronous message reaches the first subscription only; an
// object message (category 0xEFF) only the subscription whose target is the
// message's target; any other message every subscription in order. A message
// that finds no subscriber and wants an answer (synchronous, or with a reply
// target and selector) is answered with 0x20020005, so that a synchronous
// sender never waits for a reply nobody will send.
// The all-receiver tap hands a copy (category and task 0xFFF) of every
// message the hub routes to one observer thread, whose distributor passes the
// routed message to its observer.
// Ownership: the table retains its subscriptions; the tap's thread and
// target are retained; the owning thread is not.
// Threads: thread-safe under the distributor's lock. Subscribing and
// unsubscribing hold it for their whole run (hub notices are only queued
// meanwhile); distributeMessage holds it only to copy the subscriber list, so
// receivers may subscribe and unsubscribe from inside their handlers.

#include "corwick/base/XTIntDictionary.hpp"
#include "corwick/base/XTList.hpp"
#include "corwick/base/XTObject.hpp"
#include "corwick/messaging/XTSubscription.hpp"
#include "fnd/Selector.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <mutex>
#include <string_view>

class XTMessage;

/// Payload keys of the hub notices.
inline constexpr std::string_view kXTAddSubscriptionKey = "AddSubscription";
inline constexpr std::string_view kXTRemoveSubscriptionKey = "RemoveSubscription";
inline constexpr std::string_view kXTRemoveSubscriptionArrayKey = "RemoveSubscriptionArray";
inline constexpr std::string_view kXTAddSubscriptionArrayKey = "AddSubscriptionArray";
inline constexpr std::string_view kXTMH_AllRecieverThreadKey = "AllReceiverThread";
/// Payload key of a tap copy: the routed message.
inline constexpr std::string_view kXTAllReceiverMessageKey = "Message";

/// MessageHub tasks of the notices.
enum : uint32_t {
    kXTMHTaskAddSubscription = 1,
    kXTMHTaskRemoveSubscription = 2,
    kXTMHTaskAllReceiverStop = 0xFFE,
    kXTMHTaskAllReceiverStart = 0xFFF,
};

/// "Warning, Message, Not Exist": nobody subscribes to the message's code.
inline constexpr uint32_t kXTErrorNoSubscriber = 0x20020005u;

class XTDistributor : public XTObject {
    FND_CLASS(XTDistributor, XTObject)
    /// init: the hub's routing distributor (forwards nothing).
    static fnd::Ref<XTDistributor> create();
    /// initWithThread: a thread distributor; `thread` must adopt
    /// XTThreadProtocol (it sends the hub notices) and is not retained.
    static fnd::Ref<XTDistributor> createWithThread(fnd::Object* thread);

    /// The owning thread (not retained); null for the hub's distributor.
    fnd::Object* thread() const noexcept { return thread_; }
    void setThread(fnd::Object* thread) noexcept { thread_ = thread; }
    bool forwardsToHub() const noexcept { return forwardToHub_; }
    void lock() { lock_.lock(); }
    void unlock() { lock_.unlock(); }

    void subscribe(const fnd::Ref<XTSubscription>& subscription);
    /// Every subscription of the target, all codes.
    void unsubscribe(const fnd::Ref<fnd::Object>& target);
    /// Every subscription of every target (a thread whose loop ended
    /// withdraws all it announced).
    void unsubscribeAll();
    /// The first subscription of the target to that code.
    void unsubscribe(const fnd::Ref<fnd::Object>& target, uint32_t category, uint32_t task);
    /// The same; with `synch` the code is looked up with bit 28 set.
    void unsubscribe(const fnd::Ref<fnd::Object>& target, uint32_t category, uint32_t task, bool synch);

    void distributeMessage(const fnd::Ref<XTMessage>& message);
    /// A new list (owned by the caller) of the message's subscribers.
    fnd::Ref<XTList> newSubscribersListForMessage(const XTMessage& message);

    /// The tap of a thread distributor: `selector` of `target` receives each
    /// routed message (through the target's method table, or `handler` when
    /// given); the hub is told to start copying. Ignored for a null target or
    /// one that answers neither.
    void setAllReceiver(const fnd::Ref<fnd::Object>& target, fnd::Selector selector,
        XTSubscriptionHandler handler = nullptr);
    /// The tap of the hub's distributor: copies go to `thread`, which must be
    /// a message destination (a thread distributor ignores this).
    void setAllReceiverThread(const fnd::Ref<fnd::Object>& thread);
    void disableAllReceiver();
    bool isAllReceiverEnabled();

    /// The number of codes in the table.
    uint32_t totalSubscriptions();
    uint32_t totalLocalSubs();
    uint32_t totalSubscribedToHub();
    fnd::String dumpSubscriptions();
    /// Own block + the table + 8.
    size_t sizeOf() const override;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

protected:
    XTDistributor(fnd::Object* thread, bool forwardToHub);
    ~XTDistributor() override;

private:
    // Each requires lock_ held.
    fnd::Ref<XTList> subscriptionsForMessageLocked(const XTMessage& message);
    void removeDeletedSubscriptionsLocked();
    void subscribeToReplaceSubscriptionLocked(const XTSubscription& removed, fnd::Array& announce);
    fnd::Ref<XTSubscription> noticeSubscription(const XTSubscription& from) const;
    void sendToHub(uint32_t task, uint32_t priority, const fnd::Ref<fnd::Dictionary>& payload);
    void deliverTapCopy(const fnd::Ref<XTMessage>& message);

    std::recursive_mutex lock_; // guards the table, its lists and the subscriptions' flags
    fnd::Ref<XTMutableIntDictionary> subscriptions_;
    fnd::Object* thread_; // not retained
    bool forwardToHub_;
    bool allEnabled_ = false;
    fnd::Ref<fnd::Object> allReceiverThread_;
    fnd::Ref<fnd::Object> allReceiverTarget_;
    fnd::Selector allReceiverSelector_;
    XTSubscriptionHandler allReceiverHandler_;
};
