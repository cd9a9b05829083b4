#pragma once
// The shadow and highlight filter's blend (kernel `shadowHighlight3`): one
// pixel's form, and a span of pixels, several at once in the lanes of the
// widest vectors the processor has (the same operations per pixel, so the
// same bits as the pixel form).
// Threads: pure functions.

#include "ci/Types.hpp"
#include "ostrite/filters/colormath/DGFastExp2.hpp"

#include <cstddef>

/// The blend of one pixel: p its tone (YIQ and alpha), lum its three blur
/// levels, c[1..7] the coefficient pairs (shadow, highlight) and k the four
/// factors.
[[gnu::always_inline]] inline ci::px4 DGShadowHighlightBlendPixel(
    const ci::px4 p, const ci::px4 lum, const ci::px4 (&c)[8], const ci::px4 k)
{
    using ci::px4;
    // The three blur levels side by side in the lanes of one vector (the
    // fourth lane idle): every step below is the kernel's own for one
    // level, taken for all three at once; the sums add the levels in order.
    using dgvec4::select;
    auto clamp01 = [](px4 v) {
        const px4 zero { 0, 0, 0, 0 }, one { 1, 1, 1, 1 };
        v = select(v < zero, zero, v);
        return select(v > one, one, v);
    };
    const px4 L { lum[0], lum[1], lum[2], 0 };
    const px4 base[2] = { clamp01(L), clamp01(1 - (p[0] + L) * 0.5f) };
    px4 e[2];
    for (int j = 0; j < 2; ++j) {
        const px4 att = dgFastExp2(base[j] * c[2][j]) * c[1][j] + c[5][j];
        const px4 gg = clamp01(base[j] * c[6][j] + c[3][j]);
        e[j] = att * (1 + gg * gg * (c[4][j] + c[7][j] * gg));
    }
    // Channel 0 of each level.
    const px4 o0 = p[0] + (p[0] * k[0] - p[0]) * e[0];
    const px4 h = 1.0f + (o0 - 1.0f) * k[1];
    const px4 t = o0 + (h - o0) * e[1];
    const px4 m = 0.5f + (t - 0.5f) * k[2];
    const px4 r0 = m + (t - m) * (e[0] + e[1]);
    // Channels 1 and 2: the step towards k0, then the colour correction mix.
    px4 r[3] = { r0, {}, {} };
    for (int i = 1; i < 3; ++i) {
        const px4 oi = p[i] + (p[i] * k[0] - p[i]) * e[0];
        r[i] = p[i] + (oi - p[i]) * k[3];
    }
    const px4 sum { (r[0][0] + r[0][1]) + r[0][2], (r[1][0] + r[1][1]) + r[1][2],
        (r[2][0] + r[2][1]) + r[2][2], 0 };
    px4 out = sum * 0.33333333f;
    out[3] = p[3];
    return out;
}

/// The blend of `count` pixels: tone, levels and out hold count × 4 floats
/// (out may not overlap the inputs). The same bits as the pixel form.
void DGShadowHighlightBlendSpan(const float* tone, const float* levels, float* out, size_t count,
    const ci::px4 (&c)[8], ci::px4 k);
