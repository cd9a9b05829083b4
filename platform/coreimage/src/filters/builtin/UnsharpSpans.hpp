#pragma once
// The unsharp mask's point kernel over spans, several pixels a vector: the
// per-pixel form's operations in its order (no fused multiply-add), its
// comparisons as selects, so every target gives the per-pixel form's bits.

#include <cstddef>

namespace ci::builtin {

/// Pixels [0, count) of premultiplied RGBA `c` sharpened against `blurred`:
/// out.rgb = clamp(c + amount · (c − blurred), min(0, c), max(c.a, c)) per
/// channel, with clamp(v, lo, hi) = v < lo ? lo : (v > hi ? hi : v),
/// min(a, b) = a < b ? a : b, max(a, b) = a > b ? a : b; alpha kept.
/// `out` may be `c` or `blurred`.
void unsharpMaskSpan(const float* c, const float* blurred, float* out, size_t count, float amount) noexcept;

} // namespace ci::builtin
