#pragma once
// Facts of the machine that style requirements test: the processor family
// (G4 and G5 tests answer 0 on every processor here), the graphics memory of
// the main display (0 when unknown) and the renderer ID of an accelerated,
// double-buffered pixel format with a 24-bit depth buffer.

#include <cstdint>

extern "C" int IsG4();
extern "C" int isG5();
/// Graphics memory of the main display in bytes; kept once non-zero, asked again while 0.
extern "C" int32_t vramSize();

/// The renderer-ID matching mask and the ID of the integrated graphics family a "gpu" "Intel" style
/// refuses.
inline constexpr uint32_t kTPRendererIDMatchingMask = 0xFE7F00;
inline constexpr uint32_t kTPRendererIDIntelGMA = 0x24000;

inline bool TPIsIntelGMARendererID(uint32_t rendererID)
{
    return (rendererID & kTPRendererIDMatchingMask) == kTPRendererIDIntelGMA;
}

/// The renderer ID of the first virtual screen of the requirements' pixel
/// format; 0 when no such format can be chosen.
uint32_t TPRequirementsRendererID();
