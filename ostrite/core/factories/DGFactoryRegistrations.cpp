// Registers the engine's cache factories with the facade's cache
// build when the library loads: file reads, empty images, tier-2 persisted
// images, movie frames and proxies.

#include "ostrite/core/engine/DGEngineRegistrations.hpp"
#include "ostrite/core/factories/DGEmptyImageFactory.hpp"
#include "ostrite/core/factories/DGImageIOFactory.hpp"
#include "ostrite/core/factories/DGTier2Factory.hpp"
#include "ostrite/core/factories/DGMovieFactory.hpp"
#include "ostrite/core/factories/DGProxyFactory.hpp"

namespace {

// Gives each cache factory slot a maker function, so that the factories themselves are created
// later, when a maker is called. The makers share one signature, which lets the registry treat
// them alike, although only the tier-2 maker uses the engine services it is given.
fnd::Ref<XTCacheFactory> makeImageIOFactoryForCaches(DGEngineServices&) { return DGImageIOFactory::create(); }
fnd::Ref<XTCacheFactory> makeEmptyImageFactoryForCaches(DGEngineServices&) { return DGEmptyImageFactory::create(); }
fnd::Ref<XTCacheFactory> makeTier2FactoryForCaches(DGEngineServices& services) { return DGTier2Factory::create(&services); }
fnd::Ref<XTCacheFactory> makeMovieFactoryForCaches(DGEngineServices&) { return DGMovieFactory::create(); }
fnd::Ref<XTCacheFactory> makeProxyFactoryForCaches(DGEngineServices&) { return DGProxyFactory::create(); }

// Initializing this constant is what runs the registrations; the true it holds merely gives the
// initializer a value. They run during static initialization, so they must not rely on other
// files' dynamically initialized globals.
const bool kFactoriesRegistered = [] {
    DGRegisterCacheFactory(DGCacheFactorySlot::ImageIO, makeImageIOFactoryForCaches);
    DGRegisterCacheFactory(DGCacheFactorySlot::EmptyImage, makeEmptyImageFactoryForCaches);
    DGRegisterCacheFactory(DGCacheFactorySlot::Tier2, makeTier2FactoryForCaches);
    DGRegisterCacheFactory(DGCacheFactorySlot::Movie, makeMovieFactoryForCaches);
    DGRegisterCacheFactory(DGCacheFactorySlot::Proxy, makeProxyFactoryForCaches);
    return true;
}();

} // namespace
