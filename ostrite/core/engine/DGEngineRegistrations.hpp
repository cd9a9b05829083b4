#pragma once
// What other parts of the engine hand the facade's start-up (kept below the
// facade, so that they register without including it): the cache
// factories the cache build adds, the render session's message registration,
// and the two empty start-up hooks of the class initialisation.
// Factories: each factory the engine's caches use has a slot; its part of
// the engine registers a maker for the slot (at load, before the host builds
// the caches). The cache build walks the slots in their order below, adding
// a new factory from each registered maker to the slot's cache; a slot
// without a maker is skipped. The copy-on-write slot is filled by the facade
// itself. A maker registered after the caches were built is logged and not
// used.
// Session messages: the render session registers its message category at
// the class initialisation of the facade; an initializer installed after
// that has run is called at once.
// Threads: thread-safe; the tables are guarded by one mutex, and makers and
// initializers are called without it.

#include "fnd/Ref.hpp"

#include <cstdint>

class DGEngineServices;
class XTCacheFactory;

/// The factory slots, in the order the cache build adds them.
enum class DGCacheFactorySlot : uint32_t {
    ImageIO, ///< master cache: file reads
    CopyOnWrite, ///< master cache: copy-on-write buffers
    Proxy, ///< proxy cache
    EmptyImage, ///< tier-3 cache
    Render, ///< render cache (a shared factory)
    Tier2, ///< tier-1 cache: forwards misses to the host's tier-2 caches
    JPEGDecode, ///< tier-3 cache
    Movie, ///< tier-3 cache
    Count
};

/// Makes (or, for a shared factory, answers) the factory of a slot, handing
/// it the engine's services it may keep (they outlive every factory); null
/// when it cannot be made.
using DGCacheFactoryMaker = fnd::Ref<XTCacheFactory> (*)(DGEngineServices& services);

/// Installs the maker of a slot (null clears it); replaces an earlier one.
void DGRegisterCacheFactory(DGCacheFactorySlot slot, DGCacheFactoryMaker maker);
/// The maker of a slot; null when none is registered.
DGCacheFactoryMaker DGRegisteredCacheFactory(DGCacheFactorySlot slot);

/// Registers the render session's message category and task.
using DGSessionMessagesInitializer = void (*)();
/// Installs the initializer; when the class initialisation has already run,
/// the initializer is called at once, on the calling thread.
void DGSetSessionMessagesInitializer(DGSessionMessagesInitializer initializer);

/// Start-up hooks of the class initialisation; both do nothing.
void DGInitializeMeasurements();
void DGInitializeKeyLogging();

namespace dgfacade {
/// Calls the installed session initializer (if any) and marks the class
/// initialisation as past that point. Run once, by the class initialisation.
void runSessionMessagesInitializer();
/// Marks the caches as built: later factory registrations are refused.
void markCacheFactoriesUsed();
} // namespace dgfacade
