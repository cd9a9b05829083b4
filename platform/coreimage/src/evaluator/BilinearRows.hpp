#pragma once
// The row loop of a bilinear resampling along the axes: several output pixels
// a vector, each in its own 128-bit block, blended with the operations of the
// per-pixel formula (two horizontal blends, then the vertical one; no fused
// multiply-add), so the bits are the same on every target.

#include <cstddef>
#include <cstdint>

namespace ci::detail {

/// Output pixels [0, count) of one row: pixel i blends the input pixels at
/// row0 + offset[i] and the one after it with fraction fx[4 i] (four copies
/// of it at fx[4 i .. 4 i + 3]), likewise in row1, then the two rows with
/// fraction `fy`: out = (p00 (1 - fx) + p10 fx) (1 - fy) + (p01 (1 - fx) + p11 fx) fy.
void bilinearRow(const float* row0, const float* row1, const int64_t* offset, const float* fx,
    size_t count, float fy, float* out) noexcept;

} // namespace ci::detail
