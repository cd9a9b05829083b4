#pragma once
// The extended box along four rows at once, their pixels interleaved: a
// vector holds one pixel of each row, so the running sums of four rows
// advance together and the loop loads whole vectors instead of gathering a
// pixel from each of four places. Each row gets the bits of boxRowPass (the
// same operations, in the same order, restarting at the same columns) on
// every target.

#include <cstddef>
#include <cstdint>

namespace ci::detail {

/// Floats of one interleaved pixel: the four floats of row 0, then of rows 1, 2 and 3.
inline constexpr size_t kFourRowsPixel = 16;

/// As boxRowPass for four rows: `p` holds interleaved pixels from `start` - `r` - 1 to
/// `x1` + `r` + 1; interleaved pixels [`x0`, `x1`) go to `out`.
void boxRowsInterleaved(const float* p, int64_t start, int64_t x0, int64_t x1, int64_t r, int64_t restart, float inner,
    float edge, float* out) noexcept;

} // namespace ci::detail
