#pragma once
// Converters between the engine's packed pixel formats and RGBA float, named
// after the component layout they handle (convert3x8To4xf reads three 8-bit
// components and writes four floats); the template arguments are the source
// and target pixel types, and only the instances declared below exist.
// Every converter takes (width, height, source, source stride, target,
// target stride), strides in bytes, and walks rows 0 to height - 1. Source
// and target may be one buffer with one stride (in place); otherwise they do
// not overlap. A width or height of 0 converts nothing.
// To float: an 8-bit component becomes v x (1/255 in single precision), a
// 16-bit one v x (1/65535), floats are copied, alpha is 1 for formats
// without it, gray goes to R, G and B; pixels run last to first in a row so
// the in-place conversion reads every narrow pixel before it is covered.
// From float: x 255 (or 65535) in single precision, truncated and clamped
// (negative and NaN give 0); float targets take the value unclamped; gray
// targets take L = R x 0.3 + G x 0.59 + B x 0.11; targets without alpha drop
// it and the pad byte of XRGB8 and BGRX8 is never written; pixels run first
// to last. No premultiplication, colour-space or gamma change either way.
// Ownership: the converters borrow the buffers and allocate nothing.
// Threads: pure functions over buffers the caller does not share meanwhile.

#include "ostrite/core/pixels/DGPixelTypes.hpp"

#include <cstdint>

namespace dg {

/// The shape of every converter.
using PixelConverterFn = void (*)(uint64_t width, uint64_t height, const void* src, int64_t srcRowBytes, void* dst,
                                  int64_t dstRowBytes);

template<class S, class T> void convert3x8To4xf(uint64_t, uint64_t, const void*, int64_t, void*, int64_t);
template<class S, class T> void convert3x16To4xf(uint64_t, uint64_t, const void*, int64_t, void*, int64_t);
template<class S, class T> void convert3xfTo4xf(uint64_t, uint64_t, const void*, int64_t, void*, int64_t);
template<class S, class T> void convert4x8To4xf(uint64_t, uint64_t, const void*, int64_t, void*, int64_t);
template<class S, class T> void convert4x16To4xf(uint64_t, uint64_t, const void*, int64_t, void*, int64_t);
template<class S, class T> void convert1x8To4xf(uint64_t, uint64_t, const void*, int64_t, void*, int64_t);
template<class S, class T> void convert1x16To4xf(uint64_t, uint64_t, const void*, int64_t, void*, int64_t);
template<class S, class T> void convert1xfTo4xf(uint64_t, uint64_t, const void*, int64_t, void*, int64_t);
template<class S, class T> void convert4xfTo3x8(uint64_t, uint64_t, const void*, int64_t, void*, int64_t);
template<class S, class T> void convert4xfTo3x16(uint64_t, uint64_t, const void*, int64_t, void*, int64_t);
template<class S, class T> void convert4xfTo3xf(uint64_t, uint64_t, const void*, int64_t, void*, int64_t);
template<class S, class T> void convert4xfTo4x8(uint64_t, uint64_t, const void*, int64_t, void*, int64_t);
template<class S, class T> void convert4xfTo4x16(uint64_t, uint64_t, const void*, int64_t, void*, int64_t);
template<class S, class T> void convert4xfTo1x8(uint64_t, uint64_t, const void*, int64_t, void*, int64_t);
template<class S, class T> void convert4xfTo1x16(uint64_t, uint64_t, const void*, int64_t, void*, int64_t);
template<class S, class T> void convert4xfTo1xf(uint64_t, uint64_t, const void*, int64_t, void*, int64_t);

#define DG_DECLARE_PIXEL_CONVERTER(name, S, T)                                                                    \
    template<>                                                                                                  \
    void name<S, T>(uint64_t width, uint64_t height, const void* src, int64_t srcRowBytes, void* dst,           \
                    int64_t dstRowBytes);

// To RGBA float.
DG_DECLARE_PIXEL_CONVERTER(convert3x8To4xf, DGRGB8_t, DGRGBAf_t)
DG_DECLARE_PIXEL_CONVERTER(convert3x16To4xf, DGRGB16_t, DGRGBAf_t)
DG_DECLARE_PIXEL_CONVERTER(convert3xfTo4xf, DGRGBf_t, DGRGBAf_t)
DG_DECLARE_PIXEL_CONVERTER(convert4x8To4xf, DGRGBA8_t, DGRGBAf_t)
DG_DECLARE_PIXEL_CONVERTER(convert4x16To4xf, DGRGBA16_t, DGRGBAf_t)
DG_DECLARE_PIXEL_CONVERTER(convert4x8To4xf, DGARGB8_t, DGRGBAf_t)
DG_DECLARE_PIXEL_CONVERTER(convert3x8To4xf, DGXRGB8_t, DGRGBAf_t)
DG_DECLARE_PIXEL_CONVERTER(convert4x8To4xf, DGBGRA8_t, DGRGBAf_t)
DG_DECLARE_PIXEL_CONVERTER(convert3x8To4xf, DGBGRX8_t, DGRGBAf_t)
DG_DECLARE_PIXEL_CONVERTER(convert1x8To4xf, DGI8_t, DGRGBAf_t)
DG_DECLARE_PIXEL_CONVERTER(convert1x16To4xf, DGI16_t, DGRGBAf_t)
DG_DECLARE_PIXEL_CONVERTER(convert1xfTo4xf, DGIf_t, DGRGBAf_t)
DG_DECLARE_PIXEL_CONVERTER(convert4x16To4xf, DGARGB16_t, DGRGBAf_t)
// From RGBA float.
DG_DECLARE_PIXEL_CONVERTER(convert4xfTo3x8, DGRGBAf_t, DGRGB8_t)
DG_DECLARE_PIXEL_CONVERTER(convert4xfTo3x16, DGRGBAf_t, DGRGB16_t)
DG_DECLARE_PIXEL_CONVERTER(convert4xfTo3xf, DGRGBAf_t, DGRGBf_t)
DG_DECLARE_PIXEL_CONVERTER(convert4xfTo4x8, DGRGBAf_t, DGRGBA8_t)
DG_DECLARE_PIXEL_CONVERTER(convert4xfTo4x16, DGRGBAf_t, DGRGBA16_t)
DG_DECLARE_PIXEL_CONVERTER(convert4xfTo4x8, DGRGBAf_t, DGARGB8_t)
DG_DECLARE_PIXEL_CONVERTER(convert4xfTo3x8, DGRGBAf_t, DGXRGB8_t)
DG_DECLARE_PIXEL_CONVERTER(convert4xfTo4x8, DGRGBAf_t, DGBGRA8_t)
DG_DECLARE_PIXEL_CONVERTER(convert4xfTo3x8, DGRGBAf_t, DGBGRX8_t)
DG_DECLARE_PIXEL_CONVERTER(convert4xfTo1x8, DGRGBAf_t, DGI8_t)
DG_DECLARE_PIXEL_CONVERTER(convert4xfTo1x16, DGRGBAf_t, DGI16_t)
DG_DECLARE_PIXEL_CONVERTER(convert4xfTo1xf, DGRGBAf_t, DGIf_t)
DG_DECLARE_PIXEL_CONVERTER(convert4xfTo4x16, DGRGBAf_t, DGARGB16_t)

#undef DG_DECLARE_PIXEL_CONVERTER

/// The to-float converter of a format (RGB8, RGB16, RGBf, RGBA8, RGBA16,
/// ARGB8, XRGB8, BGRA8, BGRX8, I8, I16, If, ARGB16); null for any other.
PixelConverterFn toFloatConverterForFormat(int format) noexcept;
/// The from-float converter of a format (the same thirteen); null otherwise.
PixelConverterFn fromFloatConverterForFormat(int format) noexcept;

} // namespace dg
