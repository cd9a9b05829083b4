#pragma once
// TRSlideWrapperOwner: what a slide wrapper asks of the effect layer that
// owns it (the layer implements it; the wrappers sit below the layer tree
// and know it only through this): a frame when a slide changed, and the
// layer's plug for the slide's filter animations.
// Errors: none: an interface.
// Threads: requestRenderingIfAppropriate from the thread that edits the
// model; effectPlug on the render thread.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

class TCPlug;

class TR_EXPORT TRSlideWrapperOwner {
public:
    virtual ~TRSlideWrapperOwner() = default;
    /// Asks the renderer for a frame when the layer is activated and not precomputing.
    virtual void requestRenderingIfAppropriate() = 0;
    /// The layer's plug, or null after its cleanup.
    virtual TCPlug* effectPlug() const = 0;
};
