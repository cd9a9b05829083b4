/*
 * Pairs a 24-bit message code with a target object and carries messages to that target. The
 * factories pack category and task into one code and adopt the new object into a Ref, and the
 * setters later rewrite only their own bits of that code. Delivery tries its routes in a fixed
 * order and uses at most one per message. Nothing here takes a lock, so the caller has to provide
 * the ordering between changes and delivery.
 */
#include "corwick/messaging/XTSubscription.hpp"

#include "corwick/messaging/XTMessage.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

FND_DEFINE_CLASS(XTSubscription)

XTSubscription::XTSubscription(uint32_t code, const fnd::Ref<fnd::Object>& target, fnd::Selector selector)
    : msgCode_(code & 0xFFFFFFu)
    , target_(target)
    , selector_(selector)
{
}

fnd::Ref<XTSubscription> XTSubscription::subscriptionTarget(
    const fnd::Ref<fnd::Object>& target, fnd::Selector selector, uint32_t category, uint32_t task)
{
    // Category sits above the 12 task bits: category 1 and task 3 give 0x1003. The constructor
    // drops everything above bit 23, so a new subscription starts without the synchronous bit.
    return fnd::Ref<XTSubscription>::adopt(new XTSubscription((category << 12) | task, target, selector));
}

fnd::Ref<XTSubscription> XTSubscription::subscriptionTarget(
    const fnd::Ref<fnd::Object>& target, uint32_t category, uint32_t task)
{
    return subscriptionTarget(target, fnd::Selector(), category, task);
}

fnd::Ref<XTSubscription> XTSubscription::subscriptionWithCode(
    uint32_t code, const fnd::Ref<fnd::Object>& target, fnd::Selector selector)
{
    return fnd::Ref<XTSubscription>::adopt(new XTSubscription(code, target, selector));
}

fnd::Ref<XTSubscription> XTSubscription::subscriptionTarget(const fnd::Ref<fnd::Object>& target,
    fnd::Selector selector, XTSubscriptionHandler handler, uint32_t category, uint32_t task)
{
    auto subscription = subscriptionTarget(target, selector, category, task);
    subscription->handler_ = std::move(handler);
    return subscription;
}

void XTSubscription::setMsgCode(uint32_t code) noexcept
{
    // Bits 24-31 survive, so changing the code of a synchronous subscription keeps bit 28:
    // 0x10001003 set to 0x2005 becomes 0x10002005.
    msgCode_ = (msgCode_ & ~0xFFFFFFu) | (code & 0xFFFFFFu);
}

void XTSubscription::setCategory(uint32_t category) noexcept
{
    msgCode_ = (msgCode_ & ~(0xFFFu << 12)) | (category << 12);
}

void XTSubscription::setTask(uint32_t task) noexcept { msgCode_ = (msgCode_ & ~0xFFFu) | task; }

void XTSubscription::setSynchronousDelivery(bool on) noexcept
{
    // The flag and bit 28 must change together, because isSynchronousDelivery reads the flag while
    // fullCode passes on the bit.
    setFlag(kSynchronousDelivery, on);
    msgCode_ = on ? (msgCode_ | (1u << 28)) : (msgCode_ & ~(1u << 28));
}

void XTSubscription::postMessage(const fnd::Ref<XTMessage>& message)
{
    if (!target_)
        return;
    if (handler_) {
        handler_(*target_, message);
        return;
    }
    // A selector the target does not answer is no dead end: control falls through to the
    // destination test below.
    if (selector_ && target_->respondsToSelector(selector_)) {
        const fnd::Value argument(message);
        target_->perform(selector_, std::span<const fnd::Value>(&argument, 1));
        return;
    }
    if (auto* destination = dynamic_cast<XTMsgDest*>(target_.get()))
        destination->postMessage(message);
}

bool XTSubscription::isEqual(const fnd::Object& other) const
{
    if (auto* subscription = dynamic_cast<const XTSubscription*>(&other)) {
        if (msgCode_ != subscription->msgCode())
            return false;
        // Identity is tested first, which also makes two subscriptions without targets equal; past
        // this point a single null target means unequal.
        if (target_ == subscription->target_)
            return true;
        return target_ && subscription->target_ && target_->isEqual(*subscription->target_);
    }
    if (dynamic_cast<const XTMsgDest*>(&other))
        return this == &other;
    return XTObject::isEqual(other);
}

// Targets are left out, so subscriptions with one code and different targets share a hash and are
// told apart by isEqual.
size_t XTSubscription::hash() const { return msgCode(); }

fnd::String XTSubscription::descriptionWithPrefix(const fnd::String& prefix) const
{
    const fnd::String inner = fnd::String::format("%@\t", prefix);
    const fnd::String deeper = fnd::String::format("%@\t\t", prefix);
    // A thread's description lists its subscriptions, which name the thread:
    // message destinations are shown in the short form.
    fnd::String targetText("(null)");
    if (target_ && dynamic_cast<const XTMsgDest*>(target_.get()))
        targetText = fnd::String::format("%@%@", deeper, target_->fnd::Object::description());
    else if (target_)
        targetText = target_->descriptionWithPrefix(deeper);
    return fnd::String::format("%@<XTSubscription:%p RequiresMutex: %d\tIsLocalSubscription: %d\tIsSubscribed: "
                               "%d\tIsRemoved: %d\n%@%@ target:\n%@\n%@SEL:%@>",
        prefix, static_cast<const void*>(this), requiresMutex() ? 1 : 0, isLocalSubscription() ? 1 : 0,
        isSubscribed() ? 1 : 0, isRemoved() ? 1 : 0, inner, describeMsgCode(msgCode()), targetText, inner,
        fnd::String(selector_.name()));
}
