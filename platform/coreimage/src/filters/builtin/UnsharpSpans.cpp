// The unsharp mask's span loop, compiled once per target and dispatched at
// run time (UnsharpSpans.hpp).

#undef HWY_TARGET_INCLUDE
// Sharpens spans of premultiplied RGBA by adding the scaled difference between a pixel and its
// blurred copy, then limiting the result. Highway includes this path again for each target it
// compiles, so the path must name this file. Each pass builds the span loop in its own target
// namespace, with whole vectors first and single pixels for the rest. The exported entry point is
// built once and picks a target's loop at run time.
#define HWY_TARGET_INCLUDE "platform/coreimage/src/filters/builtin/UnsharpSpans.cpp"
#include "platform/coreimage/src/filters/builtin/UnsharpSpans.hpp"

#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace ci::builtin::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

inline float sharpenChannel(float c, float b, float a, float amount)
{
    // With c 0.5, b 0.4 and amount 2, v is 0.7. With c 0.9, b 0.5 and amount 0.5 it is 1.1, and an
    // alpha of 1 brings it back to 1.
    const float v = c + amount * (c - b);
    // The limits widen to include c itself, so a channel already below 0 or above alpha is not
    // pulled into range when amount is 0.
    const float lo = 0.0f < c ? 0.0f : c, hi = a > c ? a : c;
    return v < lo ? lo : (v > hi ? hi : v);
}

void UnsharpMaskSpan(const float* c, const float* blurred, float* out, size_t count, float amount)
{
    size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    using DF = hn::ScalableTag<float>;
    using VF = hn::Vec<DF>;
    const DF d;
    const size_t N = hn::Lanes(d);
    const VF k = hn::Set(d, amount), zero = hn::Zero(d);
    // Must stay the same as sharpenChannel, operation by operation and comparison by comparison,
    // or a pixel's bits would depend on whether it fell in a vector or in the tail.
    auto channel = [&](VF v, VF b, VF a) {
        const VF s = hn::Add(v, hn::Mul(k, hn::Sub(v, b)));
        const VF lo = hn::IfThenElse(hn::Lt(zero, v), zero, v), hi = hn::IfThenElse(hn::Gt(a, v), a, v);
        return hn::IfThenElse(hn::Lt(s, lo), lo, hn::IfThenElse(hn::Gt(s, hi), hi, s));
    };
    // Takes whole vectors only. With 10 pixels and 4 lanes it handles 0 to 7 and leaves 8 and 9 to
    // the loop below.
    for (; i + N <= count; i += N) {
        VF r, g, b, a, br, bg, bb, ba;
        hn::LoadInterleaved4(d, c + i * 4, r, g, b, a);
        hn::LoadInterleaved4(d, blurred + i * 4, br, bg, bb, ba);
        hn::StoreInterleaved4(channel(r, br, a), channel(g, bg, a), channel(b, bb, a), a, d, out + i * 4);
    }
#endif
    for (; i < count; ++i) {
        const float* p = c + i * 4;
        const float* q = blurred + i * 4;
        // The four results are held in locals before the first store, because `out` may be the
        // same memory as either input.
        const float r = sharpenChannel(p[0], q[0], p[3], amount), g = sharpenChannel(p[1], q[1], p[3], amount),
                    b = sharpenChannel(p[2], q[2], p[3], amount), a = p[3];
        float* o = out + i * 4;
        o[0] = r;
        o[1] = g;
        o[2] = b;
        o[3] = a;
    }
}

} // namespace ci::builtin::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ci::builtin {

HWY_EXPORT(UnsharpMaskSpan);

void unsharpMaskSpan(const float* c, const float* blurred, float* out, size_t count, float amount) noexcept
{
    HWY_DYNAMIC_DISPATCH(UnsharpMaskSpan)(c, blurred, out, count, amount);
}

} // namespace ci::builtin
#endif
