#pragma once
// Row kernels of the colour matrix (private).

#include <cstddef>
#include <cstdint>

namespace vimage::detail {

/// Any divisor and biases, 64-bit sums.
void matrixRowScalar(const uint8_t* source, uint8_t* destination, size_t width, const int16_t matrix[16],
                     int32_t divisor, const int16_t* preBias, const int32_t* postBias, bool leaveAlpha) noexcept;

/// Divisor 2^shift, no biases: 32-bit sums, vectorised with run-time target dispatch. May run in place.
void matrixRowShift(const uint8_t* source, uint8_t* destination, size_t width, const int16_t matrix[16], int shift,
                    bool leaveAlpha) noexcept;

}  // namespace vimage::detail
