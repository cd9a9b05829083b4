#pragma once
// XTCache: a named entry point through which a program asks for objects by
// request. Behind it stand three chains: stores (the first is the fastest
// tier; each passes flushed and purged pages to the next), brokers (each
// wraps one factory that makes and fills pages for some requests) and
// grouping policies (held, not consulted). Object operations go to the first
// store; maintenance (purges, removal of many keys) runs on the maintenance
// thread when there is one, as object messages of tasks 1-3.
// Ownership: the cache retains its chains' first elements, its maintenance
// thread and its interpolation delegate. Every initialised cache is in the
// process-wide registry (retained) until shutdown. Methods named new... hand
// a reference to the caller; raw pointer parameters (requests, stores) are
// borrowed for the call, never taken.
// Threads: thread-safe: any thread may send requests. The chains and the
// delegate are guarded by the cache's mutex (built while the cache is set up,
// read afterwards); the registry by its own mutex.
// Ranks (XTCacheLockRanks.hpp): the creator gives the cache its band with
// setLockRanks before it adds the stores; each store added takes the ranks of
// its place in the chain. A cache given no band has the default one.

#include "corwick/base/XTObject.hpp"
#include "corwick/cache/XTCacheLockRanks.hpp"
#include "fnd/Array.hpp"
#include "fnd/Set.hpp"
#include "fnd/String.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class XTCacheBroker;
class XTCacheControlRequest;
class XTCacheEvictionPolicy;
class XTCacheFactory;
class XTCacheGroupingPolicy;
class XTCacheKey;
class XTCachePageRef;
class XTCacheRequest;
class XTCacheStore;
class XTCacheWarehouse;
class XTMessage;
class XTThread;

/// Object-message tasks of a cache on its maintenance thread.
enum : uint32_t {
    kXTCachePurgeTask = 1,
    kXTCachePurgeObjectsTask = 2,
    kXTCacheRemoveObjectsTask = 3,
};

/// Writes provisional data for a request into a page while the real work runs.
class XTCacheInterpolationPolicy {
public:
    /// YES when provisional data was written into the referenced page.
    virtual bool interpolateResultsForRequest(XTCacheRequest* request, XTCachePageRef* intoCachePageRef) = 0;

protected:
    ~XTCacheInterpolationPolicy() = default;
};

class XTCache : public XTObject {
    FND_CLASS(XTCache, XTObject)
    // Life.
    /// initWithName: registers the cache.
    static fnd::Ref<XTCache> createWithName(const fnd::String& name);
    /// The first registered cache of that name; null when none.
    static fnd::Ref<XTCache> cacheForName(const fnd::String& name);
    /// The registered caches' names in registration order.
    static fnd::Ref<fnd::Array> cacheNames();

    const fnd::String& name() const noexcept { return name_; }
    /// "XTCache<0x...> \"name\"".
    fnd::String description() const override;
    void setMaintenanceThread(const fnd::Ref<XTThread>& thread);
    fnd::Ref<XTThread> maintenanceThread() const;
    void setIsShuttingDown(bool shuttingDown) noexcept { shuttingDown_.store(shuttingDown); }
    bool isShuttingDown() const noexcept { return shuttingDown_.load(); }
    void shutdown();

    // Building the chains.
    /// The cache's band (static storage); the stores already added take their
    /// places' ranks now, later ones when added. Call it before any request.
    void setLockRanks(const XTCacheLockRanks& ranks);
    void setLockRanks(const XTCacheLockRanks&&) = delete;
    const XTCacheLockRanks& lockRanks() const noexcept { return *lockRanks_.load(std::memory_order_relaxed); }
    /// Appends the store to the chain; it takes the ranks of its place.
    void addCacheStore(const fnd::Ref<XTCacheStore>& store);
    /// A new store of the warehouse with the policy, named "<cache>.<warehouse>".
    void addCacheWarehouse(const fnd::Ref<XTCacheWarehouse>& warehouse, const fnd::Ref<XTCacheEvictionPolicy>& policy);
    /// The same with a new LRU policy.
    void addCacheWarehouse(const fnd::Ref<XTCacheWarehouse>& warehouse);
    void addCacheFactory(const fnd::Ref<XTCacheFactory>& factory);
    /// The factory's broker goes to the front of the chain.
    void insertCacheFactory(const fnd::Ref<XTCacheFactory>& factory);
    void addCacheBroker(const fnd::Ref<XTCacheBroker>& broker);
    void insertCacheBroker(const fnd::Ref<XTCacheBroker>& broker);
    void addGroupingPolicy(const fnd::Ref<XTCacheGroupingPolicy>& policy);
    fnd::Ref<XTCacheStore> storeChain() const;
    fnd::Ref<XTCacheBroker> brokerChain() const;
    fnd::Ref<XTCacheGroupingPolicy> groupingPolicyChain() const;
    /// The first broker whose factory can handle the request; null when none.
    fnd::Ref<XTCacheBroker> brokerForRequest(XTCacheRequest* request) const;
    /// The delegate is retained (an fnd::Object adopting XTCacheInterpolationPolicy).
    fnd::Ref<fnd::Object> interpolationDelegate() const;
    void setInterpolationDelegate(const fnd::Ref<fnd::Object>& delegate);

    // Objects.
    fnd::Ref<XTCachePageRef> newObjectForRequest(XTCacheRequest* request);
    fnd::Ref<XTCachePageRef> newObjectLookupForRequest(XTCacheRequest* request);
    fnd::Ref<XTCachePageRef> newCachePageRefForUpdate(XTCacheRequest* request);
    std::vector<fnd::Ref<XTCachePageRef>> objectsSimilarToRequest(XTCacheRequest* request);
    void removeCachedObjectForKey(const fnd::Ref<XTCacheKey>& key);
    void removeCachedObjectsForKey(const fnd::Ref<XTCacheKey>& key);
    void removeCachedObjectsForRequest(XTCacheRequest* request);
    /// More than 10 keys with a maintenance thread that is not the current
    /// thread: posted there (task 3, "keys") without waiting.
    void removeCachedObjectsForKeys(const std::vector<fnd::Ref<XTCacheKey>>& keys);
    void removeCachedObjectsHandler(const fnd::Ref<XTMessage>& message);
    void purgeCache();
    void purgeCacheHandler(const fnd::Ref<XTMessage>& message);
    void purgeAllStores();
    void purgeCachedObjectsRequest(XTCacheRequest* request);
    void purgeCachedObjectsHandler(const fnd::Ref<XTMessage>& message);
    void administrativeRequest(XTCacheControlRequest* request);
    uint64_t bytesUsedForStore(XTCacheStore* store) const;
    float cacheHitRateForStore(XTCacheStore* store) const;
    float reductionPercent() const;
    /// Keeps the value, gives it to the first store and purges.
    void setReductionPercent(float percent);

protected:
    XTCache();
    ~XTCache() override;
    virtual bool initWithName(const fnd::String& name);

private:
    fnd::String name_;
    mutable std::mutex mutex_; // the chains, the thread, the delegate, the reduction
    fnd::Ref<XTThread> maintenanceThread_;
    fnd::Ref<XTCacheStore> storeChain_;
    fnd::Ref<XTCacheGroupingPolicy> groupPolicyChain_;
    fnd::Ref<XTCacheBroker> brokerChain_;
    fnd::Ref<fnd::Object> interpolationDelegate_;
    float reductionPercent_ = 0.0f;
    std::atomic<bool> shuttingDown_ { false };
    std::atomic<const XTCacheLockRanks*> lockRanks_ { &kXTDefaultCacheLockRanks };
};
