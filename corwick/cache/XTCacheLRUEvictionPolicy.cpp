/*
 * Files cache pages by key and picks the ones to evict by how long ago they were used. A map takes
 * a key to its record, whose node sits in one of two lists, 0 for purgable pages and 1 for the
 * others, newest at the front. Filing and lookups put a page at the front, while eviction and
 * purging walk from the back. Map, lists and byte totals change together under lock_; addLock_,
 * where used, is taken before it.
 */
#include "corwick/cache/XTCacheLRUEvictionPolicy.hpp"

#include "corwick/cache/XTCacheErrors.hpp"
#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCachePageHost.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/cache/XTCacheRequest.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Date.hpp"
#include "fnd/Format.hpp"

#include <string>
#include <vector>

FND_DEFINE_CLASS(XTCacheLRUEvictionPolicy)

namespace {

double now() { return fnd::Date::now().timeIntervalSinceReferenceDate(); }

XTCachePage* pageOf(const XTListNode* node) { return static_cast<XTCachePage*>(node->object); }

fnd::Ref<XTCacheKey> keyRef(const XTCacheKey& key)
{
    // The map is searched by Ref, so the borrowed key is retained for the length of the search;
    // the cast changes nothing in it.
    return fnd::Ref<XTCacheKey>::retain(const_cast<XTCacheKey*>(&key));
}

} // namespace

XTCacheLRUEvictionPolicy::XTCacheLRUEvictionPolicy()
{
    list_[0] = XTDoubleLinkList::create();
    list_[1] = XTDoubleLinkList::create();
}

XTCacheLRUEvictionPolicy::~XTCacheLRUEvictionPolicy() = default;

fnd::Ref<XTCacheLRUEvictionPolicy> XTCacheLRUEvictionPolicy::create()
{
    return fnd::Ref<XTCacheLRUEvictionPolicy>::adopt(new XTCacheLRUEvictionPolicy());
}

fnd::String XTCacheLRUEvictionPolicy::name() const { return fnd::String("LRU"); }

// ---- Helpers (lock_ held) -----------------------------------------------------------

XTCacheLRUEvictionPolicy::Map::iterator XTCacheLRUEvictionPolicy::findKey(const XTCacheKey& key)
{
    return lookup_.find(keyRef(key));
}

// Tells where evictPageLockHeld starts. List 1 goes first when list 0 holds under a fifth of its
// bytes: with 1000 bytes in list 1, 199 in list 0 answers 1, while 200 answers 0. Starting at 1
// leaves list 0 out of that pass.
uint32_t XTCacheLRUEvictionPolicy::chooseList() const
{
    const uint64_t nonPurgable = listBytes_[1];
    if (nonPurgable != 0 && static_cast<double>(listBytes_[0]) < 0.2 * static_cast<double>(nonPurgable)
        && list_[1]->count() != 0)
        return 1;
    return 0;
}

// Callers detach the page's node first, since a recount would otherwise add its bytes again. Sizes
// are read afresh and may differ from those added earlier, so a plain subtraction could wrap below
// 0: a total of 300 less 100 gives 200, but 100 less 120 leads to the recount.
void XTCacheLRUEvictionPolicy::subtractBytes(uint32_t list, uint64_t bytes)
{
    if (listBytes_[list] > bytes) {
        listBytes_[list] -= bytes;
        return;
    }
    // The total would reach 0 or below: count the list again (the page being
    // taken out may still be on it, so it is left out by the caller's order).
    listBytes_[list] = 0;
    for (XTListNode* n = list_[list]->firstNode(); n; n = XTDoubleLinkList::nextNode(n))
        listBytes_[list] += pageOf(n)->requiredSize();
}

fnd::Ref<XTCachePage> XTCacheLRUEvictionPolicy::detachRecord(Map::iterator it)
{
    Record record = it->second;
    lookup_.erase(it);
    // Retained before freeNode, as the size is still read below and the caller gets the page.
    auto page = fnd::Ref<XTCachePage>::retain(pageOf(record.node));
    list_[record.list]->detachNode(record.node);
    XTDoubleLinkList::freeNode(record.node);
    subtractBytes(record.list, page->requiredSize());
    return page;
}

void XTCacheLRUEvictionPolicy::moveToFront(Record& record)
{
    list_[record.list]->detachNode(record.node);
    list_[record.list]->addNodeToFront(record.node);
}

void XTCacheLRUEvictionPolicy::removePage(Map::iterator it)
{
    auto page = detachRecord(it);
    page->setIsRemoved(true);
    finishOrDelayRemovedPage(page);
}

void XTCacheLRUEvictionPolicy::dropNode(uint32_t list, XTListNode* node, XTCachePage& page)
{
    // Another page may be filed under the same key by now. Comparing nodes keeps that page's
    // record, and just this node is unlinked. The caller must hold a reference to page, whose size
    // is read after its node is freed.
    auto it = lookup_.find(page.key());
    if (it != lookup_.end() && it->second.node == node) {
        detachRecord(it);
        return;
    }
    list_[list]->detachNode(node);
    XTDoubleLinkList::freeNode(node);
    subtractBytes(list, page.requiredSize());
}

void XTCacheLRUEvictionPolicy::setLockRanks(const XTCacheStoreLockRanks& ranks) noexcept
{
    XTCacheEvictionPolicy::setLockRanks(ranks);
    addLock_.setRank(ranks.policyAdd);
    lock_.setRank(ranks.policy);
}

// ---- Filing and lookup ----------------------------------------------------------

fnd::Ref<XTError> XTCacheLRUEvictionPolicy::addPage(const fnd::Ref<XTCachePage>& page, XTCacheRequest*)
{
    if (!page || !page->key())
        return nullptr;
    auto key = page->key();
    {
        std::lock_guard add(addLock_);
        std::lock_guard guard(lock_);
        auto it = lookup_.find(key);
        if (it != lookup_.end()) {
            if (!pageOf(it->second.node)->isRemoved())
                return XTCacheError(kXTCacheDuplicateKey);
            removePage(it);
        }
        // Evicts before filing, so the new page can't be the victim. With a maximum of 3 and 3
        // pages filed, one goes and the new one makes 3 again. When nothing can be evicted the
        // page is filed all the same, so the maximum can be exceeded; 0 means no limit.
        if (const uint32_t max = maxObjectCount()) {
            while (list_[0]->count() + list_[1]->count() >= max && evictPageLockHeld() == kXTEvictEvicted) { }
        }
        const uint32_t list = page->isPurgable() ? 0 : 1;
        XTListNode* node = list_[list]->addObjectToFront(page);
        lookup_.emplace(key, Record { node, list, now() });
        listBytes_[list] += page->requiredSize();
    }
    if (XTCachePageHost* host = storeHost()) {
        if (host->freeSpace() < page->requiredSize())
            host->canAcceptBytes(1);
    }
    return nullptr;
}

fnd::Ref<XTCachePage> XTCacheLRUEvictionPolicy::lookupLockHeld(XTCacheRequest& request, const fnd::Ref<XTCacheKey>& key)
{
    auto it = lookup_.find(key);
    if (it == lookup_.end() || !it->second.node)
        return nullptr;
    Record& record = it->second;
    auto page = fnd::Ref<XTCachePage>::retain(pageOf(record.node));
    list_[record.list]->detachNode(record.node);
    // A request that isn't purgable moves the page to list 1 with its bytes. There is no way back
    // here: a later purgable request leaves it in list 1.
    if (page->isPurgable() && !request.isPurgable() && record.list == 0) {
        page->setIsPurgable(false);
        subtractBytes(0, page->requiredSize());
        listBytes_[1] += page->requiredSize();
        record.list = 1;
    }
    record.lastUse = now();
    list_[record.list]->addNodeToFront(record.node);
    return page;
}

fnd::Ref<XTCachePage> XTCacheLRUEvictionPolicy::lookUp(XTCacheRequest& request, fnd::Ref<XTCachePageRef>* outRef)
{
    auto key = request.key();
    if (!key)
        return nullptr;
    fnd::Ref<XTCachePage> page;
    {
        // Evictions and purges test the pin under this lock: pinned here, the
        // page stays with its backing until the reference goes.
        std::lock_guard guard(lock_);
        page = lookupLockHeld(request, key);
        if (page && outRef)
            *outRef = page->newCachePageRef();
    }
    // Dealt with after the guard's block, because removeCachedObjectForKey takes lock_ itself.
    if (page && page->isRemoved()) {
        if (outRef)
            *outRef = nullptr; // unpinned, so that the removal can finish the page
        removeCachedObjectForKey(*key);
        return nullptr;
    }
    return page;
}

fnd::Ref<XTCachePage> XTCacheLRUEvictionPolicy::newCachePageOnLookupForRequest(XTCacheRequest& request)
{
    return lookUp(request, nullptr);
}

fnd::Ref<XTCachePageRef> XTCacheLRUEvictionPolicy::newCachePageRefOnLookupForRequest(XTCacheRequest& request)
{
    fnd::Ref<XTCachePageRef> ref;
    lookUp(request, &ref); // null for no page or a removed one
    return ref;
}

void XTCacheLRUEvictionPolicy::updateKey(
    const fnd::Ref<XTCacheKey>& newKey, const fnd::Ref<XTCacheKey>& oldKey, XTCachePage* page)
{
    if (!newKey || !oldKey || !page)
        return;
    std::lock_guard add(addLock_);
    std::lock_guard guard(lock_);
    auto filed = lookup_.find(newKey);
    if (filed != lookup_.end() && pageOf(filed->second.node) != page)
        removePage(filed);
    auto old = lookup_.find(oldKey);
    if (old == lookup_.end())
        return;
    Record record = old->second;
    lookup_.erase(old);
    // The old entry is gone before the page changes its key, so the map never files the page under
    // a key it has dropped.
    page->replaceKey(newKey);
    moveToFront(record);
    record.lastUse = now();
    // emplace doesn't overwrite, so an entry the same page already had under the new key must go
    // first.
    lookup_.erase(newKey);
    lookup_.emplace(page->key(), record);
}

void XTCacheLRUEvictionPolicy::removeCachedObjectForKey(const XTCacheKey& key)
{
    std::lock_guard guard(lock_);
    auto it = findKey(key);
    if (it != lookup_.end())
        removePage(it);
}

void XTCacheLRUEvictionPolicy::removeCachedObjectsForKey(const XTCacheKey& key)
{
    std::lock_guard guard(lock_);
    // Collected first, because removePage erases from the map and would invalidate the running
    // iterator.
    std::vector<fnd::Ref<XTCacheKey>> similar;
    for (const auto& [filed, record] : lookup_) {
        if (filed->isSimilarToKey(key))
            similar.push_back(filed);
    }
    for (const auto& filed : similar) {
        auto it = lookup_.find(filed);
        if (it != lookup_.end())
            removePage(it);
    }
}

std::vector<fnd::Ref<XTCachePageRef>> XTCacheLRUEvictionPolicy::objectsSimilarToRequest(XTCacheRequest& request)
{
    std::vector<fnd::Ref<XTCachePageRef>> answer;
    auto key = request.key();
    if (!key)
        return answer;
    std::lock_guard guard(lock_);
    for (uint32_t l = 0; l < 2; ++l) {
        XTListNode* node = list_[l]->lastNode();
        // The count is fixed up front because matches move to the front during the walk. With A B
        // C all matching, C, B and A are moved in turn, which restores the order A B C; without
        // the limit the walk would meet C again.
        for (uint32_t i = 0, n = list_[l]->count(); i < n && node; ++i) {
            XTListNode* previous = XTDoubleLinkList::previousNode(node);
            XTCachePage* page = pageOf(node);
            auto pageKey = page->key();
            if (pageKey && pageKey->isSimilarToKey(*key) && !page->isRemoved()) {
                if (auto ref = page->newCachePageRef())
                    answer.push_back(std::move(ref));
                auto it = lookup_.find(pageKey);
                if (it != lookup_.end()) {
                    it->second.lastUse = now();
                    moveToFront(it->second);
                }
            }
            node = previous;
        }
    }
    return answer;
}

// ---- Eviction -----------------------------------------------------------------

uint32_t XTCacheLRUEvictionPolicy::evictPage()
{
    // Doesn't wait: while another thread holds lock_ the answer is kXTEvictBusy.
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard.owns_lock())
        return kXTEvictBusy;
    return evictPageLockHeld();
}

uint32_t XTCacheLRUEvictionPolicy::evictPageLockHeld()
{
    uint32_t answer = kXTEvictNothing;
    for (uint32_t l = chooseList(); l < 2; ++l) {
        const uint32_t n = list_[l]->count();
        // Leaves the front page of a longer list alone, while a sole page may go.
        const uint32_t examined = n >= 2 ? n - 1 : n;
        XTListNode* node = list_[l]->lastNode();
        for (uint32_t i = 0; i < examined && node; ++i) {
            XTListNode* previous = XTDoubleLinkList::previousNode(node);
            // Declared outside the page guard, so the page outlives its own lock when dropNode
            // lets the node go.
            auto page = fnd::Ref<XTCachePage>::retain(pageOf(node));
            bool evict = false;
            if (XTCachePageGuard tried(*page, std::try_to_lock); tried.owns_lock()) {
                if (!page->isPinned()) {
                    XTCachePageHost* host = page->storeHost() ? page->storeHost() : storeHost();
                    if (page->isRemoved()) {
                        if (host)
                            host->freeCachePageBacking(page.get());
                        evict = true;
                    } else {
                        evict = !host || host->purgePageToSuccessor(page.get());
                    }
                }
                if (evict)
                    dropNode(l, node, *page);
            }
            if (evict)
                return kXTEvictEvicted;
            auto it = lookup_.find(page->key());
            if (it != lookup_.end()) {
                // A page that stays is marked as just used, and all but the last one examined move
                // to the front. With A B C D all busy, D and C move, B keeps its place and A is
                // not tried, giving C D A B, so the next call starts at B.
                it->second.lastUse = now();
                if (i + 1 < examined)
                    moveToFront(it->second);
            }
            answer = kXTEvictBusy;
            node = previous;
        }
    }
    // kXTEvictNothing means no page was examined; one page that stayed turns it into kXTEvictBusy.
    return answer;
}

double XTCacheLRUEvictionPolicy::oldestCacheEntry()
{
    std::lock_guard guard(lock_);
    XTListNode* back = list_[chooseList()]->lastNode();
    // An empty list answers a time 1000 seconds ahead, later than the last use of a real entry.
    if (!back)
        return now() + 1000.0;
    auto it = lookup_.find(pageOf(back)->key());
    return it != lookup_.end() ? it->second.lastUse : now();
}

bool XTCacheLRUEvictionPolicy::purgeLockedPage(uint32_t list, XTListNode* node, XTCachePage& page, XTCachePageHost* store)
{
    // Needs lock_ and the page's lock held. Removed or unmodified pages go at once unless pinned;
    // a modified one must first pass purgePageToSuccessor, so with a null store it stays. False
    // means the page is still filed.
    if (page.isPinned() || !(page.isRemoved() || !page.isModified() || (store && store->purgePageToSuccessor(&page))))
        return false;
    if (page.backing() && store)
        store->freeCachePageBacking(&page);
    dropNode(list, node, page);
    return true;
}

void XTCacheLRUEvictionPolicy::purgeCache(XTObject*, XTCachePageHost* store)
{
    // A page whose lock another thread holds for a moment (a copy, a fill
    // showing its page ready) is waited for after the walk, with lock_ let
    // go: while lock_ is held the policy only tries page locks. Pages being
    // filled (requested) or pinned are in use and stay, so they are not
    // waited for, except a pinned page whose background fill is posted: the
    // fill may have shown it ready to an asker who has let go since, and it
    // lets go of its own pin before its page lock.
    std::vector<fnd::Ref<XTCachePage>> busy;
    {
        std::lock_guard guard(lock_);
        for (uint32_t l = 0; l < 2; ++l) {
            XTListNode* node = list_[l]->lastNode();
            while (node) {
                // Read before the purge, which may free the node.
                XTListNode* previous = XTDoubleLinkList::previousNode(node);
                auto page = fnd::Ref<XTCachePage>::retain(pageOf(node));
                if (XTCachePageGuard tried(*page, std::try_to_lock); tried.owns_lock())
                    purgeLockedPage(l, node, *page, store);
                else if (!page->isRequested() && (!page->isPinned() || page->hasFulfillmentMessage()))
                    busy.push_back(std::move(page));
                node = previous;
            }
        }
    }
    for (const fnd::Ref<XTCachePage>& page : busy) {
        // The page lock is taken before lock_ here, the reverse of the walk; the walk must
        // therefore only try page locks, or two threads could wait for each other. In between, the
        // page may have been evicted, filed under another key or requested again, so its record is
        // looked up afresh.
        XTCachePageGuard held(*page);
        std::lock_guard guard(lock_);
        auto it = lookup_.find(page->key());
        if (it != lookup_.end() && pageOf(it->second.node) == page.get() && !page->isRequested())
            purgeLockedPage(it->second.list, it->second.node, *page, store);
    }
}

// ---- Sizes and text -----------------------------------------------------------

uint64_t XTCacheLRUEvictionPolicy::count()
{
    std::lock_guard guard(lock_);
    return uint64_t(list_[0]->count()) + list_[1]->count();
}

uint64_t XTCacheLRUEvictionPolicy::purgableBytes()
{
    std::lock_guard guard(lock_);
    return listBytes_[0];
}

uint64_t XTCacheLRUEvictionPolicy::nonPurgableBytes()
{
    std::lock_guard guard(lock_);
    return listBytes_[1];
}

uint64_t XTCacheLRUEvictionPolicy::pinnedBytes()
{
    std::lock_guard guard(lock_);
    uint64_t total = 0;
    for (const auto& list : list_) {
        for (XTListNode* n = list->firstNode(); n; n = XTDoubleLinkList::nextNode(n)) {
            if (pageOf(n)->isPinned())
                total += pageOf(n)->requiredSize();
        }
    }
    return total;
}

uint64_t XTCacheLRUEvictionPolicy::bytesInList(uint32_t list)
{
    if (list > 1)
        return 0;
    std::lock_guard guard(lock_);
    // Adds up the sizes as they are now, so the result can differ from listBytes_ when a page's
    // size has changed since it was filed.
    uint64_t total = 0;
    for (XTListNode* n = list_[list]->firstNode(); n; n = XTDoubleLinkList::nextNode(n))
        total += pageOf(n)->requiredSize();
    return total;
}

fnd::String XTCacheLRUEvictionPolicy::description() const
{
    std::lock_guard guard(lock_);
    std::string text(fnd::format("LRU Eviction Policy Pages(%qu): ",
        uint64_t(list_[0]->count()) + list_[1]->count()).utf8());
    // Pages are described front to back, list 0 before list 1, all under lock_.
    for (const auto& list : list_) {
        for (XTListNode* n = list->firstNode(); n; n = XTDoubleLinkList::nextNode(n))
            text += pageOf(n)->description().utf8();
    }
    return fnd::String(text.c_str());
}
