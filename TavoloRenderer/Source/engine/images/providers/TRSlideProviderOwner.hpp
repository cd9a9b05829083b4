#pragma once
// TRSlideProviderOwner: what a slide image provider asks of the slide
// wrapper that owns it: a new frame when the slide changed. The wrapper
// implements it.
// Errors: none: an interface.
// Threads: called on the thread that edits the model; an implementation
// only asks for a frame.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

class TR_EXPORT TRSlideProviderOwner {
public:
    virtual ~TRSlideProviderOwner() = default;
    /// Asks the renderer for a frame when one is appropriate.
    virtual void requestRenderingIfAppropriate() = 0;
};
