#pragma once
// The sample loop of the one-pass Lab bilateral convolution: for a block of
// output pixels held in planar Lab buffers with their apron, the running sums
// (Σ ω L, Σ ω a, Σ ω b, Σ ω) over every offset, in offset order, with
// ω = W_k · q.alpha · exp(slope · |q.Lab − c.Lab|). Compiled once per
// instruction-set target (Highway) and dispatched at run time; the products
// and sums are single operations (no fused multiply-add), only the
// exponential is Highway's reduction and polynomial (with the argument held
// at or above ln(FLT_MIN)), so a pixel's sums are the same in a full vector
// and in the padded last one, whatever the tile.
// The taps (integer offset and weight) travel to the kernel as the bytes
// of a fnd::Data in the application's user info.
// Ownership: the caller owns every buffer. Threads: pure functions.

#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

/// One sample: the pixel (dx, dy) away, with its spatial weight.
struct DGBilateralDiscTap {
    int32_t dx, dy;
    float weight;
};
/// The smallest rectangle [x0, x1] × [y0, y1] holding every tap and (0, 0).
struct DGBilateralDiscBounds {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

/// The taps as a user info value.
fnd::Value DGBilateralDiscTapValue(const std::vector<DGBilateralDiscTap>& taps);
/// The taps of a user info value (none for another value).
std::vector<DGBilateralDiscTap> DGBilateralDiscTaps(const fnd::Value& userInfo);
DGBilateralDiscBounds DGBilateralDiscTapBounds(const std::vector<DGBilateralDiscTap>& taps);

struct DGBilateralDiscJob {
    /// Planar L, a, b and alpha; `centre` is the index of the block's first
    /// pixel; every offset's index shift added to it stays inside the planes
    /// for the `rows` × `width` block, `width` rounded up to `DGBilateralDiscLanes()`.
    const float* planes[4];
    size_t planeStride;
    size_t centre;
    size_t rows, width;
    const ptrdiff_t* shifts; ///< per offset: dy · planeStride + dx
    const float* weights;
    size_t count;
    float slope;
    /// Out: the four sums planes, `rows` × `width`, stride `width`.
    float* sums[4];
};

/// CIE L*a*b* (each component / 100) and alpha of `count` premultiplied
/// RGBA pixels into four planes, as RGBToLabKernel computes them but for the
/// cube root (Newton steps, within an ulp or two).
void DGBilateralDiscLab(const float* rgba, size_t count, float* L, float* a, float* b, float* alpha);
/// The multiple the block width is rounded up to.
size_t DGBilateralDiscLanes();
/// Runs the job.
void DGBilateralDiscSums(const DGBilateralDiscJob& job);
