// Installs the shared render factory in the facade's render slot when the
// library loads, so the cache build adds it to the render cache.

#include "ostrite/core/facade/DGEngineRegistrations.hpp"
#include "ostrite/pipeline/render/DGRenderFactory.hpp"

namespace {

fnd::Ref<XTCacheFactory> makeRenderFactoryForCaches() { return DGRenderFactory::sharedInstance(); }

const bool kRenderFactoryRegistered = [] {
    DGRegisterCacheFactory(DGCacheFactorySlot::Render, makeRenderFactoryForCaches);
    return true;
}();

} // namespace
