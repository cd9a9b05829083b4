// Blend and composite through the mask's threshold-and-softness ramp.

#include "ostrite/repair/BlendThroughMask.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

// ---- Thresholds and ramps

uint32_t MaskThreshold8(float t) noexcept
{
    // The negated test also catches NaN, which fails every comparison, so a NaN threshold becomes
    // 0 like a negative one.
    if (!(t > 0))
        return 0;
    // The size of t decides its unit. Below 1 it is a fraction of full scale, so 0.5 gives 128 and
    // 0.02 gives 5; exactly 1 falls to the next case and means level 1.
    if (t < 1)
        return uint32_t(t * 256);
    if (t < 256)
        return uint32_t(t);
    // From 256 upward t is taken as a 16-bit level and scaled down, so 32768 gives 128.
    float v = t / 256;
    // The cap of 256 lies above every 8-bit mask value, so such a threshold puts all pixels
    // outside. It also keeps infinity away from the integer conversion.
    return v >= 256 ? 256 : uint32_t(v);
}

uint32_t MaskThreshold16(float t) noexcept
{
    if (!(t > 0))
        return 0;
    // The same three units as in MaskThreshold8, scaled to 16 bits: 0.5, the 8-bit level 128 and
    // the 16-bit level 32768 all give 32768.
    if (t < 1)
        return uint32_t(t * 65536);
    if (t < 256)
        return uint32_t(t * 256);
    // 65536 is one above the highest 16-bit mask value, so nothing reaches the ramp.
    return t >= 65536 ? 65536 : uint32_t(t);
}

float MaskThresholdF(float t) noexcept
{
    // NaN needs its own test here, since it would fail both comparisons below and come out of the
    // last division still NaN.
    if (t != t)
        return 0;
    // Negative thresholds pass through unchanged, unlike in the integer versions, so a float ramp
    // may start below 0.
    if (t < 1)
        return t;
    if (t < 256)
        return t / 256;
    return t / 65536;
}

namespace {

// Maps softness 0..1 to a share of 0.001..1 of the range above the threshold; 0.5 gives 0.5005.
// NaN is replaced by 0.5 first, because a clamp cannot bring it into range.
float rampFraction(float softness) noexcept
{
    float s = softness == softness ? std::clamp(softness, 0.0f, 1.0f) : 0.5f;
    return 0.999f * s + 0.001f;
}

} // namespace

CMaskRamp<unsigned char>::CMaskRamp(const CInwardBlur::CParms& parms) noexcept
{
    T = MaskThreshold8(parms.threshold);
    // R is the ramp's length in mask levels. T = 128 with softness 0.5 gives 127 * 0.5005, about
    // 63.56.
    float R = (255.0f - float(T)) * rampFraction(parms.softness);
    // T of 255 or 256 leaves a zero or negative length, which must not reach the division below.
    if (!(R >= 0.001f)) {
        k = 65535;  // no room for a ramp: a step right above T
        E = T + 1;
        return;
    }
    float kf = 65535.0f / R;
    // A ramp shorter than one level is capped at k = 65535, which makes E = T + 1, a plain step.
    // The lower bound of 1 protects the integer division that follows.
    k = kf >= 65535.0f ? 65535u : std::max(uint32_t(kf), 1u);
    // E is derived from the truncated k, not from R, so that (m - T) * k stays within 16 bits for
    // every m below E. With T = 128, k is 1031 and E is 128 + 63 = 191; the last ramp level, 190,
    // weighs 62 * 1031 = 63922.
    E = T + 65535 / k;
}

CMaskRamp<unsigned short>::CMaskRamp(const CInwardBlur::CParms& parms) noexcept
{
    T = MaskThreshold16(parms.threshold);
    float R = (65535.0f - float(T)) * rampFraction(parms.softness);
    // T of 65535 or 65536 leaves no length; the result is a step, with no integer strictly between
    // T and E.
    if (!(R > 0)) {
        k = 4294967295u;
        E = T + 1;
        return;
    }
    // One level's weight is scaled by 2^32, so that the weight's top 16 bits can be shifted out
    // later. T = 32768 with softness 1 gives R = 32767 and k = 131076.
    float kf = (1.0f / R) * 4294967296.0f;
    if (!(kf > 0))
        kf = 0;
    // The cap comes before the conversion, because a float of 2^32 or more does not fit a
    // uint32_t.
    k = kf >= 4294967296.0f ? 4294967295u : uint32_t(kf);
    if (k == 0)
        k = 1;
    // The sum is formed in 64 bits because a small k makes the quotient large enough to wrap 32
    // bits. As in the 8-bit ramp, dividing by the final k keeps every ramp product below 2^32.
    uint64_t e = uint64_t(T) + 4294967295u / k;
    E = uint32_t(std::min<uint64_t>(e, 0xFFFFFFFFu));
}

CMaskRamp<float>::CMaskRamp(const CInwardBlur::CParms& parms) noexcept
{
    T = MaskThresholdF(parms.threshold);
    float R = (1.0f - T) * rampFraction(parms.softness);
    // The minimum length covers thresholds at or above 1, and the finiteness test covers a
    // threshold of minus infinity. Either way g below is finite.
    if (!(R >= 1e-6f) || !std::isfinite(R))
        R = 1e-6f;
    g = 1.0f / R;
    E = T + 1.0f / g;
}

namespace {

// floor(n / 2^shift) for signed n.
inline int64_t floorShift(int64_t n, int shift) { return n >> shift; }

// Per-pixel weights of one mask value on the ramp, in every form a pixel type uses.
struct Weights {
    // This needs more than 16 bits: a float mask in the blend can reach 65536.
    uint32_t w16 = 0;  // 16-bit weight (gray and ARGB16)
    uint32_t w8 = 0;   // 8-bit weight (ARGB8)
    float wf = 0;      // float weight
};

// Outside yields the source pixel alone, Full the fill or composite at whole weight, and Ramp a
// mix of the two.
enum class Zone { Outside, Ramp, Full };

// Blend zones: integer masks m ≤ T outside, m ≥ E full; float m < T outside, m > E full.
template <typename M>
Zone blendZone(const CMaskRamp<M>& r, M m)
{
    // A float mask equal to T or E still counts as ramp, with a weight of about 0 or 1 there. A
    // NaN mask value fails both comparisons and ends as Full.
    if constexpr (std::is_same_v<M, float>) {
        if (m < r.T)
            return Zone::Outside;
        if (m <= r.E)
            return Zone::Ramp;
        return Zone::Full;
    } else {
        if (m <= r.T)
            return Zone::Outside;
        if (m < r.E)
            return Zone::Ramp;
        return Zone::Full;
    }
}

// Composite zones: m ≤ T outside for every mask type, m ≥ E full.
template <typename M>
Zone compositeZone(const CMaskRamp<M>& r, M m)
{
    // Only the float case differs from blendZone: a mask equal to T is outside and one equal to E
    // is full.
    if (m <= r.T)
        return Zone::Outside;
    if (m < r.E)
        return Zone::Ramp;
    return Zone::Full;
}

// Ramp weights of the blend: the float mask converts its weight by pixel type.
template <typename P, typename M>
Weights blendWeights(const CMaskRamp<M>& r, M m)
{
    Weights w;
    // Call this only for a mask value in the Ramp zone; below T the unsigned differences would
    // wrap, and above E the products could outgrow their weight.
    if constexpr (std::is_same_v<M, float>) {
        float x = (m - r.T) * r.g;
        w.wf = x;
        // The clamp absorbs rounding at the ramp's ends, as converting a negative float to
        // unsigned is undefined.
        float c = std::clamp(x, 0.0f, 1.0f);
        // The scale depends on the pixel type: a weight of 0.5 becomes 32767 for ARGB16 and 32768
        // otherwise. At 65536 the 16-bit mix returns the fill exactly.
        if constexpr (std::is_same_v<P, ARGB16>)
            w.w16 = uint32_t(c * 65535.0f);
        else
            w.w16 = uint32_t(c * 65536.0f);
        w.w8 = uint32_t(c * 256.0f);
    } else if constexpr (std::is_same_v<M, unsigned char>) {
        // With T = 128 and k = 1031, mask 160 gives 32 * 1031 = 32992, an 8-bit weight of 128 and
        // a float weight of about 0.503.
        w.w16 = (uint32_t(m) - r.T) * r.k;
        w.w8 = w.w16 >> 8;
        w.wf = float(w.w16) * 1.5259022e-5f;
    } else {
        // With T = 32768 and k = 131076, mask 49152 gives 2147549184, whose top 16 bits are 32769
        // and top 8 bits 128.
        uint32_t p = (uint32_t(m) - r.T) * r.k;  // modulo 2^32
        w.w16 = p >> 16;
        w.w8 = p >> 24;
        w.wf = float(w.w16) * 1.5259022e-5f;
    }
    return w;
}

// Composite weights: full weight is 65535 / 255 / 1.0.
template <typename M>
Weights compositeWeights(const CMaskRamp<M>& r, M m, bool full)
{
    Weights w;
    // Full weight is set directly, not computed, because beyond E the product overflows its range:
    // mask 255 with T = 128 and k = 1031 would give 130937.
    if (full) {
        w.w16 = 65535;
        w.w8 = 255;
        w.wf = 1.0f;
        return w;
    }
    if constexpr (std::is_same_v<M, float>) {
        float x = std::clamp((m - r.T) * r.g, 0.0f, 1.0f);
        w.wf = x;
        w.w16 = uint32_t(x * 65535.0f);
        // The 8-bit weight is cut from the 16-bit one, so 0.5 gives 127 here, where the blend's
        // own scaling gives 128.
        w.w8 = w.w16 >> 8;
    } else if constexpr (std::is_same_v<M, unsigned char>) {
        w.w16 = (uint32_t(m) - r.T) * r.k;
        w.w8 = w.w16 >> 8;
        w.wf = float(w.w16) * 1.5259022e-5f;
    } else {
        uint32_t p = (uint32_t(m) - r.T) * r.k;
        w.w16 = p >> 16;
        w.w8 = p >> 24;
        w.wf = float(w.w16) * 1.5259022e-5f;
    }
    return w;
}

// Component access of the packed ARGB types.
template <typename P>
constexpr int kComponentBits = std::is_same_v<P, ARGB8> ? 8 : 16;

// Component 0 is the lowest field. The signed 64-bit result lets the mixes form negative
// differences and wide products without wrapping.
template <typename P>
inline int64_t component(P p, int i)
{
    constexpr int bits = kComponentBits<P>;
    return int64_t((p >> (i * bits)) & ((P(1) << bits) - 1));
}

template <typename P>
inline P withComponent(P p, int i, int64_t v)
{
    constexpr int bits = kComponentBits<P>;
    // The mask is built in the pixel's own type, since the highest fields lie beyond an int. It
    // also stops surplus bits of v from spilling into the neighbouring components.
    const P m = ((P(1) << bits) - 1) << (i * bits);
    return (p & ~m) | ((P(v) << (i * bits)) & m);
}

// The blend's mix of s towards d by the ramp weight.
template <typename P>
P blendMix(P s, P d, const Weights& w, bool integerMask)
{
    if constexpr (std::is_same_v<P, unsigned char> || std::is_same_v<P, unsigned short>) {
        // Adding half before the floor shift rounds to nearest for either sign. At weight 32992,
        // 100 towards 200 moves by 50 and 200 towards 100 by -50, so both give 150.
        return P(int64_t(s) + floorShift((int64_t(d) - s) * w.w16 + 32768, 16));
    } else if constexpr (std::is_same_v<P, ARGB8>) {
        P out = 0;
        for (int i = 0; i < 4; ++i) {
            int64_t a = component(s, i), b = component(d, i);
            // The 8-bit weight has 256 as its unit, hence the half of 128 and the shift of 8.
            out = withComponent(out, i, a + floorShift((b - a) * w.w8 + 128, 8));
        }
        return out;
    } else if constexpr (std::is_same_v<P, ARGB16>) {
        P out = 0;
        for (int i = 0; i < 4; ++i) {
            int64_t a = component(s, i), b = component(d, i);
            out = withComponent(out, i, a + floorShift((b - a) * w.w16 + 32768, 16));
        }
        return out;
    } else {
        // float gray and ARGB float
        float f = integerMask ? float(w.w16) * 1.5259022e-5f : w.wf;
        // There is no clamp, so float samples outside 0..1 survive the mix.
        return s + f * (d - s);
    }
}

// Here a is the texture, b the source, c the smooth texture and e the smooth source. The target a
// - c + e is the texture's detail moved onto the smooth source, and the weight leads from b to it.
template <typename P>
P compositeMix(P a, P b, P c, P e, const Weights& w, bool integerMask)
{
    if constexpr (std::is_same_v<P, unsigned char> || std::is_same_v<P, unsigned short>) {
        constexpr int64_t top = std::is_same_v<P, unsigned char> ? 255 : 65535;
        // The sum can leave the sample range, so it is clamped before mixing. With a = 120, c =
        // 100 and e = 60 the target is 80; b = 200 at weight 32992 then gives 140.
        int64_t v = std::clamp<int64_t>(int64_t(a) + e - c, 0, top);
        return P(int64_t(b) + floorShift((v - b) * w.w16 + 32768, 16));
    } else if constexpr (std::is_same_v<P, ARGB8> || std::is_same_v<P, ARGB16>) {
        constexpr bool eight = std::is_same_v<P, ARGB8>;
        constexpr int64_t top = eight ? 255 : 65535;
        P out = 0;
        for (int i = 0; i < 4; ++i) {
            int64_t ai = component(a, i), bi = component(b, i), ci = component(c, i), ei = component(e, i);
            int64_t v = std::clamp<int64_t>(ai + ei - ci, 0, top);
            // No half is added here, unlike in the gray mix, so the step rounds downward: at
            // weight 255 a difference of 100 moves by 99 and one of -100 by -100.
            int64_t r = eight ? bi + floorShift((v - bi) * w.w8, 8) : bi + floorShift((v - bi) * w.w16, 16);
            out = withComponent(out, i, r);
        }
        return out;
    } else if constexpr (std::is_same_v<P, float>) {
        // A weight of 65535 is mapped to exactly 1 so that full weight does not depend on how the
        // product rounds.
        float f = integerMask ? (w.w16 == 65535 ? 1.0f : float(w.w16) * 1.5259022e-5f) : w.wf;
        return b + f * (((e + a) - c) - b);
    } else {
        float f = integerMask ? (w.w16 == 65535 ? 1.0f : float(w.w16) * 1.5259022e-5f) : w.wf;
        // The terms are summed in a different order than for float gray. Float addition is not
        // associative, so reordering either one can change the last bits of the result.
        return b + f * (((a - c) + e) - b);
    }
}

} // namespace

template <typename P, typename M>
void BlendThroughMask(const CInwardBlur::CParms& parms, const CGrNavigatorT<P>& src,
                      const CGrNavigatorT<P>& dst, const CGrNavigatorT<M>& mask)
{
    // dst is both input and output: it must hold the fill on entry, and the source is eased back
    // in where the mask is low.
    const CMaskRamp<M> ramp(parms);
    constexpr bool integerMask = !std::is_same_v<M, float>;
    const int ox = int(parms.left), oy = int(parms.top);
    for (int y = 0; y < int(dst.height); ++y) {
        for (int x = 0; x < int(dst.width); ++x) {
            const M m = GetPx<M>(mask, x, y);
            switch (blendZone(ramp, m)) {
            case Zone::Outside:
                SetPx<P>(dst, x, y, GetPx<P>(src, x + ox, y + oy));
                break;
            case Zone::Ramp: {
                const P s = GetPx<P>(src, x + ox, y + oy);
                const P d = GetPx<P>(dst, x, y);
                SetPx<P>(dst, x, y, blendMix<P>(s, d, blendWeights<P>(ramp, m), integerMask));
                break;
            }
            // The fill already in dst is the result, so nothing is written.
            case Zone::Full:
                break;
            }
        }
    }
}

template <typename P, typename M>
void Composite(const CInwardBlur::CParms& parms, const CGrNavigatorT<P>& texture,
               const CGrNavigatorT<P>& src, const CGrNavigatorT<P>& smoothTexture,
               const CGrNavigatorT<P>& smoothSource, const CGrNavigatorT<P>& dst,
               const CGrNavigatorT<M>& mask)
{
    const CMaskRamp<M> ramp(parms);
    constexpr bool integerMask = !std::is_same_v<M, float>;
    const int ox = int(parms.left), oy = int(parms.top);
    for (int y = 0; y < int(dst.height); ++y) {
        for (int x = 0; x < int(dst.width); ++x) {
            const M m = GetPx<M>(mask, x, y);
            const P b = GetPx<P>(src, x + ox, y + oy);
            const Zone zone = compositeZone(ramp, m);
            // Leaving early spares the three other reads, as the source pixel alone is the result.
            if (zone == Zone::Outside) {
                SetPx<P>(dst, x, y, b);
                continue;
            }
            // Texture and source carry the margin offset, while both smooth grids share the
            // destination's coordinates. dst is only written, so its earlier content does not
            // matter.
            const P a = GetPx<P>(texture, x + ox, y + oy);
            const P c = GetPx<P>(smoothTexture, x, y);
            const P e = GetPx<P>(smoothSource, x, y);
            const Weights w = compositeWeights(ramp, m, zone == Zone::Full);
            SetPx<P>(dst, x, y, compositeMix<P>(a, b, c, e, w, integerMask));
        }
    }
}

template <typename P>
void BlendThroughAnyMask(const CInwardBlur::CParms& parms, const CGrNavigatorT<P>& src,
                         const CGrNavigatorT<P>& dst, const CGrNavigator& mask)
{
    // Sample size alone picks the mask type, so four bytes are read as one float. Any other size
    // leaves dst as it was, and the caller gets no signal of it.
    switch (mask.pixelBytes) {
    case 1:
        BlendThroughMask<P, unsigned char>(parms, src, dst, CGrNavigatorT<unsigned char>(mask));
        break;
    case 2:
        BlendThroughMask<P, unsigned short>(parms, src, dst, CGrNavigatorT<unsigned short>(mask));
        break;
    case 4:
        BlendThroughMask<P, float>(parms, src, dst, CGrNavigatorT<float>(mask));
        break;
    default:
        break;
    }
}

template <typename P>
void CompositeAnyMask(const CInwardBlur::CParms& parms, const CGrNavigatorT<P>& texture,
                      const CGrNavigatorT<P>& src, const CGrNavigatorT<P>& smoothTexture,
                      const CGrNavigatorT<P>& smoothSource, const CGrNavigatorT<P>& dst,
                      const CGrNavigator& mask)
{
    // The same choice by sample size as in BlendThroughAnyMask, with the same silent return for
    // other sizes.
    switch (mask.pixelBytes) {
    case 1:
        Composite<P, unsigned char>(parms, texture, src, smoothTexture, smoothSource, dst,
                                    CGrNavigatorT<unsigned char>(mask));
        break;
    case 2:
        Composite<P, unsigned short>(parms, texture, src, smoothTexture, smoothSource, dst,
                                     CGrNavigatorT<unsigned short>(mask));
        break;
    case 4:
        Composite<P, float>(parms, texture, src, smoothTexture, smoothSource, dst,
                            CGrNavigatorT<float>(mask));
        break;
    default:
        break;
    }
}

// The template bodies are visible only in this source, so each pixel type used elsewhere must be
// instantiated here with all three mask types.
#define REPAIR_BLEND_MEMBERS(P)                                                                    \
    template void BlendThroughMask<P, unsigned char>(const CInwardBlur::CParms&,                   \
        const CGrNavigatorT<P>&, const CGrNavigatorT<P>&, const CGrNavigatorT<unsigned char>&);    \
    template void BlendThroughMask<P, unsigned short>(const CInwardBlur::CParms&,                  \
        const CGrNavigatorT<P>&, const CGrNavigatorT<P>&, const CGrNavigatorT<unsigned short>&);   \
    template void BlendThroughMask<P, float>(const CInwardBlur::CParms&, const CGrNavigatorT<P>&,  \
        const CGrNavigatorT<P>&, const CGrNavigatorT<float>&);                                     \
    template void Composite<P, unsigned char>(const CInwardBlur::CParms&, const CGrNavigatorT<P>&, \
        const CGrNavigatorT<P>&, const CGrNavigatorT<P>&, const CGrNavigatorT<P>&,                 \
        const CGrNavigatorT<P>&, const CGrNavigatorT<unsigned char>&);                             \
    template void Composite<P, unsigned short>(const CInwardBlur::CParms&,                         \
        const CGrNavigatorT<P>&, const CGrNavigatorT<P>&, const CGrNavigatorT<P>&,                 \
        const CGrNavigatorT<P>&, const CGrNavigatorT<P>&, const CGrNavigatorT<unsigned short>&);   \
    template void Composite<P, float>(const CInwardBlur::CParms&, const CGrNavigatorT<P>&,         \
        const CGrNavigatorT<P>&, const CGrNavigatorT<P>&, const CGrNavigatorT<P>&,                 \
        const CGrNavigatorT<P>&, const CGrNavigatorT<float>&);                                     \
    template void BlendThroughAnyMask<P>(const CInwardBlur::CParms&, const CGrNavigatorT<P>&,      \
        const CGrNavigatorT<P>&, const CGrNavigator&);                                             \
    template void CompositeAnyMask<P>(const CInwardBlur::CParms&, const CGrNavigatorT<P>&,         \
        const CGrNavigatorT<P>&, const CGrNavigatorT<P>&, const CGrNavigatorT<P>&,                 \
        const CGrNavigatorT<P>&, const CGrNavigator&);

// A pixel type missing from this list compiles at its callers but fails to link. A new one also
// needs its own branch in blendMix and compositeMix, or it falls into their final float
// arithmetic.
REPAIR_BLEND_MEMBERS(unsigned char)
REPAIR_BLEND_MEMBERS(unsigned short)
REPAIR_BLEND_MEMBERS(float)
REPAIR_BLEND_MEMBERS(ARGB8)
REPAIR_BLEND_MEMBERS(ARGB16)
REPAIR_BLEND_MEMBERS(ARGBF)
