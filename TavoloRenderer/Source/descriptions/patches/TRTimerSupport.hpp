#pragma once
// Private helpers of the sublayer timers: finding the enclosing layer macro
// and the size they lay their sublayers out in.
// Errors: none: null when there is no enclosing layer macro.
// Threads: on the thread running the composition.

#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "qc/Context.hpp"

namespace trpatches {

/// The nearest enclosing layer macro above `patch`, or null when the chain
/// ends or first reaches a patch whose class name ends with "QCRenderInImage"
/// (which hides any layer macro above it).
inline TRQCLayer* enclosingLayerForTimer(const qc::Patch& patch)
{
    for (qc::Patch* p = patch.parentPatch(); p; p = p->parentPatch()) {
        if (auto* layer = dynamic_cast<TRQCLayer*>(p))
            return layer;
        if (classNameEndsWith(*p, "QCRenderInImage"))
            return nullptr;
    }
    return nullptr;
}

/// The enclosing layer macro's size, or the context's bounds without one.
inline TRFloatSize timerLayoutSize(const TRQCLayer* layer, const qc::Context& context)
{
    if (layer)
        return layer->size();
    return { float(context.bounds().size.width), float(context.bounds().size.height) };
}

} // namespace trpatches
