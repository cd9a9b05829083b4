// Row converters between pixel formats and the table that picks one.

#include "ostrite/core/formats/DGFormatConversions.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/formats/detail/DGFormatRowKernels.hpp"
#include "ostrite/core/formats/detail/DGFormatRows.hpp"

#include <cstring>

using namespace dgformats;

// The row length comes from the destination's format and width, not from either record's rowBytes,
// so row padding does not enter it. The source must hold at least that many bytes in each row and
// as many rows as the destination. The rows go through memcpy, so the two buffers must not
// overlap.
void DGConvertFormatSame(const DGImageData* src, const DGImageData* dst)
{
    if (!src || !dst || !src->buffer || !dst->buffer)
        return;
    const uint64_t length = formatRowLength(dst->format, dst->size.width);
    for (uint64_t y = 0; y < dst->size.height; ++y)
        std::memcpy(dataRow<uint8_t>(dst, y), dataRow<const uint8_t>(src, y), length);
}

// The opaque lane goes in front and the colours move up by one: (10, 20, 30) becomes (255, 10, 20,
// 30).
void DGConvertFromRGB8ToARGB8(const DGImageData* src, const DGImageData* dst)
{
    convertRows<uint8_t, uint8_t>(src, dst, rowRGB8ToARGB8);
}

void DGConvertFromRGB16ToRGBA16(const DGImageData* src, const DGImageData* dst)
{
    convertRows<uint16_t, uint16_t>(src, dst, rowRGB16ToRGBA16);
}

// Colours move without being rescaled by the alpha that is dropped: (10, 20, 30, 128) becomes
// (255, 10, 20, 30), so premultiplied colours stay premultiplied.
void DGConvertFromRGBA8ToARGB8(const DGImageData* src, const DGImageData* dst)
{
    convertRows<uint8_t, uint8_t>(src, dst, rowRGBA8ToARGB8);
}

void DGConvertFromARGB8ToRGB8(const DGImageData* src, const DGImageData* dst)
{
    convertRows<uint8_t, uint8_t>(src, dst, rowARGB8ToRGB8);
}

void DGConvertFromRGBA8ToRGB8(const DGImageData* src, const DGImageData* dst)
{
    convertRows<uint8_t, uint8_t>(src, dst, rowRGBA8ToRGB8);
}

void DGConvertFromI16ToRGBA16(const DGImageData* src, const DGImageData* dst)
{
    convertRows<uint16_t, uint16_t>(src, dst, rowI16ToRGBA16);
}

// Alpha is the first lane of the source pixel and grey the second: (300, 500) becomes (500, 500,
// 500, 65535).
void DGConvertFromAI16ToRGBA16(const DGImageData* src, const DGImageData* dst)
{
    convertRows<uint16_t, uint16_t>(src, dst, rowAI16ToRGBA16);
}

void DGConvertFromI8ToARGB8(const DGImageData* src, const DGImageData* dst)
{
    convertRows<uint8_t, uint8_t>(src, dst, rowI8ToARGB8);
}

void DGConvertFromAI8ToARGB8(const DGImageData* src, const DGImageData* dst)
{
    convertRows<uint8_t, uint8_t>(src, dst, rowAI8ToARGB8);
}

void DGConvertFromRGBA16ToRGB16(const DGImageData* src, const DGImageData* dst)
{
    convertRows<uint16_t, uint16_t>(src, dst, rowRGBA16ToRGB16);
}

// The pixel keeps its size and lane order, so this one may run in place, with both records naming
// the same buffer.
void DGConvertFromXRGB8ToARGB8(const DGImageData* src, const DGImageData* dst)
{
    if (!src || !dst || !src->buffer || !dst->buffer)
        return;
    for (uint64_t y = 0; y < dst->size.height; ++y) {
        uint8_t* out = dataRow<uint8_t>(dst, y);
        // Rows at the same address are already in place, and memcpy must not be given overlapping
        // ranges. Buffers that overlap at different addresses are not handled.
        if (out != dataRow<const uint8_t>(src, y))
            std::memcpy(out, dataRow<const uint8_t>(src, y), dst->size.width * 4);
        rowMakeFirstByteOpaque(out, size_t(dst->size.width));
    }
}

// Pairs are looked up in one direction and never chained: I8 to RGB8 gives null although I8 to
// ARGB8 and ARGB8 to RGB8 both exist. Callers must test the result before calling it.
DGFormatConversionFn DGGetFormatConversionFunction(int sourceFormat, int destinationFormat)
{
    struct Entry {
        int from;
        int to;
        DGFormatConversionFn converter;
    };
    static constexpr Entry kConverters[] = {
        { kDGFormatRGB8, kDGFormatARGB8, DGConvertFromRGB8ToARGB8 },
        { kDGFormatRGB16, kDGFormatRGBA16, DGConvertFromRGB16ToRGBA16 },
        { kDGFormatRGBA8, kDGFormatARGB8, DGConvertFromRGBA8ToARGB8 },
        { kDGFormatARGB8, kDGFormatRGB8, DGConvertFromARGB8ToRGB8 },
        { kDGFormatRGBA8, kDGFormatRGB8, DGConvertFromRGBA8ToRGB8 },
        { kDGFormatI16, kDGFormatRGBA16, DGConvertFromI16ToRGBA16 },
        { kDGFormatAI16, kDGFormatRGBA16, DGConvertFromAI16ToRGBA16 },
        { kDGFormatI8, kDGFormatARGB8, DGConvertFromI8ToARGB8 },
        { kDGFormatAI8, kDGFormatARGB8, DGConvertFromAI8ToARGB8 },
        { kDGFormatRGBA16, kDGFormatRGB16, DGConvertFromRGBA16ToRGB16 },
    };
    // Tested before the table, so two equal numbers give the plain copy even for a format the
    // table does not list.
    if (sourceFormat == destinationFormat)
        return DGConvertFormatSame;
    for (const Entry& entry : kConverters) {
        if (entry.from == sourceFormat && entry.to == destinationFormat)
            return entry.converter;
    }
    return nullptr;
}
