#pragma once
// XTSubscription: ties a message code (category and task, bits 0-23) to a
// receiver: an object and a handler inside a thread, or a whole thread inside
// the hub's routing table. Delivery (postMessage): the subscription's handler
// when it has one; else, when a selector is set and the target's registered
// method table answers it, that method with the message as its argument;
// else, when the target is a message destination (a thread, a queue), its
// postMessage; else nothing. Selectors are only ever dispatched through a
// class's registered method table, never by an arbitrary name.
// Flags: 1 subscribed (this one made its thread subscribe at the hub), 2
// local only (never announced to the hub), 4 requires mutex (kept and shown
// only), 8 synchronous delivery (also bit 28 of the code; copied into hub
// notices), 16 removed (swept out by the distributor).
// Ownership: the subscription retains its target; the handler must not hold
// a reference to the target (it receives the target as an argument).
// Threads: the flags are changed under the owning distributor's lock; code,
// target and handler are set before the subscription is shared.

#include "corwick/base/XTObject.hpp"
#include "corwick/messaging/XTMsgDest.hpp"
#include "fnd/Selector.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <functional>

class XTMessage;

/// A subscription's callable: receives the subscription's target and the message.
using XTSubscriptionHandler = std::function<void(fnd::Object& target, const fnd::Ref<XTMessage>& message)>;

/// A handler that calls a member function of the target's class; targets of
/// another class are skipped.
template<class T>
XTSubscriptionHandler XTHandlerFor(void (T::*method)(const fnd::Ref<XTMessage>&))
{
    return [method](fnd::Object& target, const fnd::Ref<XTMessage>& message) {
        if (auto* receiver = dynamic_cast<T*>(&target))
            (receiver->*method)(message);
    };
}

class XTSubscription : public XTObject, public XTMsgDest {
    FND_CLASS(XTSubscription, XTObject)
    enum : uint32_t {
        kSubscribed = 1,
        kLocalOnly = 2,
        kRequiresMutex = 4,
        kSynchronousDelivery = 8,
        kRemoved = 16,
    };

    /// initWithTarget:selector:category:task:; category and task are 12-bit.
    static fnd::Ref<XTSubscription> subscriptionTarget(const fnd::Ref<fnd::Object>& target,
        fnd::Selector selector, uint32_t category, uint32_t task);
    /// initWithTarget:category:task: (no selector).
    static fnd::Ref<XTSubscription> subscriptionTarget(
        const fnd::Ref<fnd::Object>& target, uint32_t category, uint32_t task);
    /// initWithCode:target:selector: (code masked to bits 0-23).
    static fnd::Ref<XTSubscription> subscriptionWithCode(
        uint32_t code, const fnd::Ref<fnd::Object>& target, fnd::Selector selector);
    /// A subscription whose delivery calls `handler`; `selector` names it in
    /// descriptions.
    static fnd::Ref<XTSubscription> subscriptionTarget(const fnd::Ref<fnd::Object>& target,
        fnd::Selector selector, XTSubscriptionHandler handler, uint32_t category, uint32_t task);

    /// Bits 0-23.
    uint32_t msgCode() const noexcept { return msgCode_ & 0xFFFFFFu; }
    uint32_t category() const noexcept { return (msgCode_ >> 12) & 0xFFFu; }
    uint32_t task() const noexcept { return msgCode_ & 0xFFFu; }
    /// The stored code including bit 28 (synchronous delivery).
    uint32_t fullCode() const noexcept { return msgCode_; }
    void setMsgCode(uint32_t code) noexcept;
    /// Replace their 12 bits; the value is not masked (pass 0-0xFFF).
    void setCategory(uint32_t category) noexcept;
    void setTask(uint32_t task) noexcept;
    const fnd::Ref<fnd::Object>& target() const noexcept { return target_; }
    void setTarget(const fnd::Ref<fnd::Object>& target) { target_ = target; }
    fnd::Selector selector() const noexcept { return selector_; }
    void setSelector(fnd::Selector selector) noexcept { selector_ = selector; }
    const XTSubscriptionHandler& handler() const noexcept { return handler_; }
    void setHandler(XTSubscriptionHandler handler) { handler_ = std::move(handler); }
    uint32_t flags() const noexcept { return flags_; }

    bool isSubscribed() const noexcept { return flags_ & kSubscribed; }
    bool isLocalSubscription() const noexcept { return flags_ & kLocalOnly; }
    bool requiresMutex() const noexcept { return flags_ & kRequiresMutex; }
    bool isSynchronousDelivery() const noexcept { return flags_ & kSynchronousDelivery; }
    bool isRemoved() const noexcept { return flags_ & kRemoved; }
    void setSubscribed(bool on) noexcept { setFlag(kSubscribed, on); }
    void setLocalSubOnly(bool on) noexcept { setFlag(kLocalOnly, on); }
    void setRequiresMutex(bool on) noexcept { setFlag(kRequiresMutex, on); }
    /// Also sets or clears bit 28 of the code.
    void setSynchronousDelivery(bool on) noexcept;
    void setRemoved(bool on) noexcept { setFlag(kRemoved, on); }

    /// Delivers the message (see the header comment).
    void postMessage(const fnd::Ref<XTMessage>& message) override;

    /// Another subscription: the same code (this one's whole code against
    /// the other's bits 0-23) and equal targets; a message destination:
    /// identity; anything else: the base equality.
    bool isEqual(const fnd::Object& other) const override;
    size_t hash() const override;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;
    fnd::String description() const override { return descriptionWithPrefix(fnd::String()); }
    /// 24.
    size_t sizeOf() const override { return 24; }

protected:
    XTSubscription(uint32_t code, const fnd::Ref<fnd::Object>& target, fnd::Selector selector);
    ~XTSubscription() override = default;

private:
    void setFlag(uint32_t flag, bool on) noexcept { flags_ = on ? (flags_ | flag) : (flags_ & ~flag); }

    uint32_t msgCode_;
    fnd::Ref<fnd::Object> target_;
    fnd::Selector selector_;
    uint32_t flags_ = 0;
    XTSubscriptionHandler handler_;
};
