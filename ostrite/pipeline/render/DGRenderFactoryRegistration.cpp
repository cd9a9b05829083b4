// Installs the shared render factory in the facade's render slot when the
// library loads, so the cache build adds it to the render cache.

#include "ostrite/core/engine/DGEngineRegistrations.hpp"
#include "ostrite/pipeline/render/DGRenderFactory.hpp"

namespace {

fnd::Ref<XTCacheFactory> makeRenderFactoryForCaches(DGEngineServices& services)
{
    fnd::Ref<DGRenderFactory> factory = DGRenderFactory::sharedInstance();
    if (factory)
        factory->setEngineServices(&services);
    return factory;
}

const bool kRenderFactoryRegistered = [] {
    DGRegisterCacheFactory(DGCacheFactorySlot::Render, makeRenderFactoryForCaches);
    return true;
}();

} // namespace
