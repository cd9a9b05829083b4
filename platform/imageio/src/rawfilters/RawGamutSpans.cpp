// The hue-keeping gamut map's span loop, compiled once per target and
// dispatched at run time (RawGamutSpans.hpp).

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this file again for each extra target, so the path must name this very
// file and has to change if the file moves.
#define HWY_TARGET_INCLUDE "platform/imageio/src/rawfilters/RawGamutSpans.cpp"
#include "platform/imageio/src/rawfilters/RawGamutSpans.hpp"

#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace iio::rawfilters::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// On a tie or a NaN the second argument is returned, as in the selects of the vector loop.
// std::max treats those cases differently and could break the bit match between the two forms.
inline float maxOf(float a, float b) { return a > b ? a : b; }
inline float minOf(float a, float b) { return a < b ? a : b; }

void preserveHuePixel(const float* p, float* o)
{
    // Alpha 0 leaves all four values at zero, which avoids the division and writes a clear pixel.
    float c[4] = { 0, 0, 0, 0 };
    if (p[3] != 0) {
        const float inv = 1.0f / p[3];
        c[0] = p[0] * inv;
        c[1] = p[1] * inv;
        c[2] = p[2] * inv;
        c[3] = p[3];
    }
    const float lum = (maxOf(c[0], 0.0f) + maxOf(c[1], 0.0f) + maxOf(c[2], 0.0f)) / 3;
    const float m = minOf(c[0], minOf(c[1], c[2]));
    // Here lum ≥ 0 and m < 0, so the divisor is positive. For (0.6, 0.3, −0.1), lum is 0.3 and
    // scale 0.3 / 0.4 = 0.75, giving (0.525, 0.3, 0). If no channel is positive, lum and scale are
    // 0 and the pixel turns black.
    const float scale = m < 0 ? lum / (lum - m) : 1.0f;
    for (int i = 0; i < 3; ++i)
        c[i] = lum + scale * (c[i] - lum);
    const float top = maxOf(c[0], maxOf(c[1], c[2]));
    // Dividing all three by the largest keeps their ratios: (2, 1, 0.5) becomes (1, 0.5, 0.25).
    if (top > 1)
        for (int i = 0; i < 3; ++i)
            c[i] /= top;
    o[0] = c[0] * c[3];
    o[1] = c[1] * c[3];
    o[2] = c[2] * c[3];
    o[3] = c[3];
}

void PreserveHueSpan(const float* in, float* out, size_t count)
{
    // Shared by both loops: the scalar target skips the vector loop, and the last loop then
    // handles the whole span.
    size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    using DF = hn::ScalableTag<float>;
    using VF = hn::Vec<DF>;
    const DF d;
    const size_t N = hn::Lanes(d);
    const VF zero = hn::Zero(d), one = hn::Set(d, 1.0f), three = hn::Set(d, 3.0f);
    auto maxV = [](VF a, VF b) { return hn::IfThenElse(hn::Gt(a, b), a, b); };
    auto minV = [](VF a, VF b) { return hn::IfThenElse(hn::Lt(a, b), a, b); };
    // Only full vectors are taken. With 4 lanes and 10 pixels this covers 0 to 7 and leaves 8 and
    // 9 to the per-pixel form.
    for (; i + N <= count; i += N) {
        VF r, g, b, a;
        hn::LoadInterleaved4(d, in + i * 4, r, g, b, a);
        // Lanes with alpha 0 get an infinite inverse below; this mask replaces their products with
        // 0.
        const auto clear = hn::Eq(a, zero);
        const VF inv = hn::Div(one, a);
        r = hn::IfThenZeroElse(clear, hn::Mul(r, inv));
        g = hn::IfThenZeroElse(clear, hn::Mul(g, inv));
        b = hn::IfThenZeroElse(clear, hn::Mul(b, inv));
        a = hn::IfThenZeroElse(clear, a);
        const VF lum = hn::Div(hn::Add(hn::Add(maxV(r, zero), maxV(g, zero)), maxV(b, zero)), three);
        const VF m = minV(r, minV(g, b));
        const VF scale = hn::IfThenElse(hn::Lt(m, zero), hn::Div(lum, hn::Sub(lum, m)), one);
        r = hn::Add(lum, hn::Mul(scale, hn::Sub(r, lum)));
        g = hn::Add(lum, hn::Mul(scale, hn::Sub(g, lum)));
        b = hn::Add(lum, hn::Mul(scale, hn::Sub(b, lum)));
        const VF top = maxV(r, maxV(g, b));
        const auto over = hn::Gt(top, one);
        r = hn::IfThenElse(over, hn::Div(r, top), r);
        g = hn::IfThenElse(over, hn::Div(g, top), g);
        b = hn::IfThenElse(over, hn::Div(b, top), b);
        // All four channels were loaded before this store, so `out` may be the same buffer as
        // `in`.
        hn::StoreInterleaved4(hn::Mul(r, a), hn::Mul(g, a), hn::Mul(b, a), a, d, out + i * 4);
    }
#endif
    for (; i < count; ++i)
        preserveHuePixel(in + i * 4, out + i * 4);
}

} // namespace iio::rawfilters::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace iio::rawfilters {

// Under HWY_ONCE, so the dispatch table and the public function are compiled a single time, after
// the code for every target.
HWY_EXPORT(PreserveHueSpan);

void preserveHueSpan(const float* in, float* out, size_t count) noexcept
{
    HWY_DYNAMIC_DISPATCH(PreserveHueSpan)(in, out, count);
}

} // namespace iio::rawfilters
#endif
