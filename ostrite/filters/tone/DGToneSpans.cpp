// The tone stack's point kernels over spans, per Highway target (the pixel
// forms and the rules they keep are in DGToneSpans.hpp). Every comparison
// below is the pixel form's ternary or select, so NaN and signed zeros take
// the same roads; the library is built without contraction, so no product
// and sum fuse. Pixels past the last whole vector take the pixel form.

#undef HWY_TARGET_INCLUDE
// Applies tone kernels to spans of interleaved four-float pixels, with count given in pixels.
// Highway includes this file again for each target, so the code between HWY_BEFORE_NAMESPACE and
// HWY_AFTER_NAMESPACE is compiled per instruction set, and the HWY_ONCE part at the end just once.
// Each public span function dispatches to the vector routine for the running CPU and gets back how
// many pixels from the start are done. It finishes the others one at a time with the pixel form,
// so both forms have to compute the same result, or a seam would show where one takes over from
// the other.
#define HWY_TARGET_INCLUDE "ostrite/filters/tone/DGToneSpans.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#include "ostrite/filters/tone/DGToneSpans.hpp"

#include <algorithm>

// From here to HWY_AFTER_NAMESPACE the compiler may use the current target's instructions, so
// functions that handle vectors have to stay between the two. The namespace named after the target
// keeps the compiled copies apart.
HWY_BEFORE_NAMESPACE();
namespace dgtonespans::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using VF = hn::Vec<DF>;

// kl::max and kl::min: a > b ? a : b, a < b ? a : b.
HWY_INLINE VF maxOf(VF a, VF b) { return hn::IfThenElse(hn::Gt(a, b), a, b); }
// In both helpers a NaN on either side makes the comparison false and yields b, so the order of
// the operands decides what NaN turns into: minOf(v, zero) gives 0 for it, minOf(zero, v) gives
// NaN.
HWY_INLINE VF minOf(VF a, VF b) { return hn::IfThenElse(hn::Lt(a, b), a, b); }

// kl::sign: 1 above 0, -1 below, else 0 (NaN included).
HWY_INLINE VF signOf(DF d, VF v)
{
    const VF zero = hn::Zero(d);
    return hn::IfThenElse(hn::Gt(v, zero), hn::Set(d, 1.0f), hn::IfThenElse(hn::Lt(v, zero), hn::Set(d, -1.0f), zero));
}

// DGUnpremultiply: zero where alpha is 0, else the colour times 1 / alpha
// (at alpha 1 that product is the colour itself, as the opaque road keeps it).
HWY_INLINE void unpremultiply(DF d, VF& r, VF& g, VF& b, VF& a)
{
    const auto clear = hn::Eq(a, hn::Zero(d));
    // Lanes with alpha 0 divide by zero here; the masks below throw those results away. Elsewhere
    // a premultiplied 0.25 at alpha 0.5 becomes 0.5.
    const VF inv = hn::Div(hn::Set(d, 1.0f), a);
    r = hn::IfThenZeroElse(clear, hn::Mul(r, inv));
    g = hn::IfThenZeroElse(clear, hn::Mul(g, inv));
    b = hn::IfThenZeroElse(clear, hn::Mul(b, inv));
    a = hn::IfThenZeroElse(clear, a);
}

// Runs `pixel(r, g, b, a)` over the whole vectors of the span; returns how
// many pixels it did.
template <class F>
HWY_INLINE size_t overVectors(const float* in, float* out, size_t count, F pixel)
{
    const DF d;
    const size_t N = hn::Lanes(d);
    size_t n = 0;
    // With 8 lanes and 19 pixels this does 16 and returns 16, leaving 3 to the caller. `pixel`
    // takes the four channels by reference and changes them in place; each vector is loaded in
    // full before it is stored.
    for (; n + N <= count; n += N) {
        VF r, g, b, a;
        hn::LoadInterleaved4(d, in + n * 4, r, g, b, a);
        pixel(d, r, g, b, a);
        hn::StoreInterleaved4(r, g, b, a, d, out + n * 4);
    }
    return n;
}

// DGLevelsValue lane by lane (NaN positions read entry 0 and give NaN).
HWY_INLINE VF levelsValue(DF d, VF x, const float* curve, size_t entries)
{
    const hn::RebindToSigned<DF> di;
    const VF zero = hn::Zero(d), top = hn::Set(d, float(entries - 1));
    // Entry 256 stands for x = 0 and entry 511 for x = 1, so the entries below 256 serve negative
    // input. x = 0.5 gives 383.5, halfway between entries 383 and 384.
    VF pos = hn::Add(hn::Mul(x, hn::Set(d, 255.0f)), hn::Set(d, 256.0f));
    // Both comparisons are false for NaN, so it comes through the clamp and is still there for the
    // test below.
    pos = hn::IfThenElse(hn::Lt(pos, zero), zero, hn::IfThenElse(hn::Gt(pos, top), top, pos));
    const auto nan = hn::IsNaN(pos); // Ne is an ordered comparison: false for NaN
    // A NaN lane needs a valid index all the same, because the gathers below read memory for every
    // lane.
    const VF at = hn::IfThenZeroElse(nan, pos);
    const auto i0 = hn::ConvertTo(di, at);
    // At the top entry i0 + 1 would lie past the table, so it is held to the last one; the
    // fraction is 0 there and the value does not change.
    const auto i1 = hn::Min(hn::Add(i0, hn::Set(di, 1)), hn::Set(di, int32_t(entries - 1)));
    // The position is never negative here, so the truncating conversion to int rounds down and f
    // lies in [0, 1).
    const VF f = hn::Sub(at, hn::ConvertTo(d, i0));
    const VF v = hn::Add(hn::Mul(hn::GatherIndex(d, curve, i0), hn::Sub(hn::Set(d, 1.0f), f)), hn::Mul(hn::GatherIndex(d, curve, i1), f));
    return hn::IfThenElse(nan, pos, v);
}

size_t levels(const float* in, float* out, size_t count, const float* const* curves, size_t entries)
{
    return overVectors(in, out, count, [curves, entries](DF d, VF& r, VF& g, VF& b, VF& a) {
        // The curves apply to straight colour, so alpha is divided out first and multiplied back
        // after the lookup. Where alpha is 0 that product clears whatever finite value the curve
        // gives for 0.
        unpremultiply(d, r, g, b, a);
        r = hn::Mul(levelsValue(d, r, curves[0], entries), a);
        g = hn::Mul(levelsValue(d, g, curves[1], entries), a);
        b = hn::Mul(levelsValue(d, b, curves[2], entries), a);
    });
}

// DGCurveValue lane by lane: its three roads taken for every lane, each lane
// keeping the one the pixel form takes (the table read only in the middle).
HWY_INLINE VF curveValue(DF d, VF x, const float* v, size_t entries, float scale, float step)
{
    const hn::RebindToSigned<DF> di;
    const size_t last = entries - 1;
    const VF zero = hn::Zero(d);
    // With 5 entries, scale 4 and step 0.25, x = 0.6 gives position 2.4 and the result 0.6 · v[2]
    // + 0.4 · v[3].
    const VF pos = hn::Mul(x, hn::Set(d, scale));
    // Not(pos > 0) rather than pos <= 0, so that NaN counts as low.
    const auto low = hn::Not(hn::Gt(pos, zero));
    const auto high = hn::Ge(pos, hn::Set(d, float(last)));
    // Below the table the curve goes on with slope 1 from v[0]; NaN adds nothing and gives v[0]
    // itself.
    const VF below = hn::Add(hn::Set(d, v[0]), hn::IfThenZeroElse(hn::IsNaN(x), x));
    // Above the table the slope is 1 again, measured from the last entry's position: in the
    // example above x = 1.5 gives v[4] + 0.5.
    const VF above = hn::Add(hn::Set(d, v[last]), hn::Sub(x, hn::Set(d, float(last) * step)));
    // Lanes off either end look up position 0 in place of their own. For the others the position
    // is below `last`, so the gather from v + 1 reaches v[last] at most.
    const VF inner = hn::IfThenElse(hn::Or(low, high), zero, pos);
    const auto i = hn::ConvertTo(di, inner);
    const VF f = hn::Sub(inner, hn::ConvertTo(d, i));
    const VF mid = hn::Add(hn::Mul(hn::GatherIndex(d, v, i), hn::Sub(hn::Set(d, 1.0f), f)), hn::Mul(hn::GatherIndex(d, v + 1, i), f));
    return hn::IfThenElse(low, below, hn::IfThenElse(high, above, mid));
}

size_t curves(const float* in, float* out, size_t count, const float* const* v, size_t entries, float scale, float step,
    bool combined, bool channels)
{
    return overVectors(in, out, count, [=](DF d, VF& r, VF& g, VF& b, VF& a) {
        unpremultiply(d, r, g, b, a);
        VF* const c[3] = { &r, &g, &b };
        // The shared curve v[3] runs before the channel curves, which then read its result;
        // swapping the two steps would change the picture.
        if (combined)
            for (VF* k : c)
                *k = curveValue(d, *k, v[3], entries, scale, step);
        if (channels)
            for (int k = 0; k < 3; ++k)
                *c[k] = curveValue(d, *c[k], v[k], entries, scale, step);
        for (VF* k : c)
            *k = hn::Mul(*k, a);
    });
}

// The table's road of DGPowerTable::operator() lane by lane (the same index,
// fraction and interpolation); lanes outside the table are marked in
// `outside` for the caller, which takes them through the table's own call.
HWY_INLINE VF tablePower(DF d, VF x, const float* values, bool& outside)
{
    const hn::RebindToSigned<DF> di;
    const hn::RebindToUnsigned<DF> du;
    const auto bits = hn::BitCast(du, x);
    // The sign is set aside here and put back at the end, so a negative colour gets the negated
    // result of its magnitude.
    const auto magnitude = hn::And(bits, hn::Set(du, 0x7fffffffu));
    // Measures how far the float's bit pattern lies above the table's first one. Flipping the top
    // bit on both sides makes the signed comparison order unsigned values: offset 0 turns into the
    // smallest int, while the pattern just below the table, with offset 0xffffffff, turns into the
    // largest.
    const auto offset = hn::Sub(magnitude, hn::Set(du, DGPowerTable::kLowBits));
    // Unsigned: magnitudes below the table wrap round to large offsets.
    const auto inside = hn::Lt(hn::BitCast(di, hn::Xor(offset, hn::Set(du, 0x80000000u))),
        hn::Set(di, int32_t((DGPowerTable::kHighBits - DGPowerTable::kLowBits) ^ 0x80000000u)));
    // The flag is only ever raised, so one variable can gather the verdict of all three channels.
    outside = outside || !hn::AllTrue(di, inside);
    // Lanes outside the table read entry 0, which keeps the gathers in bounds; their values are
    // dropped because the caller discards the vector.
    const auto safe = hn::IfThenElseZero(hn::RebindMask(du, inside), offset);
    const auto i = hn::BitCast(di, hn::ShiftRight<DGPowerTable::kShift>(safe));
    // The high bits of the offset choose the entry and the low kShift bits, divided by 2 to the
    // power kShift, are the fraction towards the next one.
    const VF f = hn::Mul(hn::ConvertTo(d, hn::BitCast(di, hn::And(safe, hn::Set(du, (1u << DGPowerTable::kShift) - 1)))),
        hn::Set(d, 1.0f / float(1u << DGPowerTable::kShift)));
    const VF v0 = hn::GatherIndex(d, values, i), v1 = hn::GatherIndex(d, values + 1, i);
    const VF v = hn::Add(v0, hn::Mul(hn::Sub(v1, v0), f));
    // Or can set the sign bit but not clear it, so this relies on the interpolated value having
    // none.
    return hn::BitCast(d, hn::Or(hn::BitCast(du, v), hn::And(bits, hn::Set(du, 0x80000000u))));
}

// Whole vectors whose every colour lies in the table; stops before the first
// vector with one outside it (the caller takes that one by the pixel form).
size_t gammaPower(const float* in, float* out, size_t count, const float* values)
{
    const DF d;
    const size_t N = hn::Lanes(d);
    size_t n = 0;
    for (; n + N <= count; n += N) {
        VF r, g, b, a;
        hn::LoadInterleaved4(d, in + n * 4, r, g, b, a);
        unpremultiply(d, r, g, b, a);
        bool outside = false;
        r = tablePower(d, r, values, outside);
        g = tablePower(d, g, values, outside);
        b = tablePower(d, b, values, outside);
        // Leaves before the store, so n is the first pixel of the vector that could not be done
        // and nothing of that vector has been written.
        if (outside)
            break;
        hn::StoreInterleaved4(hn::Mul(r, a), hn::Mul(g, a), hn::Mul(b, a), a, d, out + n * 4);
    }
    return n;
}

size_t matrixRecovery(const float* in, float* out, size_t count, const float* rows, const float* cubic)
{
    return overVectors(in, out, count, [rows, cubic](DF d, VF& r, VF& g, VF& b, VF& a) {
        unpremultiply(d, r, g, b, a);
        auto channel = [&](const float* row) {
            VF v = hn::Add(hn::Add(hn::Mul(r, hn::Set(d, row[0])), hn::Mul(g, hn::Set(d, row[1]))), hn::Mul(b, hn::Set(d, row[2])));
            // The fourth entry of each row is multiplied by alpha, so it acts as a plain offset
            // for opaque pixels and shrinks with coverage.
            v = hn::Add(v, hn::Mul(a, hn::Set(d, row[3])));
            // Horner's scheme for cubic[0] · v³ + cubic[1] · v² + cubic[2] · v + cubic[3]; the
            // coefficients 0, 0, 1, 0 return v unchanged.
            VF y = hn::Add(hn::Mul(hn::Set(d, cubic[0]), v), hn::Set(d, cubic[1]));
            y = hn::Add(hn::Mul(y, v), hn::Set(d, cubic[2]));
            y = hn::Add(hn::Mul(y, v), hn::Set(d, cubic[3]));
            return hn::Mul(y, a);
        };
        // Each channel reads r, g and b, so all three results are held back until the last one has
        // been computed.
        const VF red = channel(rows), green = channel(rows + 4), blue = channel(rows + 8);
        r = red;
        g = green;
        b = blue;
    });
}

size_t clarity(const float* in, const float* blurred, float* out, size_t count, float pct)
{
    const DF d;
    const size_t N = hn::Lanes(d);
    const VF pctV = hn::Set(d, pct), one = hn::Set(d, 1.0f), least = hn::Set(d, 0.0001f), slope = hn::Set(d, 1.571f);
    const VF lo = hn::Set(d, 1 - 0.5f * pct), hi = hn::Set(d, 1 + pct);
    size_t n = 0;
    for (; n + N <= count; n += N) {
        VF r, g, b, a, br, bg, bb, ba;
        hn::LoadInterleaved4(d, in + n * 4, r, g, b, a);
        hn::LoadInterleaved4(d, blurred + n * 4, br, bg, bb, ba);
        const VF sl = hn::Add(hn::Add(r, g), b), bl = hn::Add(hn::Add(br, bg), bb);
        // Brightness is the plain sum of the three stored channels, with alpha left in. Its
        // difference from the blurred sum is added pct times over. For sums 1.5 and 1.0 with pct
        // 0.5 this gives 1.75.
        const VF dl = hn::Add(sl, hn::Mul(hn::Sub(sl, bl), pctV));
        // The floor of 0.0001 keeps the division finite for black pixels. The ratio in the example
        // is 1.75 / 1.5 ≈ 1.1667.
        VF m = hn::Div(dl, maxOf(sl, least));
        m = hn::Mul(slope, hn::Sub(m, one));
        // x / (1 + |x|) bends the change so that the factor stays between 0 and 2 before the
        // limits apply. In the example 1.571 · 0.1667 ≈ 0.2618 becomes 0.2075, and the colour is
        // multiplied by 1.2075, inside the limits 0.75 and 1.5.
        m = hn::Add(hn::Div(m, hn::Add(one, hn::Abs(m))), one);
        m = hn::IfThenElse(hn::Lt(m, lo), lo, hn::IfThenElse(hn::Gt(m, hi), hi, m));
        hn::StoreInterleaved4(hn::Mul(r, m), hn::Mul(g, m), hn::Mul(b, m), a, d, out + n * 4);
    }
    return n;
}

// Type 0 only (the power of type 1 stays with the pixel form), x the span's
// first pixel, within ±2^31 so that its lanes' coordinates convert as the
// pixel form's do.
size_t vignette(const float* in, float* out, size_t count, int32_t x, float py, const float* shape)
{
    const DF d;
    const hn::RebindToSigned<DF> di;
    const size_t N = hn::Lanes(d);
    const VF zero = hn::Zero(d), one = hn::Set(d, 1.0f), half = hn::Set(d, 0.5f);
    const VF cx = hn::Set(d, shape[0]), dy = hn::Set(d, py - shape[1]), start = hn::Set(d, shape[3]);
    const VF span = hn::Set(d, shape[2] - shape[3]), k = hn::Set(d, 0.5f * shape[4]);
    // Where the outer radius does not exceed the start, t stays 0 and the gain 1, and the division
    // by the span is not reached.
    const bool ramps = shape[2] > shape[3];
    size_t n = 0;
    for (; n + N <= count; n += N) {
        // The sum x + n is formed in integers and converted afterwards; adding n as a float would
        // round differently at large coordinates. The 0.5 moves to the pixel's centre, as it does
        // in py.
        const VF px = hn::Add(hn::ConvertTo(d, hn::Iota(di, x + int32_t(n))), half);
        const VF dx = hn::Sub(px, cx);
        const VF rho = hn::Sqrt(hn::Add(hn::Mul(dx, dx), hn::Mul(dy, dy)));
        VF t = zero;
        if (ramps) {
            t = hn::Div(hn::Sub(rho, start), span);
            t = hn::IfThenElse(hn::Lt(t, zero), zero, hn::IfThenElse(hn::Gt(t, one), one, t));
        }
        // Smoothstep t² · (3 - 2t), flat at both ends. With intensity 1, t = 0.5 gives a falloff
        // of 0.5 and a gain of 0.75, and t = 1 gives a gain of 0.5.
        const VF falloff = hn::Mul(hn::Mul(t, t), hn::Sub(hn::Set(d, 3.0f), hn::Mul(hn::Set(d, 2.0f), t)));
        // Strong intensities can push the gain below 0, where it is held at 0 so that colours do
        // not turn negative.
        const VF g = maxOf(zero, hn::Sub(one, hn::Mul(k, falloff)));
        VF r, gr, b, a;
        hn::LoadInterleaved4(d, in + n * 4, r, gr, b, a);
        unpremultiply(d, r, gr, b, a);
        hn::StoreInterleaved4(hn::Mul(hn::Mul(r, g), a), hn::Mul(hn::Mul(gr, g), a), hn::Mul(hn::Mul(b, g), a), a, d, out + n * 4);
    }
    return n;
}

size_t vibrance(const float* in, float* out, size_t count, float amount)
{
    return overVectors(in, out, count, [amount](DF d, VF& r, VF& g, VF& b, VF& a) {
        const VF zero = hn::Zero(d), one = hn::Set(d, 1.0f);
        unpremultiply(d, r, g, b, a);
        const VF hi = maxOf(r, maxOf(g, b)), lo = minOf(r, minOf(g, b));
        VF s = hn::Div(hn::Sub(hi, lo), hi);
        s = hn::IfThenElse(hn::Lt(s, zero), zero, hn::IfThenElse(hn::Gt(s, one), one, s));
        // For black the division above is 0 / 0, so the saturation is taken from s only where the
        // largest channel is positive.
        const VF saturation = hn::IfThenElse(hn::Gt(hi, zero), s, zero);
        // A positive amount acts more on dull colours: with amount 0.5, a pixel of 0.8, 0.6, 0.4
        // has saturation 0.5 and gain 1.25, while a fully saturated one keeps gain 1. Zero or a
        // negative amount scales every pixel alike, down to grey at -1.
        const VF gain = amount > 0 ? hn::Add(one, hn::Mul(hn::Set(d, amount), hn::Sub(one, saturation)))
                                   : hn::Set(d, 1 + amount);
        const VF luma = hn::Add(hn::Add(hn::Mul(hn::Set(d, ci::kl::kLuma709R), r), hn::Mul(hn::Set(d, ci::kl::kLuma709G), g)),
            hn::Mul(hn::Set(d, ci::kl::kLuma709B), b));
        // The limits are 0 and 1, widened to the pixel's own extremes: a pixel whose brightest
        // channel is 1.4 may keep 1.4 but not rise above it.
        const VF floor = minOf(zero, lo), ceiling = maxOf(one, hi);
        auto channel = [&](VF c) {
            VF v = hn::Add(luma, hn::Mul(hn::Sub(c, luma), gain));
            v = hn::IfThenElse(hn::Lt(v, floor), floor, v);
            v = hn::IfThenElse(hn::Gt(v, ceiling), ceiling, v);
            return hn::Mul(v, a);
        };
        r = channel(r);
        g = channel(g);
        b = channel(b);
    });
}

size_t contrastUnclamped(const float* in, float* out, size_t count, float brt, float contrast, float xmean)
{
    return overVectors(in, out, count, [=](DF d, VF& r, VF& g, VF& b, VF&) {
        const VF slope = hn::Set(d, 1 + contrast), offset = hn::Set(d, brt), shift = hn::Set(d, contrast * xmean);
        auto channel = [&](VF p) {
            // A square root that keeps the sign, undone by the signed square at the end, so the
            // contrast works on the root scale. Alpha is neither divided out nor changed.
            VF v = hn::Mul(signOf(d, p), hn::Sqrt(hn::Abs(p)));
            const VF m = minOf(v, hn::Zero(d));
            // Equals v + contrast · (v - xmean) + brt, so xmean is the point the contrast turns
            // about. With contrast 0.5, xmean 0.5 and brt 0, input 0.25 has root 0.5 and stays
            // 0.25, while 0.64 becomes 0.95² = 0.9025.
            v = hn::Sub(hn::Add(hn::Mul(slope, v), offset), shift);
            // Input of 0 or more cannot drop below 0, and negative input cannot drop below its own
            // root. In the example 0.01 would reach -0.1 and is held at 0. NaN also ends as 0,
            // through the operand order of minOf and maxOf.
            v = maxOf(v, m);
            return hn::Mul(hn::Mul(signOf(d, v), v), v);
        };
        r = channel(r);
        g = channel(g);
        b = channel(b);
    });
}

size_t toneYIQ(const float* in, float* out, size_t count)
{
    return overVectors(in, out, count, [](DF d, VF& r, VF& g, VF& b, VF& a) {
        const VF alpha = a;
        unpremultiply(d, r, g, b, a);
        // sqrt(max(c, 0)), NaN as 0: DGSqrtRGB.
        const VF zero = hn::Zero(d);
        r = hn::Sqrt(hn::IfThenElseZero(hn::Gt(r, zero), r));
        g = hn::Sqrt(hn::IfThenElseZero(hn::Gt(g, zero), g));
        b = hn::Sqrt(hn::IfThenElseZero(hn::Gt(b, zero), b));
        auto k = [d](float v) { return hn::Set(d, v); };
        const VF y = hn::Add(hn::Add(hn::Mul(k(ci::kl::kLuma601R), r), hn::Mul(k(ci::kl::kLuma601G), g)), hn::Mul(k(ci::kl::kLuma601B), b));
        const VF i = hn::Sub(hn::Sub(hn::Mul(k(0.596f), r), hn::Mul(k(0.2755f), g)), hn::Mul(k(0.321f), b));
        const VF q = hn::Add(hn::Sub(hn::Mul(k(0.212f), r), hn::Mul(k(0.523f), g)), hn::Mul(k(0.311f), b));
        r = y;
        g = i;
        b = q;
        // The colour goes out straight, not multiplied by alpha, while alpha keeps its loaded
        // value. toneRGB depends on both, since it multiplies by alpha itself.
        a = alpha;
    });
}

size_t luminize(const float* a, const float* b, const float* c, float* out, size_t count)
{
    const DF d;
    const size_t N = hn::Lanes(d);
    const VF zero = hn::Zero(d);
    auto tone = [&](const float* in) {
        VF r, g, bl, al;
        hn::LoadInterleaved4(d, in, r, g, bl, al);
        unpremultiply(d, r, g, bl, al);
        r = hn::Sqrt(hn::IfThenElseZero(hn::Gt(r, zero), r));
        g = hn::Sqrt(hn::IfThenElseZero(hn::Gt(g, zero), g));
        bl = hn::Sqrt(hn::IfThenElseZero(hn::Gt(bl, zero), bl));
        return hn::Add(hn::Add(hn::Mul(hn::Set(d, ci::kl::kLuma601R), r), hn::Mul(hn::Set(d, ci::kl::kLuma601G), g)),
            hn::Mul(hn::Set(d, ci::kl::kLuma601B), bl));
    };
    size_t n = 0;
    // Each input fills one output channel, with its alpha divided out first. A grey of 0.25 in `b`
    // gives 0.5 in green.
    for (; n + N <= count; n += N)
        hn::StoreInterleaved4(tone(a + n * 4), tone(b + n * 4), tone(c + n * 4), hn::Set(d, 1.0f), d, out + n * 4);
    return n;
}

size_t toneRGB(const float* in, float* out, size_t count)
{
    return overVectors(in, out, count, [](DF d, VF& y, VF& i, VF& q, VF& a) {
        auto k = [d](float v) { return hn::Set(d, v); };
        const VF zero = hn::Zero(d);
        VF r = hn::Add(hn::Add(hn::Mul(k(1.00048f), y), hn::Mul(k(0.955558f), i)), hn::Mul(k(0.619549f), q));
        VF g = hn::Sub(hn::Sub(hn::Mul(k(0.999864f), y), hn::Mul(k(0.271545f), i)), hn::Mul(k(0.646786f), q));
        VF b = hn::Add(hn::Sub(hn::Mul(k(0.999446f), y), hn::Mul(k(1.10803f), i)), hn::Mul(k(1.70542f), q));
        // Negative values must go before the squaring, which would turn them into positive light.
        // Grey with y = 0.5 and i = q = 0 gives red 0.50024² ≈ 0.2502.
        r = maxOf(r, zero);
        g = maxOf(g, zero);
        b = maxOf(b, zero);
        y = hn::Mul(hn::Mul(r, r), a);
        i = hn::Mul(hn::Mul(g, g), a);
        q = hn::Mul(hn::Mul(b, b), a);
    });
}

} // namespace dgtonespans::HWY_NAMESPACE
// Ends the per-target code. The block below must sit outside it, since the functions there run
// before a target has been chosen.
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dgtonespans {
// Each export builds the table of per-target versions that HWY_DYNAMIC_DISPATCH looks in, so a new
// routine needs its own line here.
HWY_EXPORT(levels);
HWY_EXPORT(curves);
HWY_EXPORT(gammaPower);
HWY_EXPORT(matrixRecovery);
HWY_EXPORT(clarity);
HWY_EXPORT(vignette);
HWY_EXPORT(vibrance);
HWY_EXPORT(contrastUnclamped);
HWY_EXPORT(toneYIQ);
HWY_EXPORT(toneRGB);
HWY_EXPORT(luminize);

// Pixels taken by the pixel form where a vector of the gamma step held a
// colour outside its table (at least the widest x86 vector).
constexpr size_t kPixelFormRun = 16;

// The pixels from `n` on through the pixel form.
template <class F>
void rest(const float* in, float* out, size_t n, size_t count, F pixel)
{
    for (; n < count; ++n) {
        const ci::px4 r = pixel(ci::px4 { in[n * 4], in[n * 4 + 1], in[n * 4 + 2], in[n * 4 + 3] });
        // Copies the bytes because `out` is a plain float pointer with no promise of the alignment
        // a px4 store may expect.
        __builtin_memcpy(out + n * 4, &r, sizeof(r));
    }
}
} // namespace dgtonespans

void DGLevelsSpan(const float* in, float* out, size_t count, const float* const (&curves)[3], size_t entries)
{
    const size_t n = HWY_DYNAMIC_DISPATCH(dgtonespans::levels)(in, out, count, curves, entries);
    dgtonespans::rest(in, out, n, count, [&](ci::px4 p) { return DGLevelsPixel(p, curves, entries); });
}

void DGCurvesSpan(const float* in, float* out, size_t count, const DGCurveSet& curves, bool combined, bool channels)
{
    const size_t n = HWY_DYNAMIC_DISPATCH(dgtonespans::curves)(in, out, count, curves.v, curves.entries, curves.scale,
        curves.step, combined, channels);
    dgtonespans::rest(in, out, n, count, [&](ci::px4 p) { return DGCurvesPixel(p, curves, combined, channels); });
}

void DGGammaSpan(const float* in, float* out, size_t count, const DGPowerTable& power)
{
    size_t n = 0;
    using dgtonespans::kPixelFormRun;
    // Each pass moves on by at least one pixel, because `rest` takes over wherever the vectors
    // stop. With 8 lanes and a colour outside the table at pixel 20, the vectors do 0 to 15, the
    // pixel form 16 to 31, and the vectors resume at 32.
    while (n < count) {
        n += HWY_DYNAMIC_DISPATCH(dgtonespans::gammaPower)(in + n * 4, out + n * 4, count - n, power.values());
        // Past a vector with a colour outside the table (or the last pixels):
        // a vector's worth by the pixel form, then vectors again.
        const size_t end = std::min(count, n + kPixelFormRun);
        dgtonespans::rest(in, out, n, end, [&power](ci::px4 p) { return DGGammaPixel(p, power); });
        n = end;
    }
}

void DGMatrixRecoverySpan(const float* in, float* out, size_t count, const ci::px4 (&rows)[3], ci::px4 cubic)
{
    // Lays the rows out as plain floats, four to a row, which is the layout the vector routine
    // expects when it steps by 4 from channel to channel.
    float r[12], c[4];
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = 0; j < 3; ++j)
            r[j * 4 + i] = rows[j][i];
        c[i] = cubic[i];
    }
    const size_t n = HWY_DYNAMIC_DISPATCH(dgtonespans::matrixRecovery)(in, out, count, r, c);
    dgtonespans::rest(in, out, n, count, [&](ci::px4 p) { return DGMatrixRecoveryPixel(p, rows, cubic); });
}

void DGClaritySpan(const float* in, const float* blurred, float* out, size_t count, float pct)
{
    size_t n = HWY_DYNAMIC_DISPATCH(dgtonespans::clarity)(in, blurred, out, count, pct);
    auto load = [](const float* q) { return ci::px4 { q[0], q[1], q[2], q[3] }; };
    // `rest` hands over one input pixel, so the two inputs here need a loop of their own.
    for (; n < count; ++n) {
        const ci::px4 r = DGClarityPixel(load(in + n * 4), load(blurred + n * 4), pct);
        __builtin_memcpy(out + n * 4, &r, sizeof(r));
    }
}

void DGVignetteSpan(const float* in, float* out, size_t count, int64_t x, int64_t y, const DGVignetteShape& shape)
{
    const float py = float(y) + 0.5f;
    size_t n = 0;
    constexpr int64_t kLimit = int64_t(1) << 31;
    // The vector routine counts columns in int32 lanes, so the span has to fit that range from end
    // to end. If it does not, or the type is not 0, n stays 0 and the loop below does every pixel.
    if (shape.type == 0 && x > -kLimit && x + int64_t(count) < kLimit) {
        // The order is the contract with the vector routine, which reads these five values by
        // index.
        const float v[5] = { shape.cx, shape.cy, shape.d, shape.start, shape.intensity };
        n = HWY_DYNAMIC_DISPATCH(dgtonespans::vignette)(in, out, count, int32_t(x), py, v);
    }
    for (; n < count; ++n) {
        const float g = DGVignetteGain(shape, float(x + int64_t(n)) + 0.5f, py);
        const ci::px4 r = DGScaledColourPixel(ci::px4 { in[n * 4], in[n * 4 + 1], in[n * 4 + 2], in[n * 4 + 3] }, g);
        __builtin_memcpy(out + n * 4, &r, sizeof(r));
    }
}

void DGVibranceSpan(const float* in, float* out, size_t count, float amount)
{
    const size_t n = HWY_DYNAMIC_DISPATCH(dgtonespans::vibrance)(in, out, count, amount);
    dgtonespans::rest(in, out, n, count, [amount](ci::px4 p) { return DGVibrancePixel(p, amount); });
}

void DGContrastUnclampedSpan(const float* in, float* out, size_t count, float brt, float contrast, float xmean)
{
    const size_t n = HWY_DYNAMIC_DISPATCH(dgtonespans::contrastUnclamped)(in, out, count, brt, contrast, xmean);
    dgtonespans::rest(in, out, n, count, [=](ci::px4 p) { return DGContrastUnclampedPixel(p, brt, contrast, xmean); });
}

void DGToneYIQSpan(const float* in, float* out, size_t count)
{
    const size_t n = HWY_DYNAMIC_DISPATCH(dgtonespans::toneYIQ)(in, out, count);
    dgtonespans::rest(in, out, n, count, [](ci::px4 p) { return DGToneYIQPixel(p); });
}

void DGLuminizeSpan(const float* a, const float* b, const float* c, float* out, size_t count)
{
    size_t n = HWY_DYNAMIC_DISPATCH(dgtonespans::luminize)(a, b, c, out, count);
    auto load = [](const float* q) { return ci::px4 { q[0], q[1], q[2], q[3] }; };
    // Resumes at the first pixel the vectors left, advancing all three inputs together; they must
    // each hold `count` pixels.
    for (; n < count; ++n) {
        const ci::px4 r = DGLuminizePixel(load(a + n * 4), load(b + n * 4), load(c + n * 4));
        __builtin_memcpy(out + n * 4, &r, sizeof(r));
    }
}

void DGToneRGBSpan(const float* in, float* out, size_t count)
{
    const size_t n = HWY_DYNAMIC_DISPATCH(dgtonespans::toneRGB)(in, out, count);
    dgtonespans::rest(in, out, n, count, [](ci::px4 p) { return DGToneRGBPixel(p); });
}
#endif
