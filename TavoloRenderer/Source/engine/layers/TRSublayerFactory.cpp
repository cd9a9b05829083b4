// The sublayer factory: a layer of the class the plug's container asks for.

#include "TavoloRenderer/Source/engine/layers/TRLayer.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerEffect.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerParallelizer.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerSerializer.hpp"

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include "fnd/Log.hpp"

#include <mutex>

namespace {

std::mutex gTREffectLayerMakerMutex;
TRLayerFactory& trEffectLayerMaker()
{
    // Allocated once and never deleted, so the maker can still be used while other statics are
    // being destroyed. Callers hold the mutex above while they touch it.
    static auto* maker = new TRLayerFactory();
    return *maker;
}

} // namespace

// Takes effect for effect layers made from now on; an empty maker brings back TRLayerEffect.
void TRSetEffectLayerMaker(TRLayerFactory maker)
{
    std::lock_guard<std::mutex> guard(gTREffectLayerMakerMutex);
    trEffectLayerMaker() = std::move(maker);
}

// The walk starts at this layer itself and compares containers by identity. If A holds B and B's
// plug holds A again, the second A is refused with null and nesting stops there.
fnd::Ref<TRLayer> TRLayer::sublayerWithPlug(TCPlug& plug)
{
    fnd::Ref<TCContainer> container = plug.container();
    if (!container)
        return nullptr;
    // A container that is its own ancestor would nest layers without end.
    for (TRLayer* up = this; up; up = up->superlayerLayer())
        if (up->plug() && up->plug()->container().get() == container.get()) {
            fnd::log("TRLayer: a plug's container is its own ancestor; no layer is made for it\n");
            return nullptr;
        }
    return TRMakeLayerForPlug(plug, parameters(), this);
}

// Makes no ancestor check, which is left to sublayerWithPlug(); the snapshot code calls this
// directly to copy an existing layer. Derived containers match their base class here, and a
// container of neither kind gets an effect layer.
fnd::Ref<TRLayer> TRMakeLayerForPlug(TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters, TRLayer* superlayer)
{
    fnd::Ref<TCContainer> container = plug.container();
    if (!container)
        return nullptr;
    fnd::Ref<TRLayer> layer;
    if (dynamic_cast<TCContainerParallelizer*>(container.get())) {
        layer = TRLayerParallelizer::create(plug, parameters, superlayer);
    } else if (dynamic_cast<TCContainerSerializer*>(container.get())) {
        layer = TRLayerSerializer::create(plug, parameters, superlayer);
    } else {
        TRLayerFactory maker;
        {
            // The maker is copied under the lock and called after its release. A maker that came
            // back here for another effect layer would otherwise block on the mutex, which is not
            // recursive.
            std::lock_guard<std::mutex> guard(gTREffectLayerMakerMutex);
            maker = trEffectLayerMaker();
        }
        layer = maker ? maker(plug, parameters, superlayer) : TRLayerEffect::create(plug, parameters, superlayer);
    }
    if (!layer)
        fnd::log("TRLayer: no layer is made for a plug whose container is a %s\n", container->className());
    return layer;
}
