#pragma once
// DGProxyFactory: the proxy cache's factory. On a miss it renders a proxy of
// its request's master image into the page, in the thread that misses, and
// announces each proxy it rendered with "DGProxyReady" (the request under
// "kDG_ProxyReadyRequestKey") on the general thread. A proxy without
// geometry is the master drawn scaled into the page; one with geometry is
// the master's Core Image image, sized and worked by the description's
// geometry, rendered in software into the page's own memory.
// The factory owns the proxy size rule: the largest proxy is 2560 × 1600
// pixels unless the host sets another maximum.
// The factory has nothing of its own to stop at shutdown.
// Ownership: no fields; pointer parameters are borrowed for the call.
// Threads: any thread, any number at once; the master is read synchronously
// in the calling thread. The maximum is one atomic pair.

#include "corwick/cache/XTCacheFactory.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"

class DGProxyRequest;
class XTCachePageRef;
class XTCacheRequest;

class DGProxyFactory final : public XTCacheFactory {
    FND_CLASS(DGProxyFactory, XTCacheFactory)
public:
    /// init: no threads.
    static fnd::Ref<DGProxyFactory> create();

    /// The maximum proxy size (sides clamped to 32 bits).
    static void setMaxProxySize(DGSize_st size);
    static DGSize_st maxProxySize();
    /// A landscape master larger than the maximum on either side fits into
    /// it; a portrait or square one into the maximum turned by 90°; a master
    /// that fits keeps its size. Each side is at least 2.
    static DGSize_st proxySizeForMasterSize(DGSize_st masterSize);

    /// A proxy request, or a tile request whose parent is one.
    bool canHandleRequest(XTCacheRequest* request) override;
    /// A pixel page for any image request; none otherwise.
    fnd::Ref<XTCachePage> newCachePageForRequest(XTCacheRequest* request) override;
    /// NO while the engine shuts down or for a request it does not handle;
    /// else renderProxy.
    bool cacheCacheStoreOnFulfillRequestIntoPageRef(XTCache* cache, XTCacheStore* cacheStore,
        XTCacheRequest* request, XTCachePageRef* intoPageRef) override;
    /// Renders the proxy into the referenced page (locked by the caller);
    /// YES, the page ready and the ready message posted, when it succeeded.
    /// A failure leaves the page not ready with memory length 0.
    bool renderProxy(XTCacheRequest* request, XTCachePageRef* intoPageRef);

private:
    DGProxyFactory() = default;
    ~DGProxyFactory() override = default;
};
