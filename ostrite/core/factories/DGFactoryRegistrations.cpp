// Registers the file-read and empty-image factories with the facade's cache
// build when the library loads.

#include "ostrite/core/facade/DGEngineRegistrations.hpp"
#include "ostrite/core/factories/DGImageIOFactory.hpp"
#include "ostrite/core/factories/DGTier2Factory.hpp"

namespace {

fnd::Ref<XTCacheFactory> makeImageIOFactoryForCaches() { return DGImageIOFactory::create(); }
fnd::Ref<XTCacheFactory> makeEmptyImageFactoryForCaches() { return DGEmptyImageFactory::create(); }
fnd::Ref<XTCacheFactory> makeTier2FactoryForCaches() { return DGTier2Factory::create(); }

const bool kFactoriesRegistered = [] {
    DGRegisterCacheFactory(DGCacheFactorySlot::ImageIO, makeImageIOFactoryForCaches);
    DGRegisterCacheFactory(DGCacheFactorySlot::EmptyImage, makeEmptyImageFactoryForCaches);
    DGRegisterCacheFactory(DGCacheFactorySlot::Tier2, makeTier2FactoryForCaches);
    return true;
}();

} // namespace
