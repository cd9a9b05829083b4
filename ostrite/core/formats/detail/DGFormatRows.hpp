#pragma once
// Row arithmetic shared by the format conversions and the format readers:
// the bits, components and bytes of a row of a pixel format, the address of
// a row of a DGImageData, and a loop that runs a row kernel over every row.
// Ownership: borrows the records it is given.
// Threads: pure functions.

#include "ostrite/core/formats/DGImageData.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"

#include <cstddef>
#include <cstdint>

namespace dgformats {

/// Bits of one pixel; 0 for a format out of range.
inline uint32_t formatBitsPerPixel(int format)
{
    if (format <= kDGFormatNil || format >= kDGFormatCount)
        return 0;
    return DGComponentCountsPtr[format] * DGBitsPerComponentsPtr[format];
}

/// Components of one pixel; 0 for a format out of range.
inline uint32_t formatComponentCount(int format)
{
    if (format <= kDGFormatNil || format >= kDGFormatCount)
        return 0;
    return DGComponentCountsPtr[format];
}

/// Bytes of one row of `width` pixels; one-bit rows round up to whole bytes.
inline uint64_t formatRowLength(int format, uint64_t width)
{
    if (format == kDGFormatI1)
        return (width + 7) / 8;
    return uint64_t(formatBitsPerPixel(format) / 8) * width;
}

/// The first sample of row `row` of `data`.
template<class T>
T* dataRow(const DGImageData* data, uint64_t row)
{
    return reinterpret_cast<T*>(static_cast<uint8_t*>(data->buffer) + row * data->rowBytes);
}

/// Runs `kernel` over every row of `dst` (its width and height), reading the
/// matching rows of `src`; nothing when either has no buffer.
template<class S, class D, class K>
void convertRows(const DGImageData* src, const DGImageData* dst, K kernel)
{
    if (!src || !dst || !src->buffer || !dst->buffer)
        return;
    for (uint64_t y = 0; y < dst->size.height; ++y)
        kernel(dataRow<const S>(src, y), dataRow<D>(dst, y), size_t(dst->size.width));
}

} // namespace dgformats
