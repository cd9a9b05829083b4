#pragma once
// XTCacheFactory: makes and fills the pages of some kinds of request. A
// broker (newBroker) joins it to a cache. Filling runs on the calling thread
// when the request is synchronous, when the factory has no fulfilment thread
// or when the caller already is one of its threads; otherwise the work goes
// to the fulfilment thread (or, for user-interaction requests, the
// user-interaction thread) as an object message of task 1, and the reply,
// handled on the posting thread, answers the page's waiting requests.
// Every fulfilment ends with an answer to the waiting requests: completed
// when the page became ready, aborted when the work failed or was given up,
// so nobody waits for a page that will never be filled. When the work never
// ran (the fulfilment thread had stopped, or the factory left the thread
// while the message waited), the answer is given on the thread that learns
// it, at once, rather than on the posting thread, which may itself be
// waiting for the page. So is the answer whose posting thread has ended
// before it could take it.
// Subclasses override the hooks canHandleRequest, newCachePageForRequest and
// onFulfillRequest (the work, run with the page lock held: a mutex, so the
// work may take long, allocate and lock the pages it reads). canHandleRequest
// and newCachePageForRequest are called with no page locked, so they may
// take locks of their own (XTCachePage states the lock rules).
// Ownership: the factory retains its threads; the background message retains
// the cache, store, request and page reference until the reply is handled.
// Raw pointer parameters of the factory family (cache, store, request, page
// reference) are borrowed for the call, never taken.
// Threads: thread-safe: any thread may ask for fulfilment; the threads are
// guarded by the factory's mutex, the pending fulfilments by their own; the
// background count is atomic.

#include "corwick/base/XTObject.hpp"
#include "corwick/messaging/XTMsgDest.hpp"
#include "fnd/String.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

class XTCache;
class XTCacheBroker;
struct XTCacheLockRanks;
class XTCachePage;
class XTCachePageRef;
class XTCacheRequest;
class XTCacheStore;
class XTMessage;
class XTThread;

/// Object-message task of background fulfilment.
inline constexpr uint32_t kXTCacheFulfillmentTask = 1;
/// Its priorities: background requests 2, user-interaction requests 4.
inline constexpr uint32_t kXTCacheBackgroundPriority = 2;
inline constexpr uint32_t kXTCacheUserInteractionPriority = 4;

class XTCacheFactory : public XTObject, public XTUndeliveredReplyTarget {
    FND_CLASS(XTCacheFactory, XTObject)
    static fnd::Ref<XTCacheFactory> create();

    /// A new broker on the factory.
    fnd::Ref<XTCacheBroker> newBroker();
    void setFulfillmentThread(const fnd::Ref<XTThread>& thread);
    fnd::Ref<XTThread> fulfillmentThread() const;
    void setUserInteractionFulfillmentThread(const fnd::Ref<XTThread>& thread);
    fnd::Ref<XTThread> userInteractionFulfillmentThread() const;

    /// Fills the page or starts filling it; NO when the request is not
    /// handled, was given up, or the inline work failed.
    virtual bool cache(XTCache* cache, XTCacheStore* cacheStore, XTCacheRequest* fulfillRequest,
        XTCachePageRef* intoPageRef);
    /// Both threads to null.
    virtual void shutdown();
    /// Background fulfilments sent and not yet answered.
    uint32_t backgroundRequests() const noexcept { return backgroundRequests_.load(); }
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;
    fnd::String description() const override { return descriptionWithPrefix(fnd::String()); }

    // Hooks (base answers in the comments).
    /// NO.
    virtual bool canHandleRequest(XTCacheRequest* request);
    /// Null.
    virtual fnd::Ref<XTCachePage> newCachePageForRequest(XTCacheRequest* request);
    /// The work, with the page locked: write the data, YES on success. NO here.
    virtual bool cacheCacheStoreOnFulfillRequestIntoPageRef(XTCache* cache, XTCacheStore* cacheStore, XTCacheRequest* request,
        XTCachePageRef* intoPageRef);
    virtual void onFulfillmentThreadChanged(const fnd::Ref<XTThread>& thread, const fnd::Ref<XTThread>& oldThread);
    virtual void onUserInteractionFulfillmentThreadChanged(
        const fnd::Ref<XTThread>& thread, const fnd::Ref<XTThread>& oldThread);
    /// The cache is shutting down. Nothing here.
    virtual void shutdown(XTCache* cache);
    /// The factory joined a cache, or its cache was given a band: a factory
    /// ranks the locks it takes under the page being filled with the band's
    /// factory ranks (XTCacheLockRanks.hpp). Nothing here.
    virtual void setCacheLockRanks(const XTCacheLockRanks& ranks);

    /// YES when the page's background fill is queued for the calling thread:
    /// that thread must not wait for the fill, which only it can run.
    static bool isFillQueuedForCurrentThread(const XTCachePage& page);

    // Message handlers.
    /// On a fulfilment thread: the work, then the reply.
    void backgroundFulfillment(const fnd::Ref<XTMessage>& message);
    /// On the posting thread: the answers to the waiting requests.
    void backgroundFulfillmentReplyHandler(const fnd::Ref<XTMessage>& reply);
    /// On whichever thread found that the posting thread had ended.
    void handleUndeliveredReply(const fnd::Ref<XTMessage>& reply) override { backgroundFulfillmentReplyHandler(reply); }

protected:
    XTCacheFactory();
    ~XTCacheFactory() override;

private:
    void setThread(fnd::Ref<XTThread>& slot, const fnd::Ref<XTThread>& thread, bool userInteraction);
    bool isOnFulfillmentThread() const;
    bool startBackground(XTCache* cache, XTCacheStore* store, XTCacheRequest* request, XTCachePageRef* pageRef);
    bool fulfillInline(XTCache* cache, XTCacheStore* store, XTCacheRequest* request, XTCachePageRef* pageRef);
    /// The hook, with the page locked; an exception it raises is logged and
    /// answers NO.
    bool fillLockedPage(XTCache* cache, XTCacheStore* store, XTCacheRequest* request, XTCachePageRef* pageRef);

    mutable std::mutex mutex_; // the two threads
    fnd::Ref<XTThread> fulfillmentThread_;
    fnd::Ref<XTThread> userInteractionThread_;
    std::atomic<uint32_t> backgroundRequests_ { 0 };
    /// The pin a posted fulfilment keeps on its page while it waits and fills.
    fnd::Ref<XTCachePageRef> takeFillPin(XTCacheRequest* request, XTCachePage* page);

    // Fulfilments posted and not yet answered, so that an error reply (which
    // carries no payload) still finds its page. Each holds its page and,
    // until the fill has written the page, a pin on it: the pin is let go of
    // before the page is shown ready, so a purge that follows the asker's
    // answer finds the page free rather than held by an answer still queued.
    struct PendingFill {
        fnd::Ref<XTCacheRequest> request;
        fnd::Ref<XTCachePage> page;
        fnd::Ref<XTCachePageRef> pin;
    };
    std::mutex pendingMutex_;
    std::vector<PendingFill> pending_;
};
