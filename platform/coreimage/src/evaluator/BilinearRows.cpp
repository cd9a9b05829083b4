// The bilinear row loop, compiled once per target and dispatched at run time.
// A lane computes what the per-pixel formula computes for its channel.

#undef HWY_TARGET_INCLUDE
// The path must name this very file, because foreach_target.h includes it again for each extra
// target, and each pass compiles the code between the Highway namespace macros anew.
#define HWY_TARGET_INCLUDE "platform/coreimage/src/evaluator/BilinearRows.cpp"
#include "platform/coreimage/src/evaluator/BilinearRows.hpp"

#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace ci::detail::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Also finishes the rows of the vector build, so its operations and their order must match the
// vector loop's, or a pixel's bits would depend on whether it fell in a vector or in the tail.
inline void bilinearPixel(const float* q0, const float* q1, float fx, float fy, float* o)
{
    const float gx = 1 - fx, gy = 1 - fy;
    for (int c = 0; c < 4; ++c) {
        const float a = q0[c] * gx, b = q0[4 + c] * fx, d = q1[c] * gx, e = q1[4 + c] * fx;
        const float top = a + b, bottom = d + e;
        const float f = top * gy, g = bottom * fy;
        o[c] = f + g;
    }
}

#if HWY_TARGET == HWY_SCALAR || HWY_HAVE_SCALABLE
constexpr size_t kPixels = 0; // the per-pixel formula only
#else
using DB = hn::CappedTag<float, 16>;
using VB = hn::Vec<DB>;
// The cap of 16 floats makes this 1, 2 or 4 pixels.
constexpr size_t kPixels = hn::MaxLanes(DB()) / 4;

/// One vector from the pixels at base + offset[0], base + offset[1], … (one pixel per 128-bit
/// block).
template <class D> HWY_INLINE hn::VFromD<D> gatherAt(D d, const float* base, const int64_t* offset)
{
    if constexpr (hn::MaxLanes(D()) <= 4) {
        return hn::LoadU(d, base + offset[0]);
    } else {
        const hn::Half<D> dh;
        // Combine takes the upper half first. With 16 lanes the upper half starts at offset[2] and
        // the lower at offset[0], and each half splits again down to single pixels.
        return hn::Combine(
            d, gatherAt(dh, base, offset + hn::MaxLanes(D()) / 8), gatherAt(dh, base, offset));
    }
}
#endif

// Offsets count floats, not pixels, so the right-hand neighbour lies 4 floats further on, and it
// is read even where its fraction is 0.
void BilinearRow(const float* row0, const float* row1, const int64_t* offset, const float* fx,
    size_t count, float fy, float* out)
{
    size_t i = 0;
#if HWY_TARGET != HWY_SCALAR && !HWY_HAVE_SCALABLE
    const DB d;
    const VB one = hn::Set(d, 1.0f), vy = hn::Set(d, fy), gy = hn::Set(d, 1 - fy);
    for (; i + kPixels <= count; i += kPixels) {
        const VB vx = hn::LoadU(d, fx + i * 4), gx = hn::Sub(one, vx);
        const VB p00 = gatherAt(d, row0, offset + i), p10 = gatherAt(d, row0 + 4, offset + i);
        const VB p01 = gatherAt(d, row1, offset + i), p11 = gatherAt(d, row1 + 4, offset + i);
        const VB top = hn::Add(hn::Mul(p00, gx), hn::Mul(p10, vx));
        const VB bottom = hn::Add(hn::Mul(p01, gx), hn::Mul(p11, vx));
        hn::StoreU(hn::Add(hn::Mul(top, gy), hn::Mul(bottom, vy)), d, out + i * 4);
    }
#endif
    // Pixels that fill no whole vector: with 4 per vector and a count of 10, the loop above does 0
    // to 7 and this one 8 and 9.
    for (; i < count; ++i)
        bilinearPixel(row0 + offset[i], row1 + offset[i], fx[i * 4], fy, out + i * 4);
}

} // namespace ci::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ci::detail {

HWY_EXPORT(BilinearRow);

void bilinearRow(const float* row0, const float* row1, const int64_t* offset, const float* fx,
    size_t count, float fy, float* out) noexcept
{
    HWY_DYNAMIC_DISPATCH(BilinearRow)(row0, row1, offset, fx, count, fy, out);
}

} // namespace ci::detail
#endif
