#pragma once
// Preloading and unloading over a patch tree: the renderer's layer effects
// ask the patches that hold expensive resources (the engine's image
// providers) to prepare them ahead of time, and to let them go. A patch
// takes part by implementing TRPreloading; the free functions are the walk
// every other patch gets: they send the call on to each subpatch in the
// runtime's order, and a TRQCLayer hands its renderer layer's pixel size down
// in place of the size it received. An implementing patch ends the walk
// (it does not recurse further).
// Errors: none: a patch that cannot preload keeps its picture for the frame
// that needs it.
// Ownership: the queue and the context are the caller's, used during the call
// (an implementer may keep references as its own rules say).
// Threads: on the thread that owns the patch tree.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"

namespace fnd {
class OperationQueue;
}
namespace qc {
class Context;
class Patch;
}

/// Implemented by patches that preload themselves.
class TR_EXPORT TRPreloading {
public:
    virtual ~TRPreloading() = default;
    /// Prepare on `queue` for drawing in `context`; `superlayerPixelSize` is
    /// the pixel size of the enclosing layer.
    virtual void tavoloPreloadWithQueue(
        fnd::OperationQueue& queue, qc::Context& context, TRFloatSize superlayerPixelSize)
        = 0;
    /// Drop what the preload prepared.
    virtual void tavoloUnload() = 0;
};

/// The preload walk from `patch` (see the header comment).
TR_EXPORT void TRPreloadPatch(qc::Patch& patch, fnd::OperationQueue& queue, qc::Context& context,
    TRFloatSize superlayerPixelSize);
/// The unload walk from `patch`.
TR_EXPORT void TRUnloadPatch(qc::Patch& patch);
