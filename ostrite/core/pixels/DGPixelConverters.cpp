// Converters to and from RGBA float, compiled once per instruction-set target
// and dispatched at run time. Each converter is its own instance with its
// component positions as template arguments. A group is one float vector's
// worth of pixels; the pixels a row has beyond whole groups run through the
// scalar form of the same arithmetic (same operations, same order, so both
// forms agree bit for bit).

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target.h includes the path named here again, once per compiled target, so it
// must lead back to this same file and be defined before that include. Everything between
// HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is compiled in each of those passes; the HWY_ONCE
// part is compiled in one.
#define HWY_TARGET_INCLUDE "ostrite/core/pixels/DGPixelConverters.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#include "ci/KernelColor.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/pixels/DGPixelConverters.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

// Turns on the current target's instruction set for the functions that follow. The ordinary
// headers stay above it so that they are not built for that target, and HWY_NAMESPACE differs in
// each pass so that the copies do not collide.
HWY_BEFORE_NAMESPACE();
namespace dg::detail::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using D8 = hn::Rebind<uint8_t, DF>;
using D16 = hn::Rebind<uint16_t, DF>;
using VF = hn::Vec<DF>;

// The single-precision values nearest to 1/255 and 1/65535, and the
// luminance weights.
constexpr float kInv255 = 1.0f / 255.0f;
constexpr float kInv65535 = 1.0f / 65535.0f;
// Taken from the shared kernel constants instead of being written out here, so gray targets weigh
// the colours as those constants do.
constexpr float kLumR = ci::kl::kGrayR, kLumG = ci::kl::kGrayG, kLumB = ci::kl::kGrayB;

// Anything that is not uint8_t counts as 16-bit here, float included, so callers must branch on
// float before asking for a scale. The same holds for componentInverse.
template<class C>
constexpr float componentScale()
{
    return std::is_same_v<C, uint8_t> ? 255.0f : 65535.0f;
}

// Both forms multiply by this rounded reciprocal and must keep doing so, since a division in one
// of them could differ in the last bit. Full scale still lands exactly on one: 255 * kInv255 and
// 65535 * kInv65535 both round to 1.0f.
template<class C>
constexpr float componentInverse()
{
    return std::is_same_v<C, uint8_t> ? kInv255 : kInv65535;
}

// ---- scalar forms ----

template<class C>
HWY_INLINE float scalarToFloat(C value)
{
    if constexpr (std::is_same_v<C, float>)
        return value;
    else
        return static_cast<float>(value) * componentInverse<C>();
}

/// x scale, truncated towards zero and clamped (NaN and negatives give 0).
template<class C>
HWY_INLINE C scalarFromFloat(float value)
{
    // Float targets are neither scaled nor clamped: negatives, values above 1 and NaN are stored
    // as they come.
    if constexpr (std::is_same_v<C, float>) {
        return value;
    } else {
        float x = value * componentScale<C>();
        // A comparison with NaN is false, so NaN becomes 0 here. This has to precede std::min,
        // which would hand a NaN in its first argument straight on to the integer cast.
        x = x > 0.0f ? x : 0.0f;
        x = std::min(x, componentScale<C>());
        // The value now lies in 0 to 255 or 0 to 65535, so the cast is defined. It drops the
        // fraction: for uint8_t, 0.5 gives 127.5 and stores 127, while 1.5 gives 382.5, is clamped
        // and stores 255.
        return static_cast<C>(static_cast<int32_t>(x));
    }
}

// The order (r + g) + b and the separate multiplications are the same as in vectorLuminance;
// regrouping or fusing them in one form only would break the bit-for-bit match.
HWY_INLINE float scalarLuminance(float r, float g, float b) { return r * kLumR + g * kLumG + b * kLumB; }

/// One pixel of N stored components of type C to four floats. A < 0: no alpha.
template<class C, int N, int R, int G, int B, int A>
HWY_INLINE void toFloatPixel(const uint8_t* s, float* d)
{
    C c[N];
    // The whole pixel is copied out before anything is written, because in an in-place conversion
    // d may overlap s (for pixel 0 they are the same address). memcpy also avoids any demand on
    // the alignment of s.
    std::memcpy(c, s, sizeof(c));
    float out[4];
    // A single stored component feeds all three colours; R, G and B are not used for N == 1.
    if constexpr (N == 1) {
        out[0] = out[1] = out[2] = scalarToFloat(c[0]);
    } else {
        out[0] = scalarToFloat(c[R]);
        out[1] = scalarToFloat(c[G]);
        out[2] = scalarToFloat(c[B]);
    }
    if constexpr (A >= 0)
        out[3] = scalarToFloat(c[A]);
    else
        out[3] = 1.0f;
    std::memcpy(d, out, sizeof(out));
}

/// Four floats to one pixel; a four-component target without alpha keeps its pad.
template<class C, int N, int R, int G, int B, int A>
HWY_INLINE void fromFloatPixel(const float* s, uint8_t* d)
{
    float in[4];
    std::memcpy(in, s, sizeof(in));
    C c[N];
    if constexpr (N == 1) {
        // Gray targets keep only the luminance; the alpha in in[3] is dropped.
        c[0] = scalarFromFloat<C>(scalarLuminance(in[0], in[1], in[2]));
        std::memcpy(d, c, sizeof(c));
    } else {
        c[R] = scalarFromFloat<C>(in[0]);
        c[G] = scalarFromFloat<C>(in[1]);
        c[B] = scalarFromFloat<C>(in[2]);
        if constexpr (A >= 0)
            c[A] = scalarFromFloat<C>(in[3]);
        // The positions 0 to 3 add up to 6, so the one left over is 6 - R - G - B: XRGB has 1 + 2
        // + 3 and pad 0, BGRX has 2 + 1 + 0 and pad 3. c[pad] is never set, so copying the whole
        // array would store an indeterminate value over the target's pad.
        if constexpr (N == 4 && A < 0) {
            // Only the three colour bytes are stored.
            constexpr int pad = 6 - R - G - B;
            for (int i = 0; i < 4; ++i)
                if (i != pad)
                    std::memcpy(d + i * sizeof(C), &c[i], sizeof(C));
        } else {
            std::memcpy(d, c, sizeof(c));
        }
    }
}

// ---- vector forms ----

template<class C>
HWY_INLINE VF vectorToFloat(hn::Vec<hn::Rebind<C, DF>> v)
{
    // Integer components are widened to int32 lanes first, since the conversion to float needs
    // lanes of equal width. Rebind keeps the lane count, so one lane stays one pixel throughout.
    const DF df;
    if constexpr (std::is_same_v<C, float>)
        return v;
    else
        return hn::Mul(hn::ConvertTo(df, hn::PromoteTo(DI(), v)), hn::Set(df, componentInverse<C>()));
}

// The vector twin of scalarFromFloat: scale, zero, clamp and truncate in the same order. A change
// to one has to be made in the other, or pixels in a row's tail would differ from those in its
// groups.
template<class C>
HWY_INLINE hn::Vec<hn::Rebind<C, DF>> vectorFromFloat(VF v)
{
    if constexpr (std::is_same_v<C, float>) {
        return v;
    } else {
        const DF df;
        VF x = hn::Mul(v, hn::Set(df, componentScale<C>()));
        // Gt is false for NaN, so those lanes become 0 before Min, whose result for NaN depends on
        // the target.
        x = hn::IfThenElseZero(hn::Gt(x, hn::Zero(df)), x); // NaN and negatives
        x = hn::Min(x, hn::Set(df, componentScale<C>()));
        // ConvertTo truncates towards zero like the scalar cast. DemoteTo would saturate, but the
        // clamp has already brought every lane into range, so it only narrows.
        return hn::DemoteTo(hn::Rebind<C, DF>(), hn::ConvertTo(DI(), x));
    }
}

// Mul and Add are kept apart on purpose: MulAdd may round once instead of twice and would no
// longer match scalarLuminance.
HWY_INLINE VF vectorLuminance(VF r, VF g, VF b)
{
    const DF df;
    return hn::Add(hn::Add(hn::Mul(r, hn::Set(df, kLumR)), hn::Mul(g, hn::Set(df, kLumG))),
                   hn::Mul(b, hn::Set(df, kLumB)));
}

// Splits one group into a vector per stored position, filling c[0] to c[N - 1] and leaving the
// rest unset. With four float lanes and N == 3, twelve components become three vectors of four.
// The source needs no vector alignment.
template<class C, int N>
HWY_INLINE void loadComponents(const uint8_t* s, hn::Vec<hn::Rebind<C, DF>> (&c)[4])
{
    const hn::Rebind<C, DF> dc;
    const C* p = reinterpret_cast<const C*>(s);
    if constexpr (N == 1)
        c[0] = hn::LoadU(dc, p);
    else if constexpr (N == 3)
        hn::LoadInterleaved3(dc, p, c[0], c[1], c[2]);
    else
        hn::LoadInterleaved4(dc, p, c[0], c[1], c[2], c[3]);
}

// All components are loaded before the single store at the end, so the group may be written over
// its own source. With four lanes, an RGB8 group reads 12 bytes and writes 64.
template<class C, int N, int R, int G, int B, int A>
HWY_INLINE void toFloatGroup(const uint8_t* s, float* d)
{
    const DF df;
    hn::Vec<hn::Rebind<C, DF>> c[4];
    loadComponents<C, N>(s, c);
    VF r, g, b;
    if constexpr (N == 1) {
        r = g = b = vectorToFloat<C>(c[0]);
    } else {
        r = vectorToFloat<C>(c[R]);
        g = vectorToFloat<C>(c[G]);
        b = vectorToFloat<C>(c[B]);
    }
    VF a;
    if constexpr (A >= 0)
        a = vectorToFloat<C>(c[A]);
    else
        a = hn::Set(df, 1.0f);
    hn::StoreInterleaved4(r, g, b, a, df, d);
}

// The floats, and the old target pixels where a pad must survive, are read before the store, so d
// may overlap s. For N == 1 only the luminance is stored.
template<class C, int N, int R, int G, int B, int A>
HWY_INLINE void fromFloatGroup(const float* s, uint8_t* d)
{
    const DF df;
    const hn::Rebind<C, DF> dc;
    C* p = reinterpret_cast<C*>(d);
    VF in[4];
    hn::LoadInterleaved4(df, s, in[0], in[1], in[2], in[3]);
    if constexpr (N == 1) {
        hn::StoreU(vectorFromFloat<C>(vectorLuminance(in[0], in[1], in[2])), dc, p);
    } else {
        hn::Vec<hn::Rebind<C, DF>> c[4];
        // The interleaved store writes all four positions, so the pad must first be fetched from
        // the target to be written back unchanged. Layouts with alpha or three components assign
        // every vector they store and need no load.
        if constexpr (N == 4 && A < 0) // keep the pad as it is in the target
            hn::LoadInterleaved4(dc, p, c[0], c[1], c[2], c[3]);
        c[R] = vectorFromFloat<C>(in[0]);
        c[G] = vectorFromFloat<C>(in[1]);
        c[B] = vectorFromFloat<C>(in[2]);
        if constexpr (A >= 0)
            c[A] = vectorFromFloat<C>(in[3]);
        if constexpr (N == 3)
            hn::StoreInterleaved3(c[0], c[1], c[2], dc, p);
        else
            hn::StoreInterleaved4(c[0], c[1], c[2], c[3], dc, p);
    }
}

// ---- rows ----

/// Last pixel to first: whole groups from the row's end, then the head.
template<class C, int N, int R, int G, int B, int A>
void toFloatRows(uint64_t width, uint64_t height, const void* src, int64_t srcRowBytes, void* dst, int64_t dstRowBytes)
{
    constexpr size_t P = N * sizeof(C);
    // Asked at run time because on targets with scalable vectors the lane count is not a
    // compile-time constant.
    const size_t lanes = hn::Lanes(DF());
    for (uint64_t row = 0; row < height; ++row) {
        // The row number is made signed before the multiplication so that a negative stride steps
        // backwards through memory.
        const auto* s = static_cast<const uint8_t*>(src) + static_cast<int64_t>(row) * srcRowBytes;
        auto* d = reinterpret_cast<float*>(static_cast<uint8_t*>(dst) + static_cast<int64_t>(row) * dstRowBytes);
        // Going backwards lets a row widen in place, as DGGetFloatPixels does with one pointer and
        // stride for both sides. Float pixel i starts at byte 16 * i, never before the end of the
        // unread pixels at P * i. For ten RGB8 pixels and four lanes, groups start at 6 and 2,
        // then pixels 1 and 0 follow; the first group writes bytes 96 to 159 while bytes 0 to 17
        // are still unread.
        size_t i = width;
        while (i >= lanes) {
            i -= lanes;
            toFloatGroup<C, N, R, G, B, A>(s + i * P, d + 4 * i);
        }
        while (i > 0) {
            --i;
            toFloatPixel<C, N, R, G, B, A>(s + i * P, d + 4 * i);
        }
    }
}

/// First pixel to last: whole groups, then the tail.
template<class C, int N, int R, int G, int B, int A>
void fromFloatRows(uint64_t width, uint64_t height, const void* src, int64_t srcRowBytes, void* dst, int64_t dstRowBytes)
{
    constexpr size_t P = N * sizeof(C);
    const size_t lanes = hn::Lanes(DF());
    for (uint64_t row = 0; row < height; ++row) {
        const auto* s = reinterpret_cast<const float*>(static_cast<const uint8_t*>(src) + static_cast<int64_t>(row) * srcRowBytes);
        auto* d = static_cast<uint8_t*>(dst) + static_cast<int64_t>(row) * dstRowBytes;
        // Narrowing in place, as DGSetFloatPixels does, must go forwards: the output ends at P *
        // (i + lanes), and P is at most 12 here, so it stays below the next unread float at 16 *
        // (i + lanes). For ten pixels and four lanes, groups start at 0 and 4, then pixels 8 and 9
        // follow.
        size_t i = 0;
        for (; i + lanes <= width; i += lanes)
            fromFloatGroup<C, N, R, G, B, A>(s + 4 * i, d + i * P);
        for (; i < width; ++i)
            fromFloatPixel<C, N, R, G, B, A>(s + 4 * i, d + i * P);
    }
}

// Wraps one template instance in a plain function, because HWY_EXPORT and HWY_DYNAMIC_DISPATCH
// refer to a kernel by a simple name.
#define DG_PIXEL_TO_FLOAT(Name, C, N, R, G, B, A)                                                                \
    void Name(uint64_t w, uint64_t h, const void* s, int64_t ss, void* d, int64_t ds)                            \
    {                                                                                                           \
        toFloatRows<C, N, R, G, B, A>(w, h, s, ss, d, ds);                                                      \
    }
#define DG_PIXEL_FROM_FLOAT(Name, C, N, R, G, B, A)                                                              \
    void Name(uint64_t w, uint64_t h, const void* s, int64_t ss, void* d, int64_t ds)                            \
    {                                                                                                           \
        fromFloatRows<C, N, R, G, B, A>(w, h, s, ss, d, ds);                                                    \
    }

// After the component type and count come the memory positions of red, green, blue and alpha; -1
// means no alpha, which reads as 1.0. BGRA8 is 2, 1, 0, 3: its red is the third byte. A wrong
// position compiles without complaint and swaps channels.
DG_PIXEL_TO_FLOAT(RGB8ToRGBAf, uint8_t, 3, 0, 1, 2, -1)
DG_PIXEL_TO_FLOAT(RGB16ToRGBAf, uint16_t, 3, 0, 1, 2, -1)
DG_PIXEL_TO_FLOAT(RGBfToRGBAf, float, 3, 0, 1, 2, -1)
DG_PIXEL_TO_FLOAT(RGBA8ToRGBAf, uint8_t, 4, 0, 1, 2, 3)
DG_PIXEL_TO_FLOAT(RGBA16ToRGBAf, uint16_t, 4, 0, 1, 2, 3)
DG_PIXEL_TO_FLOAT(ARGB8ToRGBAf, uint8_t, 4, 1, 2, 3, 0)
DG_PIXEL_TO_FLOAT(XRGB8ToRGBAf, uint8_t, 4, 1, 2, 3, -1)
DG_PIXEL_TO_FLOAT(BGRA8ToRGBAf, uint8_t, 4, 2, 1, 0, 3)
DG_PIXEL_TO_FLOAT(BGRX8ToRGBAf, uint8_t, 4, 2, 1, 0, -1)
DG_PIXEL_TO_FLOAT(I8ToRGBAf, uint8_t, 1, 0, 0, 0, -1)
DG_PIXEL_TO_FLOAT(I16ToRGBAf, uint16_t, 1, 0, 0, 0, -1)
DG_PIXEL_TO_FLOAT(IfToRGBAf, float, 1, 0, 0, 0, -1)
DG_PIXEL_TO_FLOAT(ARGB16ToRGBAf, uint16_t, 4, 1, 2, 3, 0)

DG_PIXEL_FROM_FLOAT(RGBAfToRGB8, uint8_t, 3, 0, 1, 2, -1)
DG_PIXEL_FROM_FLOAT(RGBAfToRGB16, uint16_t, 3, 0, 1, 2, -1)
DG_PIXEL_FROM_FLOAT(RGBAfToRGBf, float, 3, 0, 1, 2, -1)
DG_PIXEL_FROM_FLOAT(RGBAfToRGBA8, uint8_t, 4, 0, 1, 2, 3)
DG_PIXEL_FROM_FLOAT(RGBAfToRGBA16, uint16_t, 4, 0, 1, 2, 3)
DG_PIXEL_FROM_FLOAT(RGBAfToARGB8, uint8_t, 4, 1, 2, 3, 0)
DG_PIXEL_FROM_FLOAT(RGBAfToXRGB8, uint8_t, 4, 1, 2, 3, -1)
DG_PIXEL_FROM_FLOAT(RGBAfToBGRA8, uint8_t, 4, 2, 1, 0, 3)
DG_PIXEL_FROM_FLOAT(RGBAfToBGRX8, uint8_t, 4, 2, 1, 0, -1)
DG_PIXEL_FROM_FLOAT(RGBAfToI8, uint8_t, 1, 0, 0, 0, -1)
DG_PIXEL_FROM_FLOAT(RGBAfToI16, uint16_t, 1, 0, 0, 0, -1)
DG_PIXEL_FROM_FLOAT(RGBAfToIf, float, 1, 0, 0, 0, -1)
DG_PIXEL_FROM_FLOAT(RGBAfToARGB16, uint16_t, 4, 1, 2, 3, 0)

#undef DG_PIXEL_TO_FLOAT
#undef DG_PIXEL_FROM_FLOAT

} // namespace dg::detail::HWY_NAMESPACE
// Ends the per-target region. The HWY_ONCE block below is compiled only in the last pass, when the
// kernels of every target have been declared.
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dg {
namespace detail {
// Builds a table with this kernel's function for each compiled target. It must stand in the
// namespace that encloses HWY_NAMESPACE, and every kernel dispatched below needs its own entry.
HWY_EXPORT(RGB8ToRGBAf);
HWY_EXPORT(RGB16ToRGBAf);
HWY_EXPORT(RGBfToRGBAf);
HWY_EXPORT(RGBA8ToRGBAf);
HWY_EXPORT(RGBA16ToRGBAf);
HWY_EXPORT(ARGB8ToRGBAf);
HWY_EXPORT(XRGB8ToRGBAf);
HWY_EXPORT(BGRA8ToRGBAf);
HWY_EXPORT(BGRX8ToRGBAf);
HWY_EXPORT(I8ToRGBAf);
HWY_EXPORT(I16ToRGBAf);
HWY_EXPORT(IfToRGBAf);
HWY_EXPORT(ARGB16ToRGBAf);
HWY_EXPORT(RGBAfToRGB8);
HWY_EXPORT(RGBAfToRGB16);
HWY_EXPORT(RGBAfToRGBf);
HWY_EXPORT(RGBAfToRGBA8);
HWY_EXPORT(RGBAfToRGBA16);
HWY_EXPORT(RGBAfToARGB8);
HWY_EXPORT(RGBAfToXRGB8);
HWY_EXPORT(RGBAfToBGRA8);
HWY_EXPORT(RGBAfToBGRX8);
HWY_EXPORT(RGBAfToI8);
HWY_EXPORT(RGBAfToI16);
HWY_EXPORT(RGBAfToIf);
HWY_EXPORT(RGBAfToARGB16);
} // namespace detail

// Defines the public specialisation for one pair of pixel types. It returns quietly for an empty
// size or a null pointer, then calls the kernel built for the best target the running CPU
// supports. Strides are not checked here; the caller answers for them.
#define DG_DEFINE_PIXEL_CONVERTER(name, S, T, kernel)                                                             \
    template<>                                                                                                  \
    void name<S, T>(uint64_t width, uint64_t height, const void* src, int64_t srcRowBytes, void* dst,           \
                    int64_t dstRowBytes)                                                                        \
    {                                                                                                           \
        if (width == 0 || height == 0 || src == nullptr || dst == nullptr)                                      \
            return;                                                                                             \
        HWY_DYNAMIC_DISPATCH(detail::kernel)(width, height, src, srcRowBytes, dst, dstRowBytes);                \
    }

// The digits in the names count the meaningful components, not the stored ones: XRGB8 and BGRX8
// use the 3x8 name though their pixels take four bytes. Layouts sharing a name differ only by
// pixel type. These specialisations must come before the functions below, which take their
// addresses.
DG_DEFINE_PIXEL_CONVERTER(convert3x8To4xf, DGRGB8_t, DGRGBAf_t, RGB8ToRGBAf)
DG_DEFINE_PIXEL_CONVERTER(convert3x16To4xf, DGRGB16_t, DGRGBAf_t, RGB16ToRGBAf)
DG_DEFINE_PIXEL_CONVERTER(convert3xfTo4xf, DGRGBf_t, DGRGBAf_t, RGBfToRGBAf)
DG_DEFINE_PIXEL_CONVERTER(convert4x8To4xf, DGRGBA8_t, DGRGBAf_t, RGBA8ToRGBAf)
DG_DEFINE_PIXEL_CONVERTER(convert4x16To4xf, DGRGBA16_t, DGRGBAf_t, RGBA16ToRGBAf)
DG_DEFINE_PIXEL_CONVERTER(convert4x8To4xf, DGARGB8_t, DGRGBAf_t, ARGB8ToRGBAf)
DG_DEFINE_PIXEL_CONVERTER(convert3x8To4xf, DGXRGB8_t, DGRGBAf_t, XRGB8ToRGBAf)
DG_DEFINE_PIXEL_CONVERTER(convert4x8To4xf, DGBGRA8_t, DGRGBAf_t, BGRA8ToRGBAf)
DG_DEFINE_PIXEL_CONVERTER(convert3x8To4xf, DGBGRX8_t, DGRGBAf_t, BGRX8ToRGBAf)
DG_DEFINE_PIXEL_CONVERTER(convert1x8To4xf, DGI8_t, DGRGBAf_t, I8ToRGBAf)
DG_DEFINE_PIXEL_CONVERTER(convert1x16To4xf, DGI16_t, DGRGBAf_t, I16ToRGBAf)
DG_DEFINE_PIXEL_CONVERTER(convert1xfTo4xf, DGIf_t, DGRGBAf_t, IfToRGBAf)
DG_DEFINE_PIXEL_CONVERTER(convert4x16To4xf, DGARGB16_t, DGRGBAf_t, ARGB16ToRGBAf)
DG_DEFINE_PIXEL_CONVERTER(convert4xfTo3x8, DGRGBAf_t, DGRGB8_t, RGBAfToRGB8)
DG_DEFINE_PIXEL_CONVERTER(convert4xfTo3x16, DGRGBAf_t, DGRGB16_t, RGBAfToRGB16)
DG_DEFINE_PIXEL_CONVERTER(convert4xfTo3xf, DGRGBAf_t, DGRGBf_t, RGBAfToRGBf)
DG_DEFINE_PIXEL_CONVERTER(convert4xfTo4x8, DGRGBAf_t, DGRGBA8_t, RGBAfToRGBA8)
DG_DEFINE_PIXEL_CONVERTER(convert4xfTo4x16, DGRGBAf_t, DGRGBA16_t, RGBAfToRGBA16)
DG_DEFINE_PIXEL_CONVERTER(convert4xfTo4x8, DGRGBAf_t, DGARGB8_t, RGBAfToARGB8)
DG_DEFINE_PIXEL_CONVERTER(convert4xfTo3x8, DGRGBAf_t, DGXRGB8_t, RGBAfToXRGB8)
DG_DEFINE_PIXEL_CONVERTER(convert4xfTo4x8, DGRGBAf_t, DGBGRA8_t, RGBAfToBGRA8)
DG_DEFINE_PIXEL_CONVERTER(convert4xfTo3x8, DGRGBAf_t, DGBGRX8_t, RGBAfToBGRX8)
DG_DEFINE_PIXEL_CONVERTER(convert4xfTo1x8, DGRGBAf_t, DGI8_t, RGBAfToI8)
DG_DEFINE_PIXEL_CONVERTER(convert4xfTo1x16, DGRGBAf_t, DGI16_t, RGBAfToI16)
DG_DEFINE_PIXEL_CONVERTER(convert4xfTo1xf, DGRGBAf_t, DGIf_t, RGBAfToIf)
DG_DEFINE_PIXEL_CONVERTER(convert4xfTo4x16, DGRGBAf_t, DGARGB16_t, RGBAfToARGB16)

#undef DG_DEFINE_PIXEL_CONVERTER

PixelConverterFn toFloatConverterForFormat(int format) noexcept
{
    // RGBAf has no case and gives null like an unsupported format, so a caller must deal with it
    // before asking, as DGGetFloatPixels does.
    switch (format) {
    case kDGFormatRGB8: return &convert3x8To4xf<DGRGB8_t, DGRGBAf_t>;
    case kDGFormatRGB16: return &convert3x16To4xf<DGRGB16_t, DGRGBAf_t>;
    case kDGFormatRGBf: return &convert3xfTo4xf<DGRGBf_t, DGRGBAf_t>;
    case kDGFormatRGBA8: return &convert4x8To4xf<DGRGBA8_t, DGRGBAf_t>;
    case kDGFormatRGBA16: return &convert4x16To4xf<DGRGBA16_t, DGRGBAf_t>;
    case kDGFormatARGB8: return &convert4x8To4xf<DGARGB8_t, DGRGBAf_t>;
    case kDGFormatXRGB8: return &convert3x8To4xf<DGXRGB8_t, DGRGBAf_t>;
    case kDGFormatBGRA8: return &convert4x8To4xf<DGBGRA8_t, DGRGBAf_t>;
    case kDGFormatBGRX8: return &convert3x8To4xf<DGBGRX8_t, DGRGBAf_t>;
    case kDGFormatI8: return &convert1x8To4xf<DGI8_t, DGRGBAf_t>;
    case kDGFormatI16: return &convert1x16To4xf<DGI16_t, DGRGBAf_t>;
    case kDGFormatIf: return &convert1xfTo4xf<DGIf_t, DGRGBAf_t>;
    case kDGFormatARGB16: return &convert4x16To4xf<DGARGB16_t, DGRGBAf_t>;
    default: return nullptr;
    }
}

// Covers the same formats as toFloatConverterForFormat; a format added to one switch only could be
// read as float but not written back, or the reverse. RGBAf again gives null, and DGSetFloatPixels
// skips the lookup for it.
PixelConverterFn fromFloatConverterForFormat(int format) noexcept
{
    switch (format) {
    case kDGFormatRGB8: return &convert4xfTo3x8<DGRGBAf_t, DGRGB8_t>;
    case kDGFormatRGB16: return &convert4xfTo3x16<DGRGBAf_t, DGRGB16_t>;
    case kDGFormatRGBf: return &convert4xfTo3xf<DGRGBAf_t, DGRGBf_t>;
    case kDGFormatRGBA8: return &convert4xfTo4x8<DGRGBAf_t, DGRGBA8_t>;
    case kDGFormatRGBA16: return &convert4xfTo4x16<DGRGBAf_t, DGRGBA16_t>;
    case kDGFormatARGB8: return &convert4xfTo4x8<DGRGBAf_t, DGARGB8_t>;
    case kDGFormatXRGB8: return &convert4xfTo3x8<DGRGBAf_t, DGXRGB8_t>;
    case kDGFormatBGRA8: return &convert4xfTo4x8<DGRGBAf_t, DGBGRA8_t>;
    case kDGFormatBGRX8: return &convert4xfTo3x8<DGRGBAf_t, DGBGRX8_t>;
    case kDGFormatI8: return &convert4xfTo1x8<DGRGBAf_t, DGI8_t>;
    case kDGFormatI16: return &convert4xfTo1x16<DGRGBAf_t, DGI16_t>;
    case kDGFormatIf: return &convert4xfTo1xf<DGRGBAf_t, DGIf_t>;
    case kDGFormatARGB16: return &convert4xfTo4x16<DGRGBAf_t, DGARGB16_t>;
    default: return nullptr;
    }
}

} // namespace dg
#endif
