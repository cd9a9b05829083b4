// The one-pass Lab bilateral convolution's sample loop, per Highway target.
// Two vectors of output pixels at a time keep their eight sums in registers
// over all the offsets, so each sample is four loads and a few operations.

#undef HWY_TARGET_INCLUDE
// Turns premultiplied RGBA into Lab planes and adds up weighted samples from them, with vector
// code built once for each instruction set. foreach_target.h includes the file named here again
// for each target, so the path must follow the file if it moves. discLab() fills planes of the
// kind discSums() reads; discSums() then calls discSample() for each offset, which gets its colour
// weight from discExp(). The plain functions at the end choose the version for the running
// processor.
#define HWY_TARGET_INCLUDE "ostrite/filters/detail/DGBilateralDiscRows.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"
#include "hwy/contrib/math/math-inl.h"

#include "ostrite/filters/detail/DGBilateralDisc.hpp"

HWY_BEFORE_NAMESPACE();
namespace dgbilateral::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using VF = hn::Vec<DF>;

// Two vectors, because discSums() advances by two at a time: with 8 floats per vector the block
// width must be a multiple of 16.
size_t discLanes() { return 2 * hn::Lanes(DF()); }

// cbrt(t) for t above (6/29)³ and finite: a first guess from the exponent
// bits, then three Newton steps y ← (2y + t / y²) / 3.
HWY_INLINE VF discCbrt(DF d, VF t)
{
    const hn::RebindToSigned<DF> di;
    const auto bits = hn::BitCast(di, t);
    // Exponent bits divided by three (t > 0): (bits / 3) + 709921077.
    const auto third = hn::BitCast(di, hn::ConvertTo(di, hn::Mul(hn::ConvertTo(d, bits), hn::Set(d, 1.0f / 3.0f))));
    VF y = hn::BitCast(d, hn::Add(third, hn::Set(di, 709921077)));
    const VF kThird = hn::Set(d, 1.0f / 3.0f), kTwo = hn::Set(d, 2.0f);
    for (int i = 0; i < 3; ++i)
        y = hn::Mul(hn::Add(hn::Mul(kTwo, y), hn::Div(t, hn::Mul(y, y))), kThird);
    return y;
}

// Both branches are computed for all lanes and then blended. Lanes at or below the threshold,
// about 0.00886, send 1 to discCbrt(), which needs a positive input, and take the linear result;
// the branches meet there at 6/29. An infinite t is returned as it is, and a NaN fails the
// comparison and passes through the linear branch.
HWY_INLINE VF discLabF(DF d, VF t)
{
    constexpr float kDelta = 6.0f / 29.0f;
    const auto above = hn::Gt(t, hn::Set(d, kDelta * kDelta * kDelta));
    const auto finite = hn::IsFinite(t);
    const VF linear = hn::Add(hn::Div(t, hn::Set(d, 3 * kDelta * kDelta)), hn::Set(d, 4.0f / 29.0f));
    const VF root = discCbrt(d, hn::IfThenElse(above, t, hn::Set(d, 1.0f)));
    return hn::IfThenElse(hn::And(above, finite), root, hn::IfThenElse(above, t, linear));
}

void discLab(const float* rgba, size_t count, float* L, float* a, float* b, float* alpha)
{
    const DF d;
    const size_t N = hn::Lanes(d);
    const VF zero = hn::Zero(d), one = hn::Set(d, 1.0f);
    size_t i = 0;
    const auto convert = [&](VF r, VF g, VF bl, VF al, size_t at) {
        // Unpremultiplied as ci::kl::unpremultiply: zero where alpha is zero.
        const auto opaque = hn::Ne(al, zero);
        // Dividing by 1 where alpha is zero avoids infinities; the masks below then set those
        // colours to zero.
        const VF inv = hn::Div(one, hn::IfThenElse(opaque, al, one));
        r = hn::IfThenElseZero(opaque, hn::Mul(r, inv));
        g = hn::IfThenElseZero(opaque, hn::Mul(g, inv));
        bl = hn::IfThenElseZero(opaque, hn::Mul(bl, inv));
        const auto row = [&](float m0, float m1, float m2, float white) {
            return hn::Div(hn::Add(hn::Add(hn::Mul(hn::Set(d, m0), r), hn::Mul(hn::Set(d, m1), g)),
                               hn::Mul(hn::Set(d, m2), bl)),
                hn::Set(d, white));
        };
        const VF fx = discLabF(d, row(0.4124564f, 0.3575761f, 0.1804375f, 0.95047f));
        const VF fy = discLabF(d, row(0.2126729f, 0.7151522f, 0.0721750f, 1.0f));
        const VF fz = discLabF(d, row(0.0193339f, 0.1191920f, 0.9503041f, 1.08883f));
        // The usual factors 116, 500 and 200 are all divided by 100 here. White has fx, fy and fz
        // close to 1, so L is (116 − 16) / 100 = 1 while a and b are close to 0.
        hn::StoreU(hn::Div(hn::Sub(hn::Mul(hn::Set(d, 116.0f), fy), hn::Set(d, 16.0f)), hn::Set(d, 100.0f)), d, L + at);
        hn::StoreU(hn::Mul(hn::Set(d, 5.0f), hn::Sub(fx, fy)), d, a + at);
        hn::StoreU(hn::Mul(hn::Set(d, 2.0f), hn::Sub(fy, fz)), d, b + at);
        hn::StoreU(al, d, alpha + at);
    };
    for (; i + N <= count; i += N) {
        VF r, g, bl, al;
        hn::LoadInterleaved4(d, rgba + i * 4, r, g, bl, al);
        convert(r, g, bl, al, i);
    }
    // With 10 pixels and 8 lanes, i is 8 and two pixels are left. Loading or storing a whole
    // vector in the caller's buffers would run past their end.
    if (i < count) {
        // The tail through a padded copy.
        HWY_ALIGN float in[4 * hn::MaxLanes(DF())] = {};
        HWY_ALIGN float out[4][hn::MaxLanes(DF())];
        for (size_t k = 0; k < (count - i) * 4; ++k)
            in[k] = rgba[i * 4 + k];
        VF r, g, bl, al;
        hn::LoadInterleaved4(d, in, r, g, bl, al);
        float* L0 = L;
        float* a0 = a;
        float* b0 = b;
        float* al0 = alpha;
        // convert captures these pointers by reference, so pointing them at out redirects its
        // stores. The caller's pointers were saved just above for copying back the real pixels
        // only.
        L = out[0], a = out[1], b = out[2], alpha = out[3];
        convert(r, g, bl, al, 0);
        for (size_t k = 0; k < count - i; ++k) {
            L0[i + k] = out[0][k];
            a0[i + k] = out[1][k];
            b0[i + k] = out[2][k];
            al0[i + k] = out[3][k];
        }
    }
}

// exp(x) for x ≤ 0: Highway's reduction and polynomial, with x held at or
// above ln(FLT_MIN) so that the power of two is one normal float (a weight
// below 1.2e-38 counts as 1.2e-38 beside the others, which at least the
// centre's outweighs by 38 orders of magnitude).
HWY_INLINE VF discExp(DF d, VF x)
{
    using Impl = hn::impl::ExpImpl<float>;
    Impl impl;
    const hn::RebindToSigned<DF> di;
    // At this bound q is −126, so the exponent field below becomes 1, the smallest for a normal
    // float. A lower x would push the field to zero or below and spoil the result.
    x = hn::Max(x, hn::Set(d, -87.33654f));
    const auto q = hn::ConvertTo(di, hn::Round(hn::Mul(x, hn::Set(d, 1.442695040888963407359924681f))));
    // ExpPoly gives e^r − 1 for the reduced r, hence the added 1. For x = −0.632, q is −1 and r
    // about 0.061, so the result is about 1.063 × 0.5 = 0.53.
    const VF y = hn::Add(impl.ExpPoly(d, impl.ExpReduce(d, x, q)), hn::Set(d, 1.0f));
    return hn::Mul(y, hn::BitCast(d, hn::ShiftLeft<23>(hn::Add(q, hn::Set(di, 127)))));
}

// Adds one sample for a vector of output pixels. Alpha scales the weight but takes no part in the
// distance, so a fully transparent sample adds nothing.
HWY_INLINE void discSample(DF d, const float* const* planes, size_t at, VF slope, VF w, const VF (&c)[3], VF (&acc)[4])
{
    const VF qL = hn::LoadU(d, planes[0] + at), qa = hn::LoadU(d, planes[1] + at), qb = hn::LoadU(d, planes[2] + at);
    const VF qw = hn::LoadU(d, planes[3] + at);
    const VF d0 = hn::Sub(qL, c[0]), d1 = hn::Sub(qa, c[1]), d2 = hn::Sub(qb, c[2]);
    const VF dist = hn::Sqrt(hn::Add(hn::Add(hn::Mul(d0, d0), hn::Mul(d1, d1)), hn::Mul(d2, d2)));
    const VF weight = hn::Mul(hn::Mul(w, qw), discExp(d, hn::Mul(slope, dist)));
    acc[0] = hn::Add(acc[0], hn::Mul(qL, weight));
    acc[1] = hn::Add(acc[1], hn::Mul(qa, weight));
    acc[2] = hn::Add(acc[2], hn::Mul(qb, weight));
    acc[3] = hn::Add(acc[3], weight);
}

// Overwrites the sums planes, so earlier contents don't count and a count of zero leaves zeros.
void discSums(const DGBilateralDiscJob& job)
{

    const DF d;
    const size_t N = hn::Lanes(d);
    const VF slope = hn::Set(d, job.slope);
    for (size_t r = 0; r < job.rows; ++r)
        for (size_t x = 0; x < job.width; x += 2 * N) {
            const size_t c0 = job.centre + r * job.planeStride + x, c1 = c0 + N;
            VF ca[3], cb[3];
            for (int i = 0; i < 3; ++i) {
                ca[i] = hn::LoadU(d, job.planes[i] + c0);
                cb[i] = hn::LoadU(d, job.planes[i] + c1);
            }
            VF acc0[4], acc1[4];
            for (int i = 0; i < 4; ++i)
                acc0[i] = acc1[i] = hn::Zero(d);
            for (size_t k = 0; k < job.count; ++k) {
                const VF w = hn::Set(d, job.weights[k]);
                // Shifts can be negative, so the index is added as a signed value. With a plane
                // stride of 64, the offset (−2, 1) is a shift of 62, and (−2, −1) is −66.
                const ptrdiff_t s = job.shifts[k];
                discSample(d, job.planes, size_t(ptrdiff_t(c0) + s), slope, w, ca, acc0);
                discSample(d, job.planes, size_t(ptrdiff_t(c1) + s), slope, w, cb, acc1);
            }
            for (int i = 0; i < 4; ++i) {
                // Rows of the sums are job.width apart, whereas the input planes use planeStride,
                // which has room for the apron.
                hn::StoreU(acc0[i], d, job.sums[i] + r * job.width + x);
                hn::StoreU(acc1[i], d, job.sums[i] + r * job.width + x + N);
            }
        }
}

} // namespace dgbilateral::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dgbilateral {
// Each export builds the table that the dispatch calls below choose from, so a new vector function
// needs its own line here. HWY_ONCE keeps this part from being compiled again for each target.
HWY_EXPORT(discLanes);
HWY_EXPORT(discSums);
HWY_EXPORT(discLab);
} // namespace dgbilateral

// The lane count depends on the target chosen at run time, so block widths must come from this
// call and not from a constant.
size_t DGBilateralDiscLanes() { return HWY_DYNAMIC_DISPATCH(dgbilateral::discLanes)(); }
void DGBilateralDiscSums(const DGBilateralDiscJob& job) { HWY_DYNAMIC_DISPATCH(dgbilateral::discSums)(job); }
void DGBilateralDiscLab(const float* rgba, size_t count, float* L, float* a, float* b, float* alpha)
{
    HWY_DYNAMIC_DISPATCH(dgbilateral::discLab)(rgba, count, L, a, b, alpha);
}
#endif
