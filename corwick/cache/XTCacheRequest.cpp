/*
 * Keeps a request's key, flags and error, and answers it at most once for each response thread it
 * is given. completedRequest() and abortedRequest() both end in sendResponse, which takes the
 * thread out of the request and then either calls the hook directly or sends a reply message. That
 * message comes back through the registered selectors to the static reply handlers, and
 * deliverResponse calls the hook on the handler named in the payload. Setting an error can also
 * set the aborted flag, and reset() undoes both.
 */
#include "corwick/cache/XTCacheRequest.hpp"

#include "corwick/cache/detail/XTCacheLockedRef.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

#include <mutex>

namespace {

constexpr uint32_t kCacheCategory = 12;
constexpr uint32_t kResponseTask = 3;
// sendResponse puts these names in the message and setUpRequest registers the methods under them,
// so both sides must use the same text for a reply to arrive.
constexpr const char* kCompletedSelector = "completedResponseReplyHandler:";
constexpr const char* kAbortedSelector = "abortedResponseReplyHandler:";

void setUpRequest(fnd::ClassBuilder<XTCacheRequest>& builder)
{
    // The reply handlers are class operations; they are reached through the
    // request (the reply target) and read everything from the message.
    builder
        .method(kCompletedSelector,
            [](XTCacheRequest&, std::span<const fnd::Value> args) {
                XTCacheRequest::completedResponseReplyHandler(
                    args.empty() ? nullptr : args[0].as<XTMessage>());
                return fnd::Value();
            })
        .method(kAbortedSelector, [](XTCacheRequest&, std::span<const fnd::Value> args) {
            XTCacheRequest::abortedResponseReplyHandler(args.empty() ? nullptr : args[0].as<XTMessage>());
            return fnd::Value();
        });
}

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

} // namespace

FND_DEFINE_CLASS(XTCacheRequest, setUpRequest)

XTCacheRequest::XTCacheRequest() = default;
XTCacheRequest::~XTCacheRequest() = default;

fnd::Ref<XTCacheRequest> XTCacheRequest::createWithKey(const fnd::Ref<XTCacheKey>& key)
{
    auto request = fnd::Ref<XTCacheRequest>::adopt(new XTCacheRequest());
    return request->initWithKey(key) ? request : nullptr;
}

bool XTCacheRequest::initWithKey(const fnd::Ref<XTCacheKey>& key)
{
    if (!key)
        return false;
    key_ = key->copyKey();
    // The flag word starts at 0 here, so copyRequest sets the copied flags only after this call.
    flags_.store(0, std::memory_order_seq_cst);
    return true;
}

fnd::Ref<XTCacheKey> XTCacheRequest::key() const { return key_; }

// Null is accepted here, unlike in initWithKey; copyRequest then gives null for such a request.
void XTCacheRequest::setKey(const fnd::Ref<XTCacheKey>& key) { key_ = key ? key->copyKey() : nullptr; }

fnd::Ref<XTThread> XTCacheRequest::responseThread() const
{
    return cache_detail::lockedRef(threadLock_, responseThread_);
}

void XTCacheRequest::setResponseThread(const fnd::Ref<XTThread>& thread)
{
    cache_detail::exchangeLockedRef(threadLock_, responseThread_, thread);
}

fnd::Ref<fnd::Object> XTCacheRequest::userContext() const { return userContext_; }

void XTCacheRequest::setUserContext(const fnd::Ref<fnd::Object>& context) { userContext_ = context; }

fnd::Ref<XTError> XTCacheRequest::error() const { return error_; }

void XTCacheRequest::setError(const fnd::Ref<XTError>& error)
{
    // XTErrors never change, so the shared object is the request's own copy.
    error_ = error;
    // A null error, or one with code 0, leaves an aborted flag from an earlier error in place;
    // reset() clears it.
    if (error && error->errorCode() != 0)
        setIsAborted(true);
}

bool XTCacheRequest::hasError() const
{
    // error() is virtual, so the error of an override counts here too.
    auto e = error();
    return e && e->errorCode() != 0;
}

void XTCacheRequest::reset()
{
    // The response thread is not restored: a request that was answered needs setResponseThread
    // before it is sent again, or no answer comes.
    setIsAborted(false);
    error_ = nullptr;
}

bool XTCacheRequest::isSynchronous() const { return isFlagSet(kXTCacheSynchronousFlag); }
void XTCacheRequest::setIsSynchronous(bool on) { setFlag(kXTCacheSynchronousFlag, on); }
bool XTCacheRequest::isAborted() const { return isFlagSet(kXTCacheAbortedFlag); }
void XTCacheRequest::setIsAborted(bool on) { setFlag(kXTCacheAbortedFlag, on); }
bool XTCacheRequest::isPurgable() const { return isFlagSet(kXTCachePurgableFlag); }
void XTCacheRequest::setIsPurgable(bool on) { setFlag(kXTCachePurgableFlag, on); }
bool XTCacheRequest::isBackgroundTask() const { return isFlagSet(kXTCacheBackgroundTaskFlag); }
void XTCacheRequest::setIsBackgroundTask(bool on) { setFlag(kXTCacheBackgroundTaskFlag, on); }
bool XTCacheRequest::isUserInteractionTask() const { return isFlagSet(kXTCacheUserInteractionTaskFlag); }
void XTCacheRequest::setIsUserInteractionTask(bool on) { setFlag(kXTCacheUserInteractionTaskFlag, on); }

bool XTCacheRequest::isCustomFlagSet(uint32_t n) const noexcept
{
    // n is a bit pattern: 3 gives the mask 0x30000, so bits 16 and 17 must both be set, and it
    // overlaps flags 1 and 2. Separate flags therefore take 1, 2, 4 and so on; 0 gives an empty
    // mask, which counts as set.
    const uint32_t mask = XTCacheCustomFlagMask(n);
    return (flags() & mask) == mask;
}

void XTCacheRequest::setCustomFlag(uint32_t n) noexcept { orFlags(XTCacheCustomFlagMask(n)); }

// Clearing 3 also clears flags 1 and 2.
void XTCacheRequest::clearCustomFlag(uint32_t n) noexcept { andFlags(~XTCacheCustomFlagMask(n)); }

void XTCacheRequest::completedRequest(XTCacheRequest*) { }

void XTCacheRequest::abortedRequest(XTCacheRequest*) { }

void XTCacheRequest::completedRequest() { sendResponse(true); }

void XTCacheRequest::abortedRequest() { sendResponse(false); }

void XTCacheRequest::sendResponse(bool completed)
{
    // Taking the thread and clearing it in one step answers the request at
    // most once, even when two threads answer it at the same moment.
    fnd::Ref<XTThread> thread = cache_detail::exchangeLockedRef(threadLock_, responseThread_, fnd::Ref<XTThread>());
    if (!thread)
        return;
    // Keeps the request alive while the hook runs or the message is on its way, even if the sender
    // drops its last reference.
    fnd::Ref<XTCacheRequest> self = fnd::Ref<XTCacheRequest>::retain(this);
    if (XTThread::currentThread().get() == thread.get()) {
        completed ? completedRequest(this) : abortedRequest(this);
        return;
    }
    auto message = XTMessage::createWithCategory(kCacheCategory, kResponseTask);
    message->setReply(true);
    message->setReplyToThread(thread);
    message->setReplyToTarget(self);
    message->setReplyToSelector(fnd::Selector(completed ? kCompletedSelector : kAbortedSelector));
    // deliverResponse reads these two entries by name; here both are this request.
    message->setValue(fnd::Value(self), "responseHandler");
    message->setValue(fnd::Value(self), "request");
    message->sendReply();
}

namespace {

void deliverResponse(const fnd::Ref<XTMessage>& message, bool completed)
{
    if (!message)
        return;
    auto payload = message->payload();
    auto handler = payload->objectForKey(fnd::Value("responseHandler")).as<XTCacheRequest>();
    auto request = payload->objectForKey(fnd::Value("request")).as<XTCacheRequest>();
    // Without a handler there is nobody to tell, while a missing request is still passed on as
    // null.
    if (!handler)
        return;
    completed ? handler->completedRequest(request.get()) : handler->abortedRequest(request.get());
}

} // namespace

void XTCacheRequest::completedResponseReplyHandler(const fnd::Ref<XTMessage>& message)
{
    deliverResponse(message, true);
}

void XTCacheRequest::abortedResponseReplyHandler(const fnd::Ref<XTMessage>& message)
{
    deliverResponse(message, false);
}

fnd::Ref<XTCacheRequest> XTCacheRequest::copyRequest() const
{
    auto copy = fnd::Ref<XTCacheRequest>::adopt(new XTCacheRequest());
    if (!copy->initWithKey(key_))
        return nullptr;
    // Must follow initWithKey, which zeroes the word. An aborted request gives an aborted copy:
    // 0x180 keeps the synchronous and aborted bits, though the error is not copied.
    copy->setFlagWord(flags());
    copy->userContext_ = userContext_;
    return copy;
}

fnd::Ref<fnd::Object> XTCacheRequest::copy() const { return copyRequest(); }

fnd::String XTCacheRequest::descriptionWithPrefix(const fnd::String& prefix) const
{
    const fnd::String tab = fnd::format("%@\t", prefix);
    // The key's text gets two tabs, one more than the flag lines, and comes last before the
    // closing bracket.
    const fnd::String keyText
        = key_ ? key_->descriptionWithPrefix(fnd::format("%@\t\t", prefix)) : fnd::String("(null)");
    return fnd::format("%@<XTCacheRequest:%p\n%@synchronous: %s\n%@aborted: %s\n%@purgable: %s\n"
                       "%@background task: %s\n%@>",
        prefix, static_cast<const void*>(this), tab, yesNo(isSynchronous()), tab, yesNo(isAborted()), tab,
        yesNo(isPurgable()), tab, yesNo(isBackgroundTask()), keyText);
}
