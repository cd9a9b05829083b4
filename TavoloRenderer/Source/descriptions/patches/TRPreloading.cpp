// The preload and unload walks over a patch tree, and the renderer argument.

#include "TavoloRenderer/Source/descriptions/patches/TRPreloading.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "fnd/Dictionary.hpp"
#include "qc/Patch.hpp"

void TRPreloadPatch(qc::Patch& patch, fnd::OperationQueue& queue, qc::Context& context,
    TRFloatSize superlayerPixelSize)
{
    if (auto* preloading = dynamic_cast<TRPreloading*>(&patch)) {
        preloading->tavoloPreloadWithQueue(queue, context, superlayerPixelSize);
        return;
    }
    TRFloatSize size = superlayerPixelSize;
    if (auto* layer = dynamic_cast<TRQCLayer*>(&patch); layer && layer->trLayer())
        size = layer->trLayer()->pixelSize();
    // A copy of the list: a preload may not change the tree, but keep the walk safe if it does.
    std::vector<fnd::Ref<qc::Patch>> children(patch.subpatches().begin(), patch.subpatches().end());
    for (const auto& child : children)
        TRPreloadPatch(*child, queue, context, size);
}

void TRUnloadPatch(qc::Patch& patch)
{
    if (auto* preloading = dynamic_cast<TRPreloading*>(&patch)) {
        preloading->tavoloUnload();
        return;
    }
    std::vector<fnd::Ref<qc::Patch>> children(patch.subpatches().begin(), patch.subpatches().end());
    for (const auto& child : children)
        TRUnloadPatch(*child);
}

const TRRendererProtocol* TRRendererFromArguments(const fnd::Value& arguments)
{
    auto dict = arguments.asDictionary();
    if (!dict)
        return nullptr;
    fnd::Value renderer = dict->objectForKey(kTRRendererArgumentKey);
    return dynamic_cast<const TRRendererProtocol*>(renderer.objectPointer());
}
