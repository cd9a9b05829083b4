#pragma once
// The hue-keeping gamut map's point kernel over spans, several pixels a
// vector: the per-pixel form's operations in its order (no fused
// multiply-add), its conditions as selects, so every target gives the
// per-pixel form's bits.

#include <cstddef>

namespace iio::rawfilters {

/// Pixels [0, count) of premultiplied RGBA `in` into `out` (may be `in`):
/// unpremultiplied (alpha 0 gives 0), lum = (max(r, 0) + max(g, 0) + max(b, 0)) / 3,
/// m = min(r, min(g, b)); each channel lum + s · (c − lum) with s = lum / (lum − m)
/// where m < 0, else 1; then divided by the largest channel where it is above 1;
/// premultiplied again. max(a, b) = a > b ? a : b, min(a, b) = a < b ? a : b.
void preserveHueSpan(const float* in, float* out, size_t count) noexcept;

} // namespace iio::rawfilters
