// The facade's caches: the cache build, the cache table, the tier-2 list and
// its choice, removal and purges.

#include "ostrite/core/facade/Ostrite.hpp"

#include "ostrite/core/engine/DGEngineRegistrations.hpp"
#include "ostrite/core/engine/DGTier2Cache.hpp"
#include "ostrite/core/facade/detail/OstriteCachesRecord.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include "corwick/cache/XTCache32BitWarehouse.hpp"
#include "corwick/cache/XTCache64BitWarehouse.hpp"
#include "corwick/cache/XTCacheBackingPool.hpp"
#include "corwick/cache/XTCacheCOWFactory.hpp"
#include "corwick/cache/XTCacheFactory.hpp"
#include "corwick/cache/XTCacheLRUEvictionPolicy.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/cache/XTCacheStore.hpp"
#include "ci/RenderSettings.hpp"
#include "fnd/Log.hpp"

#include <mutex>
#include <vector>

namespace {

// The copy-on-write factory of the core services always joins the master cache.
fnd::Ref<XTCacheFactory> ostriteMakeCOWFactory(DGEngineServices&) { return XTCacheCOWFactory::create(); }

// The policy the five virtual stores are made with: plain LRU, told to refuse purgable and
// interpolated objects. Each call makes a fresh policy, so no two of those stores share one.
fnd::Ref<XTCacheEvictionPolicy> ostriteRefusingLRUPolicy()
{
    fnd::Ref<XTCacheEvictionPolicy> policy = XTCacheLRUEvictionPolicy::create();
    policy->setAcceptPurgableObjects(false);
    policy->setAcceptInterpolatedObjects(false);
    return policy;
}

// Makes a store in the warehouse and hangs it on the cache. A store that cannot be made is logged
// and left out, so the build goes on and that cache simply has one store fewer.
void ostriteAddStore(XTCacheWarehouse& warehouse, XTCache& cache, const fnd::Ref<XTCacheEvictionPolicy>& policy,
    const char* name)
{
    fnd::Ref<XTCacheStore> store = warehouse.newStoreWithEvictionPolicy(policy);
    if (!store) {
        fnd::log("Ostrite: store \"%@\" could not be made", fnd::String(name));
        return;
    }
    store->setName(fnd::String(name));
    cache.addCacheStore(store);
}

} // namespace

// Holds the start-up lock across the whole call, so the test for an existing record and the build
// that follows it are one step. The backing pool's limit is set on repeat calls as well: a
// ramCapacity of 1,073,741,824 bytes gives a limit of 268,435,456.
void Ostrite::initializeCachesRAMCapacity(uint64_t ramCapacity, uint64_t virtualCapacity)
{
    std::lock_guard guard(dgfacade::startupLock());
    initializeCachesSyncRAMCapacity(ramCapacity, virtualCapacity);
    // Freed page backings kept for the next pages: a quarter of the RAM budget at most.
    XTCacheBackingPool::setLimit(size_t(ramCapacity / 4));
}

// Takes no start-up lock of its own, so a caller must hold it already, as
// initializeCachesRAMCapacity does. Two callers without it could both find no record and each
// build and publish one.
void Ostrite::initializeCachesSyncRAMCapacity(uint64_t ramCapacity, uint64_t virtualCapacity)
{
    // A later call changes nothing but the two capacities. The caches, stores, factories and
    // maintenance thread of the first build stay, so references handed out earlier remain the ones
    // in use.
    if (const Caches* built = caches()) {
        built->ramWarehouse->setCapacityInBytes(ramCapacity);
        built->virtualWarehouse->setCapacityInBytes(virtualCapacity);
        return;
    }
    updateTileSizes();

    // The record is filled in private and reaches caches_ in the last statement, so a half-built
    // set is not seen through it. Until then the unique_ptr owns the record and frees it if
    // something throws.
    auto record = std::make_unique<Caches>();
    record->maintenanceThread = XTThread::create();
    // The name and both priorities are set before start(), so the thread does not begin its work
    // without them.
    record->maintenanceThread->setName(fnd::String(kDGMaintenanceThreadName));
    record->maintenanceThread->setPriority(0);
    record->maintenanceThread->setDiskPriority(3);
    record->maintenanceThread->start();

    record->tier1 = XTCache::createWithName(fnd::String(kDGTier1CacheName));
    record->master = XTCache::createWithName(fnd::String(kDGMasterCacheName));
    record->proxy = XTCache::createWithName(fnd::String(kDGProxyCacheName));
    record->render = XTCache::createWithName(fnd::String(kDGRenderCacheName));
    record->tier3 = XTCache::createWithName(fnd::String(kDGTier3CacheName));
    // Each cache's locks in its band of the engine's lock order, before its stores and factories.
    record->tier1->setLockRanks(kDGTier1CacheLockRanks);
    record->master->setLockRanks(kDGMasterCacheLockRanks);
    record->proxy->setLockRanks(kDGProxyCacheLockRanks);
    record->render->setLockRanks(kDGRenderCacheLockRanks);
    record->tier3->setLockRanks(kDGTier3CacheLockRanks);
    // Raw pointers are enough in these lists, because the record holds a reference to each cache
    // for as long as the build runs.
    XTCache* inBuildOrder[] = { record->tier1.get(), record->master.get(), record->proxy.get(), record->render.get(),
        record->tier3.get() };
    for (XTCache* cache : inBuildOrder)
        cache->setMaintenanceThread(record->maintenanceThread);
    {
        // cacheForName and purgeCachedImages read the same table under this lock. From here on the
        // five caches can be found by name, although they have no stores or factories yet and the
        // record is still unpublished.
        std::lock_guard tableGuard(cacheTableLock_);
        for (XTCache* cache : { record->tier1.get(), record->tier3.get(), record->master.get(), record->proxy.get(),
                 record->render.get() })
            cacheTable_->setObject(fnd::Value(fnd::Ref<fnd::Object>::retain(cache)), fnd::Value(cache->name()));
    }

    // The RAM stores are added before the virtual ones, so each cache gets its RAM store first and
    // its virtual store second.
    record->ramWarehouse = XTCache32BitWarehouse::defaultWarehouse();
    record->ramWarehouse->setMaintenanceThread(record->maintenanceThread);
    record->ramWarehouse->setCapacityInBytes(ramCapacity);
    record->ramWarehouse->setFlushRate(20.0f);
    // The custom policy is read once, here, and governs just tier 1's RAM store; tier 1's virtual
    // store gets the refusing LRU policy like the others. With no custom policy set, plain LRU
    // takes its place.
    fnd::Ref<XTCacheEvictionPolicy> tier1Policy = customTier1EvictionPolicy();
    if (!tier1Policy)
        tier1Policy = XTCacheLRUEvictionPolicy::create();
    ostriteAddStore(*record->ramWarehouse, *record->tier1, tier1Policy, "Tier1 RAM");
    ostriteAddStore(*record->ramWarehouse, *record->master, XTCacheLRUEvictionPolicy::create(), "Master RAM");
    ostriteAddStore(*record->ramWarehouse, *record->proxy, XTCacheLRUEvictionPolicy::create(), "Proxy RAM");
    ostriteAddStore(*record->ramWarehouse, *record->render, XTCacheLRUEvictionPolicy::create(), "Render RAM");
    ostriteAddStore(*record->ramWarehouse, *record->tier3, XTCacheLRUEvictionPolicy::create(), "Tier3 RAM");

    record->virtualWarehouse = XTCache64BitWarehouse::defaultWarehouse();
    record->virtualWarehouse->setMaintenanceThread(record->maintenanceThread);
    record->virtualWarehouse->setCapacityInBytes(virtualCapacity);
    record->virtualWarehouse->setFlushRate(30.0f);
    ostriteAddStore(*record->virtualWarehouse, *record->tier1, ostriteRefusingLRUPolicy(), "Tier1 Virtual");
    ostriteAddStore(*record->virtualWarehouse, *record->master, ostriteRefusingLRUPolicy(), "Master Virtual");
    ostriteAddStore(*record->virtualWarehouse, *record->proxy, ostriteRefusingLRUPolicy(), "Proxy Virtual");
    ostriteAddStore(*record->virtualWarehouse, *record->render, ostriteRefusingLRUPolicy(), "Render Virtual");
    ostriteAddStore(*record->virtualWarehouse, *record->tier3, ostriteRefusingLRUPolicy(), "Tier3 Virtual");

    // The factories, slot by slot in the build's order.
    if (!DGRegisteredCacheFactory(DGCacheFactorySlot::CopyOnWrite))
        DGRegisterCacheFactory(DGCacheFactorySlot::CopyOnWrite, &ostriteMakeCOWFactory);
    // By now the copy-on-write slot holds a maker: the default was registered above only where the
    // slot was empty, so a maker registered before the build takes precedence over it.
    dgfacade::markCacheFactoriesUsed();
    struct SlotTarget {
        DGCacheFactorySlot slot;
        XTCache* cache;
    };
    // Factories are added in the order of this array, so master gets ImageIO before CopyOnWrite,
    // and tier 3 gets EmptyImage, JPEGDecode and Movie in turn. The Tier2 slot's factory goes to
    // the tier-1 cache, not to a cache in tier2List_.
    const SlotTarget slots[] = {
        { DGCacheFactorySlot::ImageIO, record->master.get() },
        { DGCacheFactorySlot::CopyOnWrite, record->master.get() },
        { DGCacheFactorySlot::Proxy, record->proxy.get() },
        { DGCacheFactorySlot::EmptyImage, record->tier3.get() },
        { DGCacheFactorySlot::Render, record->render.get() },
        { DGCacheFactorySlot::Tier2, record->tier1.get() },
        { DGCacheFactorySlot::JPEGDecode, record->tier3.get() },
        { DGCacheFactorySlot::Movie, record->tier3.get() },
    };
    for (const SlotTarget& target : slots) {
        // An empty slot is an ordinary case and is passed over without a log line, unlike a maker
        // that returns nothing.
        DGCacheFactoryMaker maker = DGRegisteredCacheFactory(target.slot);
        if (!maker)
            continue;
        // Makers run while the record is still unpublished and the start-up lock is held. A maker
        // must not count on tier1Cache() and its siblings during a first build, nor take that lock
        // again, since a std::mutex is not recursive.
        fnd::Ref<XTCacheFactory> factory = maker(*this);
        if (!factory) {
            fnd::log("Ostrite: a factory of \"%@\" could not be made", target.cache->name());
            continue;
        }
        target.cache->addCacheFactory(factory);
        // The thread is remembered for tier2FactoryThread(). If the slot is empty or its maker
        // fails, the field stays null.
        if (target.slot == DGCacheFactorySlot::Tier2)
            record->tier2FactoryThread = factory->fulfillmentThread();
    }
    // Ownership passes from the unique_ptr to caches_. The release order makes every field written
    // above visible to a reader that loads the pointer with acquire, which is why nothing may be
    // added to the record after this point.
    caches_.store(record.release(), std::memory_order_release);
}

// Finds the five built caches and the named tier-2 caches. The reference is taken while the lock
// is held, so the cache cannot vanish between the lookup and the caller's use of it.
fnd::Ref<XTCache> Ostrite::cacheForName(const fnd::String& name) const
{
    std::lock_guard guard(cacheTableLock_);
    return cacheTable_->objectForKey(fnd::Value(name)).as<XTCache>();
}

// Adds a host's cache to the tier-2 list. The band test compares addresses, not values: a cache
// still pointing at the shared default ranks is moved, while one given ranks of its own keeps
// them.
void Ostrite::addTier2Cache(const fnd::Ref<XTCache>& cache)
{
    // A null cache, or one that does not implement DGTier2Cache, ends here without being listed.
    // The raw protocol pointer refers to the same object as the reference stored beside it, so it
    // stays valid as long as the list entry does.
    auto* protocol = dynamic_cast<DGTier2Cache*>(cache.get());
    if (!protocol)
        return;
    // A host's cache left in the default band joins the tier-2 band of the lock order.
    if (&cache->lockRanks() == &kXTDefaultCacheLockRanks)
        cache->setLockRanks(kDGTier2CacheLockRanks);
    // The name is what makes the cache reachable through cacheForName and purgeCachedImages, since
    // both go by the table. An unnamed cache is known to the tier-2 list alone.
    if (!cache->name().isEmpty()) {
        std::lock_guard guard(cacheTableLock_);
        cacheTable_->setObject(fnd::Value(cache), fnd::Value(cache->name()));
    }
    // The table's lock was released with its block, so this function does not hold both locks at
    // once. New entries go to the end, and tier2CacheForRequest asks the caches in that order.
    std::lock_guard guard(tier2Lock_);
    tier2List_.emplace_back(cache, protocol);
}

// Returns a copy of the list, so the caller can walk it without the lock. Caches added afterwards
// do not show up in it.
std::vector<fnd::Ref<XTCache>> Ostrite::tier2Caches() const
{
    std::lock_guard guard(tier2Lock_);
    std::vector<fnd::Ref<XTCache>> caches;
    caches.reserve(tier2List_.size());
    for (const auto& entry : tier2List_)
        caches.push_back(entry.first);
    return caches;
}

// Chooses in three steps: the first listed cache that can handle the request, else the one
// offering the longest edge, else tier 3. The second step may also give the request a new key, so
// the caller's request can come back changed. The result is null only when the choice falls to
// tier 3 and no caches are built.
fnd::Ref<XTCache> Ostrite::tier2CacheForRequest(DGImageRequest* request)
{
    if (!request)
        return tier3Cache();
    if (request->isTier3Request())
        return tier3Cache();
    fnd::Ref<XTCache> chosen;
    {
        // The lock is held while the caches answer both questions, so a slow answer keeps other
        // users of the list waiting.
        std::lock_guard guard(tier2Lock_);
        XTCache* longest = nullptr;
        uint64_t longestEdge = 0;
        for (const auto& [cache, protocol] : tier2List_) {
            // A cache that can handle the request ends the search at once, even if an earlier one
            // offered a long edge; that earlier offer is then ignored.
            if (protocol->canHandleRequest(request)) {
                chosen = cache;
                break;
            }
            const uint64_t edge = protocol->longestEdgeForRequest(request);
            // The strict comparison means an edge of 0 never counts and a tie stays with the
            // earlier cache. Offers of 0, 512, 1024 and 1024 pick the third cache.
            if (edge > longestEdge) {
                longestEdge = edge;
                longest = cache.get();
            }
        }
        if (!chosen && longest) {
            // Ask the remembered cache for the largest image it can give.
            const DGSize_st fitted = DGSizeFitSizeInSquare(request->roi().size, longestEdge);
            // Without a key, or if no resized key can be made, the request keeps the key it had
            // and the remembered cache is chosen all the same.
            if (fnd::Ref<DGImageKey> key = request->imageKey()) {
                if (fnd::Ref<DGImageKey> resized = key->newKeyWithSize(fitted, fitted, request->rotation(), key->format()))
                    request->setKey(resized);
            }
            // The raw pointer becomes a reference while the list is still locked, since the list
            // entry is what keeps the cache alive until then.
            chosen = fnd::Ref<XTCache>::retain(longest);
        }
    }
    return chosen ? chosen : tier3Cache();
}

// Looks in tier 1 alone. A page that is found but not yet ready counts as unavailable, and so does
// everything before the caches are built.
bool Ostrite::isImageAvailable(DGImageRequest* request)
{
    fnd::Ref<XTCache> tier1 = tier1Cache();
    if (!request || !tier1)
        return false;
    fnd::Ref<XTCachePageRef> lookup = tier1->newObjectLookupForRequest(request);
    return lookup && lookup->isReady();
}

// Removes the key from tier 1 and tier 3; the master, proxy, render and listed tier-2 caches keep
// what they hold. Each cache is tested because both are null before the build.
void Ostrite::uncacheTier1Object(const fnd::Ref<XTCacheKey>& key)
{
    if (!key)
        return;
    if (fnd::Ref<XTCache> tier1 = tier1Cache())
        tier1->removeCachedObjectsForKey(key);
    if (fnd::Ref<XTCache> tier3 = tier3Cache())
        tier3->removeCachedObjectsForKey(key);
}

// Covers the same two caches as the single-key form, but hands each the whole list in one call.
void Ostrite::uncacheTier1Objects(const std::vector<fnd::Ref<XTCacheKey>>& keys)
{
    if (fnd::Ref<XTCache> tier1 = tier1Cache())
        tier1->removeCachedObjectsForKeys(keys);
    if (fnd::Ref<XTCache> tier3 = tier3Cache())
        tier3->removeCachedObjectsForKeys(keys);
}

// Covers the listed tier-2 caches and tier 3, but not tier 1, which uncacheTier1Objects handles.
void Ostrite::uncacheTier2Objects(const std::vector<fnd::Ref<XTCacheKey>>& keys)
{
    {
        // Removal runs under the lock so the list cannot change during the walk. The lock is
        // dropped before tier 3 is touched.
        std::lock_guard guard(tier2Lock_);
        for (const auto& entry : tier2List_)
            entry.first->removeCachedObjectsForKeys(keys);
    }
    if (fnd::Ref<XTCache> tier3 = tier3Cache())
        tier3->removeCachedObjectsForKeys(keys);
}

void Ostrite::purgeCachedImages()
{
    // Read once, so all the caches in this purge are treated alike even if shutdown begins halfway
    // through.
    const bool shuttingDown = isShuttingDown();
    // The caches are listed under the table's lock and purged without it: a
    // purge may wait for a page whose fill looks a cache up by name.
    std::vector<fnd::Ref<XTCache>> caches;
    {
        std::lock_guard guard(cacheTableLock_);
        const fnd::Ref<fnd::Array> names = cacheTable_->allKeys();
        caches.reserve(names->count());
        for (const fnd::Value& name : names->values()) {
            // The references collected here keep the caches alive after the table's lock is
            // released.
            if (fnd::Ref<XTCache> cache = cacheTable_->objectForKey(name).as<XTCache>())
                caches.push_back(std::move(cache));
        }
    }
    for (const fnd::Ref<XTCache>& cache : caches) {
        if (shuttingDown)
            cache->setIsShuttingDown(true);
        // The shutdown flag is set before the purge of the same cache, so the purge already runs
        // under it. Nothing here sets it back.
        cache->purgeAllStores();
    }
}

void Ostrite::purgeAllCaches()
{
    // The caches go first, because pages freed by the purge can leave their backings in the pool.
    // Emptying the pool earlier would miss those.
    purgeCachedImages();
    // The stage buffers the evaluator keeps between renders go too, and the
    // page backings kept for later pages.
    ci::releaseRenderBuffers();
    XTCacheBackingPool::releaseAll();
}

// Lets a message trigger the full purge; the message's content is not read.
void Ostrite::purgeAllCachesHandler(const fnd::Ref<XTMessage>&) { purgeAllCaches(); }

// Must be called before the first cache build to have an effect: the build reads the policy once,
// and stores already made keep theirs.
void Ostrite::setCustomTier1EvictionPolicy(const fnd::Ref<XTCacheEvictionPolicy>& policy)
{
    std::lock_guard guard(asyncLock_);
    customTier1Policy_ = policy;
}

// The build calls this with the start-up lock held, so the order is start-up lock, then
// asyncLock_. Code holding asyncLock_ must not go on to take the start-up lock.
fnd::Ref<XTCacheEvictionPolicy> Ostrite::customTier1EvictionPolicy() const
{
    std::lock_guard guard(asyncLock_);
    return customTier1Policy_;
}

// Null until the build has published its record, so callers must test the result. No lock is
// needed, because the record's references do not change after publication; the sibling accessors
// below work the same way.
fnd::Ref<XTCache> Ostrite::tier1Cache() const
{
    const Caches* built = caches();
    return built ? built->tier1 : nullptr;
}

fnd::Ref<XTCache> Ostrite::masterCache() const
{
    const Caches* built = caches();
    return built ? built->master : nullptr;
}

fnd::Ref<XTCache> Ostrite::proxyCache() const
{
    const Caches* built = caches();
    return built ? built->proxy : nullptr;
}

fnd::Ref<XTCache> Ostrite::renderCache() const
{
    const Caches* built = caches();
    return built ? built->render : nullptr;
}

// This is the fallback of tier2CacheForRequest, so a null here becomes a null there.
fnd::Ref<XTCache> Ostrite::tier3Cache() const
{
    const Caches* built = caches();
    return built ? built->tier3 : nullptr;
}

fnd::Ref<XTThread> Ostrite::cacheMaintenanceThread() const
{
    const Caches* built = caches();
    return built ? built->maintenanceThread : nullptr;
}

// Unlike the caches, this can be null after a finished build too, when the Tier2 slot had no maker
// or its maker failed.
fnd::Ref<XTThread> Ostrite::tier2FactoryThread() const
{
    const Caches* built = caches();
    return built ? built->tier2FactoryThread : nullptr;
}
