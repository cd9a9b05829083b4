// Vectorised colour-matrix rows (divisor 2^shift, no biases), compiled once
// per target with run-time dispatch. A row's last partial group runs the same
// code on a padded copy.

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each extra target, so it must keep naming this
// very file.
#define HWY_TARGET_INCLUDE "platform/accelerate/src/MatrixHwy.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include "platform/accelerate/src/MatrixKernels.hpp"

#include <cstring>

// Code from here to HWY_AFTER_NAMESPACE is compiled with the current target's instruction set
// enabled.
HWY_BEFORE_NAMESPACE();
namespace vimage::detail::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using MatrixDI = hn::ScalableTag<int32_t>;
using MatrixD8 = hn::Rebind<uint8_t, MatrixDI>;

// Handles one vector of pixels, one per 32-bit lane. All channels are loaded before anything is
// stored, which is what lets a row run in place.
void matrixGroup(const uint8_t* s, uint8_t* d, const hn::Vec<MatrixDI> (&m)[16], int shift, bool leaveAlpha) {
    const MatrixDI di;
    const MatrixD8 d8;
    hn::Vec<MatrixD8> c[4];
    hn::LoadInterleaved4(d8, s, c[0], c[1], c[2], c[3]);
    hn::Vec<MatrixDI> in[4];
    for (int i = 0; i < 4; ++i) in[i] = hn::PromoteTo(di, c[i]);
    // Half the divisor, for rounding. A shift of 0 is treated apart because shifting by -1 is
    // undefined.
    const auto half = hn::Set(di, shift > 0 ? int32_t{1} << (shift - 1) : 0);
    hn::Vec<MatrixD8> out[4];
    for (int j = 0; j < 4; ++j) {
        // The four products total at most 4 × 255 × 32768 = 33423360 in magnitude, and half is at
        // most 2^29 for the largest shift, 30, so the sum stays within 32 bits.
        auto sum = hn::Add(half, hn::Mul(in[0], m[j]));
        sum = hn::Add(sum, hn::Mul(in[1], m[4 + j]));
        sum = hn::Add(sum, hn::Mul(in[2], m[8 + j]));
        sum = hn::Add(sum, hn::Mul(in[3], m[12 + j]));
        // Arithmetic shift is floor division; demotion saturates to 0-255.
        out[j] = hn::DemoteTo(d8, hn::ShiftRightSame(sum, shift));
    }
    if (leaveAlpha) out[0] = c[0];
    hn::StoreInterleaved4(out[0], out[1], out[2], out[3], d8, d);
}

void MatrixRowShiftHwy(const uint8_t* source, uint8_t* destination, size_t width, const int16_t* matrix, int shift,
                       bool leaveAlpha) {
    const MatrixDI di;
    hn::Vec<MatrixDI> m[16];
    for (int k = 0; k < 16; ++k) m[k] = hn::Set(di, matrix[k]);
    const size_t lanes = hn::Lanes(di);
    size_t x = 0;
    for (; x + lanes <= width; x += lanes) matrixGroup(source + 4 * x, destination + 4 * x, m, shift, leaveAlpha);
    if (x < width) {
        // With 512-bit vectors a group is 16 pixels, exactly 64 bytes. The copies keep the kernel
        // from reading or writing past the row's end; results for the zero padding are dropped.
        alignas(64) uint8_t in[64] = {};
        alignas(64) uint8_t out[64];
        const size_t rest = width - x;
        std::memcpy(in, source + 4 * x, 4 * rest);
        matrixGroup(in, out, m, shift, leaveAlpha);
        std::memcpy(destination + 4 * x, out, 4 * rest);
    }
}

}  // namespace vimage::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vimage::detail {

HWY_EXPORT(MatrixRowShiftHwy);

void matrixRowShift(const uint8_t* source, uint8_t* destination, size_t width, const int16_t matrix[16], int shift,
                    bool leaveAlpha) noexcept {
    // Picks the best compiled version that the running CPU supports.
    HWY_DYNAMIC_DISPATCH(MatrixRowShiftHwy)(source, destination, width, matrix, shift, leaveAlpha);
}

}  // namespace vimage::detail
#endif
