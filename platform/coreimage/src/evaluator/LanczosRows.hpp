#pragma once
// The horizontal Lanczos pass as a vector loop: output pixels in groups of
// four, each pixel in its own 128-bit block, its taps' products added in tap
// order with a multiply then an add (no fused multiply-add), so every pixel
// has the bits of the plain loop `s = 0; s = s + in[first + k] × w[k]` on
// every vector target, in every group and at every row end.

#include "platform/coreimage/src/evaluator/Node.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ci::detail {

/// The taps of a horizontal Lanczos pass laid out for its row loop, made once
/// per plane when the taps are planned.
struct LanczosRowTaps {
    /// Output pixels a group; a vector of 1, 2 or 4 pixels takes its part of a group.
    static constexpr size_t kGroup = 4;
    std::vector<int64_t> first; ///< per pixel: its first input pixel
    std::vector<uint32_t> count; ///< per pixel: its tap count (at least 1)
    std::vector<uint32_t> most; ///< per group: the largest tap count of its pixels
    std::vector<uint32_t> least; ///< per group: the smallest tap count of its pixels
    std::vector<size_t> offset; ///< per group: where its weights begin
    /// Per group, tap by tap (`most` taps): 16 floats, pixel b's weight in
    /// floats 4b to 4b + 3 (0 past its own taps and past the last pixel).
    std::vector<float> weights;
    /// Per group 16 floats: pixel b's tap count in floats 4b to 4b + 3 (0 past the last pixel).
    std::vector<float> counts;
    /// When every pixel has `taps` taps and each pixel's first input is
    /// `step` past the one before (whole-number reductions and copies), the
    /// step (at least 1); else 0. The row loop then reads the input split by
    /// phase, so a vector of pixels' inputs for one tap are adjacent.
    size_t step = 0;
    size_t taps = 0;
    size_t pixels() const noexcept { return first.size(); }
};

/// The layout of `taps` (one entry per output pixel).
LanczosRowTaps layoutLanczosRows(const std::vector<LanczosTaps>& taps);

/// Output pixels [i0, i1) (indices into the layout's pixels) of one row into
/// `out` (pixel i0 first); `p` holds the row's input pixels from input pixel
/// `a` on, through the last tap of pixel i1 - 1. Reads nothing outside the
/// taps of pixels [i0, i1).
void lanczosRowPass(const float* p, int64_t a, const LanczosRowTaps& taps, size_t i0, size_t i1,
    float* out) noexcept;

} // namespace ci::detail
