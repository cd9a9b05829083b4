// The top-layer factory.

#include "TavoloRenderer/Source/engine/renderer/TRTopLayerFactory.hpp"

#include "TavoloRenderer/Source/engine/layers/TRLayer.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerParallelizer.hpp"

#include "fnd/Log.hpp"

#include <atomic>
#include <mutex>

namespace {

std::mutex gTRTopLayerFactoryMutex;
// Call with the mutex held. The function object is allocated once and never deleted, so no
// destructor takes it away at process exit while another thread still uses it.
TRLayerFactory& trTopLayerFactory()
{
    // The layer tree's parallel layer until another factory is installed.
    static TRLayerFactory* factory = new TRLayerFactory(&TRCreateParallelizerTopLayer);
    return *factory;
}

} // namespace

void TRSetTopLayerFactory(TRLayerFactory factory)
{
    std::lock_guard<std::mutex> guard(gTRTopLayerFactoryMutex);
    trTopLayerFactory() = std::move(factory);
}

fnd::Ref<TRLayer> TRCreateTopLayer(TCPlug& rootPlug, const fnd::Ref<fnd::Dictionary>& parameters)
{
    // The call is made on a copy, so a factory may itself install another one without deadlock,
    // and a replacement made meanwhile does not disturb this call.
    TRLayerFactory factory;
    {
        std::lock_guard<std::mutex> guard(gTRTopLayerFactoryMutex);
        factory = trTopLayerFactory();
    }
    if (!factory) {
        static std::atomic<bool> logged { false };
        // exchange() returns the old value, so just one thread sees false and logs.
        if (!logged.exchange(true))
            fnd::log("TRRenderer: no layer factory is installed; the montage plays without layers\n");
        return nullptr;
    }
    return factory(rootPlug, parameters, nullptr);
}
