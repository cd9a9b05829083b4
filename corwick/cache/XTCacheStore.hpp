#pragma once
// XTCacheStore: one tier of a cache. Its pages are kept by an eviction policy
// in the memory of a warehouse; a cache's stores form a chain, fastest first.
// The first store answers the cache's requests: it looks a key up in its
// policy, then down the chain, copies a page found lower down up into itself,
// and makes and fills missing pages through the cache's brokers. Modified
// pages go on a flush list and are copied into the next store by the flush
// pass; purged and evicted pages go down before their memory is freed.
// A store without a warehouse keeps its own flush list and flush job: the
// cron job "Cache Store Flush", every 5.0 s, local only, sending an object
// message (task 1) to the store on its maintenance thread; the job follows
// the thread, goes when the thread does and at shutdown. With a warehouse
// the warehouse keeps one list and the jobs for all its stores.
// Ownership: a store retains its warehouse, policy, successor, maintenance
// thread and name; the cache is a plain back-pointer (the cache owns its
// stores). Every initialised store is in the process-wide registry (retained)
// until shutdown. Methods named new... hand a reference to the caller; raw
// pointer and reference parameters of the store family are borrowed for the
// call, never taken.
// Threads: thread-safe: any thread may run a request through a store. Pages
// are guarded by their page locks (XTCachePage states the lock rules); the
// own flush list has its own mutex; purging to the successor is serialised
// by purgeLock_, a mutex held while the successor copies the page; the byte
// count is atomic; the chain and settings are set while the cache is built
// and read after. Ranks (XTCacheLockRanks.hpp): the cache gives the store the
// ranks of its place in the chain (setLockRanks), which the store passes to
// its policy, takes for purgeLock_, and gives every page it files before it
// first locks it.

#include "corwick/base/XTError.hpp"
#include "corwick/cache/XTCacheLockRanks.hpp"
#include "corwick/cache/XTCachePageHost.hpp"
#include "corwick/cache/detail/XTCacheByteCount.hpp"
#include "corwick/cache/detail/XTCacheFlushList.hpp"
#include "fnd/Array.hpp"
#include "fnd/Set.hpp"
#include "fnd/String.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

class XTCache;
class XTCacheControlRequest;
class XTCacheEvictionPolicy;
class XTCacheKey;
class XTCachePage;
class XTCachePageRef;
class XTCacheRequest;
class XTCacheWarehouse;
class XTMessage;
class XTThread;
class XTCronJob;

/// Message key under which creation notices carry the new store or warehouse.
inline constexpr const char* kXTCacheKey = "XTCacheKey";

class XTCacheStore : public XTCachePageHost {
    FND_CLASS(XTCacheStore, XTCachePageHost)
    // Life and chain.
    /// initWithEvictionPolicy:forWarehouse: (warehouse may be null). Null without a policy.
    static fnd::Ref<XTCacheStore> createWithEvictionPolicy(
        const fnd::Ref<XTCacheEvictionPolicy>& policy, const fnd::Ref<XTCacheWarehouse>& warehouse);
    /// The first registered store of that name; null when none.
    static fnd::Ref<XTCacheStore> cacheStoreForName(const fnd::String& name);
    /// The registered stores' names, in registration order.
    static fnd::Ref<fnd::Array> cacheStoreNames();

    fnd::String name() const;
    void setName(const fnd::String& name);
    /// "XTCacheStore <Class: 0x...> name".
    fnd::String description() const override;
    XTCache* cache() const noexcept { return cache_.load(std::memory_order_acquire); }
    XTObject* cacheObject() const override;
    /// Not retained: the cache owns its stores.
    void setCache(XTCache* cache) noexcept { cache_.store(cache, std::memory_order_release); }
    const fnd::Ref<XTCacheWarehouse>& warehouse() const noexcept { return warehouse_; }
    const fnd::Ref<XTCacheEvictionPolicy>& evictionPolicy() const noexcept { return evictionPolicy_; }
    fnd::Ref<XTCacheStore> successor() const;
    /// Appends at the end of the chain.
    void addSuccessor(const fnd::Ref<XTCacheStore>& store);
    /// The ranks of the store's place in its cache's chain; the policy gets
    /// them too. Set while the cache is built (XTCache::addCacheStore).
    void setLockRanks(const XTCacheStoreLockRanks& ranks) noexcept;
    const XTCacheStoreLockRanks& lockRanks() const noexcept { return *lockRanks_.load(std::memory_order_relaxed); }
    /// Gives the thread to this store and, in every case, down the chain.
    void setMaintenanceThread(const fnd::Ref<XTThread>& thread);
    fnd::Ref<XTThread> maintenanceThread() const;
    /// The own flush job and subscription (stores without a warehouse only).
    void addSubscriptions();
    /// Deregisters from the warehouse.
    void warehouseShuttingDown(XTCacheWarehouse* warehouse);
    /// Deregisters from the warehouse, leaves the registry, then the successor.
    void shutdown();

    // Bytes and memory.
    uint64_t bytesUsed() const;
    void addBytesUsed(uint64_t bytes) override;
    /// Never below 0.
    void subtractBytesUsed(uint64_t bytes) override;
    /// The warehouse's byte count (nothing without one).
    void addWarehouseBytesUsed(uint64_t bytes) override;
    void subtractWarehouseBytesUsed(uint64_t bytes) override;
    /// The warehouse's free space (0 without one).
    uint64_t freeSpace() override;
    /// YES: a store does not evict on its own account.
    bool canAcceptBytes(uint64_t bytes) override;
    /// The warehouse allocates; on YES the new backing's capacity is counted.
    bool allocCachePageBacking(XTCachePage* page, XTCacheRequest* request) override;
    /// The warehouse frees; on YES the old capacity is uncounted.
    bool freeCachePageBacking(XTCachePage* page) override;
    uint64_t purgableBytes() const;
    uint64_t nonPurgableBytes() const;
    /// 1 busy, 2 nothing to evict, 3 one page evicted.
    uint32_t evictPage();
    double oldestCacheEntry() const;
    void cleanupRemovedPages();
    float reductionPercent() const;
    void setReductionPercent(float percent);
    /// Megabytes (millions of bytes) per pass of the own flush job; 20.0 at start.
    float flushRate() const;
    void setFlushRate(float rate);
    void suspendFlush();
    void resumeFlush();
    void flushAll();
    /// How long a synchronous request waits for a page another thread fills
    /// before it is answered with the page as it is: 10 rounds of 0.1 s
    /// (kDefaultFillWait) unless set. The wait ends as soon as the fill does.
    static constexpr std::chrono::milliseconds kDefaultFillWait { 1000 };
    std::chrono::milliseconds fillWaitLimit() const noexcept;
    void setFillWaitLimit(std::chrono::milliseconds limit) noexcept;

    // Objects (the cache forwards to its first store).
    /// Looks up, and on a miss makes and fills. Null on a miss that cannot be filled.
    virtual fnd::Ref<XTCachePageRef> newObjectForRequest(XTCacheRequest* request);
    /// The policy's page, not removed, as a new reference; nothing else is done.
    virtual fnd::Ref<XTCachePageRef> newObjectLookupForRequest(XTCacheRequest* request);
    /// A page to write into, made empty when missing; never filled.
    virtual fnd::Ref<XTCachePageRef> newCachePageRefForUpdate(XTCacheRequest* request);
    /// References to the pages whose keys are similar to the request's key.
    std::vector<fnd::Ref<XTCachePageRef>> objectsSimilarToRequest(XTCacheRequest* request);
    /// Re-files a page under a new key (XTCachePage::setKey).
    void updateKey(const fnd::Ref<XTCacheKey>& newKey, const fnd::Ref<XTCacheKey>& forKey, XTCachePage* forCachePage) override;
    /// This store, then the successor.
    virtual void removeCachedObjectForKey(const fnd::Ref<XTCacheKey>& key);
    void removeCachedObjectsForKey(const fnd::Ref<XTCacheKey>& key);
    void removeCachedObjectsForKeys(const std::vector<fnd::Ref<XTCacheKey>>& keys);
    void purgeCachedObjectsRequest(XTCacheRequest* request);
    /// The successor's first, then the policy's.
    void handleAdministrativeRequest(XTCacheControlRequest* request);
    /// A page that leaves the store for good: not modified, backing freed, hook.
    void finalizeRemoveCachePage(XTCachePage* page) override;

    // The road of a request (public for the chain's members).
    fnd::Ref<XTCachePageRef> newObjectLookupRequest(XTCacheRequest* request, XTCacheStore* rootStore);
    fnd::Ref<XTCachePageRef> newObjectLookupInEvictionPolicyForRequest(XTCacheRequest* request);
    /// Fills the upper store's page from this store or below.
    bool lookupRequest(XTCacheRequest* request, XTCachePage* intoPage);
    fnd::Ref<XTCachePageRef> newObjectFulfillRequest(XTCacheRequest* request);

    // Flushing and purging.
    /// Pages send it whenever they are marked modified.
    void addPageToFlushList(XTCachePage* page) override;
    bool flushPageToSuccessor(XTCachePage* page);
    bool acceptFlushedPage(XTCachePage* page);
    bool acceptPurgedPage(XTCachePage* page);
    /// Hands a modified page down before its backing goes; during a purge of
    /// the chain (purgeCache) the page is let go instead when every store
    /// below would drop it in the same purge.
    bool purgePageToSuccessor(XTCachePage* page) override;
    /// Purges this store, then the stores below.
    void purgeCache(XTCache* cache);
    /// Whether a page handed to this store now would go in a purge of it and
    /// of the stores below (none of them keeps pages through a purge).
    bool purgeDropsWhatItTakes() const;
    /// The own flush pass (stores without a warehouse).
    void cacheFlushHandler(const fnd::Ref<XTMessage>& message);
    /// Pages on the own flush list (stores without a warehouse).
    size_t flushListCount() const;

    // Hooks for subclasses.
    /// A last chance to produce a reference when the policy has none (null).
    virtual fnd::Ref<XTCachePageRef> newObjectOnEvictionPolicyLookupFailureForRequest(
        XTCacheRequest* request, XTCacheStore* rootStore);
    /// A page the store produces from its own storage (null).
    fnd::Ref<XTCachePage> newCachePageLookupForRequest(XTCacheRequest& request) override;
    virtual void onPurgeCachedObjectsRequest(XTCacheRequest* request);
    virtual void onRemovingCachePage(XTCachePage* page);
    virtual void onMaintenanceThreadChanged(const fnd::Ref<XTThread>& thread, const fnd::Ref<XTThread>& oldThread);

protected:
    XTCacheStore();
    ~XTCacheStore() override;
    virtual bool initWithEvictionPolicy(
        const fnd::Ref<XTCacheEvictionPolicy>& policy, const fnd::Ref<XTCacheWarehouse>& warehouse);

private:
    /// A synchronous request waits until the page another thread fills is
    /// ready, or its fill ended, or the request was aborted, or the store's
    /// fill-wait limit passed (the page is then answered not ready).
    void waitForFill(XTCachePage* page, XTCacheRequest* request) const;
    /// The policy files the page, which `held` holds; a duplicate key hands
    /// back the page filed already (then held instead, with its reference in
    /// `ref`). Null error on success.
    fnd::Ref<XTError> filePage(XTCacheRequest* request, fnd::Ref<XTCachePage>& page, std::unique_lock<XTCachePage>& held,
        fnd::Ref<XTCachePageRef>& ref);
    /// A page a factory made joins this store (its lock held): cache, store
    /// and the request's purgable flag.
    void adoptNewPage(XTCachePage& page, XTCacheRequest& request, XTCache* owner);
    void enterRegistry();
    void leaveRegistry();

    // A mutex: a purge copies the page into the successor.
    fnd::RankedLock<std::mutex> purgeLock_ { kXTDefaultCacheLockRanks.stores[0].purge };
    std::atomic<const XTCacheStoreLockRanks*> lockRanks_ { &kXTDefaultCacheLockRanks.stores[0] };
    std::atomic<XTCache*> cache_ { nullptr };
    fnd::Ref<XTCacheWarehouse> warehouse_;
    fnd::Ref<XTCacheEvictionPolicy> evictionPolicy_;
    mutable std::mutex chainMutex_; // successor, maintenance thread, name
    fnd::Ref<XTCacheStore> successor_;
    fnd::Ref<XTThread> maintenanceThread_;
    cache_detail::XTCacheFlushList<XTCachePage> flushList_; // stores without a warehouse
    fnd::Ref<XTCronJob> flushJob_; // stores without a warehouse, while they have a maintenance thread
    fnd::String name_;
    cache_detail::XTCacheByteCount bytesUsed_;
    float reductionPercent_ = 0.0f;
    float flushRate_ = 20.0f;
    std::atomic<bool> flushSuspended_ { false };
    std::atomic<bool> flushAll_ { false };
    std::atomic<int64_t> fillWaitMilliseconds_ { kDefaultFillWait.count() };
};
