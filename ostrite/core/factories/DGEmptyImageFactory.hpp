#pragma once
// DGEmptyImageFactory: fills the tier-3 cache's empty-image pages with the
// request's fill value, a 32-bit float stored into every whole 32-bit word
// of the backing; the largest finite float leaves the page as it is. An
// empty-image page never counts as ready in its cache.
// Threads: stateless; the hooks run on the calling thread with the page locked.

#include "corwick/cache/XTCacheFactory.hpp"
#include "fnd/Ref.hpp"

class DGEmptyImageFactory : public XTCacheFactory {
    FND_CLASS(DGEmptyImageFactory, XTCacheFactory)
    static fnd::Ref<DGEmptyImageFactory> create();

    bool canHandleRequest(XTCacheRequest* request) override;
    fnd::Ref<XTCachePage> newCachePageForRequest(XTCacheRequest* request) override;
    bool cacheCacheStoreOnFulfillRequestIntoPageRef(XTCache* cache, XTCacheStore* cacheStore,
        XTCacheRequest* request, XTCachePageRef* intoPageRef) override;
    /// The base fulfilment, then the page is marked not ready whatever it answered.
    bool cache(XTCache* cache, XTCacheStore* cacheStore, XTCacheRequest* fulfillRequest,
        XTCachePageRef* intoPageRef) override;

protected:
    DGEmptyImageFactory() = default;
    ~DGEmptyImageFactory() override = default;
};

