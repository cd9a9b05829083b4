/*
 * Gives eviction policies their shared machinery: counted lookups, taking over pages from an upper
 * store, and a waiting list for removed pages that cannot be finished yet. The storage hooks at
 * the end hold no pages, so a subclass supplies lookup, filing and removal, and the code above
 * reaches its pages through them. Public lookups call the OnLookup hooks and then count the
 * result, while internal searches call the hooks directly and leave the statistics alone. Removed
 * pages wait under removedPagesLock_ until cleanupRemovedPages can finish them.
 */
#include "corwick/cache/XTCacheEvictionPolicy.hpp"

#include "corwick/base/XTListNode.hpp"
#include "corwick/cache/XTCacheControlRequest.hpp"
#include "corwick/cache/XTCacheKey.hpp"
#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCachePageHost.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/cache/XTCacheRequest.hpp"
#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(XTCacheEvictionPolicy)

XTCacheEvictionPolicy::XTCacheEvictionPolicy()
    : removedPagesList_(XTDoubleLinkList::create())
{
}

XTCacheEvictionPolicy::~XTCacheEvictionPolicy() = default;

fnd::Ref<XTCacheEvictionPolicy> XTCacheEvictionPolicy::create()
{
    return fnd::Ref<XTCacheEvictionPolicy>::adopt(new XTCacheEvictionPolicy());
}

fnd::String XTCacheEvictionPolicy::name() const { return fnd::String("Unamed XTCacheEvictionPolicy"); }

// ---- Lookups and statistics -----------------------------------------------------

void XTCacheEvictionPolicy::countLookup(const XTCachePage* page)
{
    cacheTotalCount_.fetch_add(1, std::memory_order_relaxed);
    // A page found without allocated backing raises the total but is no hit, since it has no data
    // to offer.
    if (page && page->isBackingAllocated())
        cacheHitCount_.fetch_add(1, std::memory_order_relaxed);
}

fnd::Ref<XTCachePage> XTCacheEvictionPolicy::newCachePageLookupForRequest(XTCacheRequest& request)
{
    auto page = newCachePageOnLookupForRequest(request);
    countLookup(page.get());
    return page;
}

fnd::Ref<XTCachePageRef> XTCacheEvictionPolicy::newCachePageRefLookupForRequest(XTCacheRequest& request)
{
    auto ref = newCachePageRefOnLookupForRequest(request);
    countLookup(ref ? ref->page() : nullptr);
    return ref;
}

fnd::Ref<XTCachePageRef> XTCacheEvictionPolicy::newCachePageRefOnLookupForRequest(XTCacheRequest& request)
{
    // Wraps the page hook, so a subclass that overrides only that one serves both kinds of lookup.
    auto page = newCachePageOnLookupForRequest(request);
    return page ? page->newCachePageRef() : nullptr;
}

float XTCacheEvictionPolicy::cacheHitRate() const
{
    const uint32_t total = cacheTotalCount_.load(std::memory_order_relaxed);
    if (total == 0)
        return 0.0f;
    // A percentage: 3 hits in 4 lookups give 75.0. The two counters are read separately, so the
    // rate is approximate while other threads are looking up.
    return static_cast<float>(cacheHitCount_.load(std::memory_order_relaxed)) / static_cast<float>(total) * 100.0f;
}

void XTCacheEvictionPolicy::handleAdministrativeRequest(XTCacheControlRequest& request)
{
    if (auto page = newCachePageOnLookupForRequest(request))
        request.updatePage(page.get());
}

// ---- Pages from an upper store ------------------------------------------------------

bool XTCacheEvictionPolicy::acceptFlushedPage(XTCachePage* page, XTCachePageHost* store)
{
    return acceptPage(page, store);
}

bool XTCacheEvictionPolicy::acceptPurgedPage(XTCachePage* page, XTCachePageHost* store)
{
    return acceptPage(page, store);
}

void XTCacheEvictionPolicy::setLockRanks(const XTCacheStoreLockRanks& ranks) noexcept
{
    // Only the address is kept, so the ranks must outlive their use by this policy and the pages
    // it copies.
    lockRanks_.store(&ranks, std::memory_order_relaxed);
}

bool XTCacheEvictionPolicy::acceptPage(XTCachePage* page, XTCachePageHost* store)
{
    if (!page || page->isRequested())
        return false;
    // True here means the upper store need not keep the page for this policy's sake: nothing is
    // copied, and its modified mark stays as it was.
    if (!acceptPurgableObjects() && page->isPurgable())
        return true;
    if (!page->isReady() && !acceptInterpolatedObjects() && page->isInterpolated())
        return true;
    auto request = XTCacheRequest::createWithKey(page->key());
    if (!request)
        return false;
    // The copy into this store's page (and the allocation of its backing)
    // runs under that page's lock, a mutex.
    if (auto existing = newCachePageOnLookupForRequest(*request)) {
        // When this store already has a page of the key, an unmodified upper page brings nothing
        // new and the copy is skipped.
        if (page->isModified()) {
            bool copied;
            {
                XTCachePageGuard held(*existing);
                copied = existing->backing() || (store && store->allocCachePageBacking(existing.get(), nullptr));
                copied = copied && existing->copyBackingDataFromPage(*page, false);
            }
            // The upper page keeps its data (and its mark) unless this store now holds it.
            if (!copied)
                return false;
            page->setIsModified(false);
        }
    } else {
        auto copy = page->copyPage();
        if (!copy)
            return false;
        // The ranks are set before the guard below first locks the copy.
        copy->setLockRanks(lockRanks());
        bool copied;
        {
            // The lock is taken before addPage makes the copy findable, so a thread that finds it
            // and locks it waits until the backing is filled or the attempt has failed.
            XTCachePageGuard held(*copy);
            copy->setStore(fnd::Ref<XTCachePageHost>::retain(store));
            // A returned error means the policy did not file the copy, so there is nothing to
            // withdraw; null means success.
            if (addPage(copy, nullptr))
                return false;
            copied = store && store->allocCachePageBacking(copy.get(), nullptr)
                && copy->copyBackingDataFromPage(*page, false);
        }
        // The copy is already filed but has no usable data, so it is taken out again, after its
        // lock is released. The upper page keeps its modified mark.
        if (!copied) {
            removeCachedObjectForKey(*copy->key());
            return false;
        }
        page->setIsModified(false);
    }
    // Asked again because a request may have arrived during the copying; the answer is then false
    // although this store has the data.
    return !page->isRequested();
}

// ---- Removed pages --------------------------------------------------------------

void XTCacheEvictionPolicy::removePageAfterDelay(const fnd::Ref<XTCachePage>& page)
{
    if (!page)
        return;
    std::lock_guard guard(removedPagesLock_);
    removedPagesList_->addObjectToBack(page);
}

bool XTCacheEvictionPolicy::finishRemovedPage(XTCachePage* page)
{
    // Only tries the lock, so a busy page never blocks the caller, which may be holding
    // removedPagesLock_. False means the page is locked or pinned and must be tried later.
    XTCachePageGuard tried(*page, std::try_to_lock);
    if (!tried.owns_lock() || page->isPinned())
        return false;
    // The page's own host comes before the policy's; with neither, the page still counts as
    // finished.
    if (XTCachePageHost* host = page->storeHost() ? page->storeHost() : storeHost())
        host->finalizeRemoveCachePage(page);
    return true;
}

void XTCacheEvictionPolicy::finishOrDelayRemovedPage(const fnd::Ref<XTCachePage>& page)
{
    if (!finishRemovedPage(page.get()))
        removePageAfterDelay(page);
}

void XTCacheEvictionPolicy::cleanupRemovedPages()
{
    std::lock_guard guard(removedPagesLock_);
    // The count is fixed up front because unfinished pages return to the back. With three pages
    // and the second pinned, three passes finish two and leave one, instead of circling on the
    // pinned page.
    const uint32_t n = removedPagesList_->count();
    for (uint32_t i = 0; i < n; ++i) {
        XTListNode* node = removedPagesList_->firstNode();
        if (!node)
            break;
        removedPagesList_->detachNode(node);
        if (finishRemovedPage(static_cast<XTCachePage*>(node->object)))
            XTDoubleLinkList::freeNode(node);
        else
            removedPagesList_->addNodeToBack(node);
    }
}

size_t XTCacheEvictionPolicy::removedPageCount() const
{
    std::lock_guard guard(removedPagesLock_);
    return removedPagesList_->count();
}

// ---- Hooks --------------------------------------------------------------------

fnd::Ref<XTCachePage> XTCacheEvictionPolicy::newCachePageOnLookupForRequest(XTCacheRequest&) { return nullptr; }

fnd::Ref<XTError> XTCacheEvictionPolicy::addPage(const fnd::Ref<XTCachePage>&, XTCacheRequest*) { return nullptr; }

void XTCacheEvictionPolicy::updateKey(const fnd::Ref<XTCacheKey>&, const fnd::Ref<XTCacheKey>&, XTCachePage*) { }

void XTCacheEvictionPolicy::removeCachedObjectForKey(const XTCacheKey&) { }

void XTCacheEvictionPolicy::removeCachedObjectsForKey(const XTCacheKey&) { }

std::vector<fnd::Ref<XTCachePageRef>> XTCacheEvictionPolicy::objectsSimilarToRequest(XTCacheRequest&) { return {}; }

uint32_t XTCacheEvictionPolicy::evictPage() { return 0; }

double XTCacheEvictionPolicy::oldestCacheEntry() { return 0.0; }

void XTCacheEvictionPolicy::purgeCache(XTObject*, XTCachePageHost*) { }

uint64_t XTCacheEvictionPolicy::count() { return 0; }

uint64_t XTCacheEvictionPolicy::purgableBytes() { return 0; }

uint64_t XTCacheEvictionPolicy::nonPurgableBytes() { return 0; }

uint64_t XTCacheEvictionPolicy::pinnedBytes() { return 0; }
