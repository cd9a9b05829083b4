// Row kernels of the format readers, compiled once per instruction-set target
// and dispatched at run time. Each kernel runs whole vectors of pixels with
// interleaved loads and stores (unaligned, so any source or destination
// alignment takes the same path) and finishes the row with a scalar tail.

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target.h includes the file named here again for each target it compiles, so
// the path has to lead back to this very source. It must stay ahead of that include and follow the
// file if it moves.
#define HWY_TARGET_INCLUDE "ostrite/core/factories/DGFormatRowKernels.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#include "ostrite/core/factories/detail/DGFormatRowKernels.hpp"

// Rewrites one row of samples at a time between channel layouts, or changes it in place by
// swapping bytes, inverting or forcing alpha. Everything from here to HWY_AFTER_NAMESPACE is built
// again for each target, in a namespace of its own. The code under HWY_ONCE is built a single
// time: it gathers those builds into tables and offers plain functions that call the entry fitting
// the running CPU. The kernels keep no state, so rows can be handled in any order. Converters need
// source and destination that do not overlap, and the destination must have room for the whole
// row.
HWY_BEFORE_NAMESPACE();
namespace dgfactories::detail::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D8 = hn::ScalableTag<uint8_t>;
using D16 = hn::ScalableTag<uint16_t>;
using D32 = hn::ScalableTag<uint32_t>;

// Each pixel grows from three bytes to four, with alpha put first: 10, 20, 30 becomes 255, 10, 20,
// 30. HWY_RESTRICT promises the compiler that the rows do not overlap, so this cannot widen a row
// in place.
void RGB8ToARGB8(const uint8_t* HWY_RESTRICT src, uint8_t* HWY_RESTRICT dst, size_t pixels)
{
    const D8 d;
    const size_t n = hn::Lanes(d);
    const auto opaque = hn::Set(d, uint8_t(255));
    size_t i = 0;
    // Comparing i + n keeps a whole vector inside the row. With 16 lanes and 20 pixels, one pass
    // does pixels 0 to 15 and the tail does 16 to 19; a row shorter than a vector goes wholly to
    // the tail, and zero pixels touch nothing.
    for (; i + n <= pixels; i += n) {
        hn::Vec<D8> r, g, b;
        hn::LoadInterleaved3(d, src + 3 * i, r, g, b);
        hn::StoreInterleaved4(opaque, r, g, b, d, dst + 4 * i);
    }
    for (; i < pixels; ++i) {
        dst[4 * i] = 255;
        dst[4 * i + 1] = src[3 * i];
        dst[4 * i + 2] = src[3 * i + 1];
        dst[4 * i + 3] = src[3 * i + 2];
    }
}

// The source alpha is dropped, not moved to the front: 200, 100, 50, 128 becomes 255, 200, 100,
// 50. Colour values are copied as they are, with no division by alpha.
void RGBA8ToARGB8(const uint8_t* HWY_RESTRICT src, uint8_t* HWY_RESTRICT dst, size_t pixels)
{
    const D8 d;
    const size_t n = hn::Lanes(d);
    const auto opaque = hn::Set(d, uint8_t(255));
    size_t i = 0;
    for (; i + n <= pixels; i += n) {
        hn::Vec<D8> r, g, b, a;
        // The fourth plane is loaded only because the interleaved load splits all four channels;
        // nothing uses it afterwards.
        hn::LoadInterleaved4(d, src + 4 * i, r, g, b, a);
        hn::StoreInterleaved4(opaque, r, g, b, d, dst + 4 * i);
    }
    for (; i < pixels; ++i) {
        dst[4 * i] = 255;
        dst[4 * i + 1] = src[4 * i];
        dst[4 * i + 2] = src[4 * i + 1];
        dst[4 * i + 3] = src[4 * i + 2];
    }
}

// One grey byte is repeated in the three colour channels, so 77 becomes 255, 77, 77, 77.
void I8ToARGB8(const uint8_t* HWY_RESTRICT src, uint8_t* HWY_RESTRICT dst, size_t pixels)
{
    const D8 d;
    const size_t n = hn::Lanes(d);
    const auto opaque = hn::Set(d, uint8_t(255));
    size_t i = 0;
    for (; i + n <= pixels; i += n) {
        const auto v = hn::LoadU(d, src + i);
        hn::StoreInterleaved4(opaque, v, v, v, d, dst + 4 * i);
    }
    for (; i < pixels; ++i) {
        dst[4 * i] = 255;
        dst[4 * i + 1] = dst[4 * i + 2] = dst[4 * i + 3] = src[i];
    }
}

// Source pixels are pairs with alpha first, so grey is the odd byte: 128, 77 becomes 255, 77, 77,
// 77 and the 128 is lost.
void AI8ToARGB8(const uint8_t* HWY_RESTRICT src, uint8_t* HWY_RESTRICT dst, size_t pixels)
{
    const D8 d;
    const size_t n = hn::Lanes(d);
    const auto opaque = hn::Set(d, uint8_t(255));
    size_t i = 0;
    for (; i + n <= pixels; i += n) {
        hn::Vec<D8> a, v;
        hn::LoadInterleaved2(d, src + 2 * i, a, v);
        hn::StoreInterleaved4(opaque, v, v, v, d, dst + 4 * i);
    }
    for (; i < pixels; ++i) {
        dst[4 * i] = 255;
        dst[4 * i + 1] = dst[4 * i + 2] = dst[4 * i + 3] = src[2 * i + 1];
    }
}

// Works in place on four-byte pixels whose alpha comes first. Colour bytes are written back
// unchanged.
void MakeFirstByteOpaque(uint8_t* HWY_RESTRICT buffer, size_t pixels)
{
    const D8 d;
    const size_t n = hn::Lanes(d);
    const auto opaque = hn::Set(d, uint8_t(255));
    size_t i = 0;
    for (; i + n <= pixels; i += n) {
        hn::Vec<D8> a, r, g, b;
        // All four vectors are loaded before the store to the same address, so no pixel is
        // overwritten before it has been read.
        hn::LoadInterleaved4(d, buffer + 4 * i, a, r, g, b);
        hn::StoreInterleaved4(opaque, r, g, b, d, buffer + 4 * i);
    }
    for (; i < pixels; ++i)
        buffer[4 * i] = 255;
}

// Skips byte 0 of each source pixel, the reverse of the layout RGB8ToARGB8 writes: 255, 10, 20, 30
// becomes 10, 20, 30.
void ARGB8ToRGB8(const uint8_t* HWY_RESTRICT src, uint8_t* HWY_RESTRICT dst, size_t pixels)
{
    const D8 d;
    const size_t n = hn::Lanes(d);
    size_t i = 0;
    for (; i + n <= pixels; i += n) {
        hn::Vec<D8> a, r, g, b;
        hn::LoadInterleaved4(d, src + 4 * i, a, r, g, b);
        hn::StoreInterleaved3(r, g, b, d, dst + 3 * i);
    }
    for (; i < pixels; ++i) {
        dst[3 * i] = src[4 * i + 1];
        dst[3 * i + 1] = src[4 * i + 2];
        dst[3 * i + 2] = src[4 * i + 3];
    }
}

// Differs from ARGB8ToRGB8 in where the unused byte sits: here it is the last of the four, so
// colour starts at offset 0.
void RGBA8ToRGB8(const uint8_t* HWY_RESTRICT src, uint8_t* HWY_RESTRICT dst, size_t pixels)
{
    const D8 d;
    const size_t n = hn::Lanes(d);
    size_t i = 0;
    for (; i + n <= pixels; i += n) {
        hn::Vec<D8> r, g, b, a;
        hn::LoadInterleaved4(d, src + 4 * i, r, g, b, a);
        hn::StoreInterleaved3(r, g, b, d, dst + 3 * i);
    }
    for (; i < pixels; ++i) {
        dst[3 * i] = src[4 * i];
        dst[3 * i + 1] = src[4 * i + 1];
        dst[3 * i + 2] = src[4 * i + 2];
    }
}

// The pointers are to 16-bit samples, so the strides 4 and 3 count samples, not bytes. A row of 10
// pixels reads 40 samples (80 bytes) and writes 30 (60 bytes).
void RGBA16ToRGB16(const uint16_t* HWY_RESTRICT src, uint16_t* HWY_RESTRICT dst, size_t pixels)
{
    const D16 d;
    const size_t n = hn::Lanes(d);
    size_t i = 0;
    for (; i + n <= pixels; i += n) {
        hn::Vec<D16> r, g, b, a;
        hn::LoadInterleaved4(d, src + 4 * i, r, g, b, a);
        hn::StoreInterleaved3(r, g, b, d, dst + 3 * i);
    }
    for (; i < pixels; ++i) {
        dst[3 * i] = src[4 * i];
        dst[3 * i + 1] = src[4 * i + 1];
        dst[3 * i + 2] = src[4 * i + 2];
    }
}

// Alpha goes last here, unlike in the 8-bit kernels that add it first.
void RGB16ToRGBA16(const uint16_t* HWY_RESTRICT src, uint16_t* HWY_RESTRICT dst, size_t pixels)
{
    const D16 d;
    const size_t n = hn::Lanes(d);
    // Both bytes of 65535 are 0xFF, so this alpha is the same in either byte order and the row may
    // be byte-swapped before or after this step.
    const auto opaque = hn::Set(d, uint16_t(65535));
    size_t i = 0;
    for (; i + n <= pixels; i += n) {
        hn::Vec<D16> r, g, b;
        hn::LoadInterleaved3(d, src + 3 * i, r, g, b);
        hn::StoreInterleaved4(r, g, b, opaque, d, dst + 4 * i);
    }
    for (; i < pixels; ++i) {
        dst[4 * i] = src[3 * i];
        dst[4 * i + 1] = src[3 * i + 1];
        dst[4 * i + 2] = src[3 * i + 2];
        dst[4 * i + 3] = 65535;
    }
}

// Grey fills the first three samples and opaque alpha the fourth, so 1000 becomes 1000, 1000,
// 1000, 65535.
void I16ToRGBA16(const uint16_t* HWY_RESTRICT src, uint16_t* HWY_RESTRICT dst, size_t pixels)
{
    const D16 d;
    const size_t n = hn::Lanes(d);
    const auto opaque = hn::Set(d, uint16_t(65535));
    size_t i = 0;
    for (; i + n <= pixels; i += n) {
        const auto v = hn::LoadU(d, src + i);
        hn::StoreInterleaved4(v, v, v, opaque, d, dst + 4 * i);
    }
    for (; i < pixels; ++i) {
        dst[4 * i] = dst[4 * i + 1] = dst[4 * i + 2] = src[i];
        dst[4 * i + 3] = 65535;
    }
}

// Takes the second sample of each pair as grey, as AI8ToARGB8 does, but writes alpha at the end of
// the pixel.
void AI16ToRGBA16(const uint16_t* HWY_RESTRICT src, uint16_t* HWY_RESTRICT dst, size_t pixels)
{
    const D16 d;
    const size_t n = hn::Lanes(d);
    const auto opaque = hn::Set(d, uint16_t(65535));
    size_t i = 0;
    for (; i + n <= pixels; i += n) {
        hn::Vec<D16> a, v;
        hn::LoadInterleaved2(d, src + 2 * i, a, v);
        hn::StoreInterleaved4(v, v, v, opaque, d, dst + 4 * i);
    }
    for (; i < pixels; ++i) {
        dst[4 * i] = dst[4 * i + 1] = dst[4 * i + 2] = src[2 * i + 1];
        dst[4 * i + 3] = 65535;
    }
}

// Grey is repeated three times with no alpha, so the destination needs three samples for each one
// read.
void I16ToRGB16(const uint16_t* HWY_RESTRICT src, uint16_t* HWY_RESTRICT dst, size_t pixels)
{
    const D16 d;
    const size_t n = hn::Lanes(d);
    size_t i = 0;
    for (; i + n <= pixels; i += n) {
        const auto v = hn::LoadU(d, src + i);
        hn::StoreInterleaved3(v, v, v, d, dst + 3 * i);
    }
    for (; i < pixels; ++i)
        dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = src[i];
}

// The count is in samples, not pixels: a four-channel row needs four times its pixel count.
// Running it twice restores the row.
void Swap16(uint16_t* HWY_RESTRICT samples, size_t count)
{
    const D16 d;
    const size_t n = hn::Lanes(d);
    size_t i = 0;
    for (; i + n <= count; i += n) {
        const auto v = hn::LoadU(d, samples + i);
        hn::StoreU(hn::Or(hn::ShiftLeft<8>(v), hn::ShiftRight<8>(v)), d, samples + i);
    }
    // The shift is done in int, so the cast has to cut off the bits above 16: 0x1234 gives
    // 0x123412, which is stored as 0x3412.
    for (; i < count; ++i)
        samples[i] = uint16_t((samples[i] << 8) | (samples[i] >> 8));
}

// Reverses the four bytes of each word, so 0x11223344 becomes 0x44332211. The count is in words.
void Swap32(uint32_t* HWY_RESTRICT words, size_t count)
{
    const D32 d;
    const size_t n = hn::Lanes(d);
    const auto mid = hn::Set(d, 0x00FF0000u);
    const auto low = hn::Set(d, 0x0000FF00u);
    size_t i = 0;
    for (; i + n <= count; i += n) {
        const auto v = hn::LoadU(d, words + i);
        // The shifts by 24 move the outer bytes and need no mask. The shifts by 8 drag neighbours
        // along, so masks keep one byte of each: for 0x11223344 they leave 0x00330000 and
        // 0x00002200, which join 0x44000000 and 0x00000011.
        const auto swapped = hn::Or(hn::Or(hn::ShiftLeft<24>(v), hn::ShiftRight<24>(v)),
            hn::Or(hn::And(hn::ShiftLeft<8>(v), mid), hn::And(hn::ShiftRight<8>(v), low)));
        hn::StoreU(swapped, d, words + i);
    }
    for (; i < count; ++i) {
        const uint32_t v = words[i];
        words[i] = (v << 24) | (v >> 24) | ((v << 8) & 0x00FF0000u) | ((v >> 8) & 0x0000FF00u);
    }
}

// Flipping every bit maps a byte v to 255 - v, so 10 becomes 245. It holds for 16-bit samples too,
// in either byte order, as long as the count is given in bytes.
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

} // namespace dgfactories::detail::HWY_NAMESPACE
// Ends the region compiled with the target's instruction set that HWY_BEFORE_NAMESPACE opened; the
// two must stay paired around the kernels.
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace dgfactories {
namespace detail {
// Each export builds a table of one kernel's per-target versions. It has to stand in the namespace
// that encloses HWY_NAMESPACE, and a new kernel needs its own line here before it can be
// dispatched.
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

// The wrappers take plain pointers, but the kernels' promise of rows that do not overlap still
// binds their callers.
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
// This and the two functions below take a count of elements of their pointer's type, not of
// pixels.
void swapSamples16(uint16_t* samples, size_t count) { HWY_DYNAMIC_DISPATCH(detail::Swap16)(samples, count); }
void swapWords32(uint32_t* words, size_t count) { HWY_DYNAMIC_DISPATCH(detail::Swap32)(words, count); }
void invertBytes(uint8_t* bytes, size_t count) { HWY_DYNAMIC_DISPATCH(detail::Invert)(bytes, count); }

} // namespace dgfactories
#endif
