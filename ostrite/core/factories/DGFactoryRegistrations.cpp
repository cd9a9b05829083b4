// Registers the file-read and empty-image factories with the facade's cache
// build when the library loads.

#include "ostrite/core/facade/DGEngineRegistrations.hpp"
#include "ostrite/core/factories/DGImageIOFactory.hpp"

namespace {

fnd::Ref<XTCacheFactory> makeImageIOFactoryForCaches() { return DGImageIOFactory::create(); }
fnd::Ref<XTCacheFactory> makeEmptyImageFactoryForCaches() { return DGEmptyImageFactory::create(); }

const bool kFactoriesRegistered = [] {
    DGRegisterCacheFactory(DGCacheFactorySlot::ImageIO, makeImageIOFactoryForCaches);
    DGRegisterCacheFactory(DGCacheFactorySlot::EmptyImage, makeEmptyImageFactoryForCaches);
    return true;
}();

} // namespace
