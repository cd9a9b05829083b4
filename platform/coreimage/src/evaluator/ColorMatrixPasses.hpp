#pragma once
// The vector loop of colour-matrix kernels: a chain of affine maps of
// working pixels applied over a span in one pass, each pixel kept in
// registers from the first map to the last. Every map is computed with the
// same operations in the same order in a full vector, in a span's tail and
// on every target (one multiply or add at a time, no fused multiply-add), so
// a chain run at once gives the bits its kernels give one after the other.

#include "ci/Kernel.hpp"

#include <cstddef>

namespace ci::detail {

/// One map of a chain: the kernel's matrix for its arguments, and whether the
/// result keeps its input's alpha (the kernel preserves opacity).
struct ColorMatrixStage {
    ColorMatrix matrix;
    bool keepAlpha = false;
};

/// out = stages[count - 1](… stages[0](in)) for `pixels` working pixels
/// (4 floats each); `out` may be `in`.
void applyColorMatrices(const float* in, float* out, size_t pixels, const ColorMatrixStage* stages, size_t count) noexcept;

} // namespace ci::detail
