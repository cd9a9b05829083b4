// Highway row kernels, compiled once per target and dispatched at run time.
// A group is one vector of pixels (one float lane per pixel and channel); a
// row's last partial group runs the same group code on a padded copy, so a
// pixel's result never depends on where the row ends.

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each further target, so the path must
// resolve from the include root and name this very file.
#define HWY_TARGET_INCLUDE "platform/graphics/src/pixfmt/HwyKernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include "platform/graphics/src/pixfmt/RowKernels.hpp"

#include <cstring>

// Code from here to HWY_AFTER_NAMESPACE is compiled with the current target's instruction set.
// Each pass gets its own HWY_NAMESPACE, so the same function names can coexist in one binary.
HWY_BEFORE_NAMESPACE();
namespace pixfmt::detail::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using D8 = hn::Rebind<uint8_t, DF>;
using D16 = hn::Rebind<uint16_t, DF>;
using VF = hn::Vec<DF>;
using V8 = hn::Vec<D8>;
using V16 = hn::Vec<D16>;

// 64 bytes hold 16 float lanes, which is where kHwyMaxGroup comes from. The tail buffers of
// HwyReadRows and HwyWriteRows are sized by it, so a wider target must raise both together.
static_assert(HWY_MAX_BYTES <= 64, "tail buffers hold at most 16 pixels");
constexpr size_t kHwyMaxGroup = 16;

// Divides instead of multiplying by a reciprocal, because readPerPixel divides too and the two
// must agree bit for bit. A stored 255 gives exactly 1.0.
HWY_INLINE VF hwyFrom8(V8 v) {
    const DF df;
    const DI di;
    return hn::Div(hn::ConvertTo(df, hn::PromoteTo(di, v)), hn::Set(df, 255.0f));
}

HWY_INLINE VF hwyFrom16(V16 v, bool swap) {
    const DF df;
    const DI di;
    // The swap has to come before widening, while each lane is still 16 bits: 0x1234 becomes
    // 0x3412.
    if (swap) v = hn::Or(hn::ShiftLeft<8>(v), hn::ShiftRight<8>(v));
    return hn::Div(hn::ConvertTo(df, hn::PromoteTo(di, v)), hn::Set(df, 65535.0f));
}

/// Clamp to 0-1 (NaN to 0), scale, add one half; truncation then rounds half up.
HWY_INLINE hn::Vec<DI> hwyQuantise(VF v, float maximum) {
    const DF df;
    const DI di;
    const VF zero = hn::Zero(df);
    // Gt is false for NaN, so this select turns NaN and negatives into 0. It runs before Min,
    // whose result for NaN depends on the target.
    VF t = hn::IfThenElseZero(hn::Gt(v, zero), v);
    t = hn::Min(t, hn::Set(df, 1.0f));
    // With t at most 1 the sum is at most maximum + 0.5, which truncates to maximum. For example
    // 0.5 with maximum 255 gives 127.5 + 0.5 = 128.
    return hn::ConvertTo(di, hn::Add(hn::Mul(t, hn::Set(df, maximum)), hn::Set(df, 0.5f)));
}

// The quantised lanes already lie in 0-255, so the saturation in DemoteTo changes nothing.
HWY_INLINE V8 hwyTo8(VF v) { return hn::DemoteTo(D8(), hwyQuantise(v, 255.0f)); }

HWY_INLINE V16 hwyTo16(VF v, bool swap) {
    V16 r = hn::DemoteTo(D16(), hwyQuantise(v, 65535.0f));
    // Swapping follows quantising, since the number must be complete before its bytes change
    // places.
    if (swap) r = hn::Or(hn::ShiftLeft<8>(r), hn::ShiftRight<8>(r));
    return r;
}

/// Working channels of four stored ones, by the plan's alpha mode.
HWY_INLINE void hwyAssemble(const RowPlan& plan, const VF (&x)[4], VF (&out)[4]) {
    const DF df;
    // plan.index[i] is the stored position of working channel i. Little-endian 32-bit pixels with
    // alpha first have index {2, 1, 0, 3}, so red is taken from x[2].
    out[0] = x[plan.index[0]];
    out[1] = x[plan.index[1]];
    out[2] = x[plan.index[2]];
    // makeRowPlan assigns no index[3] for skip layouts, so it must not be used here; the pixel
    // counts as opaque instead.
    if (plan.alphaMode == kRowAlphaSkip) {
        out[3] = hn::Set(df, 1.0f);
    } else {
        // For CMYK this copies the fourth ink, not an alpha. Its mode is kRowAlphaNone, so no
        // multiplication follows.
        out[3] = x[plan.index[3]];
        if (plan.alphaMode == kRowAlphaStraight) {
            out[0] = hn::Mul(out[0], out[3]);
            out[1] = hn::Mul(out[1], out[3]);
            out[2] = hn::Mul(out[2], out[3]);
        }
    }
}

/// Straight-alpha writers divide by alpha where it counts as visible, else write 0.
HWY_INLINE void hwyUnpremultiply(const RowPlan& plan, bool integer, VF (&c)[4]) {
    if (plan.alphaMode != kRowAlphaStraight) return;
    const DF df;
    const VF zero = hn::Zero(df);
    // Ordered comparisons: a NaN alpha is not visible.
    const auto visible = integer ? hn::Gt(c[3], zero) : hn::Or(hn::Gt(c[3], zero), hn::Lt(c[3], zero));
    // Lanes that are not visible divide by 1, which avoids dividing by zero; the select below then
    // sets their colours to 0. Negative alpha is visible for float layouts only, as integer
    // layouts would store it as 0.
    const VF divisor = hn::IfThenElse(visible, c[3], hn::Set(df, 1.0f));
    // Undoes the multiplication in hwyAssemble: colour 0.25 at alpha 0.5 becomes 0.5. c[3] stays
    // as it is.
    for (int i = 0; i < 3; ++i) c[i] = hn::IfThenElseZero(visible, hn::Div(c[i], divisor));
}

// ---- group kernels: one vector of pixels ----

void hwyReadGroup(const RowPlan& plan, const uint8_t* s, float* d) {
    // Loads and stores a whole vector of pixels whatever the row holds: with 8 lanes, Quad8 reads
    // 32 bytes and writes 32 floats. The caller must provide that much room on both sides.
    const DF df;
    VF x[4];
    VF out[4];
    switch (plan.kernel) {
        case kKernelQuad8: {
            V8 c0, c1, c2, c3;
            hn::LoadInterleaved4(D8(), s, c0, c1, c2, c3);
            x[0] = hwyFrom8(c0), x[1] = hwyFrom8(c1), x[2] = hwyFrom8(c2), x[3] = hwyFrom8(c3);
            hwyAssemble(plan, x, out);
            break;
        }
        case kKernelTriple8: {
            V8 c0, c1, c2;
            hn::LoadInterleaved3(D8(), s, c0, c1, c2);
            x[0] = hwyFrom8(c0), x[1] = hwyFrom8(c1), x[2] = hwyFrom8(c2);
            // Three-channel layouts have no alpha or pad, so index[3] is not consulted and alpha
            // is 1.
            out[0] = x[plan.index[0]], out[1] = x[plan.index[1]], out[2] = x[plan.index[2]];
            out[3] = hn::Set(df, 1.0f);
            break;
        }
        case kKernelSingle8:
            // Gray is copied to all three colour channels, matching the plan, whose first three
            // indices are equal.
            out[0] = out[1] = out[2] = hwyFrom8(hn::LoadU(D8(), s));
            out[3] = hn::Set(df, 1.0f);
            break;
        case kKernelQuad16: {
            const D16 d16;
            V16 c0, c1, c2, c3;
            hn::LoadInterleaved4(d16, reinterpret_cast<const uint16_t*>(s), c0, c1, c2, c3);
            x[0] = hwyFrom16(c0, plan.swapBytes), x[1] = hwyFrom16(c1, plan.swapBytes);
            x[2] = hwyFrom16(c2, plan.swapBytes), x[3] = hwyFrom16(c3, plan.swapBytes);
            hwyAssemble(plan, x, out);
            break;
        }
        case kKernelTriple16: {
            const D16 d16;
            V16 c0, c1, c2;
            hn::LoadInterleaved3(d16, reinterpret_cast<const uint16_t*>(s), c0, c1, c2);
            x[0] = hwyFrom16(c0, plan.swapBytes), x[1] = hwyFrom16(c1, plan.swapBytes);
            x[2] = hwyFrom16(c2, plan.swapBytes);
            out[0] = x[plan.index[0]], out[1] = x[plan.index[1]], out[2] = x[plan.index[2]];
            out[3] = hn::Set(df, 1.0f);
            break;
        }
        case kKernelSingle16:
            out[0] = out[1] = out[2] =
                hwyFrom16(hn::LoadU(D16(), reinterpret_cast<const uint16_t*>(s)), plan.swapBytes);
            out[3] = hn::Set(df, 1.0f);
            break;
        case kKernelQuadF:
            // No swap is needed: makeRowPlan picks the float kernels only when swapBytes is false.
            // Values are not clamped, so those outside 0-1 survive.
            hn::LoadInterleaved4(df, reinterpret_cast<const float*>(s), x[0], x[1], x[2], x[3]);
            hwyAssemble(plan, x, out);
            break;
        case kKernelTripleF:
            hn::LoadInterleaved3(df, reinterpret_cast<const float*>(s), x[0], x[1], x[2]);
            out[0] = x[plan.index[0]], out[1] = x[plan.index[1]], out[2] = x[plan.index[2]];
            out[3] = hn::Set(df, 1.0f);
            break;
        default: return;
    }
    hn::StoreInterleaved4(out[0], out[1], out[2], out[3], df, d);
}

void hwyWriteGroup(const RowPlan& plan, const float* s, uint8_t* d) {
    const DF df;
    VF c[4];
    hn::LoadInterleaved4(df, s, c[0], c[1], c[2], c[3]);
    // Depends on the order of RowKernel: the 8-bit and 16-bit kernels must stay before
    // kKernelQuadF.
    const bool integer = plan.kernel < kKernelQuadF;
    hwyUnpremultiply(plan, integer, c);
    const bool quad = plan.kernel == kKernelQuad8 || plan.kernel == kKernelQuad16 || plan.kernel == kKernelQuadF;
    const bool padded = plan.alphaMode == kRowAlphaSkip;
    switch (plan.kernel) {
        case kKernelQuad8:
        case kKernelTriple8: {
            V8 o[4];
            // Here the index scatters, the reverse of reading: with index {2, 1, 0, 3} red goes to
            // o[2]. Triple layouts fill o[0] to o[2] this way.
            for (int i = 0; i < 3; ++i) o[plan.index[i]] = hwyTo8(c[i]);
            if (!quad) {
                hn::StoreInterleaved3(o[0], o[1], o[2], D8(), d);
                break;
            }
            // The pad gets full scale, the same 255 that writePerPixel stores by quantising 1.0. A
            // quad layout has either a pad at plan.skip or a fourth channel at index[3].
            if (padded)
                o[plan.skip] = hn::Set(D8(), uint8_t{0xFF});
            else
                o[plan.index[3]] = hwyTo8(c[3]);
            hn::StoreInterleaved4(o[0], o[1], o[2], o[3], D8(), d);
            break;
        }
        // Gray is stored from c[0] alone; the other working channels are ignored, with no
        // luminance mix.
        case kKernelSingle8: hn::StoreU(hwyTo8(c[0]), D8(), d); break;
        case kKernelQuad16:
        case kKernelTriple16: {
            const D16 d16;
            auto* out = reinterpret_cast<uint16_t*>(d);
            V16 o[4];
            for (int i = 0; i < 3; ++i) o[plan.index[i]] = hwyTo16(c[i], plan.swapBytes);
            if (!quad) {
                hn::StoreInterleaved3(o[0], o[1], o[2], d16, out);
                break;
            }
            // 0xFFFF reads the same in both byte orders, so the pad needs no swap.
            if (padded)
                o[plan.skip] = hn::Set(d16, uint16_t{0xFFFF});
            else
                o[plan.index[3]] = hwyTo16(c[3], plan.swapBytes);
            hn::StoreInterleaved4(o[0], o[1], o[2], o[3], d16, out);
            break;
        }
        case kKernelSingle16:
            hn::StoreU(hwyTo16(c[0], plan.swapBytes), D16(), reinterpret_cast<uint16_t*>(d));
            break;
        case kKernelQuadF:
        case kKernelTripleF: {
            auto* out = reinterpret_cast<float*>(d);
            VF o[4];
            // Float channels are stored without clamping or rounding.
            for (int i = 0; i < 3; ++i) o[plan.index[i]] = c[i];
            if (!quad) {
                hn::StoreInterleaved3(o[0], o[1], o[2], df, out);
                break;
            }
            if (padded)
                o[plan.skip] = hn::Set(df, 1.0f);
            else
                o[plan.index[3]] = c[3];
            hn::StoreInterleaved4(o[0], o[1], o[2], o[3], df, out);
            break;
        }
        default: break;
    }
}

size_t hwyPixelBytes(const RowPlan& plan) {
    // Indexed by plan.storage: 8-bit integer, 16-bit integer, half, float. Four 16-bit channels
    // take 4 * 2 = 8 bytes.
    static constexpr size_t kBytes[4] = {1, 2, 2, 4};
    return plan.channels * kBytes[plan.storage];
}

void HwyReadRows(const RowPlan& plan, const void* source, float* destination, size_t count) {
    // The lane count belongs to the target in use and may be known only at run time. It is at most
    // kHwyMaxGroup.
    const size_t lanes = hn::Lanes(DF());
    const size_t stride = hwyPixelBytes(plan);
    const auto* s = static_cast<const uint8_t*>(source);
    size_t i = 0;
    for (; i + lanes <= count; i += lanes) hwyReadGroup(plan, s + i * stride, destination + 4 * i);
    // The tail goes through a zeroed copy, so the group load cannot run past the source row. With
    // 8 lanes and count 10, one full group runs and 2 pixels remain.
    if (i < count) {
        // 16 bytes is the largest pixel, four floats.
        alignas(64) uint8_t pixels[kHwyMaxGroup * 16] = {};
        alignas(64) float working[kHwyMaxGroup * 4];
        const size_t rest = count - i;
        std::memcpy(pixels, s + i * stride, rest * stride);
        hwyReadGroup(plan, pixels, working);
        // Only the real pixels are copied out; the results of the zero padding are dropped.
        std::memcpy(destination + 4 * i, working, rest * 4 * sizeof(float));
    }
}

void HwyWriteRows(const RowPlan& plan, const float* source, void* destination, size_t count) {
    const size_t lanes = hn::Lanes(DF());
    const size_t stride = hwyPixelBytes(plan);
    auto* d = static_cast<uint8_t*>(destination);
    size_t i = 0;
    for (; i + lanes <= count; i += lanes) hwyWriteGroup(plan, source + 4 * i, d + i * stride);
    if (i < count) {
        // Zeroed because the group kernel computes on all lanes, including those beyond the row's
        // end.
        alignas(64) float working[kHwyMaxGroup * 4] = {};
        alignas(64) uint8_t pixels[kHwyMaxGroup * 16];
        const size_t rest = count - i;
        std::memcpy(working, source + 4 * i, rest * 4 * sizeof(float));
        hwyWriteGroup(plan, working, pixels);
        // Copying just rest * stride bytes leaves memory after the row untouched.
        std::memcpy(d + i * stride, pixels, rest * stride);
    }
}

}  // namespace pixfmt::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pixfmt::detail {

// Builds the table of per-target functions. HWY_ONCE limits this section to a single pass, as a
// table defined in every pass would clash.
HWY_EXPORT(HwyReadRows);
HWY_EXPORT(HwyWriteRows);

// The target is looked up once per call, not per group, so long rows spread the cost.
void readHighway(const RowPlan& plan, const void* source, float* destination, size_t count) noexcept {
    HWY_DYNAMIC_DISPATCH(HwyReadRows)(plan, source, destination, count);
}

void writeHighway(const RowPlan& plan, const float* source, void* destination, size_t count) noexcept {
    HWY_DYNAMIC_DISPATCH(HwyWriteRows)(plan, source, destination, count);
}

}  // namespace pixfmt::detail
#endif
