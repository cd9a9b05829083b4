#pragma once
// XTCachePersistentPolicy: keeps the pages its store produces from its own
// storage (a disk catalog store) in a map from key to page, asking the store
// on a miss. It never evicts; purging only lets go of the unpinned pages.
// Ownership: the map retains its keys and pages.
// Threads: thread-safe; one mutex guards the map.

#include "corwick/cache/XTCacheEvictionPolicy.hpp"
#include "corwick/cache/XTCacheKey.hpp"
#include "corwick/cache/XTCachePage.hpp"

#include <mutex>
#include <unordered_map>

class XTCachePersistentPolicy : public XTCacheEvictionPolicy {
    FND_CLASS(XTCachePersistentPolicy, XTCacheEvictionPolicy)
    static fnd::Ref<XTCachePersistentPolicy> create();

    fnd::Ref<XTCachePage> newCachePageOnLookupForRequest(XTCacheRequest& request) override;
    fnd::Ref<XTError> addPage(const fnd::Ref<XTCachePage>& page, XTCacheRequest* request) override;
    void updateKey(const fnd::Ref<XTCacheKey>& newKey, const fnd::Ref<XTCacheKey>& oldKey,
        XTCachePage* page) override;
    void removeCachedObjectForKey(const XTCacheKey& key) override;
    /// Nothing.
    void removeCachedObjectsForKey(const XTCacheKey& key) override;
    void purgeCache(XTObject* cache, XTCachePageHost* store) override;
    uint64_t count() override;
    /// lock_ takes the policy rank.
    void setLockRanks(const XTCacheStoreLockRanks& ranks) noexcept override;

protected:
    XTCachePersistentPolicy() = default;
    ~XTCachePersistentPolicy() override = default;

private:
    struct KeyHash {
        size_t operator()(const fnd::Ref<XTCacheKey>& key) const { return key->hash(); }
    };
    struct KeyEqual {
        bool operator()(const fnd::Ref<XTCacheKey>& a, const fnd::Ref<XTCacheKey>& b) const
        {
            return a.get() == b.get() || a->isEqual(*b);
        }
    };

    fnd::RankedLock<std::mutex> lock_ { kXTDefaultCacheLockRanks.stores[0].policy };
    std::unordered_map<fnd::Ref<XTCacheKey>, fnd::Ref<XTCachePage>, KeyHash, KeyEqual> activePages_;
};
