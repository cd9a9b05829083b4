// Colour matrix: exact integer maths per pixel. Without biases and with a
// power-of-two divisor the sums fit 32 bits and the division is a shift, which
// the vectorised kernel uses; every other case takes the 64-bit per-pixel path.

#include "vimage/Transform.hpp"

#include "BufferChecks.hpp"
#include "MatrixKernels.hpp"

#include <algorithm>

namespace vimage {

namespace {

// C++ division truncates toward zero, so a negative inexact quotient is lowered by one: -1 / 256
// gives 0 with a remainder and becomes -1, while -256 / 256 stays -1. Expects a positive d.
inline int64_t matrixFloorDivide(int64_t n, int64_t d) noexcept {
    const int64_t q = n / d;
    return (n % d != 0 && n < 0) ? q - 1 : q;
}

}  // namespace

namespace detail {

void matrixRowScalar(const uint8_t* source, uint8_t* destination, size_t width, const int16_t matrix[16],
                     int32_t divisor, const int16_t* preBias, const int32_t* postBias, bool leaveAlpha) noexcept {
    for (size_t x = 0; x < width; ++x, source += 4, destination += 4) {
        int64_t in[4];
        // A bias moves the input into -32768 to 33022. Four products of that size can pass 4 ×
        // 10^9, which is why the sums need 64 bits.
        for (int i = 0; i < 4; ++i) in[i] = int64_t(source[i]) + (preBias ? preBias[i] : 0);
        uint8_t out[4];
        for (int j = 0; j < 4; ++j) {
            int64_t sum = (postBias ? postBias[j] : 0) + divisor / 2;
            for (int i = 0; i < 4; ++i) sum += in[i] * matrix[4 * i + j];
            // For example, an input of 255 with coefficient 128 and divisor 256 gives 32640 + 128
            // = 32768, and so 128.
            out[j] = static_cast<uint8_t>(std::clamp<int64_t>(matrixFloorDivide(sum, divisor), 0, 255));
        }
        if (leaveAlpha) out[0] = source[0];
        // Written only after all four outputs are ready, because each one depends on all four
        // inputs and the pixel may be overwriting itself.
        for (int j = 0; j < 4; ++j) destination[j] = out[j];
    }
}

}  // namespace detail

vImage_Error vImageMatrixMultiply_ARGB8888(const vImage_Buffer* source, const vImage_Buffer* destination,
                                           const int16_t matrix[16], int32_t divisor, const int16_t* preBias,
                                           const int32_t* postBias, vImage_Flags flags) noexcept {
    if (vImage_Error e = detail::checkFlags(flags)) return e;
    if (vImage_Error e = detail::checkBuffer(source, 4)) return e;
    if (vImage_Error e = detail::checkBuffer(destination, 4)) return e;
    if (matrix == nullptr) return kvImageNullPointerArgument;
    // Must come before the shift is computed: zero would pass the power-of-two test and has no
    // defined trailing-zero count.
    if (divisor <= 0) return kvImageInvalidParameter;
    if (vImage_Error e = detail::checkDestinationFits(*source, *destination)) return e;
    const bool inPlace = source->data == destination->data && source->rowBytes == destination->rowBytes;
    // Exact in-place use is fine because pixels map one to one; a shifted overlap would overwrite
    // source pixels not yet read.
    if (!inPlace && detail::buffersOverlap(*source, 4, *destination, 4)) return kvImageInvalidParameter;
    if (flags & kvImageGetTempBufferSize) return 0;

    const bool leaveAlpha = (flags & kvImageLeaveAlphaUnchanged) != 0;
    int shift = -1;
    // A power of two shares no bits with the number below it: 256 & 255 is 0, giving shift 8. A
    // divisor of 1 gives shift 0, and others leave -1.
    if ((divisor & (divisor - 1)) == 0) shift = __builtin_ctz(static_cast<uint32_t>(divisor));
    // Bias arrays holding only zeros still take the scalar path, as just the pointers are tested.
    const bool vector = shift >= 0 && preBias == nullptr && postBias == nullptr;
    for (size_t y = 0; y < destination->height; ++y) {
        const auto* s = static_cast<const uint8_t*>(source->data) + y * source->rowBytes;
        auto* d = static_cast<uint8_t*>(destination->data) + y * destination->rowBytes;
        if (vector)
            detail::matrixRowShift(s, d, destination->width, matrix, shift, leaveAlpha);
        else
            detail::matrixRowScalar(s, d, destination->width, matrix, divisor, preBias, postBias, leaveAlpha);
    }
    return kvImageNoError;
}

}  // namespace vimage
