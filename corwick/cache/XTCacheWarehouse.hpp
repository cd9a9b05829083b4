#pragma once
// XTCacheWarehouse: a memory budget shared by the stores of several caches.
// It makes the stores (one per cache and policy), allocates and frees the
// backing memory of their pages (subclasses: XTCache32BitWarehouse on the
// heap, XTCache64BitWarehouse in shared-memory entries), counts the bytes in
// use against its capacity and runs two passes on its maintenance thread
// every second, driven by recurring, local-only cron jobs that send it object
// messages there: the flush pass ("Cache Warehouse Flush", task 51) copies
// modified pages into the next store of their chain, the purge pass ("Cache
// Warehouse Purge", task 52) finishes removed pages and, while the budget is
// exceeded, evicts from the store most worth evicting from. The jobs follow
// the maintenance thread, go when it does and at shutdown.
// Effective capacity: the set capacity times (1 - r), r the stored reduction;
// setReductionPercent(p) stores r = 1 - p / 100.
// Bytes used: the capacities of the backings it allocated and has not freed,
// plus the freed backings the backing pool keeps on its account
// (XTCacheBackingPool.hpp), which its memories give back. Whenever the
// budget is exceeded (the purge pass, canAcceptBytes, a lowered reduction,
// releaseKeptBackings under memory pressure) those kept backings are freed
// first, before any page is evicted.
// Ownership: the warehouse retains its stores (the set), its maintenance
// thread, its jobs and the pages on its flush list. Every initialised
// warehouse is in the process-wide registry (retained) until shutdown. Raw
// pointer parameters of the warehouse family are borrowed for the call,
// never taken.
// Threads: thread-safe: any thread allocates and frees; the byte count is
// atomic, the store set and the flush list each have their own mutex (both
// grow); the flush pass holds each page's lock while the next store copies
// it. The passes run on the maintenance thread, evictions from
// setReductionPercent on the caller's.

#include "corwick/base/XTObject.hpp"
#include "corwick/cache/XTCacheBackingPool.hpp"
#include "corwick/cache/detail/XTCacheByteCount.hpp"
#include "corwick/cache/detail/XTCacheFlushList.hpp"
#include "fnd/Array.hpp"
#include "fnd/String.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class XTCacheEvictionPolicy;
class XTCachePage;
class XTCacheRequest;
class XTCacheStore;
class XTMessage;
class XTThread;
class XTCronJob;

/// Object-message tasks of a warehouse on its maintenance thread.
inline constexpr uint32_t kXTWarehouseFlushTask = 51;
inline constexpr uint32_t kXTWarehousePurgeTask = 52;

class XTCacheWarehouse : public XTObject {
    FND_CLASS(XTCacheWarehouse, XTObject)
    // Life.
    /// initWithName: registers the warehouse and sends the creation notice.
    static fnd::Ref<XTCacheWarehouse> createWithName(const fnd::String& name);
    /// The heap warehouse's default instance.
    static fnd::Ref<XTCacheWarehouse> defaultWarehouse();
    /// The first registered warehouse of that name; null when none.
    static fnd::Ref<XTCacheWarehouse> warehouseForName(const fnd::String& name);
    static fnd::Ref<fnd::Array> warehouseNames();

    const fnd::String& name() const noexcept { return name_; }
    /// A copy of the set of registered stores.
    std::vector<fnd::Ref<XTCacheStore>> stores() const;
    void setMaintenanceThread(const fnd::Ref<XTThread>& thread);
    fnd::Ref<XTThread> maintenanceThread() const;
    /// With a thread: the two subscriptions and jobs; without: the jobs go.
    void addSubscriptions();
    void shutdown();

    // Stores and memory.
    fnd::Ref<XTCacheStore> newStoreWithEvictionPolicy(const fnd::Ref<XTCacheEvictionPolicy>& policy);
    void registerStore(XTCacheStore* store);
    void deregisterStore(XTCacheStore* store);
    /// The hook stores send: NO here (a warehouse that supplies memory overrides it).
    virtual bool allocCachePageBacking(XTCachePage* page, XTCacheRequest* request);
    /// NO here.
    virtual bool freeCachePageBacking(XTCachePage* page);
    /// The effective capacity.
    uint64_t capacityInBytes() const;
    void setCapacityInBytes(uint64_t capacity);
    /// The backings in use plus those the pool keeps on the warehouse's account.
    uint64_t bytesUsed() const;
    /// The backings in use only: the capacities allocated and not freed.
    uint64_t backingBytesInUse() const noexcept { return bytesUsed_.value(); }
    /// The bytes the backing pool keeps on the warehouse's account.
    uint64_t keptBackingBytes() const noexcept;
    /// Frees every backing the pool keeps on the warehouse's account (memory
    /// pressure); the bytes freed.
    uint64_t releaseKeptBackings() noexcept;
    /// The account memories of this warehouse give their freed blocks back on.
    const XTCacheBackingAccountRef& backingAccount() const noexcept { return account_; }
    void addBytesUsed(uint64_t bytes);
    /// Never below 0.
    void subtractBytesUsed(uint64_t bytes);
    /// The effective capacity minus the bytes used; 0 when they are not below it.
    uint64_t freeSpace() const;
    /// While the free space is below n: frees the kept backings, then evicts
    /// as long as each round evicts a page.
    bool canAcceptBytes(uint64_t bytes);
    /// One round of eviction over the stores; the last evictPage answer.
    uint32_t evictFromStores();
    float reductionPercent() const;
    void setReductionPercent(float percent);
    float flushRate() const;
    void setFlushRate(float rate);
    void suspendFlush();
    void resumeFlush();
    bool isFlushSuspended() const noexcept { return flushSuspended_.load(); }
    void flushAll();
    /// A page may be listed more than once.
    void addPageToFlushList(XTCachePage* page);
    void clearFlushListForStore(XTCacheStore* store);
    size_t flushListCount() const;

    // The passes (message handlers on the maintenance thread).
    void cacheFlushHandler(const fnd::Ref<XTMessage>& message);
    void cachePurgeHandler(const fnd::Ref<XTMessage>& message);

protected:
    XTCacheWarehouse();
    ~XTCacheWarehouse() override;
    virtual bool initWithName(const fnd::String& name);
    virtual void onSetMaintenanceThread(const fnd::Ref<XTThread>& thread);

private:
    /// Deregisters both jobs and lets them go.
    void retireJobs();
    void flushOnePage(const fnd::Ref<XTCachePage>& page);

    mutable std::mutex storeLock_; // the store set
    cache_detail::XTCacheByteCount bytesUsed_; // backings in use
    const XTCacheBackingAccountRef account_;
    std::atomic<uint64_t> capacityInBytes_ { 0 };
    fnd::String name_;
    std::vector<fnd::Ref<XTCacheStore>> stores_;
    mutable std::mutex threadMutex_; // the maintenance thread and the jobs
    fnd::Ref<XTCronJob> flushJob_;
    fnd::Ref<XTCronJob> purgeJob_;
    cache_detail::XTCacheFlushList<XTCachePage> flushList_;
    std::atomic<float> reductionPercent_ { 0.0f };
    std::atomic<float> flushRate_ { 0.0f };
    std::atomic<bool> flushSuspended_ { false };
    std::atomic<bool> flushAll_ { false };
    fnd::Ref<XTThread> maintenanceThread_;
};
