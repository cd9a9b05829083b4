#pragma once
// The hit test of a layer placed in 3D, as a pure function of the matrices
// and viewport captured while it drew: the window point (pixels from the
// viewport's centre, the centre at the integer half of the viewport's width
// and height) is unprojected at depths 0 and 1, the line between the two
// points is cut with the layer's plane z = 0 (the far point's x and y when
// both have one z), and the result is normalised by the layer's size, 0 to
// 1 from corner to corner, bounds included. A layer with a side of size 0,
// or matrices that do not invert, answers NO.
// Errors: NO, as above; nothing is logged (a miss is an answer).
// Threads: pure; the caller guards the data it passes.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"

#include <cstdint>

namespace trpatches {

/// Exported for the library's tests.
TR_EXPORT bool layerHitTest(const double* modelMatrix, const double* projMatrix,
    const int32_t* viewport, TRFloatSize size, TRFloatPoint point, TRFloatPoint* localPosition,
    float* windowZ);

} // namespace trpatches
