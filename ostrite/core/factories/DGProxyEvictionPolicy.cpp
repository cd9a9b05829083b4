// The proxy eviction policy's lookup.

#include "ostrite/core/factories/DGProxyEvictionPolicy.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(DGProxyEvictionPolicy)

fnd::Ref<DGProxyEvictionPolicy> DGProxyEvictionPolicy::create()
{
    return fnd::Ref<DGProxyEvictionPolicy>::adopt(new DGProxyEvictionPolicy());
}

fnd::Ref<XTCachePage> DGProxyEvictionPolicy::onLookupRequest(XTCacheRequest* request)
{
    // The base lookup: under the policy's lock the entry's node moves to the
    // front of its list (out of the purgable one for a request that is not
    // purgable) with a new time stamp; a removed page is dropped after it.
    return request ? newCachePageOnLookupForRequest(*request) : nullptr;
}
