#pragma once
// Vector row loops of the separable passes (blur boxes and taps, the vertical
// passes), dispatched at run time to the widest vector unit. Every pixel's
// result is computed with the same operations in the same order on every
// target and in every row tail, so nothing depends on the vector width, on
// where a tile begins or on where a row ends.

#include <cstddef>
#include <cstdint>

namespace ci::detail {

/// Extended box along a row: `p` holds working pixels from `a` = `start` - `r` - 1 to `x1` + `r` + 1;
/// pixels [`x0`, `x1`) go to `out`. Running sums restart at `start` and every `restart` pixels after it.
void boxRowPass(const float* p, int64_t start, int64_t x0, int64_t x1, int64_t r, int64_t restart, float inner,
    float edge, float* out) noexcept;

/// Exact taps along a row: out(x) = Σ p(x + k) taps[k] for `width` pixels, `p` holding `width` + `count` - 1.
void tapsRowPass(const float* p, const float* taps, size_t count, size_t width, float* out) noexcept;

/// acc[i] += row[i].
void addRow(float* acc, const float* row, size_t n) noexcept;
/// acc[i] = (acc[i] + add[i]) - sub[i].
void slideRow(float* acc, const float* add, const float* sub, size_t n) noexcept;
/// out[i] = acc[i] inner + (lo[i] + hi[i]) edge.
void boxOutRow(float* out, const float* acc, const float* lo, const float* hi, float inner, float edge, size_t n) noexcept;
/// slideRow(acc, add, lo) then boxOutRow(out, acc, lo, hi) in one loop: the same operations, acc kept in registers.
void slideOutRow(float* acc, const float* add, const float* lo, const float* hi, float inner, float edge, float* out,
    size_t n) noexcept;
/// out[i] = (acc[i] or 0 when `acc` is null) + rows[0][i] w[0] + … + rows[count - 1][i] w[count - 1], left to right.
void weightRows(float* out, const float* acc, const float* const* rows, const float* w, size_t count, size_t n) noexcept;

} // namespace ci::detail
