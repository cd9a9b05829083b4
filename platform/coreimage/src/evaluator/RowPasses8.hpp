#pragma once
// Vector row loops of the 8-bit fixed-point road (Lanczos scales and exact
// blurs), dispatched at run time to the widest vector unit. Values are fine
// units (an 8-bit level is 64 of them, full scale kFineOne) held in 16 bits;
// weights are Q14 (1 = 16384). Sums are exact 32-bit integers, so a result is
// the same in a full vector, in a row tail and on every target.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ci::detail {

/// Fine units of full scale (255 levels of 64).
inline constexpr int32_t kFineOne = 255 * 64;

/// Working values → fine units: round-to-nearest-even of v · kFineOne, saturated to 16 bits.
void fineFromFloat(const float* in, int16_t* out, size_t n) noexcept;

/// Horizontal pass of `width` pixels over a fine row (4 values a pixel): pixel i is
/// (Σ_t (p(m) · w(t, i)[even lanes] + p(m + 1) · w(t, i)[odd lanes]) + 2¹³) >> 14 per channel,
/// m = first[i] + 2t, saturated to 16 bits; w(t, i) is the block of eight weights (w0, w1 for each
/// channel) at weights + (t · stride + i) · 8.
void fixedRowPass(const int16_t* fine, const int32_t* first, const int16_t* weights, size_t pairs, size_t stride,
    size_t width, int16_t* out) noexcept;

/// Vertical pass of `n` values: level = clamp((Σ_k rows[k][i] · w[k] + 2¹⁹) >> 20, 0, 255),
/// out[i] = level · (1 / 255) as a working value.
void fixedColumnPass(const int16_t* const* rows, const int16_t* w, size_t count, size_t n, float* out) noexcept;

/// Horizontal pass with the same taps for every pixel (an exact blur) over `n` values of a fine row:
/// out[i] = (Σ_k fine[i + 4k] · w[k] + 2¹³) >> 14, saturated to 16 bits; `count` ≤ 64.
void fixedSharedRowPass(const int16_t* fine, const int16_t* w, size_t count, size_t n, int16_t* out) noexcept;

/// Q14 weights of `weights`, rounded, their sum made 16384 exactly (the
/// difference goes to the largest), then zeros up to `count`.
void quantizeTaps(const std::vector<float>& weights, size_t count, int16_t* out) noexcept;

} // namespace ci::detail
