#pragma once
// Row converters between pixel formats: each turns the rows of one
// DGImageData into another format (width and height from the destination);
// DGGetFormatConversionFunction picks the converter of a pair. Every
// conversion into ARGB8 or RGBA16 gives opaque pixels (the alpha or pad byte
// of the source is not kept). The format readers and the alpha-stripping
// image source both use them.
// Ownership: the converters borrow both records and allocate nothing.
// Threads: plain functions without state or locks.

#include "ostrite/core/formats/DGImageData.hpp"

/// A row converter: rows of `src` into `dst`; width and height from `dst`.
using DGFormatConversionFn = void (*)(const DGImageData* src, const DGImageData* dst);

/// The converter for the pair (the same-format copy when they are equal), or none.
DGFormatConversionFn DGGetFormatConversionFunction(int sourceFormat, int destinationFormat);

// The converters.
void DGConvertFormatSame(const DGImageData* src, const DGImageData* dst);
void DGConvertFromRGB8ToARGB8(const DGImageData* src, const DGImageData* dst);
void DGConvertFromRGB16ToRGBA16(const DGImageData* src, const DGImageData* dst);
void DGConvertFromRGBA8ToARGB8(const DGImageData* src, const DGImageData* dst);
void DGConvertFromARGB8ToRGB8(const DGImageData* src, const DGImageData* dst);
void DGConvertFromRGBA8ToRGB8(const DGImageData* src, const DGImageData* dst);
void DGConvertFromI16ToRGBA16(const DGImageData* src, const DGImageData* dst);
void DGConvertFromAI16ToRGBA16(const DGImageData* src, const DGImageData* dst);
void DGConvertFromI8ToARGB8(const DGImageData* src, const DGImageData* dst);
void DGConvertFromAI8ToARGB8(const DGImageData* src, const DGImageData* dst);
void DGConvertFromRGBA16ToRGB16(const DGImageData* src, const DGImageData* dst);
void DGConvertFromXRGB8ToARGB8(const DGImageData* src, const DGImageData* dst);
