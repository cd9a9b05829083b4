#pragma once
// XTCacheEvictionPolicy: how a store keeps its pages. A policy finds a page by
// key, chooses which page goes first when memory runs short, and takes in
// pages an upper store flushes or purges down. This base holds what every
// policy shares: the maximum object count (0: no limit), hit statistics, the
// acceptance of purgable and interpolated pages from above, and the list of
// removed pages that were busy when removed (finished later by
// cleanupRemovedPages). Policies override the hooks.
// evictPage answers kXTEvictBusy (1), kXTEvictNothing (2) or kXTEvictEvicted (3).
// Ownership: the policy does not retain its store; the removed-pages list
// retains its pages. Raw pointer and reference parameters of the policy
// family are borrowed for the call, never taken.
// Threads: thread-safe; the removed-pages list has its own mutex and its
// pages are only tried, never waited for. A page taken in from an upper
// store is copied, and its backing allocated, under the lock of this store's
// page. Hit counters are atomic but read together without a lock
// (approximate under concurrency). Ranks (XTCacheLockRanks.hpp): the store
// gives the policy its ranks when it joins a cache (setLockRanks); a policy
// ranks its own locks with the policy add and policy ranks.

#include "corwick/base/XTDoubleLinkList.hpp"
#include "corwick/base/XTError.hpp"
#include "corwick/base/XTObject.hpp"
#include "corwick/cache/XTCacheLockRanks.hpp"
#include "fnd/String.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class XTCacheControlRequest;
class XTCacheKey;
class XTCachePage;
class XTCachePageHost;
class XTCachePageRef;
class XTCacheRequest;
class XTCacheStore;

inline constexpr uint32_t kXTEvictBusy = 1;
inline constexpr uint32_t kXTEvictNothing = 2;
inline constexpr uint32_t kXTEvictEvicted = 3;

class XTCacheEvictionPolicy : public XTObject {
    FND_CLASS(XTCacheEvictionPolicy, XTObject)
    static fnd::Ref<XTCacheEvictionPolicy> create();

    XTCachePageHost* storeHost() const noexcept { return store_.load(std::memory_order_acquire); }
    template<class S = XTCacheStore>
    S* store() const
    {
        return static_cast<S*>(storeHost());
    }
    /// Not retained.
    void setStore(XTCachePageHost* store) noexcept { store_.store(store, std::memory_order_release); }
    uint32_t maxObjectCount() const noexcept { return maxObjectCount_.load(); }
    void setMaxObjectCount(uint32_t count) noexcept { maxObjectCount_.store(count); }
    bool acceptPurgableObjects() const noexcept { return acceptPurgable_.load(); }
    void setAcceptPurgableObjects(bool accept) noexcept { acceptPurgable_.store(accept); }
    bool acceptInterpolatedObjects() const noexcept { return acceptInterpolated_.load(); }
    void setAcceptInterpolatedObjects(bool accept) noexcept { acceptInterpolated_.store(accept); }

    /// The filed page of the request (newCachePageOnLookupForRequest), counting
    /// the lookup and, when the page has backing, a hit. Stores look up only through it.
    fnd::Ref<XTCachePage> newCachePageLookupForRequest(XTCacheRequest& request);
    /// The same lookup, answering a new reference on the page (which pins it).
    /// Stores take the pages they hand out through it: a policy that evicts
    /// pins the page under its eviction lock, so that no page is evicted
    /// between its lookup and its pin.
    fnd::Ref<XTCachePageRef> newCachePageRefLookupForRequest(XTCacheRequest& request);
    /// Hits per lookup times 100; 0.0 before the first lookup.
    float cacheHitRate() const;
    /// Sends updatePage with the request's page, when found, to the request.
    void handleAdministrativeRequest(XTCacheControlRequest& request);
    /// Take in a page of an upper store for `store`: YES when the page may be
    /// dropped above (taken in, or not wanted here); NO when it was not taken
    /// (it is being filled, or filing, allocation or copying failed), so the
    /// upper store keeps the only copy.
    bool acceptFlushedPage(XTCachePage* page, XTCachePageHost* store);
    bool acceptPurgedPage(XTCachePage* page, XTCachePageHost* store);
    /// Appends the page to the removed-pages list.
    void removePageAfterDelay(const fnd::Ref<XTCachePage>& page);
    /// Finishes every removed page that can be locked and is not pinned.
    void cleanupRemovedPages();
    size_t removedPageCount() const;
    virtual fnd::String name() const;

    // Hooks (base behaviour in brackets).
    /// (null) the filed page of the request's key, retained for the caller.
    virtual fnd::Ref<XTCachePage> newCachePageOnLookupForRequest(XTCacheRequest& request);
    /// (newCachePageOnLookupForRequest, then the page's newCachePageRef) the
    /// filed page of the request as a new reference.
    virtual fnd::Ref<XTCachePageRef> newCachePageRefOnLookupForRequest(XTCacheRequest& request);
    /// (null) files a page: null, or the cache error 8 (duplicate key) or 7
    /// (the page belongs in the next store).
    virtual fnd::Ref<XTError> addPage(const fnd::Ref<XTCachePage>& page, XTCacheRequest* request);
    /// (nothing) re-files a page under a new key and gives it the key.
    virtual void updateKey(
        const fnd::Ref<XTCacheKey>& newKey, const fnd::Ref<XTCacheKey>& oldKey, XTCachePage* page);
    virtual void removeCachedObjectForKey(const XTCacheKey& key);
    /// (nothing) every filed key similar to `key`.
    virtual void removeCachedObjectsForKey(const XTCacheKey& key);
    /// (none) references to the pages whose keys are similar to the request's.
    virtual std::vector<fnd::Ref<XTCachePageRef>> objectsSimilarToRequest(XTCacheRequest& request);
    /// (0) evicts at most one page.
    virtual uint32_t evictPage();
    /// (0.0) the last use (seconds since 2001) of the page evictPage would try first.
    virtual double oldestCacheEntry();
    /// (nothing) drops every page that can go.
    virtual void purgeCache(XTObject* cache, XTCachePageHost* store);
    /// (NO) whether purgeCache drops every page not in use, so that a page
    /// handed to this policy's store during a purge of the chain above it
    /// would go again in the same purge.
    virtual bool purgeDropsPagesNotInUse() const { return false; }
    virtual uint64_t count();
    virtual uint64_t purgableBytes();
    virtual uint64_t nonPurgableBytes();
    virtual uint64_t pinnedBytes();
    /// The ranks of the store the policy serves: pages a policy makes take
    /// them, and a subclass ranks its locks with them (and calls this). Set
    /// while the cache is built, before the policy is used.
    virtual void setLockRanks(const XTCacheStoreLockRanks& ranks) noexcept;
    const XTCacheStoreLockRanks& lockRanks() const noexcept { return *lockRanks_.load(std::memory_order_relaxed); }

protected:
    XTCacheEvictionPolicy();
    ~XTCacheEvictionPolicy() override;
    /// The hit counters after a lookup that found `page`.
    void countLookup(const XTCachePage* page);
    /// Finishes a removed page (its store's finalizeRemoveCachePage) when its
    /// lock can be taken at once and it is not pinned; false when busy.
    bool finishRemovedPage(XTCachePage* page);
    /// Finishes the removed page now, or lists it for cleanupRemovedPages.
    void finishOrDelayRemovedPage(const fnd::Ref<XTCachePage>& page);

private:
    bool acceptPage(XTCachePage* page, XTCachePageHost* store);

    std::atomic<XTCachePageHost*> store_ { nullptr };
    std::atomic<const XTCacheStoreLockRanks*> lockRanks_ { &kXTDefaultCacheLockRanks.stores[0] };
    std::atomic<uint32_t> maxObjectCount_ { 0 };
    fnd::Ref<XTDoubleLinkList> removedPagesList_;
    mutable std::mutex removedPagesLock_;
    std::atomic<bool> acceptInterpolated_ { true };
    std::atomic<bool> acceptPurgable_ { true };
    std::atomic<uint32_t> cacheHitCount_ { 0 };
    std::atomic<uint32_t> cacheTotalCount_ { 0 };
};
