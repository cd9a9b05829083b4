#pragma once
// DGProxyEvictionPolicy: the LRU policy with a lookup of its own name. The
// lookup answers the filed page of the request's key, moved to the front of
// its list (out of the purgable list for a request that is not purgable),
// and drops a page marked removed. The engine installs it in none of its
// caches.
// Ownership and threads: those of XTCacheLRUEvictionPolicy; the lookup holds
// the policy's lock only while it edits the lists.

#include "corwick/cache/XTCacheLRUEvictionPolicy.hpp"

class DGProxyEvictionPolicy final : public XTCacheLRUEvictionPolicy {
    FND_CLASS(DGProxyEvictionPolicy, XTCacheLRUEvictionPolicy)
    static fnd::Ref<DGProxyEvictionPolicy> create();

    /// The cached page of the request's key (the caller's reference); null
    /// with no entry or a removed page (whose key is then removed).
    fnd::Ref<XTCachePage> onLookupRequest(XTCacheRequest* request);

private:
    DGProxyEvictionPolicy() = default;
    ~DGProxyEvictionPolicy() override = default;
};
