/*
 * Links cache stores into a chain, each with an eviction policy for its pages and perhaps a
 * warehouse for their memory. Flushing copies a page to the successor and keeps it here, while
 * purging gives up its backing after the copy; both enter the next store through that store's
 * eviction policy. Removals, purges, shutdown and the maintenance thread are passed on down the
 * chain. chainMutex_ guards the links and settings and is released before another store is called,
 * and purgeLock_ lets one purge copy at a time leave this store.
 */
#include "corwick/cache/XTCacheStore.hpp"

#include "fnd/ClassInfo.hpp"

#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCacheControlRequest.hpp"
#include "corwick/cache/XTCacheEvictionPolicy.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/cache/XTCacheRequest.hpp"
#include "corwick/cache/XTCacheWarehouse.hpp"
#include "corwick/cache/detail/XTCacheCreationNotice.hpp"
#include "corwick/cache/detail/XTCacheMaintenanceJob.hpp"
#include "corwick/cache/detail/XTCacheNameRegistry.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTSubscription.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/Format.hpp"

#include <algorithm>
#include <utility>

FND_DEFINE_CLASS(XTCacheStore)

namespace {

// The store whose purge of the chain (purgeCache) runs on this thread.
thread_local const XTCacheStore* tPurgingChainAt = nullptr;

/// Object-message task of a store's own flush pass.
constexpr uint32_t kXTStoreFlushTask = 1;
constexpr double kXTStoreFlushInterval = 5.0;

// The process-wide store registry, in registration order.
cache_detail::XTCacheNameRegistry<XTCacheStore>& storeRegistry()
{
    // Stores dropped while static objects are being destroyed can still reach it.
    static auto* registry = new cache_detail::XTCacheNameRegistry<XTCacheStore>(); // never freed
    return *registry;
}

} // namespace

fnd::Ref<XTCacheStore> XTCacheStore::createWithEvictionPolicy(
    const fnd::Ref<XTCacheEvictionPolicy>& policy, const fnd::Ref<XTCacheWarehouse>& warehouse)
{
    auto store = fnd::Ref<XTCacheStore>::adopt(new XTCacheStore());
    if (!store->initWithEvictionPolicy(policy, warehouse))
        return nullptr;
    return store;
}

bool XTCacheStore::initWithEvictionPolicy(
    const fnd::Ref<XTCacheEvictionPolicy>& policy, const fnd::Ref<XTCacheWarehouse>& warehouse)
{
    if (!policy)
        return false;
    warehouse_ = warehouse;
    evictionPolicy_ = policy;
    evictionPolicy_->setStore(this);
    if (warehouse_)
        warehouse_->registerStore(this);
    // Megabytes of 1,000,000 bytes for one flush pass, as cacheFlushHandler counts them.
    flushRate_ = 20.0f;
    // From here on other threads can find the store by name, so its policy and warehouse are set
    // first.
    enterRegistry();
    cache_detail::sendCreationNotice(this, kXTCacheKey);
    return true;
}

XTCacheStore::XTCacheStore() = default;

XTCacheStore::~XTCacheStore()
{
    // A job whose action still held the store would have kept it alive.
    cache_detail::retireMaintenanceJob(flushJob_);
}

void XTCacheStore::enterRegistry() { storeRegistry().add(this); }

void XTCacheStore::leaveRegistry() { storeRegistry().remove(this); }

fnd::Ref<XTCacheStore> XTCacheStore::cacheStoreForName(const fnd::String& name)
{
    return storeRegistry().memberForName(name);
}

fnd::Ref<fnd::Array> XTCacheStore::cacheStoreNames() { return storeRegistry().names(); }

fnd::String XTCacheStore::name() const
{
    std::lock_guard guard(chainMutex_);
    return name_;
}

void XTCacheStore::setName(const fnd::String& name)
{
    std::lock_guard guard(chainMutex_);
    name_ = name;
}

void XTCacheStore::setLockRanks(const XTCacheStoreLockRanks& ranks) noexcept
{
    // Keeps the address, not a copy, so the ranks must outlive the store.
    lockRanks_.store(&ranks, std::memory_order_relaxed);
    purgeLock_.setRank(ranks.purge);
    evictionPolicy_->setLockRanks(ranks);
}

fnd::String XTCacheStore::description() const
{
    return fnd::format("XTCacheStore <%s: %p> %@", std::string(className()).c_str(), this, name());
}

XTObject* XTCacheStore::cacheObject() const
{
    return cache();
}

fnd::Ref<XTCacheStore> XTCacheStore::successor() const
{
    std::lock_guard guard(chainMutex_);
    return successor_;
}

// Appends to the end of the chain: with A before B, adding C to A gives A, B, C. The walk stops at
// a store that is itself the one to add, so adding B to A a second time changes nothing. A store
// whose own chain leads back here must not be added, since walks down the chain would then never
// end.
void XTCacheStore::addSuccessor(const fnd::Ref<XTCacheStore>& store)
{
    if (!store || store.get() == this)
        return;
    fnd::Ref<XTCacheStore> next;
    {
        std::lock_guard guard(chainMutex_);
        if (!successor_) {
            successor_ = store;
            return;
        }
        next = successor_;
    }
    next->addSuccessor(store);
}

fnd::Ref<XTThread> XTCacheStore::maintenanceThread() const
{
    std::lock_guard guard(chainMutex_);
    return maintenanceThread_;
}

// The thread is swapped under the lock, but the hook and the subscriptions run without it, because
// addSubscriptions takes chainMutex_ again. A null thread ends the flush job.
void XTCacheStore::setMaintenanceThread(const fnd::Ref<XTThread>& thread)
{
    fnd::Ref<XTThread> old;
    bool changed = false;
    {
        std::lock_guard guard(chainMutex_);
        if (maintenanceThread_ != thread) {
            old = maintenanceThread_;
            maintenanceThread_ = thread;
            changed = true;
        }
    }
    if (changed) {
        onMaintenanceThreadChanged(thread, old);
        if (old)
            old->removeObjectSubscriber(fnd::Ref<fnd::Object>::retain(this), kXTStoreFlushTask);
        addSubscriptions();
    }
    // Passed on even when nothing changed here, so a successor added later gets the thread too.
    if (fnd::Ref<XTCacheStore> next = successor())
        next->setMaintenanceThread(thread);
}

// A store with a thread and no warehouse runs its own flush job; with a warehouse,
// addPageToFlushList hands the pages over and the own list stays unused. The job is made once and
// afterwards only pointed at another thread.
void XTCacheStore::addSubscriptions()
{
    fnd::Ref<XTThread> thread = maintenanceThread();
    if (thread && !warehouse_) {
        const auto self = fnd::Ref<fnd::Object>::retain(this);
        thread->addObjectSubscriber(self, fnd::Selector("cacheFlushHandler:"),
            XTHandlerFor(&XTCacheStore::cacheFlushHandler), kXTStoreFlushTask);
        fnd::Ref<XTCronJob> made;
        {
            std::lock_guard guard(chainMutex_);
            if (flushJob_) {
                flushJob_->setDestinationThread(thread);
                return;
            }
            // The job's action holds the store and the store holds the job; shutdown() or losing
            // the thread breaks this cycle.
            flushJob_ = cache_detail::newMaintenanceJob(
                "Cache Store Flush", kXTStoreFlushInterval, self, kXTStoreFlushTask, thread);
            made = flushJob_;
        }
        made->registerCronJob();
        return;
    }
    fnd::Ref<XTCronJob> dropped;
    {
        std::lock_guard guard(chainMutex_);
        // Moved out under the lock so that one caller alone retires it, after the lock is
        // released.
        dropped = std::move(flushJob_);
    }
    cache_detail::retireMaintenanceJob(dropped);
}

void XTCacheStore::warehouseShuttingDown(XTCacheWarehouse* warehouse)
{
    if (warehouse)
        warehouse->deregisterStore(this);
}

void XTCacheStore::shutdown()
{
    if (warehouse_)
        warehouse_->deregisterStore(this);
    fnd::Ref<XTCronJob> job;
    {
        std::lock_guard guard(chainMutex_);
        job = std::move(flushJob_);
    }
    cache_detail::retireMaintenanceJob(job); // its action holds the store: the cycle ends here
    fnd::Ref<XTCacheStore> keep = fnd::Ref<XTCacheStore>::retain(this);
    leaveRegistry();
    if (fnd::Ref<XTCacheStore> next = successor())
        next->shutdown();
}

// Bytes and memory.

uint64_t XTCacheStore::bytesUsed() const { return bytesUsed_.value(); }
void XTCacheStore::addBytesUsed(uint64_t bytes) { bytesUsed_.add(bytes); }
void XTCacheStore::subtractBytesUsed(uint64_t bytes) { bytesUsed_.subtract(bytes); }

void XTCacheStore::addWarehouseBytesUsed(uint64_t bytes)
{
    if (warehouse_)
        warehouse_->addBytesUsed(bytes);
}

void XTCacheStore::subtractWarehouseBytesUsed(uint64_t bytes)
{
    if (warehouse_)
        warehouse_->subtractBytesUsed(bytes);
}

uint64_t XTCacheStore::freeSpace()
{
    return warehouse_ ? warehouse_->freeSpace() : 0;
}

bool XTCacheStore::canAcceptBytes(uint64_t)
{
    return true;
}

bool XTCacheStore::allocCachePageBacking(XTCachePage* page, XTCacheRequest* request)
{
    if (!page || !warehouse_)
        return false;
    // A ready page without backing that nobody pins has been evicted (its
    // data went down the chain) after someone looked it up: backing it again
    // would hold memory that no policy knows of.
    if (page->isReady() && !page->backing() && !page->isPinned())
        return false;
    if (!warehouse_->allocCachePageBacking(page, request))
        return false;
    // Counts the capacity, not the size asked for, because freeCachePageBacking subtracts the
    // capacity.
    if (fnd::Ref<XTCacheMemory> backing = page->backing())
        addBytesUsed(backing->capacity());
    return true;
}

bool XTCacheStore::freeCachePageBacking(XTCachePage* page)
{
    if (!page || !warehouse_)
        return false;
    // Read before the warehouse frees the backing, while the page can still tell it. If freeing
    // fails, the count stays as it was.
    fnd::Ref<XTCacheMemory> backing = page->backing();
    const uint64_t capacity = backing ? backing->capacity() : 0;
    if (!warehouse_->freeCachePageBacking(page))
        return false;
    subtractBytesUsed(capacity);
    return true;
}

uint64_t XTCacheStore::purgableBytes() const { return evictionPolicy_->purgableBytes(); }
uint64_t XTCacheStore::nonPurgableBytes() const { return evictionPolicy_->nonPurgableBytes(); }
uint32_t XTCacheStore::evictPage() { return evictionPolicy_->evictPage(); }
double XTCacheStore::oldestCacheEntry() const { return evictionPolicy_->oldestCacheEntry(); }
void XTCacheStore::cleanupRemovedPages() { evictionPolicy_->cleanupRemovedPages(); }

float XTCacheStore::reductionPercent() const
{
    std::lock_guard guard(chainMutex_);
    return reductionPercent_;
}

void XTCacheStore::setReductionPercent(float percent)
{
    std::lock_guard guard(chainMutex_);
    reductionPercent_ = percent;
}

float XTCacheStore::flushRate() const
{
    std::lock_guard guard(chainMutex_);
    return flushRate_;
}

void XTCacheStore::setFlushRate(float rate)
{
    std::lock_guard guard(chainMutex_);
    flushRate_ = rate;
}

// A pass looks at this once at its start, so one already running goes on to its end.
void XTCacheStore::suspendFlush() { flushSuspended_.store(true); }
void XTCacheStore::resumeFlush() { flushSuspended_.store(false); }
// Flushes nothing itself: the next pass, or the one now running, ignores the rate and then clears
// the flag.
void XTCacheStore::flushAll() { flushAll_.store(true); }

// Objects.

std::vector<fnd::Ref<XTCachePageRef>> XTCacheStore::objectsSimilarToRequest(XTCacheRequest* request)
{
    if (!request)
        return {};
    return evictionPolicy_->objectsSimilarToRequest(*request);
}

void XTCacheStore::updateKey(
    const fnd::Ref<XTCacheKey>& newKey, const fnd::Ref<XTCacheKey>& forKey, XTCachePage* forCachePage)
{
    evictionPolicy_->updateKey(newKey, forKey, forCachePage);
}

void XTCacheStore::removeCachedObjectForKey(const fnd::Ref<XTCacheKey>& key)
{
    if (!key)
        return;
    evictionPolicy_->removeCachedObjectForKey(*key);
    if (fnd::Ref<XTCacheStore> next = successor())
        next->removeCachedObjectForKey(key);
}

void XTCacheStore::removeCachedObjectsForKey(const fnd::Ref<XTCacheKey>& key)
{
    if (!key)
        return;
    evictionPolicy_->removeCachedObjectsForKey(*key);
    if (fnd::Ref<XTCacheStore> next = successor())
        next->removeCachedObjectsForKey(key);
}

void XTCacheStore::removeCachedObjectsForKeys(const std::vector<fnd::Ref<XTCacheKey>>& keys)
{
    for (const auto& key : keys)
        removeCachedObjectsForKey(key);
}

void XTCacheStore::purgeCachedObjectsRequest(XTCacheRequest* request)
{
    onPurgeCachedObjectsRequest(request);
    if (fnd::Ref<XTCacheStore> next = successor())
        next->purgeCachedObjectsRequest(request);
}

void XTCacheStore::handleAdministrativeRequest(XTCacheControlRequest* request)
{
    if (!request)
        return;
    // The successor handles the request before this store, the reverse of removals, where this
    // store goes first.
    if (fnd::Ref<XTCacheStore> next = successor())
        next->handleAdministrativeRequest(request);
    evictionPolicy_->handleAdministrativeRequest(*request);
}

void XTCacheStore::finalizeRemoveCachePage(XTCachePage* page)
{
    if (!page)
        return;
    // The data is being given up, so it no longer counts as unsaved. The hook runs last and must
    // not rely on the page's backing.
    page->setIsModified(false);
    freeCachePageBacking(page);
    onRemovingCachePage(page);
}

// Hooks.

fnd::Ref<XTCachePageRef> XTCacheStore::newObjectOnEvictionPolicyLookupFailureForRequest(XTCacheRequest*, XTCacheStore*)
{
    return nullptr;
}

fnd::Ref<XTCachePage> XTCacheStore::newCachePageLookupForRequest(XTCacheRequest&)
{
    return nullptr;
}

void XTCacheStore::onPurgeCachedObjectsRequest(XTCacheRequest*) { }
void XTCacheStore::onRemovingCachePage(XTCachePage*) { }
void XTCacheStore::onMaintenanceThreadChanged(const fnd::Ref<XTThread>&, const fnd::Ref<XTThread>&) { }

// Flushing and purging.

void XTCacheStore::addPageToFlushList(XTCachePage* page)
{
    if (!page || !successor() || page->isInterpolated())
        return;
    if (warehouse_) {
        warehouse_->addPageToFlushList(page);
        return;
    }
    flushList_.pushBack(fnd::Ref<XTCachePage>::retain(page));
}

size_t XTCacheStore::flushListCount() const
{
    return flushList_.count();
}

// With no successor the page counts as flushed and is marked unmodified. If the successor refuses,
// it stays modified and cacheFlushHandler puts it back on the list.
bool XTCacheStore::flushPageToSuccessor(XTCachePage* page)
{
    if (fnd::Ref<XTCacheStore> next = successor()) {
        if (!next->acceptFlushedPage(page))
            return false;
    }
    page->setIsModified(false);
    return true;
}

bool XTCacheStore::acceptFlushedPage(XTCachePage* page)
{
    return evictionPolicy_->acceptFlushedPage(page, this);
}

bool XTCacheStore::acceptPurgedPage(XTCachePage* page)
{
    return evictionPolicy_->acceptPurgedPage(page, this);
}

// True means this store has let the page's data go, after a copy went down or because none was
// needed; false means the page stays here with its data.
bool XTCacheStore::purgePageToSuccessor(XTCachePage* page)
{
    if (!page || page->isPinned())
        return false;
    {
        fnd::Ref<XTCacheMemory> backing = page->backing();
        if (backing && backing->isFocusHeld())
            return false;
    }
    fnd::Ref<XTCacheStore> next = successor();
    // No store below, or (in a purge of the chain) none that would keep the
    // page through the same purge: a copy down would only be dropped again.
    if (!next || (tPurgingChainAt == this && next->purgeDropsWhatItTakes())) {
        page->setIsModified(false);
        freeCachePageBacking(page);
        return true;
    }
    std::lock_guard guard(purgeLock_);
    // A removed page must not be copied down, or the store below would hold an object that was
    // deleted.
    if (page->isRemoved()) {
        page->setIsModified(false);
        freeCachePageBacking(page);
        return true;
    }
    if (!page->isReady())
        return false;
    // Looked up again because the state may have changed while this thread waited for purgeLock_.
    fnd::Ref<XTCacheMemory> backing = page->backing();
    if (backing && backing->isFocusHeld())
        return false;
    // The backing is freed only after the successor has accepted the page, since the copy needs
    // its data.
    if (next->acceptPurgedPage(page)) {
        page->setIsModified(false);
        freeCachePageBacking(page);
        return true;
    }
    // After a refusal the page is tied to this store again; a flush pass would skip it under
    // another host.
    page->setStore(fnd::Ref<XTCachePageHost>::retain(this));
    return false;
}

// True only if this store and each one below it drop unused pages in a purge. With stores A, B and
// C, purging A frees a page at once when B and C both drop; if C keeps pages, the page is first
// offered to B, whose own purge can then send it to C.
bool XTCacheStore::purgeDropsWhatItTakes() const
{
    if (!evictionPolicy_ || !evictionPolicy_->purgeDropsPagesNotInUse())
        return false;
    fnd::Ref<XTCacheStore> next = successor();
    return !next || next->purgeDropsWhatItTakes();
}

void XTCacheStore::purgeCache(XTCache* cache)
{
    if (cache && cache->isShuttingDown() && warehouse_)
        warehouse_->clearFlushListForStore(this);
    evictionPolicy_->cleanupRemovedPages();
    {
        // The mark covers this store's own policy run only. The earlier value is put back
        // afterwards, so a purge started inside another on the same thread leaves the outer mark
        // intact.
        const XTCacheStore* outer = std::exchange(tPurgingChainAt, this);
        evictionPolicy_->purgeCache(cache, this);
        tPurgingChainAt = outer;
    }
    // The next store is purged afterwards, so pages just copied down take part in its purge.
    if (fnd::Ref<XTCacheStore> next = successor())
        next->purgeCache(cache);
}

void XTCacheStore::cacheFlushHandler(const fnd::Ref<XTMessage>&)
{
    if (flushSuspended_.load())
        return;
    evictionPolicy_->cleanupRemovedPages();
    // This count limits the pass, so pages put back at the end do not keep it running.
    const size_t count = flushList_.count();
    if (count == 0) {
        flushAll_.store(false);
        return;
    }
    const double rate = flushRate();
    double megabytesFlushed = 0.0;
    for (size_t i = 0; i < count; ++i) {
        // The rate is checked before a page is taken, so a pass can go over by one page. With a
        // rate of 20 and pages of 8,000,000 bytes, the sum is 16 after two and 24 after three,
        // then the pass stops. A rate of 0 flushes nothing unless flushAll_ is set.
        if (!flushAll_.load() && megabytesFlushed >= rate)
            break;
        fnd::Ref<XTCachePage> page = flushList_.takeFront();
        if (!page)
            break;
        // The page now belongs to another store, so it leaves this list without being flushed.
        if (page->storeHost() != this)
            continue;
        bool putBack = true;
        {
            // The successor copies the page (allocating its own page's
            // backing) while the page lock, a mutex, is held.
            XTCachePageGuard held(*page);
            fnd::Ref<XTCacheMemory> backing = page->backing();
            const bool busy = !page->isReady() || page->isRemoved() || page->isRequested() || page->isInterpolated()
                || (backing && backing->isFocusHeld());
            if (!busy && flushPageToSuccessor(page.get())) {
                megabytesFlushed += page->requiredSize() * 0.000001;
                putBack = false;
            }
        }
        if (putBack)
            flushList_.pushBack(std::move(page));
    }
    // Cleared after a stopped pass as well as a full one, so pages still listed wait for the
    // normal rate.
    flushAll_.store(false);
}
