/*
 * Finds pages by key in one map and, on a miss, has the store host make the page from its storage
 * and keeps it for the next lookup. Adding, re-keying, removing and purging work on the same map
 * under lock_; changing a page's key or marking it removed comes after that lock is let go. A
 * purge only tries a page's lock and never waits for it.
 */
#include "corwick/cache/XTCachePersistentPolicy.hpp"

#include "corwick/cache/XTCacheErrors.hpp"
#include "corwick/cache/XTCachePageHost.hpp"
#include "corwick/cache/XTCacheRequest.hpp"
#include "fnd/ClassInfo.hpp"

#include <vector>

FND_DEFINE_CLASS(XTCachePersistentPolicy)

fnd::Ref<XTCachePersistentPolicy> XTCachePersistentPolicy::create()
{
    return fnd::Ref<XTCachePersistentPolicy>::adopt(new XTCachePersistentPolicy());
}

fnd::Ref<XTCachePage> XTCachePersistentPolicy::newCachePageOnLookupForRequest(XTCacheRequest& request)
{
    auto key = request.key();
    if (!key)
        return nullptr;
    XTCachePageHost* host = storeHost();
    fnd::Ref<XTCachePage> page;
    {
        std::lock_guard guard(lock_);
        auto it = activePages_.find(key);
        if (it != activePages_.end())
            return it->second;
        if (!host)
            return nullptr;
        // Called with lock_ held, so two threads that miss on the same key share one page: the
        // second waits and then finds it in the map.
        page = host->newCachePageLookupForRequest(request);
        if (!page)
            return nullptr;
        if (!page->storeHost())
            page->setLockRanks(lockRanks()); // a page the host just made, not shared yet
        // The page is kept under its own key; one without a key is still returned but not
        // remembered.
        if (auto pageKey = page->key())
            activePages_.emplace(pageKey, page);
    }
    XTCachePageGuard held(*page);
    if (!page->storeHost()) {
        page->setStore(fnd::Ref<XTCachePageHost>::retain(host));
        page->setCache(fnd::Ref<XTObject>::retain(host->cacheObject()));
    }
    held.unlock();
    return page;
}

void XTCachePersistentPolicy::setLockRanks(const XTCacheStoreLockRanks& ranks) noexcept
{
    XTCacheEvictionPolicy::setLockRanks(ranks);
    lock_.setRank(ranks.policy);
}

fnd::Ref<XTError> XTCachePersistentPolicy::addPage(const fnd::Ref<XTCachePage>& page, XTCacheRequest*)
{
    if (!page || !page->key())
        return nullptr;
    std::lock_guard guard(lock_);
    auto key = page->key();
    auto it = activePages_.find(key);
    if (it != activePages_.end()) {
        // A live page under an equal key wins, even when the same page is added twice; a removed
        // one makes way.
        if (!it->second->isRemoved())
            return XTCacheError(kXTCacheDuplicateKey);
        activePages_.erase(it);
    }
    activePages_.emplace(key, page);
    return nullptr;
}

void XTCachePersistentPolicy::updateKey(
    const fnd::Ref<XTCacheKey>& newKey, const fnd::Ref<XTCacheKey>& oldKey, XTCachePage* page)
{
    if (!page || !newKey)
        return;
    {
        std::lock_guard guard(lock_);
        auto old = oldKey ? activePages_.find(oldKey) : activePages_.end();
        if (old != activePages_.end()) {
            activePages_.erase(old);
            // When another page already has the new key it stays, and this page leaves the map
            // although its key still changes below.
            if (activePages_.find(newKey) == activePages_.end())
                activePages_.emplace(newKey->copyKey(), fnd::Ref<XTCachePage>::retain(page));
        }
    }
    page->replaceKey(newKey);
}

void XTCachePersistentPolicy::removeCachedObjectForKey(const XTCacheKey& key)
{
    auto keyRef = fnd::Ref<XTCacheKey>::retain(const_cast<XTCacheKey*>(&key));
    fnd::Ref<XTCachePage> page;
    {
        std::lock_guard guard(lock_);
        auto it = activePages_.find(keyRef);
        if (it != activePages_.end()) {
            page = it->second;
            activePages_.erase(it);
        }
    }
    XTCachePageHost* host = storeHost();
    if (!page && host) {
        // A page that is only in storage has to be loaded before it can be marked removed.
        if (auto request = XTCacheRequest::createWithKey(keyRef))
            page = host->newCachePageLookupForRequest(*request);
    }
    if (!page)
        return;
    page->setIsRemoved(true);
    finishOrDelayRemovedPage(page);
}

void XTCachePersistentPolicy::removeCachedObjectsForKey(const XTCacheKey&) { }

void XTCachePersistentPolicy::purgeCache(XTObject*, XTCachePageHost*)
{
    std::lock_guard guard(lock_);
    for (auto it = activePages_.begin(); it != activePages_.end();) {
        XTCachePage* page = it->second.get();
        bool drop = false;
        if (!page->isPinned()) {
            // The pin is checked again under the page lock, and a page locked elsewhere is kept.
            // The guard ends before the erase, which may free the page.
            XTCachePageGuard tried(*page, std::try_to_lock);
            drop = tried.owns_lock() && !page->isPinned();
        }
        it = drop ? activePages_.erase(it) : std::next(it);
    }
}

uint64_t XTCachePersistentPolicy::count()
{
    std::lock_guard guard(lock_);
    return activePages_.size();
}
