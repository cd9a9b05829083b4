#pragma once
// The lock ranks of a cache (fnd/LockRank.hpp): its band. One rank per kind
// of lock cannot order a program's caches, because the same kinds nest
// across caches (a page of one cache is filled from the pages of another), so
// every cache carries a band of its own, given by its creator with
// XTCache::setLockRanks before the stores are added; a cache given none has
// the default band, which sits in the core services' range (50000-59999),
// above every band a program gives.
// Within a band, outermost first, for each store in chain order (the first
// store's locks, then the second's, ...): the store's pages (siblings: a band
// read holds several, ordered by tile), its eviction policy's add lock, then
// its list lock (under which pages are only tried), then the store's purge
// lock (held while the successor copies a page, so the next store's locks
// follow); after every store, the focus of the cache's backings (siblings:
// a copy between two stores of the cache holds two, ordered by the page
// locks held above them); then two ranks for the locks the cache's factories
// take under the page being filled (their co-ordination), the second under
// the first. A factory learns its cache's band when it joins the cache
// (XTCacheFactory::setCacheLockRanks).
// The rank travels with the page: the store that files a page gives it the
// store's ranks before it locks it (XTCachePage::setLockRanks), and the page
// gives the focus rank to every backing it is given; a page not yet filed
// has the default band's first store's ranks.
// Ownership: bands have static storage (constexpr at namespace scope);
// caches, stores, policies, pages and backings keep pointers into them.
// Threads: constants.

#include "fnd/LockRank.hpp"

/// The ranks of one store of a cache, and the focus of the cache's backings.
struct XTCacheStoreLockRanks {
    fnd::LockRank page;
    fnd::LockRank policyAdd;
    fnd::LockRank policy;
    fnd::LockRank purge;
    fnd::LockRank focus;
};

/// A cache's band: the ranks of its first kXTCacheRankedStores stores (a
/// deeper store shares the last one's ranks).
inline constexpr int kXTCacheRankedStores = 4;

struct XTCacheLockRanks {
    XTCacheStoreLockRanks stores[kXTCacheRankedStores];
    fnd::LockRank factory;
    fnd::LockRank factoryInner;

    /// The ranks of the store at `depth` in the chain (0 the first).
    constexpr const XTCacheStoreLockRanks& forStore(int depth) const noexcept
    {
        return stores[depth < 0 ? 0 : (depth < kXTCacheRankedStores ? depth : kXTCacheRankedStores - 1)];
    }
};

// A band at `base` (a literal; the band spans base to base + 999), the names
// starting with `cacheName` (a string literal): store n's locks at
// base + 100 (n - 1) (+0 pages, +10 policy add, +20 policy, +30 purge), the
// focus at base + 500, the factories' at base + 600 and base + 700. The
// _WITH_FOCUS form places the focus elsewhere, for caches whose backings'
// focus is taken after another cache's pages (a copy between caches locks the
// source page before it takes its own focus).
#define XT_CACHE_STORE_LOCK_RANKS(base, focus, cacheName, store)                                                         \
    XTCacheStoreLockRanks                                                                                          \
    {                                                                                                              \
        { (base), cacheName " page (store " store ")", true },                                                     \
            { (base) + 10, cacheName " eviction policy add lock (store " store ")" },                              \
            { (base) + 20, cacheName " eviction policy lock (store " store ")" },                                  \
            { (base) + 30, cacheName " purge lock (store " store ")" }, { (focus), cacheName " focus", true }      \
    }
#define XT_CACHE_LOCK_RANKS_WITH_FOCUS(base, focus, cacheName)                                                                       \
    XTCacheLockRanks                                                                                               \
    {                                                                                                              \
        {                                                                                                          \
            XT_CACHE_STORE_LOCK_RANKS((base), (focus), cacheName, "1"),                                        \
                XT_CACHE_STORE_LOCK_RANKS((base) + 100, (focus), cacheName, "2"),                                  \
                XT_CACHE_STORE_LOCK_RANKS((base) + 200, (focus), cacheName, "3"),                                  \
                XT_CACHE_STORE_LOCK_RANKS((base) + 300, (focus), cacheName, "4")                                            \
        }                                                                                                          \
        , { (base) + 600, cacheName " factory lock" }, { (base) + 700, cacheName " factory inner lock" }           \
    }

#define XT_CACHE_LOCK_RANKS(base, cacheName) XT_CACHE_LOCK_RANKS_WITH_FOCUS((base), (base) + 500, cacheName)

/// The band of a cache given none.
inline constexpr XTCacheLockRanks kXTDefaultCacheLockRanks = XT_CACHE_LOCK_RANKS(51000, "cache");

/// Leaves of the cache, under every band: a page's response list.
inline constexpr fnd::LockRank kXTCacheResponseListLockRank { 59000, "cache page response list" };
