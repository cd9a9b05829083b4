// Registers the file-read and empty-image factories with the facade's cache
// build when the library loads.
// The movie frame and proxy factories register the same way.

#include "ostrite/core/facade/DGEngineRegistrations.hpp"
#include "ostrite/core/factories/DGImageIOFactory.hpp"
#include "ostrite/core/factories/DGMovieFactory.hpp"
#include "ostrite/core/factories/DGProxyFactory.hpp"

namespace {

fnd::Ref<XTCacheFactory> makeImageIOFactoryForCaches() { return DGImageIOFactory::create(); }
fnd::Ref<XTCacheFactory> makeEmptyImageFactoryForCaches() { return DGEmptyImageFactory::create(); }
fnd::Ref<XTCacheFactory> makeMovieFactoryForCaches() { return DGMovieFactory::create(); }
fnd::Ref<XTCacheFactory> makeProxyFactoryForCaches() { return DGProxyFactory::create(); }

const bool kFactoriesRegistered = [] {
    DGRegisterCacheFactory(DGCacheFactorySlot::ImageIO, makeImageIOFactoryForCaches);
    DGRegisterCacheFactory(DGCacheFactorySlot::EmptyImage, makeEmptyImageFactoryForCaches);
    DGRegisterCacheFactory(DGCacheFactorySlot::Movie, makeMovieFactoryForCaches);
    DGRegisterCacheFactory(DGCacheFactorySlot::Proxy, makeProxyFactoryForCaches);
    return true;
}();

} // namespace
