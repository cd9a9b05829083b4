// The shadow and highlight blend over a span, per Highway target: the
// pixels' channels and levels deinterleaved into whole vectors, so one
// vector step does one step of the pixel form for as many pixels as there
// are lanes (the pixel form spends one step on three levels of one pixel).
// Each lane takes exactly the pixel form's operations in its order (no fused
// multiply-adds: the library is built without contraction), so the bits are
// the same; the pixels past the last whole vector take the pixel form itself.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ostrite/filters/tone/DGShadowHighlightBlend.cpp"
#include "ostrite/filters/tone/DGShadowHighlightBlend.hpp"

#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace dgshadowhighlight::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using VF = hn::Vec<DF>;

HWY_INLINE VF clamp01(DF d, VF v)
{
    const VF zero = hn::Zero(d), one = hn::Set(d, 1.0f);
    v = hn::IfThenElse(hn::Lt(v, zero), zero, v);
    return hn::IfThenElse(hn::Gt(v, one), one, v);
}

// dgFastExp2 lane by lane: the same clamps, shift, polynomial and exponent bits.
HWY_INLINE VF fastExp2(DF d, VF y)
{
    const DI di;
    const VF lo = hn::Set(d, -126.0f), hi = hn::Set(d, 127.99999f), top = hn::Set(d, 128.0f);
    VF c = hn::IfThenElse(hn::Lt(y, lo), lo, y);
    c = hn::IfThenElse(hn::Gt(c, hi), hi, c);
    const VF shift = hn::Set(d, 12582912.0f);
    const VF i = hn::Sub(hn::Add(c, shift), shift);
    const VF f = hn::Sub(c, i);
    VF p = hn::Set(d, 1.5252733e-5f);
    p = hn::Add(hn::Mul(p, f), hn::Set(d, 1.5403530e-4f));
    p = hn::Add(hn::Mul(p, f), hn::Set(d, 1.3333558e-3f));
    p = hn::Add(hn::Mul(p, f), hn::Set(d, 9.6181291e-3f));
    p = hn::Add(hn::Mul(p, f), hn::Set(d, 5.5504109e-2f));
    p = hn::Add(hn::Mul(p, f), hn::Set(d, 2.4022651e-1f));
    p = hn::Add(hn::Mul(p, f), hn::Set(d, 6.9314718e-1f));
    p = hn::Add(hn::Mul(p, f), hn::Set(d, 1.0f));
    const auto i32 = hn::ConvertTo(di, i);
    const auto last = hn::Gt(i32, hn::Set(di, 127));
    p = hn::IfThenElse(hn::RebindMask(d, last), hn::Mul(p, hn::Set(d, 2.0f)), p);
    const auto bits
        = hn::ShiftLeft<23>(hn::Add(hn::Add(i32, hn::VecFromMask(di, last)), hn::Set(di, 127)));
    VF r = hn::Mul(p, hn::BitCast(d, bits));
    r = hn::IfThenElse(hn::Ge(y, top), hn::Set(d, __builtin_inff()), r);
    r = hn::IfThenElse(hn::Lt(y, lo), hn::Zero(d), r);
    return hn::IfThenElse(hn::IsNaN(y), y, r);
}

// The pixels of whole vectors; returns how many it blended.
size_t blendVectors(const float* tone, const float* levels, float* out, size_t count,
    const float* c, const float* k)
{
    const DF d;
    const size_t N = hn::Lanes(d);
    // c[2 * i + j]: coefficient i of level kind j (0 shadow, 1 highlight).
    VF cs[8][2];
    for (size_t i = 1; i < 8; ++i)
        for (size_t j = 0; j < 2; ++j)
            cs[i][j] = hn::Set(d, c[2 * i + j]);
    const VF k0 = hn::Set(d, k[0]), k1 = hn::Set(d, k[1]), k2 = hn::Set(d, k[2]),
             k3 = hn::Set(d, k[3]);
    const VF one = hn::Set(d, 1.0f), half = hn::Set(d, 0.5f), third = hn::Set(d, 0.33333333f);
    size_t n = 0;
    for (; n + N <= count; n += N) {
        VF p[3], alpha, lum[3], unused;
        hn::LoadInterleaved4(d, tone + n * 4, p[0], p[1], p[2], alpha);
        hn::LoadInterleaved4(d, levels + n * 4, lum[0], lum[1], lum[2], unused);
        VF sum[3];
        for (int l = 0; l < 3; ++l) {
            const VF base[2] = { clamp01(d, lum[l]),
                clamp01(d, hn::Sub(one, hn::Mul(hn::Add(p[0], lum[l]), half))) };
            VF e[2];
            for (int j = 0; j < 2; ++j) {
                const VF att
                    = hn::Add(hn::Mul(fastExp2(d, hn::Mul(base[j], cs[2][j])), cs[1][j]), cs[5][j]);
                const VF gg = clamp01(d, hn::Add(hn::Mul(base[j], cs[6][j]), cs[3][j]));
                e[j] = hn::Mul(att,
                    hn::Add(
                        one, hn::Mul(hn::Mul(gg, gg), hn::Add(cs[4][j], hn::Mul(cs[7][j], gg)))));
            }
            const VF o0 = hn::Add(p[0], hn::Mul(hn::Sub(hn::Mul(p[0], k0), p[0]), e[0]));
            const VF h = hn::Add(one, hn::Mul(hn::Sub(o0, one), k1));
            const VF t = hn::Add(o0, hn::Mul(hn::Sub(h, o0), e[1]));
            const VF m = hn::Add(half, hn::Mul(hn::Sub(t, half), k2));
            VF r[3];
            r[0] = hn::Add(m, hn::Mul(hn::Sub(t, m), hn::Add(e[0], e[1])));
            for (int i = 1; i < 3; ++i) {
                const VF oi = hn::Add(p[i], hn::Mul(hn::Sub(hn::Mul(p[i], k0), p[i]), e[0]));
                r[i] = hn::Add(p[i], hn::Mul(hn::Sub(oi, p[i]), k3));
            }
            // The levels summed in order, as the pixel form adds its lanes.
            for (int i = 0; i < 3; ++i)
                sum[i] = l == 0 ? r[i] : hn::Add(sum[i], r[i]);
        }
        hn::StoreInterleaved4(hn::Mul(sum[0], third), hn::Mul(sum[1], third),
            hn::Mul(sum[2], third), alpha, d, out + n * 4);
    }
    return n;
}

} // namespace dgshadowhighlight::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dgshadowhighlight {
HWY_EXPORT(blendVectors);
} // namespace dgshadowhighlight

void DGShadowHighlightBlendSpan(const float* tone, const float* levels, float* out, size_t count,
    const ci::px4 (&c)[8], ci::px4 k)
{
    float pairs[16] {}, factors[4] { k[0], k[1], k[2], k[3] };
    for (size_t i = 1; i < 8; ++i) {
        pairs[2 * i] = c[i][0];
        pairs[2 * i + 1] = c[i][1];
    }
    size_t n = HWY_DYNAMIC_DISPATCH(dgshadowhighlight::blendVectors)(
        tone, levels, out, count, pairs, factors);
    auto load = [](const float* q) { return ci::px4 { q[0], q[1], q[2], q[3] }; };
    for (; n < count; ++n) {
        const ci::px4 r
            = DGShadowHighlightBlendPixel(load(tone + n * 4), load(levels + n * 4), c, k);
        __builtin_memcpy(out + n * 4, &r, sizeof(r));
    }
}
#endif
