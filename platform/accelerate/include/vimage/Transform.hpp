#pragma once
// Colour matrix of 4-channel 8-bit images.

#include "vimage/Types.hpp"

namespace vimage {

/// Output channel j = (Σ_i (in_i + preBias[i]) × matrix[4 i + j] + postBias[j] + divisor / 2),
/// floor-divided by `divisor` and saturated to 0-255 (exact integer maths). Biases may be null
/// (none). `divisor` must be positive. Runs in place when source and destination are the same
/// buffer; the destination may be smaller than the source, not larger.
vImage_Error vImageMatrixMultiply_ARGB8888(const vImage_Buffer* source, const vImage_Buffer* destination,
                                           const int16_t matrix[16], int32_t divisor, const int16_t* preBias,
                                           const int32_t* postBias, vImage_Flags flags) noexcept;

}  // namespace vimage
