#pragma once
// XTCacheRequest: a question put to a cache. It carries the key (an owned
// copy), a flag word that says how it is served, an error, an opaque user
// context and the thread its answer arrives on. When a cache fills a page for
// the request it sends completedRequest or abortedRequest, which delivers
// completedRequest(request) / abortedRequest(request) on the response thread
// (directly when the sender runs there, else as a reply message of category
// 12, task 3) and then forgets the thread, so a request is answered at most
// once until it gets a new response thread.
// The cache reads and changes a request only through the virtual accessors,
// so subclasses may override any of them (calling the base where it keeps
// the flag). A request that stands for another one (a copy-on-write request)
// names it through delegateRequest(); XTCacheRequestAs<T> walks that chain,
// so a caller can ask a copy-on-write request the questions of the request it
// copies from.
// Ownership: the request owns its key copy, its error, and references to its
// response thread and user context. copyRequest hands a new request to the
// caller; a subclass that adds fields copies them in its own copyRequest.
// Raw pointer parameters of the request family (requests, pages) are
// borrowed for the call, never taken.
// Threads: the flag word is changed only by atomic OR and AND (full barrier)
// and may be read and set from any thread; the response thread is taken and
// cleared atomically. The other fields are set by the owner before the
// request is handed to a cache and are not guarded.

#include "corwick/base/XTError.hpp"
#include "corwick/base/XTObject.hpp"
#include "corwick/cache/XTCacheKey.hpp"
#include "fnd/Lock.hpp"
#include "fnd/String.hpp"

#include <atomic>
#include <cstdint>

class XTMessage;
class XTThread;

// Flag word of requests (the first three have the same meaning in a page's status).
inline constexpr uint32_t kXTCacheSynchronousFlag = 0x80;
inline constexpr uint32_t kXTCacheAbortedFlag = 0x100;
inline constexpr uint32_t kXTCachePurgableFlag = 0x200;
inline constexpr uint32_t kXTCacheBackgroundTaskFlag = 0x400;
inline constexpr uint32_t kXTCacheUserInteractionTaskFlag = 0x800;
/// Custom flag n of a subclass occupies n shifted left 16.
constexpr uint32_t XTCacheCustomFlagMask(uint32_t n) noexcept { return n << 16; }

class XTCacheRequest : public XTObject, public XTCacheResponse {
    FND_CLASS(XTCacheRequest, XTObject)
    /// initWithKey: null for a null key.
    static fnd::Ref<XTCacheRequest> createWithKey(const fnd::Ref<XTCacheKey>& key);

    // Key, thread, context, error.
    virtual fnd::Ref<XTCacheKey> key() const;
    /// Stores a copy of the key.
    void setKey(const fnd::Ref<XTCacheKey>& key);
    fnd::Ref<XTThread> responseThread() const;
    void setResponseThread(const fnd::Ref<XTThread>& thread);
    fnd::Ref<fnd::Object> userContext() const;
    void setUserContext(const fnd::Ref<fnd::Object>& context);
    virtual fnd::Ref<XTError> error() const;
    /// Keeps the error; an error whose result code is not 0 also marks the request aborted.
    virtual void setError(const fnd::Ref<XTError>& error);
    /// There is an error and its result code is not 0.
    virtual bool hasError() const;
    /// Clears the aborted flag and the error, so the request can be sent again.
    void reset();

    // Flags.
    uint32_t flags() const noexcept { return flags_.load(std::memory_order_seq_cst); }
    virtual bool isSynchronous() const;
    virtual void setIsSynchronous(bool synchronous);
    virtual bool isAborted() const;
    virtual void setIsAborted(bool aborted);
    bool isCancelled() const { return isAborted(); }
    void abort() { setIsAborted(true); }
    void cancel() { setIsAborted(true); }
    virtual bool isPurgable() const;
    virtual void setIsPurgable(bool purgable);
    virtual bool isBackgroundTask() const;
    virtual void setIsBackgroundTask(bool background);
    virtual bool isUserInteractionTask() const;
    virtual void setIsUserInteractionTask(bool userInteraction);
    /// Every bit of n << 16 is set.
    bool isCustomFlagSet(uint32_t n) const noexcept;
    void setCustomFlag(uint32_t n) noexcept;
    void clearCustomFlag(uint32_t n) noexcept;

    // Background fulfilment brackets (empty hooks): each beginBackground is
    // followed by exactly one endBackground.
    virtual void beginBackground() { }
    virtual void endBackground() { }

    // Responses.
    /// Hooks, empty here; they run on the response thread. A subclass that
    /// overrides them adds `using XTCacheRequest::completedRequest;` (and the
    /// aborted one) to keep the senders below visible on its own type.
    void completedRequest(XTCacheRequest* request) override;
    void abortedRequest(XTCacheRequest* request) override;
    /// Sends the completed response (see the class comment); nothing without a response thread.
    void completedRequest();
    void abortedRequest();
    /// Reply handlers on the response thread: send completedRequest(request) or
    /// abortedRequest(request) to the "responseHandler" of the message with its "request".
    static void completedResponseReplyHandler(const fnd::Ref<XTMessage>& message);
    static void abortedResponseReplyHandler(const fnd::Ref<XTMessage>& message);

    /// The request this one stands for (the source of a copy-on-write request); null here.
    virtual XTCacheRequest* delegateRequest() const { return nullptr; }

    /// copyWithZone: a new request of the receiver's class on the key with the
    /// same flag word and user context; no response thread and no error.
    virtual fnd::Ref<XTCacheRequest> copyRequest() const;
    fnd::Ref<fnd::Object> copy() const override;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

protected:
    XTCacheRequest();
    ~XTCacheRequest() override;
    /// Keeps a copy of the key, flags 0; false for a null key.
    virtual bool initWithKey(const fnd::Ref<XTCacheKey>& key);
    /// Replaces the whole flag word (copies and copy-on-write requests).
    void setFlagWord(uint32_t flags) noexcept { flags_.store(flags, std::memory_order_seq_cst); }
    void orFlags(uint32_t mask) noexcept { flags_.fetch_or(mask, std::memory_order_seq_cst); }
    void andFlags(uint32_t mask) noexcept { flags_.fetch_and(mask, std::memory_order_seq_cst); }
    void setFlag(uint32_t mask, bool on) noexcept { on ? orFlags(mask) : andFlags(~mask); }
    bool isFlagSet(uint32_t mask) const noexcept { return (flags() & mask) == mask; }

private:
    void sendResponse(bool completed);

    fnd::Ref<XTCacheKey> key_;
    fnd::Ref<XTThread> responseThread_;
    std::atomic<uint32_t> flags_ { 0 };
    fnd::Ref<XTError> error_;
    fnd::Ref<fnd::Object> userContext_;
    mutable fnd::SpinLock threadLock_; // guards responseThread_
};

/// The request itself when it is a T, else the first request of its delegate
/// chain that is one; null when none is.
template<class T>
T* XTCacheRequestAs(XTCacheRequest* request)
{
    for (XTCacheRequest* r = request; r; r = r->delegateRequest()) {
        if (auto* t = dynamic_cast<T*>(r))
            return t;
    }
    return nullptr;
}
