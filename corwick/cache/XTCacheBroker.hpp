#pragma once
// XTCacheBroker: one link of a cache's broker chain. It wraps one factory
// and answers for it: whether it handles a request, a new page, and filling
// a page (with the broker's cache).
// Ownership: the broker retains its factory and successor; the cache is a
// plain back-pointer (the cache owns its brokers). Raw pointer parameters
// (stores, requests, page references) are borrowed for the call, never taken.
// Threads: thread-safe once the chain is built (the successor is guarded by
// the broker's mutex; the factory never changes).

#include "corwick/base/XTObject.hpp"

#include <atomic>
#include <mutex>

class XTCache;
class XTCacheFactory;
class XTCachePage;
class XTCachePageRef;
class XTCacheRequest;
class XTCacheStore;

class XTCacheBroker : public XTObject {
    FND_CLASS(XTCacheBroker, XTObject)
    /// initWithFactory: null without a factory.
    static fnd::Ref<XTCacheBroker> createWithFactory(const fnd::Ref<XTCacheFactory>& factory);

    XTCache* cache() const noexcept { return cache_.load(std::memory_order_acquire); }
    /// Not retained.
    void setCache(XTCache* cache) noexcept { cache_.store(cache, std::memory_order_release); }
    const fnd::Ref<XTCacheFactory>& factory() const noexcept { return factory_; }
    fnd::Ref<XTCacheBroker> successor() const;
    /// Appends at the end of the chain.
    void addSuccessor(const fnd::Ref<XTCacheBroker>& broker);

    bool canHandleRequest(XTCacheRequest* request) const;
    fnd::Ref<XTCachePage> newCachePageForRequest(XTCacheRequest* request);
    /// The factory's fulfilment with the broker's cache.
    bool cacheStore(XTCacheStore* store, XTCacheRequest* fulfillRequest, XTCachePageRef* intoPageRef);
    /// The factory's shutdown(cache), then the successor's.
    void shutdown();

protected:
    explicit XTCacheBroker(const fnd::Ref<XTCacheFactory>& factory);
    ~XTCacheBroker() override;

private:
    std::atomic<XTCache*> cache_ { nullptr };
    const fnd::Ref<XTCacheFactory> factory_;
    mutable std::mutex mutex_;
    fnd::Ref<XTCacheBroker> successor_;
};
