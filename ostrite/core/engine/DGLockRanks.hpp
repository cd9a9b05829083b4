#pragma once
// The engine's lock ranks, outermost first, as ostrite/ARCHITECTURE.md
// ("Lock order") states them: a thread takes a lower level before a higher
// one, and the checked builds (fnd/LockRank.hpp) abort when it does not.
// The engine's band is 30000-49999. Each of the engine's caches has a band
// of its own (corwick/cache/XTCacheLockRanks.hpp: its stores' pages, eviction
// policy and purge locks, its backings' focus, its factories' co-ordination),
// given when the caches are built, because the same kinds of lock nest across
// caches: a render page is filled from master pages, read while the render
// page's focus and the pipeline's locks are held; a tier-1 page from a host's
// tier-2 page, chosen under the tier-2 lock and read under its rotate lock;
// a host's JPEG page decodes into a tier-3 page. The bands follow that order;
// the tier caches' focuses follow all the tier caches' pages.
// Threads: constants.

#include "corwick/cache/XTCacheLockRanks.hpp"
#include "fnd/LockRank.hpp"

/// The facade's start-up lock: the cache build; the cache table and async locks nest in it.
inline constexpr fnd::LockRank kDGStartupLockRank { 30000, "engine start-up lock" };
/// The facade's cache table.
inline constexpr fnd::LockRank kDGCacheTableLockRank { 30100, "engine cache table lock" };
/// The facade's async render thread and custom tier-1 policy.
inline constexpr fnd::LockRank kDGAsyncLockRank { 30200, "engine async lock" };

/// The render cache: its pages are filled by drawing, under everything below.
inline constexpr XTCacheLockRanks kDGRenderCacheLockRanks = XT_CACHE_LOCK_RANKS(31000, "render cache");
/// The proxy cache: a proxy page is filled under the description's lock (its
/// geometry) and from master pages, read under the proxy's focus.
inline constexpr XTCacheLockRanks kDGProxyCacheLockRanks = XT_CACHE_LOCK_RANKS(32000, "proxy cache");
/// One pipeline build at a time in the process (under a render page).
inline constexpr fnd::LockRank kDGPipelineRunLockRank { 33000, "pipeline run lock" };
/// An adjustment description's recursive lock.
inline constexpr fnd::LockRank kDGDescriptionLockRank { 33100, "description lock" };
/// An automatic-values calculator (held while it reads pixels: master pages come under it).
inline constexpr fnd::LockRank kDGCalculationLockRank { 33200, "automatic values calculation lock" };
/// The master cache: file reads and copy-on-write copies.
inline constexpr XTCacheLockRanks kDGMasterCacheLockRanks = XT_CACHE_LOCK_RANKS(34000, "master cache");
/// The tier-1 cache: filled from the hosts' tier-2 caches or tier 3.
inline constexpr XTCacheLockRanks kDGTier1CacheLockRanks = XT_CACHE_LOCK_RANKS_WITH_FOCUS(35000, 39100, "tier-1 cache");
/// The facade's tier-2 list (chosen under the tier-1 page being filled).
inline constexpr fnd::LockRank kDGTier2LockRank { 36000, "engine tier-2 lock" };
/// A JPEG page's rotation, taken before that page's own lock.
inline constexpr fnd::LockRank kDGRotateLockRank { 36100, "JPEG page rotate lock" };
/// The band a host gives its tier-2 caches (Ostrite::addTier2Cache).
inline constexpr XTCacheLockRanks kDGTier2CacheLockRanks = XT_CACHE_LOCK_RANKS_WITH_FOCUS(37000, 39100, "tier-2 cache");
/// The tier-3 cache: decoded JPEG data, empty images, movie frames.
inline constexpr XTCacheLockRanks kDGTier3CacheLockRanks = XT_CACHE_LOCK_RANKS_WITH_FOCUS(38000, 39100, "tier-3 cache");
// The tier caches' focuses share one level after all their pages (39100,
// siblings): a copy from a tier cache into another locks the source page, or
// takes the source's focus under the destination's page lock, before the
// destination's focus; and the two copy roads take the two focuses in either
// order (a byte copy its own first, an encode the source's first). Two focuses
// are held together only by a thread holding the destination's page lock, and
// the tier caches copy in one direction (tier 1 from 2 and 3, a JPEG page from
// a tier-3 scratch page), so they cannot wait on each other in a circle.

/// The factories' observer and session-gate hooks: leaves, nothing is taken under them.
inline constexpr fnd::LockRank kDGFactoryHooksLockRank { 49000, "factory hooks lock" };
