// The registration tables of the facade's start-up.

#include "ostrite/core/engine/DGEngineRegistrations.hpp"

#include "fnd/Log.hpp"

#include <array>
#include <mutex>

namespace {

// Keeps the start-up registrations in one mutex-guarded record: a cache factory maker per slot and
// one session initializer. Two flags close the phases: once factories are marked used, later
// makers are turned away, while a session initializer set after its run is called on the spot.
// Callbacks are copied or noted under the lock and called after it is released, so they may
// register things themselves.
struct DGEngineRegistrationTables {
    std::mutex lock;
    std::array<DGCacheFactoryMaker, static_cast<size_t>(DGCacheFactorySlot::Count)> makers {};
    bool factoriesUsed = false;
    DGSessionMessagesInitializer session = nullptr;
    bool sessionRan = false;
};

DGEngineRegistrationTables& dgEngineRegistrations()
{
    // Made on the first call, so registrations from other files' static initialisers find it ready
    // whatever their order.
    static DGEngineRegistrationTables* const sTables = new DGEngineRegistrationTables(); // never freed
    return *sTables;
}

// SIZE_MAX marks a slot outside the array, Count included; callers test for it before indexing.
size_t dgFactorySlotIndex(DGCacheFactorySlot slot)
{
    const auto index = static_cast<size_t>(slot);
    return index < static_cast<size_t>(DGCacheFactorySlot::Count) ? index : SIZE_MAX;
}

} // namespace

void DGRegisterCacheFactory(DGCacheFactorySlot slot, DGCacheFactoryMaker maker)
{
    const size_t index = dgFactorySlotIndex(slot);
    if (index == SIZE_MAX)
        return;
    DGEngineRegistrationTables& tables = dgEngineRegistrations();
    std::lock_guard guard(tables.lock);
    if (tables.factoriesUsed) {
        fnd::log("Ostrite: cache factory of slot %u registered after the caches were built; not used",
            static_cast<unsigned>(index));
        return;
    }
    tables.makers[index] = maker;
}

DGCacheFactoryMaker DGRegisteredCacheFactory(DGCacheFactorySlot slot)
{
    const size_t index = dgFactorySlotIndex(slot);
    if (index == SIZE_MAX)
        return nullptr;
    DGEngineRegistrationTables& tables = dgEngineRegistrations();
    std::lock_guard guard(tables.lock);
    return tables.makers[index];
}

void DGSetSessionMessagesInitializer(DGSessionMessagesInitializer initializer)
{
    DGEngineRegistrationTables& tables = dgEngineRegistrations();
    bool callNow = false;
    {
        std::lock_guard guard(tables.lock);
        tables.session = initializer;
        // Read under the same lock as the store, so an initializer is either seen by the session
        // run or called here, not both.
        callNow = tables.sessionRan && initializer;
    }
    if (callNow)
        initializer();
}

void DGInitializeMeasurements() { }

void DGInitializeKeyLogging() { }

void dgfacade::runSessionMessagesInitializer()
{
    DGEngineRegistrationTables& tables = dgEngineRegistrations();
    DGSessionMessagesInitializer initializer = nullptr;
    {
        std::lock_guard guard(tables.lock);
        if (tables.sessionRan)
            return;
        // Set before the call and even without an initializer, so a second run does nothing and a
        // late one is called by its setter.
        tables.sessionRan = true;
        initializer = tables.session;
    }
    if (initializer)
        initializer();
}

void dgfacade::markCacheFactoriesUsed()
{
    DGEngineRegistrationTables& tables = dgEngineRegistrations();
    std::lock_guard guard(tables.lock);
    tables.factoriesUsed = true;
}
