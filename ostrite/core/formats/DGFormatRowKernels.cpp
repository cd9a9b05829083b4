// Row kernels of the format conversions and readers, compiled once per
// instruction-set target and dispatched at run time. The layout changes are
// one template over the lane type and the channel map; each runs whole vectors of pixels with
// interleaved loads and stores (unaligned, so any source or destination
// alignment takes the same path) and finishes the row with a scalar tail.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ostrite/core/formats/DGFormatRowKernels.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#include "ostrite/core/formats/detail/DGFormatRowKernels.hpp"

HWY_BEFORE_NAMESPACE();
namespace dgformats::detail::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A source channel index standing for the lane type's largest value (opaque alpha).
constexpr int kOpaque = -1;

// Loads `In` interleaved channels of a vector of pixels into c[0 .. In - 1].
template <size_t In, class D, typename T, class V>
HWY_INLINE void LoadChannels(D d, const T* src, V (&c)[4])
{
    if constexpr (In == 1)
        c[0] = hn::LoadU(d, src);
    else if constexpr (In == 2)
        hn::LoadInterleaved2(d, src, c[0], c[1]);
    else if constexpr (In == 3)
        hn::LoadInterleaved3(d, src, c[0], c[1], c[2]);
    else
        hn::LoadInterleaved4(d, src, c[0], c[1], c[2], c[3]);
}

// Output channel k of a vector of pixels: source channel Map[k], or opaque.
template <int Source, class V>
HWY_INLINE V OutputChannel(const V (&c)[4], V opaque)
{
    if constexpr (Source == kOpaque)
        return opaque;
    else
        return c[Source];
}

// One row of a channel reordering: each pixel of `In` interleaved lanes of
// type T becomes a pixel of sizeof...(Map) lanes, output lane k taking
// source lane Map[k] (kOpaque: the largest value of T). Whole vectors of
// pixels first, then a scalar tail. In place (src == dst) only when the
// pixel keeps its size.
template <typename T, size_t In, int... Map>
HWY_INLINE void ReorderRow(const T* src, T* dst, size_t pixels)
{
    constexpr size_t Out = sizeof...(Map);
    static_assert(In >= 1 && In <= 4 && (Out == 3 || Out == 4));
    constexpr int map[] = { Map... };
    constexpr T max = T(~T(0));
    const hn::ScalableTag<T> d;
    const size_t n = hn::Lanes(d);
    const auto opaque = hn::Set(d, max);
    size_t i = 0;
    for (; i + n <= pixels; i += n) {
        hn::Vec<decltype(d)> c[4];
        LoadChannels<In>(d, src + In * i, c);
        if constexpr (Out == 3)
            hn::StoreInterleaved3(OutputChannel<Map>(c, opaque)..., d, dst + 3 * i);
        else
            hn::StoreInterleaved4(OutputChannel<Map>(c, opaque)..., d, dst + 4 * i);
    }
    for (; i < pixels; ++i) {
        T pixel[Out];
        for (size_t k = 0; k < Out; ++k)
            pixel[k] = map[k] == kOpaque ? max : src[In * i + size_t(map[k])];
        for (size_t k = 0; k < Out; ++k)
            dst[Out * i + k] = pixel[k];
    }
}

// Eight-bit rows into A, R, G, B.
void RGB8ToARGB8(const uint8_t* src, uint8_t* dst, size_t pixels) { ReorderRow<uint8_t, 3, kOpaque, 0, 1, 2>(src, dst, pixels); }
void RGBA8ToARGB8(const uint8_t* src, uint8_t* dst, size_t pixels) { ReorderRow<uint8_t, 4, kOpaque, 0, 1, 2>(src, dst, pixels); }
void I8ToARGB8(const uint8_t* src, uint8_t* dst, size_t pixels) { ReorderRow<uint8_t, 1, kOpaque, 0, 0, 0>(src, dst, pixels); }
void AI8ToARGB8(const uint8_t* src, uint8_t* dst, size_t pixels) { ReorderRow<uint8_t, 2, kOpaque, 1, 1, 1>(src, dst, pixels); }
void MakeFirstByteOpaque(uint8_t* buffer, size_t pixels) { ReorderRow<uint8_t, 4, kOpaque, 1, 2, 3>(buffer, buffer, pixels); }
// Alpha dropped.
void ARGB8ToRGB8(const uint8_t* src, uint8_t* dst, size_t pixels) { ReorderRow<uint8_t, 4, 1, 2, 3>(src, dst, pixels); }
void RGBA8ToRGB8(const uint8_t* src, uint8_t* dst, size_t pixels) { ReorderRow<uint8_t, 4, 0, 1, 2>(src, dst, pixels); }
void RGBA16ToRGB16(const uint16_t* src, uint16_t* dst, size_t pixels) { ReorderRow<uint16_t, 4, 0, 1, 2>(src, dst, pixels); }
// Sixteen-bit rows into R, G, B, A.
void RGB16ToRGBA16(const uint16_t* src, uint16_t* dst, size_t pixels) { ReorderRow<uint16_t, 3, 0, 1, 2, kOpaque>(src, dst, pixels); }
void I16ToRGBA16(const uint16_t* src, uint16_t* dst, size_t pixels) { ReorderRow<uint16_t, 1, 0, 0, 0, kOpaque>(src, dst, pixels); }
void AI16ToRGBA16(const uint16_t* src, uint16_t* dst, size_t pixels) { ReorderRow<uint16_t, 2, 1, 1, 1, kOpaque>(src, dst, pixels); }
void I16ToRGB16(const uint16_t* src, uint16_t* dst, size_t pixels) { ReorderRow<uint16_t, 1, 0, 0, 0>(src, dst, pixels); }

using D8 = hn::ScalableTag<uint8_t>;
using D16 = hn::ScalableTag<uint16_t>;
using D32 = hn::ScalableTag<uint32_t>;

void Swap16(uint16_t* HWY_RESTRICT samples, size_t count)
{
    const D16 d;
    const size_t n = hn::Lanes(d);
    size_t i = 0;
    for (; i + n <= count; i += n) {
        const auto v = hn::LoadU(d, samples + i);
        hn::StoreU(hn::Or(hn::ShiftLeft<8>(v), hn::ShiftRight<8>(v)), d, samples + i);
    }
    for (; i < count; ++i)
        samples[i] = uint16_t((samples[i] << 8) | (samples[i] >> 8));
}

void Swap32(uint32_t* HWY_RESTRICT words, size_t count)
{
    const D32 d;
    const size_t n = hn::Lanes(d);
    const auto mid = hn::Set(d, 0x00FF0000u);
    const auto low = hn::Set(d, 0x0000FF00u);
    size_t i = 0;
    for (; i + n <= count; i += n) {
        const auto v = hn::LoadU(d, words + i);
        const auto swapped = hn::Or(hn::Or(hn::ShiftLeft<24>(v), hn::ShiftRight<24>(v)),
            hn::Or(hn::And(hn::ShiftLeft<8>(v), mid), hn::And(hn::ShiftRight<8>(v), low)));
        hn::StoreU(swapped, d, words + i);
    }
    for (; i < count; ++i) {
        const uint32_t v = words[i];
        words[i] = (v << 24) | (v >> 24) | ((v << 8) & 0x00FF0000u) | ((v >> 8) & 0x0000FF00u);
    }
}

void Invert(uint8_t* HWY_RESTRICT bytes, size_t count)
{
    const D8 d;
    const size_t n = hn::Lanes(d);
    size_t i = 0;
    for (; i + n <= count; i += n)
        hn::StoreU(hn::Not(hn::LoadU(d, bytes + i)), d, bytes + i);
    for (; i < count; ++i)
        bytes[i] = uint8_t(~bytes[i]);
}

} // namespace dgformats::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dgformats {
namespace detail {
HWY_EXPORT(RGB8ToARGB8);
HWY_EXPORT(RGBA8ToARGB8);
HWY_EXPORT(I8ToARGB8);
HWY_EXPORT(AI8ToARGB8);
HWY_EXPORT(MakeFirstByteOpaque);
HWY_EXPORT(ARGB8ToRGB8);
HWY_EXPORT(RGBA8ToRGB8);
HWY_EXPORT(RGBA16ToRGB16);
HWY_EXPORT(RGB16ToRGBA16);
HWY_EXPORT(I16ToRGBA16);
HWY_EXPORT(AI16ToRGBA16);
HWY_EXPORT(I16ToRGB16);
HWY_EXPORT(Swap16);
HWY_EXPORT(Swap32);
HWY_EXPORT(Invert);
} // namespace detail

void rowRGB8ToARGB8(const uint8_t* src, uint8_t* dst, size_t pixels) { HWY_DYNAMIC_DISPATCH(detail::RGB8ToARGB8)(src, dst, pixels); }
void rowRGBA8ToARGB8(const uint8_t* src, uint8_t* dst, size_t pixels) { HWY_DYNAMIC_DISPATCH(detail::RGBA8ToARGB8)(src, dst, pixels); }
void rowI8ToARGB8(const uint8_t* src, uint8_t* dst, size_t pixels) { HWY_DYNAMIC_DISPATCH(detail::I8ToARGB8)(src, dst, pixels); }
void rowAI8ToARGB8(const uint8_t* src, uint8_t* dst, size_t pixels) { HWY_DYNAMIC_DISPATCH(detail::AI8ToARGB8)(src, dst, pixels); }
void rowMakeFirstByteOpaque(uint8_t* buffer, size_t pixels) { HWY_DYNAMIC_DISPATCH(detail::MakeFirstByteOpaque)(buffer, pixels); }
void rowARGB8ToRGB8(const uint8_t* src, uint8_t* dst, size_t pixels) { HWY_DYNAMIC_DISPATCH(detail::ARGB8ToRGB8)(src, dst, pixels); }
void rowRGBA8ToRGB8(const uint8_t* src, uint8_t* dst, size_t pixels) { HWY_DYNAMIC_DISPATCH(detail::RGBA8ToRGB8)(src, dst, pixels); }
void rowRGBA16ToRGB16(const uint16_t* src, uint16_t* dst, size_t pixels) { HWY_DYNAMIC_DISPATCH(detail::RGBA16ToRGB16)(src, dst, pixels); }
void rowRGB16ToRGBA16(const uint16_t* src, uint16_t* dst, size_t pixels) { HWY_DYNAMIC_DISPATCH(detail::RGB16ToRGBA16)(src, dst, pixels); }
void rowI16ToRGBA16(const uint16_t* src, uint16_t* dst, size_t pixels) { HWY_DYNAMIC_DISPATCH(detail::I16ToRGBA16)(src, dst, pixels); }
void rowAI16ToRGBA16(const uint16_t* src, uint16_t* dst, size_t pixels) { HWY_DYNAMIC_DISPATCH(detail::AI16ToRGBA16)(src, dst, pixels); }
void rowI16ToRGB16(const uint16_t* src, uint16_t* dst, size_t pixels) { HWY_DYNAMIC_DISPATCH(detail::I16ToRGB16)(src, dst, pixels); }
void swapSamples16(uint16_t* samples, size_t count) { HWY_DYNAMIC_DISPATCH(detail::Swap16)(samples, count); }
void swapWords32(uint32_t* words, size_t count) { HWY_DYNAMIC_DISPATCH(detail::Swap32)(words, count); }
void invertBytes(uint8_t* bytes, size_t count) { HWY_DYNAMIC_DISPATCH(detail::Invert)(bytes, count); }

} // namespace dgformats
#endif
