#pragma once
// RendererSizeFromFrame: the pixel size of a frame at fractional
// coordinates, covering every pixel it touches: width = ceil(x + width) −
// floor(x), height = ceil(y + height) − floor(y). Exported with C linkage.
// Errors: none: non-finite or negative frames give a size of 0.
// Threads: any.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

extern "C" {

/// A rectangle of 32-bit floats.
struct TRFrameRect32 {
    float x, y, width, height;
};
/// A size of 32-bit floats.
struct TRFrameSize32 {
    float width, height;
};

TR_EXPORT TRFrameSize32 RendererSizeFromFrame(TRFrameRect32 frame);
}
