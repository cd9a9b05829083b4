/*
 * Builds messages around a packed 32-bit code, gives them a payload, target, error and performance
 * token, and turns a received message into a reply posted to a thread. The factories end in
 * createWithMsgCode; a reply starts in newReply, which copies the routing, and leaves through
 * sendReply, which posts the very message it is called on. Payload, error and token are made on
 * first read under lock_, so a getter can change a message, while hasPayload and hasPerfToken test
 * without creating. The setters for code bits and routing take no lock.
 */
#include "corwick/messaging/XTMessage.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"
#include "fnd/Log.hpp"

#include <mutex>

namespace {

// Key-value access answers these accessors by name; any other key reads the payload.
void setUpMessageClass(fnd::ClassBuilder<XTMessage>& builder)
{
    builder.property("msgCode", &XTMessage::msgCode)
        .property("category", &XTMessage::category)
        .property("task", &XTMessage::task)
        .property("priority", &XTMessage::priority)
        .property("isReply", &XTMessage::isReply)
        .property("isSynchronous", &XTMessage::isSynchronous)
        .property("priorityForCompare", &XTMessage::priorityForCompare)
        .property("payload", &XTMessage::payload)
        .property("hasPayload", &XTMessage::hasPayload)
        .property("target", &XTMessage::target)
        .property("toBeReturned", &XTMessage::toBeReturned)
        .property("replyToThread", &XTMessage::replyToThread)
        .property("replyToTarget", &XTMessage::replyToTarget)
        .property("replyToDest", &XTMessage::replyToDest)
        .property("state", &XTMessage::state)
        .property("isCancelled", &XTMessage::isCancelled)
        .property("errorCode", &XTMessage::errorCode)
        .property("error", &XTMessage::error)
        .property("hasError", &XTMessage::hasError)
        .property("hasPerfToken", &XTMessage::hasPerfToken)
        .property("description", &XTMessage::description);
}

} // namespace

FND_DEFINE_CLASS(XTMessage, setUpMessageClass)

// Creation

XTMessage::XTMessage(uint32_t msgCode)
    : msgCode_(msgCode)
{
}

// The performance token is a raw counted pointer that no member destructor gives back, so
// clearData has to free it here.
XTMessage::~XTMessage() { clearData(); }

// Copies and replies are made through this virtual; a subclass that does not override it gets
// plain XTMessage objects from copy() and newReply().
fnd::Ref<XTMessage> XTMessage::newMessageOfSameClass(uint32_t msgCode) const
{
    return createWithMsgCode(msgCode);
}

fnd::Ref<XTMessage> XTMessage::createWithMsgCode(uint32_t msgCode)
{
    return fnd::Ref<XTMessage>::adopt(new XTMessage(msgCode));
}

fnd::Ref<XTMessage> XTMessage::createWithMsgCode(uint32_t msgCode, uint32_t priority)
{
    auto message = createWithMsgCode(msgCode);
    // Replaces the priority bits already in msgCode instead of adding to them: 0x05007005 with
    // priority 3 becomes 0x03007005.
    message->setPriority(priority);
    return message;
}

fnd::Ref<XTMessage> XTMessage::createWithMessageCode(uint32_t msgCode)
{
    return createWithMsgCode(msgCode, kXTDefaultMessagePriority);
}

fnd::Ref<XTMessage> XTMessage::createWithCategory(
    uint32_t category, uint32_t task, uint32_t priority)
{
    // The parts are ORed in unmasked, so each must fit its field or it spills into the next one.
    // Category 0xEFF, task 5 and priority 3 give 0x03EFF005.
    return createWithMsgCode((category << 12) | task | (priority << 24));
}

fnd::Ref<XTMessage> XTMessage::createWithTarget(
    const fnd::Ref<fnd::Object>& target, uint32_t task, uint32_t priority)
{
    auto message = createWithCategory(kXTCategoryLocalObject, task, priority);
    message->setTarget(target);
    return message;
}

fnd::Ref<XTMessage> XTMessage::messageWithMessage(const XTMessage* other)
{
    if (!other)
        return nullptr;
    // An object message is rebuilt from target and task, which drops its reply and synchronous
    // flags; the other branch keeps the code whole, flags included.
    auto message = other->target_ ? createWithTarget(other->target_, other->task())
                                  : createWithMsgCode(other->msgCode_);
    auto payload = fnd::Dictionary::createMutable();
    if (auto otherPayload = other->payload())
        payload->addEntriesFromDictionary(*otherPayload);
    message->setPayload(payload);
    return message;
}

fnd::Ref<fnd::Object> XTMessage::copy() const
{
    auto message = newMessageOfSameClass(msgCode_);
    // Asking hasPayload first matters, because payload() would create an empty dictionary in the
    // source just by being read.
    if (hasPayload())
        message->payload_ = fnd::staticRefCast<fnd::Dictionary>(payload()->mutableCopy());
    message->tbr_ = tbr_;
    message->target_ = target_;
    message->replyToThread_ = replyToThread_;
    message->replyToTarget_ = replyToTarget_;
    message->selector_ = selector_;
    // Unlike newReply, this makes a token in the source if it has none, so that both messages
    // share it; setPerfToken takes the copy's own reference.
    message->setPerfToken(perfToken());
    return message;
}

// The code

void XTMessage::setCategory(uint32_t category) noexcept
{
    // Bits outside 12-23 survive and excess category bits are cut: 0x03EFF005 with category 0x1007
    // becomes 0x03007005.
    msgCode_ = (msgCode_ & ~0x00FFF000u) | ((category & 0xFFFu) << 12);
}

void XTMessage::setTask(uint32_t task) noexcept
{
    msgCode_ = (msgCode_ & ~0x00000FFFu) | (task & 0xFFFu);
}

void XTMessage::setPriority(uint32_t priority) noexcept
{
    // A priority of 8 would land on bit 27, the reply flag, hence the 0-7 range callers must keep.
    msgCode_ = (msgCode_ & ~0x07000000u) | (priority << 24);
}

fnd::Ref<fnd::Number> XTMessage::priorityForCompare() const
{
    return fnd::Number::numberWithUnsignedInt(priority());
}

// Payload

fnd::Ref<fnd::Dictionary> XTMessage::payload() const
{
    // Two threads reading first at the same time get the same dictionary. The lock covers only its
    // creation and hand-out, not later changes to its entries.
    std::lock_guard guard(lock_);
    if (!payload_)
        payload_ = fnd::Dictionary::createMutable();
    return payload_;
}

bool XTMessage::hasPayload() const
{
    std::lock_guard guard(lock_);
    return static_cast<bool>(payload_);
}

void XTMessage::setPayload(const fnd::Ref<fnd::Dictionary>& payload)
{
    // Declared before the guard so that it is destroyed after it: the old payload is released once
    // the spin lock is free, whatever its destruction runs.
    fnd::Ref<fnd::Dictionary> old;
    std::lock_guard guard(lock_);
    old = std::exchange(payload_, payload);
}

void XTMessage::setValue(const fnd::Value& value, std::string_view key)
{
    // The value goes to the payload even when the key names an accessor: storing "priority" adds
    // an entry and leaves the code's bits alone.
    payload()->setValue(value, key);
}

fnd::Value XTMessage::valueForUndefinedKey(std::string_view key) const
{
    return payload()->valueForKeyPath(key);
}

bool XTMessage::hasKey(std::string_view key) const
{
    // An entry holding nil counts as absent, and asking creates an empty payload when there was
    // none.
    return !payload()->valueForKeyPath(key).isNil();
}

// State

void XTMessage::setState(uint32_t state) noexcept
{
    // A failed exchange reloads current, so a cancel() that slips in between the load and the
    // store is seen and ends the loop without being overwritten.
    uint32_t current = state_.load(std::memory_order_relaxed);
    while (current != kXTMessageStateCancelled
        && !state_.compare_exchange_weak(current, state, std::memory_order_relaxed)) { }
}

void XTMessage::setIsCancelled(bool cancelled) noexcept
{
    if (cancelled)
        cancel();
}

// Errors

void XTMessage::setError(const fnd::Ref<XTError>& error)
{
    fnd::Ref<XTError> old;
    std::lock_guard guard(lock_);
    // Setting the same object again returns before errorCode_ is touched, so a code stored by
    // setErrorCode in between stays.
    if (error == error_)
        return;
    errorCode_ = error ? error->errorCode() : XTError::noError();
    old = std::exchange(error_, error);
}

fnd::Ref<XTError> XTMessage::error() const
{
    std::lock_guard guard(lock_);
    if (error_)
        return error_;
    // The shared success error is returned but not stored, so a failure code set later can still
    // get its own error object here.
    if (errorCode_ == XTError::noError())
        return fnd::Ref<XTError>::retain(XTError::noErrorObj());
    error_ = XTError::errorWithErrorCode(errorCode_);
    return error_;
}

bool XTMessage::hasError() const
{
    std::lock_guard guard(lock_);
    if (errorCode_ != XTError::noError())
        return true;
    // A stored error other than the shared success error counts by its own code
    // (a wrapped error of another domain, code 0, is always an error).
    return error_ && error_.get() != XTError::noErrorObj() && error_->hasError();
}

// Replies

fnd::Ref<XTMessage> XTMessage::newReply() const
{
    // A synchronous message passes without target or selector. The reply thread is not checked
    // here; sendReply does that.
    if (!isSynchronous() && (!replyToTarget_ || !selector_))
        return nullptr;
    // Other bits, the synchronous flag among them, carry over: 0x03007005 becomes 0x0B007005.
    auto reply = newMessageOfSameClass(::setReply(msgCode_, true));
    reply->tbr_ = tbr_;
    reply->replyToThread_ = replyToThread_;
    reply->replyToTarget_ = replyToTarget_;
    reply->selector_ = selector_;
    if (hasPerfToken())
        reply->setPerfToken(perfToken());
    fnd::Ref<XTError> storedError;
    {
        // The lock is dropped before hasError() below, which takes it again.
        std::lock_guard guard(lock_);
        storedError = error_;
    }
    // Without a stored error object only the code is passed on, and the reply builds its error
    // when first asked.
    if (hasError() && storedError && storedError.get() != XTError::noErrorObj())
        reply->setError(storedError);
    else
        reply->setErrorCode(errorCode_);
    return reply;
}

void XTMessage::sendReply()
{
    if (!replyToThread_)
        return;
    // The thread is held as a plain object, so the cast finds out whether it can receive messages;
    // if not, the reply is logged and dropped.
    if (auto* destination = dynamic_cast<XTMsgDest*>(replyToThread_.get()))
        destination->postMessage(fnd::Ref<XTMessage>::retain(this));
    else
        fnd::log("XTMessage: reply thread %@ takes no messages", replyToThread_);
}

void XTMessage::sendReplyWithErrorCode(uint32_t errorCode)
{
    setErrorCode(errorCode);
    sendReply();
}

void XTMessage::sendReplyWithError(const fnd::Ref<XTError>& error)
{
    // The code is set separately because setError returns early when this error is already stored,
    // or when both are null, and would leave an older code in place.
    setErrorCode(error ? error->errorCode() : XTError::noError());
    setError(error);
    sendReply();
}

void XTMessage::reply() const
{
    if (auto message = newReply())
        message->sendReply();
}

void XTMessage::replyWithPayload(const fnd::Ref<fnd::Dictionary>& payload) const
{
    if (auto message = newReply()) {
        // The reply holds the caller's dictionary itself, not a copy, so later changes to it show
        // in the reply.
        message->setPayload(payload);
        message->sendReply();
    }
}

void XTMessage::replyWithError(const fnd::Ref<XTError>& error) const
{
    if (auto message = newReply())
        message->sendReplyWithError(error);
}

void XTMessage::replyWithPayload(
    const fnd::Ref<fnd::Dictionary>& payload, const fnd::Ref<XTError>& error) const
{
    if (auto message = newReply()) {
        message->setPayload(payload);
        message->sendReplyWithError(error);
    }
}

// Performance token

XTPerfToken_st* XTMessage::perfToken() const
{
    // The returned pointer is borrowed from the message's one reference. If no token could be
    // made, the next read tries again.
    std::lock_guard guard(lock_);
    if (!perfToken_)
        perfToken_ = newPerfToken();
    return perfToken_;
}

void XTMessage::setPerfToken(XTPerfToken_st* token)
{
    XTPerfToken_st* old = nullptr;
    {
        std::lock_guard guard(lock_);
        if (token == perfToken_)
            return; // already held: taking another reference would never be given back
        old = perfToken_;
        // The new reference is taken under the lock, and the old token is freed only after the
        // lock is released.
        perfToken_ = token ? incrementPerfTokenRef(token) : nullptr;
    }
    if (old)
        freePerfToken(old);
}

bool XTMessage::hasPerfToken() const
{
    std::lock_guard guard(lock_);
    return perfToken_ != nullptr;
}

// Archiving

void XTMessage::encodeWithCoder(fnd::Dictionary& coder) const
{
    coder.setObject(fnd::Value(static_cast<int32_t>(msgCode_)), fnd::Value("msgCode"));
    // payload() supplies an empty dictionary when there is none, which createWithCoder needs: it
    // rejects an archive without one.
    coder.setObject(fnd::Value(payload()), fnd::Value("payload"));
}

fnd::Ref<XTMessage> XTMessage::createWithCoder(
    const fnd::Dictionary& coder, fnd::Ref<fnd::Error>* outError)
{
    fnd::Value code = coder.objectForKey(fnd::Value("msgCode"));
    auto payload = coder.objectForKey(fnd::Value("payload")).asDictionary();
    if (!code.isInteger() || !payload) {
        // The code is judged first, so an archive lacking both entries reports "msgCode".
        auto userInfo = fnd::Dictionary::create({ { fnd::Value(fnd::NSLocalizedDescriptionKey),
            fnd::Value(code.isInteger()
                    ? "message archive: \"payload\" is missing or not a dictionary"
                    : "message archive: \"msgCode\" is missing or not an integer") } });
        fnd::Error::fill(
            outError, fnd::Error::create(fnd::String(fnd::NSCocoaErrorDomain), 4864, userInfo));
        return nullptr;
    }
    auto message = createWithMsgCode(static_cast<uint32_t>(code.integerValue()));
    // setValue writes into the payload, so an immutable dictionary is replaced by a mutable copy.
    message->setPayload(payload->isMutable()
            ? payload
            : fnd::staticRefCast<fnd::Dictionary>(payload->mutableCopy()));
    return message;
}

// Data

void XTMessage::clearData()
{
    // These locals take the contents under the lock and release them at the end of the function,
    // after it is dropped.
    fnd::Ref<fnd::Dictionary> payload;
    fnd::Ref<XTError> error;
    XTPerfToken_st* token = nullptr;
    {
        std::lock_guard guard(lock_);
        payload = std::move(payload_);
        error = std::move(error_);
        token = std::exchange(perfToken_, nullptr);
        msgCode_ = 0;
        // Stored directly because setState would refuse to move a cancelled message.
        state_.store(kXTMessageStateCleared, std::memory_order_relaxed);
        errorCode_ = XTError::noError();
    }
    tbr_ = nullptr;
    replyToTarget_ = nullptr;
    replyToThread_ = nullptr;
    target_ = nullptr;
    selector_ = fnd::Selector();
    if (token)
        freePerfToken(token);
}

// Text and size

fnd::String XTMessage::description() const
{
    uint32_t cat = category();
    fnd::Value categoryName;
    // Category 7 takes an internal name, 0xF06 falls in the debug range, and 0xA00 is looked up in
    // the registry. An unregistered number leaves the name nil, with the number still printed
    // beside it.
    if (cat < 256)
        categoryName = fnd::Value(getInternalCategoryName(cat));
    else if (cat >= 0xF01 && cat <= 0xFFE)
        categoryName = fnd::Value(getDebugCategoryName(cat));
    else if (cat == kXTCategoryLocalObject)
        categoryName = fnd::Value("Internal Local Object");
    else if (auto name = messageCategoryNameForID(cat))
        categoryName = fnd::Value(*name);
    fnd::Value taskName;
    if (auto name = messageTaskNameForID(task(), cat))
        taskName = fnd::Value(*name);
    return fnd::format("MSG --- CAT: %@(0x%X); TASK: %@(0x%X); PRI: %d; REPLY: %d; SYNCH: %d; "
                       "THREAD: %@; DEST: %@",
        categoryName, cat, taskName, task(), priority(), isReply() ? 1 : 0, isSynchronous() ? 1 : 0,
        replyToThread_, replyToTarget_);
}

size_t XTMessage::sizeOf() const
{
    size_t size = heapBlockSize();
    // The members are read directly below, since payload() and error() would lock again and could
    // create what is being measured.
    std::lock_guard guard(lock_);
    if (payload_)
        size += payload_->sizeOf();
    if (tbr_)
        size += tbr_->sizeOf();
    if (error_)
        size += error_->sizeOf();
    return size;
}
