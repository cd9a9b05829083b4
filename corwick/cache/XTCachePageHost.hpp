#pragma once
// XTCachePageHost: what a page, a cache memory and an eviction policy ask of
// the store that keeps them. The cache store (XTCacheStore) adopts it: it
// derives from XTCachePageHost (itself an XTObject), so pages and policies
// reach their store through this interface and read it as the store class
// where they need more (XTCachePage::store<>()).
// Ownership: the interface holds nothing; pages retain their store, policies
// do not. Raw pointer parameters (pages, requests) are borrowed for the call,
// never taken.
// Threads: every operation may be called from any thread; the store states
// its own locking.

#include "corwick/base/XTObject.hpp"
#include "fnd/Ref.hpp"

#include <cstdint>

class XTCacheKey;
class XTCachePage;
class XTCacheRequest;

class XTCachePageHost : public XTObject {
    FND_CLASS(XTCachePageHost, XTObject)
    // Pages.
    /// A page was marked modified: list it for flushing.
    virtual void addPageToFlushList(XTCachePage* page) = 0;
    /// updateKey:forKey:forCachePage: re-file the page under the new key (the
    /// policy gives the page the key with replaceKey).
    virtual void updateKey(
        const fnd::Ref<XTCacheKey>& newKey, const fnd::Ref<XTCacheKey>& oldKey, XTCachePage* page)
        = 0;
    /// The page leaves the store for good: modified cleared, backing freed.
    virtual void finalizeRemoveCachePage(XTCachePage* page) = 0;
    /// Hands a page to the next store (or frees it); true when it may be dropped.
    virtual bool purgePageToSuccessor(XTCachePage* page) = 0;
    /// A page the store can produce from its own storage for the request; null here.
    virtual fnd::Ref<XTCachePage> newCachePageLookupForRequest(XTCacheRequest& request) = 0;
    /// The cache the store serves (an XTCache), null when none.
    virtual XTObject* cacheObject() const = 0;

    // Memory.
    /// Backing for the page through the warehouse; a failure sets error 11 on the request.
    virtual bool allocCachePageBacking(XTCachePage* page, XTCacheRequest* request) = 0;
    virtual bool freeCachePageBacking(XTCachePage* page) = 0;
    virtual uint64_t freeSpace() = 0;
    virtual bool canAcceptBytes(uint64_t bytes) = 0;
    /// The store's own byte count.
    virtual void addBytesUsed(uint64_t bytes) = 0;
    virtual void subtractBytesUsed(uint64_t bytes) = 0;
    /// The byte count of the store's warehouse (nothing without one); a page's
    /// resize changes both counts.
    virtual void addWarehouseBytesUsed(uint64_t bytes) = 0;
    virtual void subtractWarehouseBytesUsed(uint64_t bytes) = 0;

protected:
    XTCachePageHost() = default;
    ~XTCachePageHost() override = default;
};
