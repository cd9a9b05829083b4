#pragma once
// The renderer's texture size limits and the three graphics flags that the
// renderer core sets when it attaches an OpenGL context: whether the
// graphics processor is one with the smaller texture limit, whether pictures
// should live in memory shared with it, and whether the context does
// fragment processing on the graphics processor. The flags
// are false until the core sets them.
// Errors: none: flags and size functions.
// Threads: the flags are atomics (set on the render thread, read anywhere);
// the size functions keep no state.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

#include <atomic>

/// Set when the attached context runs on a processor with the 1536-pixel limit.
TR_EXPORT extern std::atomic<bool> gIsUsingIntelGPU;
/// Set with gIsUsingIntelGPU: the image manager then keeps pictures in shared memory.
TR_EXPORT extern std::atomic<bool> gShouldUseSharedVRAM;
/// Set when the attached context does fragment processing on the graphics processor.
TR_EXPORT extern std::atomic<bool> gCanUseFragmentShaders;

/// The integer texture width the renderer uses for a layer of width × height
/// pixels: L (1536 with gIsUsingIntelGPU, else 2000) when the width is above L
/// and at least the height; ceil(width × L ÷ height) when the height is above
/// L; ceil(width) otherwise; the last two rounded down to a multiple of 8.
TR_EXPORT int ClippedWidthForSize(double width, double height);
/// ceil(height × ClippedWidthForSize(width, height) ÷ width), or 0 when the
/// width is not above 0.
TR_EXPORT int ClippedHeightForSize(double width, double height);
