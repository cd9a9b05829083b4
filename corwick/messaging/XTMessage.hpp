#pragma once
// XTMessage: the unit of work that crosses threads. A message carries a code
// (what is asked: category and task; how: priority, reply and synchronous
// flags; see XTMessageCode.hpp), a payload dictionary, an optional target (for
// messages addressed to one object, category 0xEFF), reply routing (the thread
// replies are posted to, the object that receives them and the selector it
// receives them with), a result code and error, a state and a performance
// token. The class also keeps the process-wide registry of named categories
// and tasks (numbers from 0xA00 and 0x7FF) and helpers that build and send
// messages.
// Reply selectors are dispatched only through the receiver's registered
// method table (fnd::Object::perform), never by an arbitrary name.
// Ownership: the message retains its payload, target, to-be-returned object,
// error, reply thread and reply target; it holds one reference on its
// performance token. Methods named new... hand a reference to the caller.
// In this header and every header of the messaging folder, a raw pointer
// parameter is borrowed for the call, never taken; a pointer that is kept
// (a distributor's thread, a port queue's delegate) is not retained, and
// its member says so.
// Threads: a message passes from thread to thread and is not locked, except
// that the values made on first read (payload, error, performance token) are
// made under the message's spin lock, so threads sharing a message may read
// them. Registry operations are thread-safe (one mutex).

#include "corwick/base/XTError.hpp"
#include "corwick/base/XTObject.hpp"
#include "corwick/base/XTPerfToken.hpp"
#include "corwick/messaging/XTMessageCode.hpp"
#include "corwick/messaging/XTMsgDest.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Lock.hpp"
#include "fnd/Number.hpp"
#include "fnd/Selector.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

class XTMessage : public XTObject {
    FND_CLASS(XTMessage, XTObject)
    // Creation (each ends in initWithMsgCode: state 1, error code 0x10010000).
    /// initWithMsgCode: the code stored unchanged.
    static fnd::Ref<XTMessage> createWithMsgCode(uint32_t msgCode);
    /// initWithMsgCode:priority:.
    static fnd::Ref<XTMessage> createWithMsgCode(uint32_t msgCode, uint32_t priority);
    /// initWithMessageCode: the code with its priority replaced by 3.
    static fnd::Ref<XTMessage> createWithMessageCode(uint32_t msgCode);
    /// initWithCategory:task:priority: and initWithCategory:task: (priority 3).
    static fnd::Ref<XTMessage> createWithCategory(
        uint32_t category, uint32_t task, uint32_t priority = kXTDefaultMessagePriority);
    /// initWithTarget:task:priority: and initWithTarget:task: (category 0xEFF).
    static fnd::Ref<XTMessage> createWithTarget(const fnd::Ref<fnd::Object>& target, uint32_t task,
        uint32_t priority = kXTDefaultMessagePriority);
    static fnd::Ref<XTMessage> messageWithMsgCode(uint32_t msgCode)
    {
        return createWithMsgCode(msgCode);
    }
    static fnd::Ref<XTMessage> messageWithCategory(
        uint32_t category, uint32_t task, uint32_t priority = kXTDefaultMessagePriority)
    {
        return createWithCategory(category, task, priority);
    }
    static fnd::Ref<XTMessage> messageWithTarget(const fnd::Ref<fnd::Object>& target, uint32_t task)
    {
        return createWithTarget(target, task);
    }
    /// A new message with the other's code (or, for an object message, the
    /// same target and task at priority 3) and a shallow copy of its payload;
    /// nothing else is copied. Null for a null message.
    static fnd::Ref<XTMessage> messageWithMessage(const XTMessage* other);
    /// copyWithZone: the code, a shallow mutable copy of the payload (when
    /// there is one), the to-be-returned object, target, reply routing and the
    /// performance token; not the state, error or error code.
    fnd::Ref<fnd::Object> copy() const override;

    // The code.
    uint32_t msgCode() const noexcept { return msgCode_; }
    uint32_t category() const noexcept { return (msgCode_ >> 12) & 0xFFFu; }
    uint32_t task() const noexcept { return msgCode_ & 0xFFFu; }
    uint32_t priority() const noexcept { return (msgCode_ >> 24) & 0x7u; }
    bool isReply() const noexcept { return (msgCode_ & kXTReplyFlag) != 0; }
    bool isSynchronous() const noexcept { return (msgCode_ & kXTSynchronousFlag) != 0; }
    /// Replace their 12 bits (the value masked to 12 bits).
    void setCategory(uint32_t category) noexcept;
    void setTask(uint32_t task) noexcept;
    /// Clears bits 24-26 and ORs in priority << 24 unmasked: pass 0-7.
    void setPriority(uint32_t priority) noexcept;
    void setReply(bool reply) noexcept { msgCode_ = ::setReply(msgCode_, reply); }
    void setIsSynchronous(bool synchronous) noexcept
    {
        msgCode_ = ::setIsSynchronous(msgCode_, synchronous);
    }
    fnd::Ref<fnd::Number> priorityForCompare() const;

    // Payload.
    /// The payload dictionary (mutable), made empty on first read.
    fnd::Ref<fnd::Dictionary> payload() const;
    bool hasPayload() const;
    void setPayload(const fnd::Ref<fnd::Dictionary>& payload);
    /// Stores into the payload; nil removes the key.
    void setValue(const fnd::Value& value, std::string_view key) override;
    /// A key naming one of the message's accessors answers it; any other key
    /// reads the payload by key path.
    fnd::Value valueForUndefinedKey(std::string_view key) const override;
    /// The payload's value for the key path is not nil.
    bool hasKey(std::string_view key) const;

    // Routing.
    const fnd::Ref<fnd::Object>& target() const noexcept { return target_; }
    void setTarget(const fnd::Ref<fnd::Object>& target) { target_ = target; }
    const fnd::Ref<fnd::Object>& toBeReturned() const noexcept { return tbr_; }
    void setToBeReturned(const fnd::Ref<fnd::Object>& object) { tbr_ = object; }
    /// The thread replies are posted to (an adopter of XTMsgDest).
    const fnd::Ref<fnd::Object>& replyToThread() const noexcept { return replyToThread_; }
    void setReplyToThread(const fnd::Ref<fnd::Object>& thread) { replyToThread_ = thread; }
    const fnd::Ref<fnd::Object>& replyToTarget() const noexcept { return replyToTarget_; }
    void setReplyToTarget(const fnd::Ref<fnd::Object>& target) { replyToTarget_ = target; }
    const fnd::Ref<fnd::Object>& replyToDest() const noexcept { return replyToTarget_; }
    fnd::Selector replyToSelector() const noexcept { return selector_; }
    void setReplyToSelector(fnd::Selector selector) noexcept { selector_ = selector; }

    // State.
    uint32_t state() const noexcept { return state_.load(std::memory_order_relaxed); }
    /// Ignored once the message is cancelled (state 6).
    void setState(uint32_t state) noexcept;
    void cancel() noexcept { state_.store(kXTMessageStateCancelled, std::memory_order_relaxed); }
    /// YES cancels; NO does nothing.
    void setIsCancelled(bool cancelled) noexcept;
    bool isCancelled() const noexcept { return state() == kXTMessageStateCancelled; }

    // Errors.
    uint32_t errorCode() const noexcept { return errorCode_; }
    /// Stores the result code; the error object is left as it is.
    void setErrorCode(uint32_t errorCode) noexcept { errorCode_ = errorCode; }
    /// When it differs from the stored error: takes its code (0x10010000 for
    /// null) and keeps the error.
    void setError(const fnd::Ref<XTError>& error);
    /// The stored error; without one, the shared success error for
    /// 0x10010000, else a new error for the code (which is then stored).
    fnd::Ref<XTError> error() const;
    /// The error code is not success, or the stored error is one.
    bool hasError() const;

    // Replies.
    /// Null when the message is asynchronous and lacks a reply target or
    /// selector. Otherwise a new message with the same code and the reply
    /// flag, the same to-be-returned object and reply routing, the performance
    /// token, and the error (or error code) of this message; empty payload, no target.
    fnd::Ref<XTMessage> newReply() const;
    fnd::Ref<XTMessage> createReply() const { return newReply(); }
    /// Posts this message to its reply thread (nothing without one).
    void sendReply();
    void sendReplyWithErrorCode(uint32_t errorCode);
    void sendReplyWithError(const fnd::Ref<XTError>& error);
    /// Make the reply, fill it and send it; nothing when nobody wants a reply.
    void reply() const;
    void replyWithPayload(const fnd::Ref<fnd::Dictionary>& payload) const;
    void replyWithError(const fnd::Ref<XTError>& error) const;
    void replyWithPayload(
        const fnd::Ref<fnd::Dictionary>& payload, const fnd::Ref<XTError>& error) const;

    // Performance token.
    /// The stored token; without one, a new one from the create hook (stored).
    XTPerfToken_st* perfToken() const;
    /// Frees the stored token when it differs, then keeps a new reference to this one.
    void setPerfToken(XTPerfToken_st* token);
    bool hasPerfToken() const;

    // Archiving into a keyed container (a dictionary): "msgCode" (32-bit
    // integer) and "payload" (dictionary). Nothing else is archived.
    void encodeWithCoder(fnd::Dictionary& coder) const;
    /// initWithCoder: null (with an error) when either entry is missing or of the wrong kind.
    static fnd::Ref<XTMessage> createWithCoder(
        const fnd::Dictionary& coder, fnd::Ref<fnd::Error>* outError = nullptr);

    // Data.
    /// Releases everything the message holds; code 0, state 0, error code 0x10010000.
    void clearData();

    /// "MSG --- CAT: <name>(0x<n>); TASK: <name>(0x<n>); PRI: ..; REPLY: ..; SYNCH: ..; THREAD: ..;
    /// DEST: ..".
    fnd::String description() const override;
    /// Own block + payload + to-be-returned object + error.
    size_t sizeOf() const override;

    // The registry of named categories and tasks.
    /// The category's number, registering it first when unknown; 0 when the
    /// category numbers are used up (they stop below 0xEFF).
    static uint32_t registerMessageCategoryForName(const fnd::String& name);
    /// The task's number in the category, made when unknown; 0 when the
    /// category is not registered or its task numbers (up to 0xFFF) are used up.
    static uint32_t registerMessageTaskForName(const fnd::String& name, uint32_t category);
    /// 0 when unknown.
    static uint32_t messageCategoryForName(const fnd::String& name);
    static uint32_t messageTaskForName(const fnd::String& name, uint32_t category);
    /// The registered name; nil (nullopt) when unregistered.
    static std::optional<fnd::String> messageCategoryNameForID(uint32_t category);
    static std::optional<fnd::String> messageTaskNameForID(uint32_t task, uint32_t category);
    static void unregisterMessageCategoryForName(const fnd::String& name);
    static void unregisterMessageCategory(uint32_t category);
    static void unregisterMessageTaskForName(const fnd::String& name, uint32_t category);
    static void unregisterMessageTask(uint32_t task, uint32_t category);
    /// Names of the fixed categories 0-12 ("Unknown internal category" otherwise).
    static fnd::String getInternalCategoryName(uint32_t category);
    /// Names of 0xF01-0xF05 ("Unknown debug category" otherwise).
    static fnd::String getDebugCategoryName(uint32_t category);

    // Sending.
    /// Makes a message (priority 3) with the payload and to-be-returned object
    /// and has `thread` send it with sendMessage(message, replyTarget, replySelector).
    static void sendMessageWithCategory(uint32_t category, uint32_t task,
        const fnd::Ref<fnd::Dictionary>& payload, const fnd::Ref<fnd::Object>& thread,
        const fnd::Ref<fnd::Object>& replyTarget, fnd::Selector replySelector,
        const fnd::Ref<fnd::Object>& tbr);
    /// Sends through the general thread, without a reply target.
    static void sendMessageWithCategory(
        uint32_t category, uint32_t task, const fnd::Ref<fnd::Dictionary>& payload = nullptr);
    /// Installs the accessor of the general thread (done by the threads'
    /// start-up); until then the general-thread helpers log and send nothing.
    /// Answers the accessor it replaces.
    using GeneralThreadAccessor = XTThreadProtocol* (*)();
    static GeneralThreadAccessor setGeneralThreadAccessor(GeneralThreadAccessor accessor);
    /// The process-wide stack tracer (null until registered).
    static void registerStackTracer(const fnd::Ref<fnd::Object>& tracer);

protected:
    explicit XTMessage(uint32_t msgCode);
    ~XTMessage() override;
    /// A new, empty message of this message's class (replies and copies).
    virtual fnd::Ref<XTMessage> newMessageOfSameClass(uint32_t msgCode) const;

private:
    uint32_t msgCode_;
    // Set by every receiver of a message routed to several threads.
    std::atomic<uint32_t> state_ { kXTMessageStateCreated };
    mutable fnd::Ref<fnd::Dictionary> payload_; // made on first read
    fnd::Ref<fnd::Object> target_;
    fnd::Ref<fnd::Object> tbr_;
    uint32_t errorCode_ = XTError::noError();
    mutable fnd::Ref<XTError> error_; // made on first read for an error code
    fnd::Ref<fnd::Object> replyToThread_;
    fnd::Ref<fnd::Object> replyToTarget_;
    fnd::Selector selector_;
    mutable XTPerfToken_st* perfToken_ = nullptr; // made on first read when a hook is installed
    mutable fnd::SpinLock lock_; // guards the values made on first read
};

/// The process-wide stack tracer, or null.
fnd::Ref<fnd::Object> XTGetStackTracer();
