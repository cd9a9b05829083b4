/*
 * Holds the page memory of a group of stores to a byte budget and passes listed pages on to the
 * next store. A demand for room enters at canAcceptBytes, which gives up kept backings and then
 * calls evictFromStores until enough is free or a round evicts nothing. The maintenance thread
 * drives the rest: two recurring jobs send it task messages that end in cacheFlushHandler and
 * cachePurgeHandler. setMaintenanceThread ties subscriptions and jobs to that thread, and since
 * the jobs hold the warehouse, shutdown has to retire them before it can be freed. Stores are
 * called on copies of the set, without its lock.
 */
#include "corwick/cache/XTCacheWarehouse.hpp"

#include "fnd/ClassInfo.hpp"

#include "corwick/cache/XTCache32BitWarehouse.hpp"
#include "corwick/cache/XTCacheEvictionPolicy.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCacheStore.hpp"
#include "corwick/cache/detail/XTCacheCreationNotice.hpp"
#include "corwick/cache/detail/XTCacheMaintenanceJob.hpp"
#include "corwick/cache/detail/XTCacheNameRegistry.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTSubscription.hpp"
#include "corwick/threads/XTThread.hpp"

#include <algorithm>
#include <limits>

FND_DEFINE_CLASS(XTCacheWarehouse)

namespace {

constexpr double kXTWarehouseJobInterval = 1.0;

// The process-wide warehouse registry, in registration order.
cache_detail::XTCacheNameRegistry<XTCacheWarehouse>& warehouseRegistry()
{
    // Leaving the registry alive means code that runs during static destruction can still look up
    // or remove a warehouse.
    static auto* registry = new cache_detail::XTCacheNameRegistry<XTCacheWarehouse>(); // never freed
    return *registry;
}

// What evicting from a store is worth, from its purgable (p) and
// non-purgable (n) bytes.
uint64_t evictionAmount(uint64_t p, uint64_t n)
{
    // Without non-purgable bytes the ratio below would divide by zero. The result is truncated, so
    // a single purgable byte is worth 0.
    if (n == 0)
        return static_cast<uint64_t>(0.8 * static_cast<double>(p));
    const float ratio = static_cast<float>(p) / static_cast<float>(n);
    // With n = 100, p = 10 is worth 20, p = 50 is worth 50 and p = 100 is worth 80. A store with
    // nothing purgable is still worth a fifth of its non-purgable bytes, so it can be picked for
    // its size.
    if (ratio < 0.2f)
        return static_cast<uint64_t>(0.2 * static_cast<double>(n));
    if (ratio <= 0.8f)
        return p;
    return static_cast<uint64_t>(0.8 * static_cast<double>(p));
}

} // namespace

fnd::Ref<XTCacheWarehouse> XTCacheWarehouse::createWithName(const fnd::String& name)
{
    auto warehouse = fnd::Ref<XTCacheWarehouse>::adopt(new XTCacheWarehouse());
    if (!warehouse->initWithName(name))
        return nullptr;
    return warehouse;
}

bool XTCacheWarehouse::initWithName(const fnd::String& name)
{
    name_ = name;
    // The name is set before this because another thread can find the warehouse by name as soon as
    // it is registered. The notice goes out last, so a receiver can already look it up.
    warehouseRegistry().add(this);
    cache_detail::sendCreationNotice(this, kXTCacheKey);
    return true;
}

XTCacheWarehouse::XTCacheWarehouse() : account_(XTCacheBackingPool::openAccount()) { }
XTCacheWarehouse::~XTCacheWarehouse()
{
    // After shutdown this closes the same account a second time, and the two job fields are
    // already null, so these calls have to accept both.
    XTCacheBackingPool::closeAccount(account_);
    // Jobs whose actions still held the warehouse would have kept it alive.
    cache_detail::retireMaintenanceJob(flushJob_);
    cache_detail::retireMaintenanceJob(purgeJob_);
}

fnd::Ref<XTCacheWarehouse> XTCacheWarehouse::defaultWarehouse()
{
    return XTCache32BitWarehouse::defaultWarehouse();
}

fnd::Ref<XTCacheWarehouse> XTCacheWarehouse::warehouseForName(const fnd::String& name)
{
    return warehouseRegistry().memberForName(name);
}

fnd::Ref<fnd::Array> XTCacheWarehouse::warehouseNames() { return warehouseRegistry().names(); }

std::vector<fnd::Ref<XTCacheStore>> XTCacheWarehouse::stores() const
{
    // Callers walk the copy without storeLock_, so a store may register or deregister while they
    // do. The references in the copy keep its stores alive meanwhile.
    std::lock_guard guard(storeLock_);
    return stores_;
}

fnd::Ref<XTThread> XTCacheWarehouse::maintenanceThread() const
{
    std::lock_guard guard(threadMutex_);
    return maintenanceThread_;
}

void XTCacheWarehouse::onSetMaintenanceThread(const fnd::Ref<XTThread>&) { }

void XTCacheWarehouse::setMaintenanceThread(const fnd::Ref<XTThread>& thread)
{
    fnd::Ref<XTThread> old;
    {
        // Setting the current thread again changes nothing, so the handlers are not subscribed
        // twice.
        std::lock_guard guard(threadMutex_);
        if (maintenanceThread_ == thread)
            return;
        old = maintenanceThread_;
    }
    // The hook runs with the mutex released, so an override may call maintenanceThread(); at this
    // point that still answers the old thread.
    onSetMaintenanceThread(thread);
    if (old) {
        // The old thread loses both tasks before the new one is published. The jobs are not
        // touched here: addSubscriptions moves them to the new thread, or retires them when there
        // is none.
        const auto self = fnd::Ref<fnd::Object>::retain(this);
        old->removeObjectSubscriber(self, kXTWarehouseFlushTask);
        old->removeObjectSubscriber(self, kXTWarehousePurgeTask);
    }
    {
        std::lock_guard guard(threadMutex_);
        maintenanceThread_ = thread;
    }
    addSubscriptions();
}

void XTCacheWarehouse::addSubscriptions()
{
    // Read before threadMutex_ is taken below, because maintenanceThread() locks the same
    // non-recursive mutex.
    fnd::Ref<XTThread> thread = maintenanceThread();
    if (thread) {
        const auto self = fnd::Ref<fnd::Object>::retain(this);
        thread->addObjectSubscriber(self, fnd::Selector("cacheFlushHandler:"),
            XTHandlerFor(&XTCacheWarehouse::cacheFlushHandler), kXTWarehouseFlushTask);
        thread->addObjectSubscriber(self, fnd::Selector("cachePurgeHandler:"),
            XTHandlerFor(&XTCacheWarehouse::cachePurgeHandler), kXTWarehousePurgeTask);
        std::vector<fnd::Ref<XTCronJob>> made;
        {
            std::lock_guard guard(threadMutex_);
            auto makeJob = [&](fnd::Ref<XTCronJob>& job, const char* name, uint32_t task) {
                // A job that exists is redirected and keeps running, so a change of thread does
                // not leave two jobs sending the same task.
                if (job) {
                    job->setDestinationThread(thread);
                    return;
                }
                job = cache_detail::newMaintenanceJob(name, kXTWarehouseJobInterval, self, task, thread);
                made.push_back(job);
            };
            makeJob(flushJob_, "Cache Warehouse Flush", kXTWarehouseFlushTask);
            makeJob(purgeJob_, "Cache Warehouse Purge", kXTWarehousePurgeTask);
        }
        // Registration happens outside the mutex and covers the new jobs alone; redirected ones
        // were registered when they were made.
        for (const auto& job : made)
            job->registerCronJob();
        return;
    }
    retireJobs();
}

void XTCacheWarehouse::retireJobs()
{
    fnd::Ref<XTCronJob> flush, purge;
    {
        // Moving the jobs out leaves the fields null. A repeated call then has nothing to
        // deregister, and a later addSubscriptions makes new jobs. Retiring them after the lock is
        // dropped keeps the release of their actions out of the critical section.
        std::lock_guard guard(threadMutex_);
        flush = std::move(flushJob_);
        purge = std::move(purgeJob_);
    }
    // The jobs' actions hold the warehouse: the cycle ends here.
    cache_detail::retireMaintenanceJob(flush);
    cache_detail::retireMaintenanceJob(purge);
}

void XTCacheWarehouse::shutdown()
{
    // The jobs and the registry may hold the last references, so this one keeps the object alive
    // until the function returns.
    const auto keep = fnd::Ref<XTCacheWarehouse>::retain(this);
    if (fnd::Ref<XTThread> thread = maintenanceThread()) {
        const auto self = fnd::Ref<fnd::Object>::retain(this);
        thread->removeObjectSubscriber(self, kXTWarehouseFlushTask);
        thread->removeObjectSubscriber(self, kXTWarehousePurgeTask);
    }
    retireJobs();
    // The stores are told while the warehouse is still registered. The loop runs over a copy, so a
    // store can deregister itself from within the call.
    for (const auto& store : stores())
        store->warehouseShuttingDown(this);
    // Nothing counts the backings of a warehouse that is gone: none is kept.
    XTCacheBackingPool::closeAccount(account_);
    warehouseRegistry().remove(this);
}

// Stores and memory.

fnd::Ref<XTCacheStore> XTCacheWarehouse::newStoreWithEvictionPolicy(const fnd::Ref<XTCacheEvictionPolicy>& policy)
{
    return XTCacheStore::createWithEvictionPolicy(policy, fnd::Ref<XTCacheWarehouse>::retain(this));
}

void XTCacheWarehouse::registerStore(XTCacheStore* store)
{
    if (!store)
        return;
    std::lock_guard guard(storeLock_);
    // Stores are compared by address, so registering one twice keeps a single reference.
    if (std::none_of(stores_.begin(), stores_.end(), [&](const auto& s) { return s.get() == store; }))
        stores_.push_back(fnd::Ref<XTCacheStore>::retain(store));
}

void XTCacheWarehouse::deregisterStore(XTCacheStore* store)
{
    // Declared before the guard, so it is destroyed after it. Dropping the last reference can run
    // the store's destructor, which must not happen under storeLock_.
    fnd::Ref<XTCacheStore> gone; // released outside the lock
    std::lock_guard guard(storeLock_);
    auto it = std::find_if(stores_.begin(), stores_.end(), [&](const auto& s) { return s.get() == store; });
    if (it != stores_.end()) {
        gone = std::move(*it);
        stores_.erase(it);
    }
}

bool XTCacheWarehouse::allocCachePageBacking(XTCachePage*, XTCacheRequest*) { return false; }
bool XTCacheWarehouse::freeCachePageBacking(XTCachePage*) { return false; }

uint64_t XTCacheWarehouse::capacityInBytes() const
{
    // The stored value is the part taken away. With a capacity of 1000, setReductionPercent(75)
    // stores 0.25 and this answers 750; the initial 0 leaves the whole capacity.
    const double r = reductionPercent_.load();
    return static_cast<uint64_t>(static_cast<double>(capacityInBytes_.load()) * (1.0 - r));
}

void XTCacheWarehouse::setCapacityInBytes(uint64_t capacity) { capacityInBytes_.store(capacity); }

uint64_t XTCacheWarehouse::bytesUsed() const { return bytesUsed_.value() + keptBackingBytes(); }

uint64_t XTCacheWarehouse::keptBackingBytes() const noexcept { return account_ ? account_->keptBytes() : 0; }

uint64_t XTCacheWarehouse::releaseKeptBackings() noexcept
{
    // The largest size_t stands for no limit, so everything kept on the account goes.
    return XTCacheBackingPool::releaseKept(account_, static_cast<size_t>(-1));
}
void XTCacheWarehouse::addBytesUsed(uint64_t bytes) { bytesUsed_.add(bytes); }
void XTCacheWarehouse::subtractBytesUsed(uint64_t bytes) { bytesUsed_.subtract(bytes); }

uint64_t XTCacheWarehouse::freeSpace() const
{
    const uint64_t capacity = capacityInBytes();
    const uint64_t used = bytesUsed();
    // The comparison keeps the unsigned subtraction from wrapping when more is used than the
    // capacity allows, as after the capacity was lowered.
    return used < capacity ? capacity - used : 0;
}

bool XTCacheWarehouse::canAcceptBytes(uint64_t bytes)
{
    // Backings kept for later pages are the cheapest bytes to give up.
    const uint64_t used = bytesUsed();
    const uint64_t capacity = capacityInBytes();
    // The shortfall alone is asked for: with 900 used, 200 wanted and a capacity of 1000, that is
    // 100 bytes.
    if (used + bytes > capacity && keptBackingBytes() != 0)
        XTCacheBackingPool::releaseKept(account_, static_cast<size_t>(used + bytes - capacity));
    // Free space is measured again after each eviction, since a page can be smaller than the
    // demand. A round without an eviction ends the loop, which would otherwise spin when nothing
    // can be evicted.
    while (freeSpace() < bytes) {
        if (evictFromStores() != kXTEvictEvicted)
            break;
    }
    return freeSpace() >= bytes;
}

uint32_t XTCacheWarehouse::evictFromStores()
{
    // Works on a copy so that a store that refuses can be struck out for this call without leaving
    // the warehouse.
    std::vector<fnd::Ref<XTCacheStore>> candidates = stores();
    uint32_t answer = 0;
    auto drop = [&](XTCacheStore* store) {
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                             [&](const auto& s) { return s.get() == store; }),
            candidates.end());
    };
    while (!candidates.empty()) {
        XTCacheStore* oldest = nullptr;
        XTCacheStore* biggest = nullptr;
        double oldestTime = std::numeric_limits<double>::max();
        uint64_t oldestAmount = 0;
        uint64_t biggestAmount = 0;
        for (const auto& store : candidates) {
            // An empty store has no page to give. If all the candidates are empty, neither pick is
            // made and the loop ends.
            if (store->bytesUsed() == 0)
                continue;
            const uint64_t amount = evictionAmount(store->purgableBytes(), store->nonPurgableBytes());
            const double entry = store->oldestCacheEntry();
            if (entry < oldestTime) {
                oldestTime = entry;
                oldest = store.get();
                oldestAmount = amount;
            }
            if (amount > biggestAmount) {
                biggestAmount = amount;
                biggest = store.get();
            }
        }
        if (!oldest) {
            // No store reported an entry time below the maximum, so the choice falls back on size
            // alone.
            if (!biggest)
                break;
            oldest = std::exchange(biggest, nullptr);
        }
        // Worth beats age. If A is oldest with an amount of 20 and B is biggest with 80, B is
        // tried first; should B refuse, it is dropped and the next turn considers A.
        if (biggest && biggest != oldest && biggestAmount > oldestAmount)
            oldest = std::exchange(biggest, nullptr);
        answer = oldest->evictPage();
        if (answer == kXTEvictEvicted)
            return answer;
        drop(oldest);
        // Reached with two different stores when their amounts are equal: the older one refused,
        // so the other is tried before the candidates are weighed again.
        if (biggest && biggest != oldest) {
            answer = biggest->evictPage();
            if (answer == kXTEvictEvicted)
                return answer;
            drop(biggest);
        }
    }
    return answer;
}

float XTCacheWarehouse::reductionPercent() const { return reductionPercent_.load(); }

void XTCacheWarehouse::setReductionPercent(float percent)
{
    reductionPercent_.store(1.0f - percent / 100.0f);
    // A capacity of 0 means none has been set yet, and then nothing is evicted here. Asking for
    // one byte evicts until usage is below the capacity.
    if (capacityInBytes_.load() != 0 && bytesUsed() > capacityInBytes())
        canAcceptBytes(1);
}

float XTCacheWarehouse::flushRate() const { return flushRate_.load(); }
void XTCacheWarehouse::setFlushRate(float rate) { flushRate_.store(rate); }
void XTCacheWarehouse::suspendFlush() { flushSuspended_.store(true); }
void XTCacheWarehouse::resumeFlush() { flushSuspended_.store(false); }
void XTCacheWarehouse::flushAll() { flushAll_.store(true); }

void XTCacheWarehouse::addPageToFlushList(XTCachePage* page)
{
    if (!page)
        return;
    flushList_.pushBack(fnd::Ref<XTCachePage>::retain(page));
}

void XTCacheWarehouse::clearFlushListForStore(XTCacheStore* store)
{
    flushList_.removeIf([store](const XTCachePage& page) { return page.storeHost() == store; });
}

size_t XTCacheWarehouse::flushListCount() const
{
    return flushList_.count();
}

// The passes.

void XTCacheWarehouse::flushOnePage(const fnd::Ref<XTCachePage>& page)
{
    bool putBack = false;
    {
        // The next store copies the page, allocating its own page's backing,
        // while this page's lock (a mutex) is held.
        XTCachePageGuard held(*page);
        auto* store = page->store<XTCacheStore>();
        fnd::Ref<XTCacheMemory> backing = page->backing();
        // A removed page is not copied on. Its backing is given back at once unless it is pinned,
        // in which case its memory may be in use and it waits for a later pass.
        if (page->isRemoved()) {
            if (page->isPinned()) {
                putBack = true;
            } else {
                page->setIsModified(false);
                if (store)
                    store->freeCachePageBacking(page.get());
            }
        } else if (!page->isReady() || !store || store->warehouse().get() != this || page->isInterpolated()
            || page->isRequested()) {
            // dropped from the list
        } else if (backing && backing->isFocusHeld()) {
            // A backing whose focus is held, or a successor that does not take the page, is a
            // passing state: the page stays listed and is tried again in the next pass.
            putBack = true;
        } else if (!store->flushPageToSuccessor(page.get())) {
            putBack = true;
        }
    }
    // Done after the page's lock is released, so the list's mutex is not taken while holding it.
    if (putBack)
        flushList_.pushBack(page);
}

void XTCacheWarehouse::cacheFlushHandler(const fnd::Ref<XTMessage>&)
{
    if (flushSuspended_.load())
        return;
    // Pages put back go to the end, beyond this count, so a page that keeps failing cannot hold
    // the pass in an endless loop. The null check covers a list that clearFlushListForStore
    // shortened meanwhile.
    const size_t count = flushList_.count();
    // Every page counted at the start is visited once, whatever the flush rate.
    for (size_t i = 0; i < count; ++i) {
        fnd::Ref<XTCachePage> page = flushList_.takeFront();
        if (!page)
            break;
        flushOnePage(page);
    }
    flushAll_.store(false);
}

void XTCacheWarehouse::cachePurgeHandler(const fnd::Ref<XTMessage>&)
{
    // Suspending the flush stops this pass as well, so removed pages and an exceeded budget wait
    // until resumeFlush.
    if (flushSuspended_.load())
        return;
    for (const auto& store : stores())
        store->cleanupRemovedPages();
    // Checked after the cleanup, which may already have freed enough. A capacity lowered through
    // setCapacityInBytes takes effect here, since the setter itself evicts nothing.
    if (bytesUsed() > capacityInBytes())
        canAcceptBytes(1);
}
