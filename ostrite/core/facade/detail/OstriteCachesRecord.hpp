#pragma once
// The facade's caches record: what the cache build makes, published whole
// once it is done and never changed afterwards (only the two warehouses'
// capacities change on a later build call).
// Ownership: the record owns its references. Threads: immutable once published.

#include "ostrite/core/facade/Ostrite.hpp"

#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCacheWarehouse.hpp"
#include "corwick/threads/XTThread.hpp"
#include "ostrite/core/engine/DGLockRanks.hpp"

#include <mutex>

struct Ostrite::Caches {
    fnd::Ref<XTThread> maintenanceThread;
    fnd::Ref<XTThread> tier2FactoryThread;
    fnd::Ref<XTCache> tier1;
    fnd::Ref<XTCache> master;
    fnd::Ref<XTCache> proxy;
    fnd::Ref<XTCache> render;
    fnd::Ref<XTCache> tier3;
    fnd::Ref<XTCacheWarehouse> ramWarehouse;
    fnd::Ref<XTCacheWarehouse> virtualWarehouse;
};

namespace dgfacade {
/// The start-up lock: the shared instance's creation, the cache build and
/// tile-size changes. A mutex, since the work under it allocates and sends.
fnd::RankedLock<std::mutex>& startupLock();
} // namespace dgfacade
