#pragma once
// Point kernels of the tone stack over spans: the levels and curves lookups,
// the brightness power, the colour matrix with its
// recovery cubic, the vibrance mix, the unclamped contrast step, the
// definition filter's local contrast, the radial vignette, and the shadow
// and highlight filter's conversions into its tone space (square-rooted YIQ)
// and back. Each has its one-pixel
// form, and a span form that takes as many pixels at a time as the widest
// vectors of the processor hold (channels deinterleaved into whole vectors),
// each lane with the pixel form's operations in its order: the same bits.
// Spans hold count × 4 floats, premultiplied RGBA (YIQ and alpha for the
// tone space); `out` may be `in`.
// Threads: pure functions.

#include "ci/KernelColor.hpp"
#include "ci/KernelLanguage.hpp"
#include "ostrite/filters/base/DGPixel.hpp"
#include "ostrite/filters/colormath/DGFastExp2.hpp"
#include "ostrite/filters/colormath/DGPowerTable.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

/// Vibrance (MATHS.md, "Vibrance") of one pixel by `amount`.
inline ci::px4 DGVibrancePixel(const ci::px4 s, const float amount) noexcept
{
    namespace kl = ci::kl;
    using ci::px4;
    const px4 u = DGUnpremultiply(s);
    const float hi = kl::max(u[0], kl::max(u[1], u[2])), lo = kl::min(u[0], kl::min(u[1], u[2]));
    const float saturation = hi > 0 ? kl::clamp((hi - lo) / hi, 0.0f, 1.0f) : 0.0f;
    const float gain = 1 + (amount > 0 ? amount * (1 - saturation) : amount);
    const float luma = kl::luma709(u);
    // In vector steps: the mix, then the clamp to [min(0, lowest), max(1, highest)] of the input.
    const px4 mixed = luma + (u - luma) * gain;
    const float floor = kl::min(0.0f, lo), ceiling = kl::max(1.0f, hi);
    px4 v = dgvec4::select(mixed < floor, px4 { floor, floor, floor, floor }, mixed);
    v = dgvec4::select(v > ceiling, px4 { ceiling, ceiling, ceiling, ceiling }, v);
    return kl::premultiply(px4 { v[0], v[1], v[2], u[3] });
}

/// The contrast step without the clamp at 0 (kernel `brightnessContrastUnclamped`):
/// per colour channel, on its signed square root, the slope 1 + contrast
/// about `xmean`, then squared with its sign; alpha kept.
inline ci::px4 DGContrastUnclampedPixel(const ci::px4 p, const float brt, const float contrast, const float xmean) noexcept
{
    namespace kl = ci::kl;
    float out[3]; // plain floats: lanes written one by one stall on memory
    for (int c = 0; c < 3; ++c) {
        float v = kl::sign(p[c]) * std::sqrt(std::fabs(p[c]));
        const float m = kl::min(v, 0.0f);
        v = (1 + contrast) * v + brt - contrast * xmean;
        v = kl::max(v, m);
        out[c] = kl::sign(v) * v * v;
    }
    return ci::px4 { out[0], out[1], out[2], p[3] };
}

/// Into the shadow and highlight filter's tone space: YIQ of the square
/// roots of the unpremultiplied colour, alpha kept.
inline ci::px4 DGToneYIQPixel(const ci::px4 s) noexcept
{
    const ci::px4 c = DGSqrtRGB(DGUnpremultiply(s));
    return ci::px4 { ci::kl::luma601(c), 0.596f * c[0] - 0.2755f * c[1] - 0.321f * c[2],
        0.212f * c[0] - 0.523f * c[1] + 0.311f * c[2], s[3] };
}

/// The three blur levels' tones side by side (kernel `luminize`): the luma
/// of the square roots of each level's unpremultiplied colour; alpha 1.
inline ci::px4 DGLuminizePixel(const ci::px4 a, const ci::px4 b, const ci::px4 c) noexcept
{
    using ci::kl::luma601;
    return ci::px4 { luma601(DGSqrtRGB(DGUnpremultiply(a))), luma601(DGSqrtRGB(DGUnpremultiply(b))),
        luma601(DGSqrtRGB(DGUnpremultiply(c))), 1 };
}

/// Back from the tone space: RGB of the YIQ (below 0 taken as 0), squared and premultiplied.
inline ci::px4 DGToneRGBPixel(const ci::px4 p) noexcept
{
    namespace kl = ci::kl;
    const float r = kl::max(1.00048f * p[0] + 0.955558f * p[1] + 0.619549f * p[2], 0.0f);
    const float g = kl::max(0.999864f * p[0] - 0.271545f * p[1] - 0.646786f * p[2], 0.0f);
    const float b = kl::max(0.999446f * p[0] - 1.10803f * p[1] + 1.70542f * p[2], 0.0f);
    return kl::premultiply(ci::px4 { r * r, g * g, b * b, p[3] });
}

/// The colour matrix with recovery (kernel `matrixWithRecovery`): rows r0-r2
/// (the fourth component times alpha is the offset) on the unpremultiplied
/// colour, then the cubic ((c0 v + c1) v + c2) v + c3 per channel.
inline ci::px4 DGMatrixRecoveryPixel(const ci::px4 s, const ci::px4 (&rows)[3], const ci::px4 cubic) noexcept
{
    const ci::px4 x = DGUnpremultiply(s);
    float out[3]; // plain floats: lanes written one by one stall on memory
    for (int c = 0; c < 3; ++c) {
        const ci::px4 row = rows[c];
        float v = x[0] * row[0] + x[1] * row[1] + x[2] * row[2];
        v = v + x[3] * row[3];
        out[c] = ((cubic[0] * v + cubic[1]) * v + cubic[2]) * v + cubic[3];
    }
    return ci::kl::premultiply(ci::px4 { out[0], out[1], out[2], x[3] });
}

/// The definition filter's local contrast (kernel `clarity_new`): the pixel
/// s scaled by a soft-limited ratio of its channel sum pushed away from the
/// blurred pixel b's by `pct`.
inline ci::px4 DGClarityPixel(const ci::px4 s, const ci::px4 b, const float pct) noexcept
{
    const float sl = s[0] + s[1] + s[2], bl = b[0] + b[1] + b[2];
    const float dl = sl + (sl - bl) * pct;
    float m = dl / ci::kl::max(sl, 0.0001f);
    m = 1.571f * (m - 1);
    m = m / (1 + std::fabs(m)) + 1;
    m = ci::kl::clamp(m, 1 - 0.5f * pct, 1 + pct);
    return ci::px4 { s[0] * m, s[1] * m, s[2] * m, s[3] };
}

/// The levels lookup of one unpremultiplied channel value x in its decoded
/// curve of `entries` values (MATHS.md, "Levels").
inline float DGLevelsValue(const float* curve, const size_t entries, const float x) noexcept
{
    const float pos = ci::kl::clamp(x * 255.0f + 256.0f, 0.0f, float(entries - 1));
    if (pos != pos)
        return pos; // NaN stays NaN (it has no entry)
    // int, not size_t: one instruction on every x86-64, where the unsigned 64-bit conversion is a branch.
    const size_t i0 = size_t(int(pos)), i1 = std::min(i0 + 1, entries - 1);
    const float f = pos - float(i0);
    return curve[i0] * (1 - f) + curve[i1] * f;
}

/// Levels of one pixel: curves[c] the decoded curve of channel c.
inline ci::px4 DGLevelsPixel(const ci::px4 p, const float* const (&curves)[3], const size_t entries) noexcept
{
    const ci::px4 u = DGUnpremultiply(p);
    // Plain floats, not lanes written one by one (which stall on memory).
    float v[3];
    for (int c = 0; c < 3; ++c)
        v[c] = DGLevelsValue(curves[c], entries, u[c]);
    return ci::kl::premultiply(ci::px4 { v[0], v[1], v[2], u[3] });
}

/// The curves filter's four decoded curves (0-2 the channels, 3 the combined
/// curve) of `entries` values over levels 0 to range (MATHS.md, "Curves").
struct DGCurveSet {
    float scale, step; ///< entries / range, range / entries
    size_t entries;
    const float* v[4];
};

/// Curve c at level x: linear between entries, slope 1 beyond both ends.
inline float DGCurveValue(const DGCurveSet& s, const size_t c, const float x) noexcept
{
    const size_t last = s.entries - 1;
    const float pos = x * s.scale;
    if (!(pos > 0))
        return s.v[c][0] + (std::isnan(x) ? 0.0f : x);
    if (pos >= float(last))
        return s.v[c][last] + (x - float(last) * s.step);
    const size_t i = size_t(int(pos)); // pos < last: the int conversion is one instruction
    const float f = pos - float(i);
    return s.v[c][i] * (1 - f) + s.v[c][i + 1] * f;
}

/// Curves of one pixel by channel (gray choice 0): the combined curve on each
/// channel, then the channel curves, each where asked.
inline ci::px4 DGCurvesPixel(const ci::px4 p, const DGCurveSet& s, const bool combined, const bool channels) noexcept
{
    const ci::px4 u = DGUnpremultiply(p);
    // The channels as plain floats: writing lanes of a vector one by one
    // goes through memory and stalls every read after it.
    float v[3] = { u[0], u[1], u[2] };
    if (combined)
        for (int c = 0; c < 3; ++c)
            v[c] = DGCurveValue(s, 3, v[c]);
    if (channels)
        for (int c = 0; c < 3; ++c)
            v[c] = DGCurveValue(s, size_t(c), v[c]);
    return ci::kl::premultiply(ci::px4 { v[0], v[1], v[2], u[3] });
}

/// The brightness step (kernel `gammaAdjust`): each unpremultiplied colour
/// channel through the power table, alpha kept.
inline ci::px4 DGGammaPixel(const ci::px4 p, const DGPowerTable& power) noexcept
{
    const ci::px4 c = DGUnpremultiply(p);
    return ci::kl::premultiply(ci::px4 { power(c[0]), power(c[1]), power(c[2]), c[3] });
}

/// The radial vignette's shape (MATHS.md, "Vignettes"): centre, half
/// diagonal d, start radius, intensity and type.
struct DGVignetteShape {
    float cx, cy, d, start, intensity, type;
};

/// The vignette's gain at the point (px, py), pixel centres at (x + ½, y + ½).
inline float DGVignetteGain(const DGVignetteShape& v, const float px, const float py) noexcept
{
    namespace kl = ci::kl;
    const float dx = px - v.cx, dy = py - v.cy;
    const float rho = std::sqrt(dx * dx + dy * dy);
    const float t = v.d > v.start ? kl::clamp((rho - v.start) / (v.d - v.start), 0.0f, 1.0f) : 0.0f;
    const float falloff = t * t * (3 - 2 * t);
    const float gain = kl::max(0.0f, 1 - 0.5f * v.intensity * falloff);
    return v.type != 0 ? std::pow(gain, 2.2f) : gain;
}

/// A pixel's colour scaled by gain g, its opacity kept.
inline ci::px4 DGScaledColourPixel(const ci::px4 p, const float g) noexcept
{
    const ci::px4 u = DGUnpremultiply(p);
    // Built whole: lanes written one by one stall on memory.
    return ci::kl::premultiply(ci::px4 { u[0] * g, u[1] * g, u[2] * g, u[3] });
}

/// The vignette over the span of `count` pixels starting at (x, y).
void DGVignetteSpan(const float* in, float* out, size_t count, int64_t x, int64_t y, const DGVignetteShape& shape);
void DGLevelsSpan(const float* in, float* out, size_t count, const float* const (&curves)[3], size_t entries);
void DGCurvesSpan(const float* in, float* out, size_t count, const DGCurveSet& curves, bool combined, bool channels);
void DGGammaSpan(const float* in, float* out, size_t count, const DGPowerTable& power);
void DGMatrixRecoverySpan(const float* in, float* out, size_t count, const ci::px4 (&rows)[3], ci::px4 cubic);
void DGClaritySpan(const float* in, const float* blurred, float* out, size_t count, float pct);
void DGVibranceSpan(const float* in, float* out, size_t count, float amount);
void DGContrastUnclampedSpan(const float* in, float* out, size_t count, float brt, float contrast, float xmean);
void DGLuminizeSpan(const float* a, const float* b, const float* c, float* out, size_t count);
void DGToneYIQSpan(const float* in, float* out, size_t count);
void DGToneRGBSpan(const float* in, float* out, size_t count);
