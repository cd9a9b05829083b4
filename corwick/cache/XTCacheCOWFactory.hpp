#pragma once
// XTCacheCOWFactory: the factory of copy-on-write requests. Its page is a
// copy of the source cache's page for the source request, re-keyed to the
// request's key; filling copies the source page's data into it, so the copy
// is ready and modified and may be written without touching the source.
// The class also hands out copy-on-write tags, unique in the process, which
// copy-on-write keys take as their cowTag (the first is 61681).
// Ownership: pages are handed to the caller; source references are dropped
// before the calls return.
// Threads: thread-safe (no state of its own; the tag source is atomic).

#include "corwick/cache/XTCacheFactory.hpp"

#include <cstdint>

class XTCacheCOWFactory : public XTCacheFactory {
    FND_CLASS(XTCacheCOWFactory, XTCacheFactory)
    static fnd::Ref<XTCacheCOWFactory> create();

    /// The next copy-on-write tag.
    static uint32_t nextCOWTag();

    /// YES exactly for copy-on-write requests.
    bool canHandleRequest(XTCacheRequest* request) override;
    /// A copy of the source page under the request's key; null when the source cache has no object.
    fnd::Ref<XTCachePage> newCachePageForRequest(XTCacheRequest* request) override;
    /// Copies the ready source page's data into the referenced page.
    bool cacheCacheStoreOnFulfillRequestIntoPageRef(XTCache* cache, XTCacheStore* cacheStore, XTCacheRequest* request,
        XTCachePageRef* intoPageRef) override;

protected:
    XTCacheCOWFactory() = default;
    ~XTCacheCOWFactory() override = default;
};
