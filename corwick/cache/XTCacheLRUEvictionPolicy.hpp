#pragma once
// XTCacheLRUEvictionPolicy: keeps pages in two least-recently-used lists,
// purgable (index 0) and non-purgable (index 1), each with its byte total
// (required sizes), and a map from key to the page's list position. The front
// of a list is the most recent page; eviction walks from the back.
// Eviction starts with the non-purgable list when its total is not 0, the
// purgable total is below 0.2 times it and the list is not empty; otherwise
// with the purgable list, going on to the non-purgable one.
// Ownership: the lists retain their pages; the map owns its records.
// Threads: thread-safe. lock_ guards the lists, totals and map; addLock_ is
// taken before lock_ by adding and re-keying, so two adds of one key cannot
// both pass the duplicate test. Eviction only tries lock_ (busy: answer 1),
// and while lock_ is held the policy only tries its pages' locks; a page it
// evicts or purges goes to the next store (copied there) under its own lock.
// A purge waits (lock_ let go) for a page whose lock was held for a moment,
// so a page shown ready just before the purge never escapes it.

#include "corwick/base/XTDoubleLinkList.hpp"
#include "corwick/base/XTListNode.hpp"
#include "corwick/cache/XTCacheEvictionPolicy.hpp"
#include "corwick/cache/XTCacheKey.hpp"

#include <memory>
#include <mutex>
#include <unordered_map>

class XTCacheLRUEvictionPolicy : public XTCacheEvictionPolicy {
    FND_CLASS(XTCacheLRUEvictionPolicy, XTCacheEvictionPolicy)
    static fnd::Ref<XTCacheLRUEvictionPolicy> create();

    fnd::Ref<XTCachePage> newCachePageOnLookupForRequest(XTCacheRequest& request) override;
    /// The reference is made (the page pinned) under the lock that evictions hold.
    fnd::Ref<XTCachePageRef> newCachePageRefOnLookupForRequest(XTCacheRequest& request) override;
    fnd::Ref<XTError> addPage(const fnd::Ref<XTCachePage>& page, XTCacheRequest* request) override;
    void updateKey(const fnd::Ref<XTCacheKey>& newKey, const fnd::Ref<XTCacheKey>& oldKey,
        XTCachePage* page) override;
    void removeCachedObjectForKey(const XTCacheKey& key) override;
    void removeCachedObjectsForKey(const XTCacheKey& key) override;
    std::vector<fnd::Ref<XTCachePageRef>> objectsSimilarToRequest(XTCacheRequest& request) override;
    uint32_t evictPage() override;
    double oldestCacheEntry() override;
    void purgeCache(XTObject* cache, XTCachePageHost* store) override;
    /// YES: a purge drops every page neither pinned, locked nor being filled.
    bool purgeDropsPagesNotInUse() const override { return true; }
    uint64_t count() override;
    uint64_t purgableBytes() override;
    uint64_t nonPurgableBytes() override;
    uint64_t pinnedBytes() override;
    /// The sum of the required sizes of the pages in list 0 or 1.
    uint64_t bytesInList(uint32_t list);
    /// "LRU".
    fnd::String name() const override;
    /// "LRU Eviction Policy Pages(n): " and every page's description.
    fnd::String description() const override;
    /// addLock_ takes the policy add rank, lock_ the policy rank.
    void setLockRanks(const XTCacheStoreLockRanks& ranks) noexcept override;

protected:
    XTCacheLRUEvictionPolicy();
    ~XTCacheLRUEvictionPolicy() override;
    /// Purges one page of a list (to the next store when modified) unless it
    /// is pinned; YES when it left the policy. lock_ and the page's lock held.
    bool purgeLockedPage(uint32_t list, XTListNode* node, XTCachePage& page, XTCachePageHost* store);
    /// The eviction walk; lock_ held.
    uint32_t evictPageLockHeld();
    /// The filed page of the key moved to the front of its list (and out of
    /// the purgable list for a request that is not purgable); lock_ held.
    fnd::Ref<XTCachePage> lookupLockHeld(XTCacheRequest& request, const fnd::Ref<XTCacheKey>& key);

private:
    struct Record {
        XTListNode* node = nullptr;
        uint32_t list = 0;
        double lastUse = 0.0;
    };
    struct KeyHash {
        size_t operator()(const fnd::Ref<XTCacheKey>& key) const { return key->hash(); }
    };
    struct KeyEqual {
        bool operator()(const fnd::Ref<XTCacheKey>& a, const fnd::Ref<XTCacheKey>& b) const
        {
            return a.get() == b.get() || a->isEqual(*b);
        }
    };
    using Map = std::unordered_map<fnd::Ref<XTCacheKey>, Record, KeyHash, KeyEqual>;

    uint32_t chooseList() const;
    Map::iterator findKey(const XTCacheKey& key);
    /// Takes the page of the record out of its list and the map; lock_ held.
    /// Answers the page (still referenced by the caller's Ref).
    fnd::Ref<XTCachePage> detachRecord(Map::iterator it);
    void subtractBytes(uint32_t list, uint64_t bytes);
    /// _removePageForNode:fromList: marks the page removed, takes it out and
    /// finishes it or puts it on the removed-pages list; lock_ held.
    void removePage(Map::iterator it);
    /// Takes an evicted or purged page's node out of `list` (and its record
    /// out of the map when it is the page's); lock_ held.
    void dropNode(uint32_t list, XTListNode* node, XTCachePage& page);
    void moveToFront(Record& record);
    /// The lookup of both hooks: the page of the request's key, moved to the
    /// front; with `outRef` also a reference on it, made under lock_. Null
    /// (and no reference) for a removed page, whose key is then removed.
    fnd::Ref<XTCachePage> lookUp(XTCacheRequest& request, fnd::Ref<XTCachePageRef>* outRef);

    mutable fnd::RankedLock<std::mutex> lock_ { kXTDefaultCacheLockRanks.stores[0].policy };
    fnd::RankedLock<std::mutex> addLock_ { kXTDefaultCacheLockRanks.stores[0].policyAdd };
    uint64_t listBytes_[2] = { 0, 0 };
    fnd::Ref<XTDoubleLinkList> list_[2];
    Map lookup_;
};
