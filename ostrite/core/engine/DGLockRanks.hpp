#pragma once
// The engine's lock ranks, outermost first, as ostrite/ARCHITECTURE.md
// ("Lock order") states them: a thread takes a lower level before a higher
// one, and the checked builds (fnd/LockRank.hpp) abort when it does not.
// The engine's band is 30000-49999. The cache's page and focus locks and the
// eviction policies' locks belong to the core services (corwick, 50000-) and
// are not ranked here: the engine's own locks are taken either outside a page
// lock (the start-up and cache-table locks) or under it and its focus
// (co-ordination, tier-2 choice, the pipeline's locks), as the page states.
// Threads: constants.

#include "fnd/LockRank.hpp"

/// The facade's start-up lock: the cache build; the cache table and async locks nest in it.
inline constexpr fnd::LockRank kDGStartupLockRank { 30000, "engine start-up lock" };
/// The facade's cache table.
inline constexpr fnd::LockRank kDGCacheTableLockRank { 30100, "engine cache table lock" };
/// The facade's async render thread and custom tier-1 policy.
inline constexpr fnd::LockRank kDGAsyncLockRank { 30200, "engine async lock" };
/// A factory's background fill key (the two-thread co-ordination).
inline constexpr fnd::LockRank kDGFactoryKeyLockRank { 32000, "factory fill key lock" };
/// The file-read factory's set of requests being read.
inline constexpr fnd::LockRank kDGFactoryReadingLockRank { 32100, "file-read factory reading lock" };
/// The facade's tier-2 list (chosen under the page being filled).
inline constexpr fnd::LockRank kDGTier2LockRank { 33000, "engine tier-2 lock" };
/// A JPEG page's rotation, taken before that page's own lock.
inline constexpr fnd::LockRank kDGRotateLockRank { 34000, "JPEG page rotate lock" };
/// One pipeline build at a time in the process.
inline constexpr fnd::LockRank kDGPipelineRunLockRank { 36000, "pipeline run lock" };
/// An adjustment description's recursive lock.
inline constexpr fnd::LockRank kDGDescriptionLockRank { 36100, "description lock" };
/// An automatic-values calculator (held while it reads pixels).
inline constexpr fnd::LockRank kDGCalculationLockRank { 36200, "automatic values calculation lock" };
/// The factories' observer and session-gate hooks: leaves, nothing is taken under them.
inline constexpr fnd::LockRank kDGFactoryHooksLockRank { 49000, "factory hooks lock" };
