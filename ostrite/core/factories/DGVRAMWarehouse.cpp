// The shared graphics-memory warehouse.

#include "ostrite/core/factories/DGVRAMWarehouse.hpp"

#include "corwick/cache/XTCachePage.hpp"
#include "fnd/ClassInfo.hpp"

#include <mutex>

// Hands out one process-wide warehouse object and reports whether a page still lacks backing,
// without supplying memory itself.
FND_DEFINE_CLASS(DGVRAMWarehouse)

fnd::Ref<DGVRAMWarehouse> DGVRAMWarehouse::defaultWarehouse()
{
    // Made once, whichever thread asks first; kept for the process.
    static std::once_flag once;
    static fnd::Ref<DGVRAMWarehouse>* shared = nullptr;
    std::call_once(once, [] {
        auto warehouse = fnd::Ref<DGVRAMWarehouse>::adopt(new DGVRAMWarehouse());
        // If initialisation fails, shared stays null and call_once does not run again, so later
        // calls return null too.
        if (warehouse->initWithName(fnd::String(kDGVRAMWarehouseName)))
            shared = new fnd::Ref<DGVRAMWarehouse>(std::move(warehouse)); // never freed
    });
    return shared ? *shared : nullptr;
}

bool DGVRAMWarehouse::allocCachePageBacking(XTCachePage* page)
{
    // A page of size 0 has nothing to back, so its flag is not consulted.
    if (!page || page->pageAlignedSize() == 0)
        return false;
    return !page->isStatusFlagSet(kXTCachePageBackingAllocated);
}

int DGVRAMWarehouse::freeCachePageBacking(XTCacheMemory*) { return 0; }

fnd::String DGVRAMWarehouse::description() const { return fnd::String("DGVRAMWarehouse"); }
