/*
 * Routes lookups, removals and purges to the first element of a chain of stores, and finds the
 * broker for a request by walking a second chain. Methods generally copy the references they need
 * under the mutex and call stores, brokers and the thread after releasing it, since the mutex is
 * not recursive and the accessors take it too. When a maintenance thread is set, purges and large
 * removals become messages to it, and the handlers subscribed there come back into the same cache
 * and do the work directly. Shutdown unregisters the cache, detaches the thread, purges, and then
 * shuts down both chains.
 */
#include "corwick/cache/XTCache.hpp"

#include "fnd/ClassInfo.hpp"

#include "corwick/cache/XTCacheBroker.hpp"
#include "corwick/cache/XTCacheControlRequest.hpp"
#include "corwick/cache/XTCacheEvictionPolicy.hpp"
#include "corwick/cache/XTCacheFactory.hpp"
#include "corwick/cache/XTCacheGroupingPolicy.hpp"
#include "corwick/cache/XTCacheLRUEvictionPolicy.hpp"
#include "corwick/cache/XTCacheKey.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/cache/XTCacheRequest.hpp"
#include "corwick/cache/XTCacheStore.hpp"
#include "corwick/cache/XTCacheWarehouse.hpp"
#include "corwick/cache/detail/XTCacheNameRegistry.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTSubscription.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/Format.hpp"

FND_DEFINE_CLASS(XTCache)

namespace {

// Payload keys shared by the methods that post a message and the handlers that read it; both sides
// must use the same one.
constexpr std::string_view kKeysKey = "keys";
constexpr std::string_view kRequestKey = "XTCacheRequestKey";
/// More keys than this are removed on the maintenance thread.
constexpr size_t kInlineRemovalLimit = 10;

// The process-wide cache registry, in registration order (a mutex guards
// it: registering grows its list).
cache_detail::XTCacheNameRegistry<XTCache>& cacheRegistry()
{
    static auto* registry = new cache_detail::XTCacheNameRegistry<XTCache>(); // never freed
    return *registry;
}

void postToThread(const fnd::Ref<XTThread>& thread, const fnd::Ref<XTMessage>& message)
{
    thread->postMessage(message);
}

} // namespace

fnd::Ref<XTCache> XTCache::createWithName(const fnd::String& name)
{
    auto cache = fnd::Ref<XTCache>::adopt(new XTCache());
    if (!cache->initWithName(name))
        return nullptr;
    return cache;
}

// The name is set before the cache is registered, because from then on another thread can look it
// up by that name.
bool XTCache::initWithName(const fnd::String& name)
{
    name_ = name;
    cacheRegistry().add(this);
    return true;
}

XTCache::XTCache() = default;
XTCache::~XTCache() = default;

fnd::Ref<XTCache> XTCache::cacheForName(const fnd::String& name) { return cacheRegistry().memberForName(name); }

fnd::Ref<fnd::Array> XTCache::cacheNames() { return cacheRegistry().names(); }

fnd::String XTCache::description() const
{
    return fnd::format("XTCache<%p> \"%@\"", this, name_);
}

fnd::Ref<XTThread> XTCache::maintenanceThread() const
{
    std::lock_guard guard(mutex_);
    return maintenanceThread_;
}

// Moves the three task subscriptions from the old thread to the new one. A null thread only
// detaches, after which purges and removals run on the caller's thread.
void XTCache::setMaintenanceThread(const fnd::Ref<XTThread>& thread)
{
    fnd::Ref<XTThread> old;
    fnd::Ref<XTCacheStore> stores;
    {
        std::lock_guard guard(mutex_);
        // Setting the same thread again stops here, so the handlers are not subscribed twice.
        if (maintenanceThread_ == thread)
            return;
        old = maintenanceThread_;
        stores = storeChain_;
    }
    const auto self = fnd::Ref<fnd::Object>::retain(this);
    if (old) {
        old->removeObjectSubscriber(self, kXTCachePurgeTask);
        old->removeObjectSubscriber(self, kXTCachePurgeObjectsTask);
        old->removeObjectSubscriber(self, kXTCacheRemoveObjectsTask);
    }
    if (stores)
        stores->setMaintenanceThread(thread);
    {
        // The mutex is taken a second time just to publish the thread; the calls to the old thread
        // and the stores above run without it.
        std::lock_guard guard(mutex_);
        maintenanceThread_ = thread;
    }
    if (thread) {
        thread->addObjectSubscriber(self, fnd::Selector("purgeCacheHandler:"),
            XTHandlerFor(&XTCache::purgeCacheHandler), kXTCachePurgeTask);
        thread->addObjectSubscriber(self, fnd::Selector("purgeCachedObjectsHandler:"),
            XTHandlerFor(&XTCache::purgeCachedObjectsHandler), kXTCachePurgeObjectsTask);
        thread->addObjectSubscriber(self, fnd::Selector("removeCachedObjectsHandler:"),
            XTHandlerFor(&XTCache::removeCachedObjectsHandler), kXTCacheRemoveObjectsTask);
    }
}

void XTCache::shutdown()
{
    // The registry's reference may be the last one, so this one keeps the cache alive until the
    // method ends.
    const auto keep = fnd::Ref<XTCache>::retain(this);
    setIsShuttingDown(true);
    cacheRegistry().remove(this);
    setMaintenanceThread(nullptr);
    // Purges on the calling thread and returns when the stores have been called; no message is
    // involved, as the thread was detached just above.
    purgeAllStores();
    fnd::Ref<XTCacheStore> stores;
    fnd::Ref<XTCacheBroker> brokers;
    {
        std::lock_guard guard(mutex_);
        interpolationDelegate_ = nullptr;
        stores = storeChain_;
        brokers = brokerChain_;
    }
    if (stores) {
        stores->shutdown();
        // setMaintenanceThread returns early when the cache had no thread and then never reaches
        // the stores, so they are given the null here in either case.
        stores->setMaintenanceThread(nullptr);
    }
    if (brokers)
        brokers->shutdown();
}

// Building the chains.

void XTCache::setLockRanks(const XTCacheLockRanks& ranks)
{
    // Only the address is kept, so the ranks must outlive the cache.
    lockRanks_.store(&ranks, std::memory_order_relaxed);
    // Depth is the store's place in the chain: the first store gets forStore(0), its successor
    // forStore(1), and so on. Factories below get the whole band instead.
    int depth = 0;
    for (fnd::Ref<XTCacheStore> store = storeChain(); store; store = store->successor())
        store->setLockRanks(ranks.forStore(depth++));
    for (fnd::Ref<XTCacheBroker> broker = brokerChain(); broker; broker = broker->successor()) {
        if (const fnd::Ref<XTCacheFactory>& factory = broker->factory())
            factory->setCacheLockRanks(ranks);
    }
}

void XTCache::addCacheStore(const fnd::Ref<XTCacheStore>& store)
{
    if (!store)
        return;
    // The store learns its cache and thread before it is linked, so that whoever reaches it
    // through the chain finds both set. maintenanceThread() locks the mutex, so it has to be
    // called before the guard below.
    store->setCache(this);
    store->setMaintenanceThread(maintenanceThread());
    fnd::Ref<XTCacheStore> first;
    {
        std::lock_guard guard(mutex_);
        if (!storeChain_) {
            // lockRanks() reads an atomic and takes no lock, which is why it can be called while
            // the mutex is held.
            store->setLockRanks(lockRanks().forStore(0));
            storeChain_ = store;
            return;
        }
        first = storeChain_;
    }
    // Starts at 1 to count the first store, then adds one for each successor. With three stores in
    // the chain it ends at 3, so the new fourth store gets forStore(3).
    int depth = 1;
    for (fnd::Ref<XTCacheStore> above = first->successor(); above; above = above->successor())
        ++depth;
    store->setLockRanks(lockRanks().forStore(depth));
    first->addSuccessor(store);
}

void XTCache::addCacheWarehouse(const fnd::Ref<XTCacheWarehouse>& warehouse, const fnd::Ref<XTCacheEvictionPolicy>& policy)
{
    if (!warehouse || !policy)
        return;
    fnd::Ref<XTCacheStore> store = warehouse->newStoreWithEvictionPolicy(policy);
    if (!store)
        return;
    addCacheStore(store);
    // A cache named "tiles" and a warehouse named "RAM Warehouse" give the store name "tiles.RAM
    // Warehouse". The name is set only after the store has joined the chain.
    store->setName(fnd::format("%@.%@", name_, warehouse->name()));
}

void XTCache::addCacheWarehouse(const fnd::Ref<XTCacheWarehouse>& warehouse)
{
    addCacheWarehouse(warehouse, XTCacheLRUEvictionPolicy::create());
}

void XTCache::addCacheFactory(const fnd::Ref<XTCacheFactory>& factory)
{
    if (factory)
        addCacheBroker(factory->newBroker());
}

void XTCache::insertCacheFactory(const fnd::Ref<XTCacheFactory>& factory)
{
    if (factory)
        insertCacheBroker(factory->newBroker());
}

// Appends the broker, so brokerForRequest asks it after those already present. A null from
// newBroker ends here without effect.
void XTCache::addCacheBroker(const fnd::Ref<XTCacheBroker>& broker)
{
    if (!broker)
        return;
    broker->setCache(this);
    if (const fnd::Ref<XTCacheFactory>& factory = broker->factory())
        factory->setCacheLockRanks(lockRanks());
    fnd::Ref<XTCacheBroker> first;
    {
        std::lock_guard guard(mutex_);
        if (!brokerChain_) {
            brokerChain_ = broker;
            return;
        }
        first = brokerChain_;
    }
    first->addSuccessor(broker);
}

// Puts the broker ahead of the present ones, so it is asked first: inserting C into the chain A, B
// gives C, A, B.
void XTCache::insertCacheBroker(const fnd::Ref<XTCacheBroker>& broker)
{
    if (!broker)
        return;
    broker->setCache(this);
    if (const fnd::Ref<XTCacheFactory>& factory = broker->factory())
        factory->setCacheLockRanks(lockRanks());
    fnd::Ref<XTCacheBroker> former;
    {
        std::lock_guard guard(mutex_);
        // The head is swapped in one step under the mutex; the former chain is hung behind the new
        // head once the mutex is free.
        former = std::exchange(brokerChain_, broker);
    }
    if (former)
        broker->addSuccessor(former);
}

void XTCache::addGroupingPolicy(const fnd::Ref<XTCacheGroupingPolicy>& policy)
{
    if (!policy)
        return;
    // Here addSuccessor runs with the mutex held, unlike for stores and brokers, so a policy's
    // addSuccessor must not call back into a method of this cache that locks it.
    std::lock_guard guard(mutex_);
    if (!groupPolicyChain_)
        groupPolicyChain_ = policy;
    else
        groupPolicyChain_->addSuccessor(policy);
}

fnd::Ref<XTCacheStore> XTCache::storeChain() const
{
    // The caller gets a counted reference, so the first store stays alive after the mutex is
    // released. Code that already holds the mutex must read the field instead of calling this.
    std::lock_guard guard(mutex_);
    return storeChain_;
}

fnd::Ref<XTCacheBroker> XTCache::brokerChain() const
{
    std::lock_guard guard(mutex_);
    return brokerChain_;
}

fnd::Ref<XTCacheGroupingPolicy> XTCache::groupingPolicyChain() const
{
    std::lock_guard guard(mutex_);
    return groupPolicyChain_;
}

fnd::Ref<XTCacheBroker> XTCache::brokerForRequest(XTCacheRequest* request) const
{
    if (!request)
        return nullptr;
    // Chain order decides: when two brokers can handle the request, the one nearer the front wins.
    // The mutex is held only while the head is read, not during canHandleRequest.
    for (fnd::Ref<XTCacheBroker> broker = brokerChain(); broker; broker = broker->successor()) {
        if (broker->canHandleRequest(request))
            return broker;
    }
    return nullptr;
}

fnd::Ref<fnd::Object> XTCache::interpolationDelegate() const
{
    std::lock_guard guard(mutex_);
    return interpolationDelegate_;
}

void XTCache::setInterpolationDelegate(const fnd::Ref<fnd::Object>& delegate)
{
    std::lock_guard guard(mutex_);
    interpolationDelegate_ = delegate;
}

// Objects.

fnd::Ref<XTCachePageRef> XTCache::newObjectForRequest(XTCacheRequest* request)
{
    // The local reference keeps the store alive for the whole call. With no store or a null
    // request the answer is null, as in the two methods that follow.
    fnd::Ref<XTCacheStore> first = storeChain();
    return first && request ? first->newObjectForRequest(request) : nullptr;
}

fnd::Ref<XTCachePageRef> XTCache::newObjectLookupForRequest(XTCacheRequest* request)
{
    fnd::Ref<XTCacheStore> first = storeChain();
    return first && request ? first->newObjectLookupForRequest(request) : nullptr;
}

fnd::Ref<XTCachePageRef> XTCache::newCachePageRefForUpdate(XTCacheRequest* request)
{
    fnd::Ref<XTCacheStore> first = storeChain();
    return first && request ? first->newCachePageRefForUpdate(request) : nullptr;
}

std::vector<fnd::Ref<XTCachePageRef>> XTCache::objectsSimilarToRequest(XTCacheRequest* request)
{
    fnd::Ref<XTCacheStore> first = storeChain();
    // Only a missing store is answered here; a null request is passed on to the store.
    return first ? first->objectsSimilarToRequest(request) : std::vector<fnd::Ref<XTCachePageRef>>();
}

void XTCache::removeCachedObjectForKey(const fnd::Ref<XTCacheKey>& key)
{
    if (fnd::Ref<XTCacheStore> first = storeChain())
        first->removeCachedObjectForKey(key);
}

void XTCache::removeCachedObjectsForKey(const fnd::Ref<XTCacheKey>& key)
{
    if (fnd::Ref<XTCacheStore> first = storeChain())
        first->removeCachedObjectsForKey(key);
}

void XTCache::removeCachedObjectsForRequest(XTCacheRequest* request)
{
    fnd::Ref<XTCacheStore> first = storeChain();
    if (first && request)
        first->removeCachedObjectForKey(request->key());
}

void XTCache::removeCachedObjectsForKeys(const std::vector<fnd::Ref<XTCacheKey>>& keys)
{
    fnd::Ref<XTThread> thread = maintenanceThread();
    // Ten keys are removed inline and eleven are posted. A call already on the maintenance thread
    // removes them at once whatever their number.
    if (keys.size() > kInlineRemovalLimit && thread && !thread->isCurrentThread()) {
        // The keys travel in an array of their own, since the caller's vector may be gone by the
        // time the handler runs.
        auto array = fnd::Array::createMutable(keys.size());
        for (const auto& key : keys)
            array->addObject(key);
        auto message = XTMessage::createWithTarget(fnd::Ref<fnd::Object>::retain(this), kXTCacheRemoveObjectsTask);
        message->setValue(fnd::Value(array), kKeysKey);
        postToThread(thread, message);
        return;
    }
    for (const auto& key : keys)
        removeCachedObjectsForKey(key);
}

void XTCache::removeCachedObjectsHandler(const fnd::Ref<XTMessage>& message)
{
    if (!message)
        return;
    auto array = message->payload()->objectForKey(fnd::String(kKeysKey)).as<fnd::Array>();
    if (!array)
        return;
    std::vector<fnd::Ref<XTCacheKey>> keys;
    keys.reserve(array->count());
    for (size_t i = 0; i < array->count(); ++i) {
        // Elements that are not cache keys are skipped.
        if (auto key = array->objectAtIndex(i).as<XTCacheKey>())
            keys.push_back(key);
    }
    // On the maintenance thread the keys are removed here and now.
    for (const auto& key : keys)
        removeCachedObjectsForKey(key);
}

// With a maintenance thread the purge is only posted, even when the caller is on that thread, so
// the stores may still be full on return. Without one it runs before this returns.
void XTCache::purgeCache()
{
    fnd::Ref<XTThread> thread = maintenanceThread();
    if (!thread) {
        purgeAllStores();
        return;
    }
    postToThread(thread, XTMessage::createWithTarget(fnd::Ref<fnd::Object>::retain(this), kXTCachePurgeTask));
}

void XTCache::purgeCacheHandler(const fnd::Ref<XTMessage>&)
{
    // Calls the stores directly; going through purgeCache would post the same task again, and so
    // on without end.
    purgeAllStores();
}

void XTCache::purgeAllStores()
{
    if (fnd::Ref<XTCacheStore> first = storeChain())
        first->purgeCache(this);
}

void XTCache::purgeCachedObjectsRequest(XTCacheRequest* request)
{
    fnd::Ref<XTThread> thread = maintenanceThread();
    if (!thread) {
        if (fnd::Ref<XTCacheStore> first = storeChain())
            first->purgeCachedObjectsRequest(request);
        return;
    }
    // The request is only borrowed from the caller, so the message holds a reference to it until
    // the handler has run. A null request leaves the key out, and the handler then passes null to
    // the store, just as the direct path does.
    auto message = XTMessage::createWithTarget(fnd::Ref<fnd::Object>::retain(this), kXTCachePurgeObjectsTask);
    if (request)
        message->setValue(fnd::Value(fnd::Ref<fnd::Object>::retain(request)), kRequestKey);
    postToThread(thread, message);
}

void XTCache::purgeCachedObjectsHandler(const fnd::Ref<XTMessage>& message)
{
    if (!message)
        return;
    auto request = message->payload()->objectForKey(fnd::String(kRequestKey)).as<XTCacheRequest>();
    if (fnd::Ref<XTCacheStore> first = storeChain())
        first->purgeCachedObjectsRequest(request.get());
}

void XTCache::administrativeRequest(XTCacheControlRequest* request)
{
    if (fnd::Ref<XTCacheStore> first = storeChain())
        first->handleAdministrativeRequest(request);
}

uint64_t XTCache::bytesUsedForStore(XTCacheStore* store) const
{
    return store ? store->bytesUsed() : 0;
}

float XTCache::cacheHitRateForStore(XTCacheStore* store) const
{
    // The store must have an eviction policy, as the result is used without a null check.
    return store ? store->evictionPolicy()->cacheHitRate() : 0.0f;
}

float XTCache::reductionPercent() const
{
    std::lock_guard guard(mutex_);
    return reductionPercent_;
}

void XTCache::setReductionPercent(float percent)
{
    fnd::Ref<XTCacheStore> first;
    {
        std::lock_guard guard(mutex_);
        reductionPercent_ = percent;
        first = storeChain_;
    }
    // The mutex is free by now, as it must be: purgeCache locks it again to read the maintenance
    // thread.
    if (first)
        first->setReductionPercent(percent);
    purgeCache();
}
