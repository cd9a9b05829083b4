#pragma once
// Per-channel histograms of 4-channel 8-bit images.

#include "vimage/Types.hpp"

namespace vimage {

/// Counts each channel's values (channels in memory order) into `histogram[c]`, 256 bins each,
/// overwriting them.
vImage_Error vImageHistogramCalculation_ARGB8888(const vImage_Buffer* source, vImagePixelCount* histogram[4],
                                                 vImage_Flags flags) noexcept;

}  // namespace vimage
