// Registers the engine's cache factories with the facade's cache
// build when the library loads: file reads, empty images, tier-2 persisted
// images, movie frames and proxies.

#include "ostrite/core/facade/DGEngineRegistrations.hpp"
#include "ostrite/core/factories/DGImageIOFactory.hpp"
#include "ostrite/core/factories/DGTier2Factory.hpp"
#include "ostrite/core/factories/DGMovieFactory.hpp"
#include "ostrite/core/factories/DGProxyFactory.hpp"

namespace {

fnd::Ref<XTCacheFactory> makeImageIOFactoryForCaches() { return DGImageIOFactory::create(); }
fnd::Ref<XTCacheFactory> makeEmptyImageFactoryForCaches() { return DGEmptyImageFactory::create(); }
fnd::Ref<XTCacheFactory> makeTier2FactoryForCaches() { return DGTier2Factory::create(); }
fnd::Ref<XTCacheFactory> makeMovieFactoryForCaches() { return DGMovieFactory::create(); }
fnd::Ref<XTCacheFactory> makeProxyFactoryForCaches() { return DGProxyFactory::create(); }

const bool kFactoriesRegistered = [] {
    DGRegisterCacheFactory(DGCacheFactorySlot::ImageIO, makeImageIOFactoryForCaches);
    DGRegisterCacheFactory(DGCacheFactorySlot::EmptyImage, makeEmptyImageFactoryForCaches);
    DGRegisterCacheFactory(DGCacheFactorySlot::Tier2, makeTier2FactoryForCaches);
    DGRegisterCacheFactory(DGCacheFactorySlot::Movie, makeMovieFactoryForCaches);
    DGRegisterCacheFactory(DGCacheFactorySlot::Proxy, makeProxyFactoryForCaches);
    return true;
}();

} // namespace
