#pragma once
// Internal helpers of pixel access: the pixel-size dispatch that turns a
// run-time pixel size into one of the fixed-size pixel types, the typed
// fill, the four padding bands around an inner rectangle, and checks of
// caller buffers. Threads: pure functions.

#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/core/pixels/DGPixelTypes.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace dg::detail {

/// Calls `f(T{})` with the pixel type of `pixelSize` bytes; false (and no
/// call) for a size that has none.
template<class F>
bool withPixelType(uint32_t pixelSize, F&& f)
{
    switch (pixelSize) {
    case 1: f(ONE_BYTE {}); return true;
    case 2: f(TWO_BYTE {}); return true;
    case 3: f(THREE_BYTE {}); return true;
    case 4: f(FOUR_BYTE {}); return true;
    case 6: f(SIX_BYTE {}); return true;
    case 8: f(EIGHT_BYTE {}); return true;
    case 12: f(TWELVE_BYTE {}); return true;
    case 16: f(SIXTEEN_BYTE {}); return true;
    default: return false;
    }
}

inline bool isCopyablePixelSize(uint32_t pixelSize)
{
    return withPixelType(pixelSize, [](auto) {});
}

/// True when the rectangle's far edges are representable (no overflow).
inline bool rectFitsWord(DGRect_st rect)
{
    int64_t edge = 0;
    return rect.size.width <= static_cast<uint64_t>(INT64_MAX) && rect.size.height <= static_cast<uint64_t>(INT64_MAX)
        && !__builtin_add_overflow(rect.origin.x, static_cast<int64_t>(rect.size.width), &edge)
        && !__builtin_add_overflow(rect.origin.y, static_cast<int64_t>(rect.size.height), &edge);
}

/// Writes `value` into the part of `rect` inside `bufferRect`; `buffer` is the
/// pixel at bufferRect's origin.
template<class T>
void fillPixels(DGRect_st bufferRect, T* buffer, int64_t rowBytes, DGRect_st rect, T value)
{
    if (buffer == nullptr || !rectFitsWord(rect) || !rectFitsWord(bufferRect))
        return;
    const DGRect_st inside = DGIntersectionRect(rect, bufferRect);
    if (DGRectIsEmpty(inside))
        return;
    auto* first = reinterpret_cast<uint8_t*>(buffer) + (inside.origin.y - bufferRect.origin.y) * rowBytes
        + (inside.origin.x - bufferRect.origin.x) * static_cast<int64_t>(sizeof(T));
    T* firstRow = reinterpret_cast<T*>(first);
    std::fill_n(firstRow, inside.size.width, value);
    for (uint64_t row = 1; row < inside.size.height; ++row)
        std::copy_n(firstRow, inside.size.width, reinterpret_cast<T*>(first + static_cast<int64_t>(row) * rowBytes));
}

/// The top, bottom, right and left bands of `area` around `inside` (which
/// lies within it); a band that has no width or height is empty.
inline std::array<DGRect_st, 4> padBands(DGRect_st area, DGRect_st inside)
{
    const int64_t ax = area.origin.x, ay = area.origin.y, ix = inside.origin.x, iy = inside.origin.y;
    const int64_t iMaxX = DGRectMaxX(inside), iMaxY = DGRectMaxY(inside);
    return { {
        DGMakeRect(ax, ay, area.size.width, static_cast<uint64_t>(iy - ay)),
        DGMakeRect(ax, iMaxY, area.size.width, static_cast<uint64_t>(DGRectMaxY(area) - iMaxY)),
        DGMakeRect(iMaxX, iy, static_cast<uint64_t>(DGRectMaxX(area) - iMaxX), inside.size.height),
        DGMakeRect(ax, iy, static_cast<uint64_t>(ix - ax), inside.size.height),
    } };
}

/// True when rows of `width` pixels of `pixelSize` bytes fit the stride
/// (needed only when there is more than one row) without overflow.
inline bool rowsFitStride(uint64_t width, uint64_t height, uint64_t pixelSize, int64_t rowBytes)
{
    uint64_t rowLength = 0;
    if (__builtin_mul_overflow(width, pixelSize, &rowLength) || rowLength > static_cast<uint64_t>(INT64_MAX))
        return false;
    if (height <= 1)
        return true;
    const uint64_t stride = rowBytes < 0 ? static_cast<uint64_t>(-(rowBytes + 1)) + 1 : static_cast<uint64_t>(rowBytes);
    return stride >= rowLength;
}

} // namespace dg::detail

#include "ostrite/core/pixels/DGPixelTiles.hpp"

namespace dg::detail {

/// Copies rect.width x rect.height pixels of `pixelSize` bytes with the copy
/// instance of that size; false (nothing copied) for other sizes.
[[nodiscard]] inline bool copyPixelRect(uint32_t pixelSize, DGRect_st rect, const void* src, int64_t srcRowBytes, void* dst,
                          int64_t dstRowBytes)
{
    return withPixelType(pixelSize, [&]<class T>(T) {
        dg::copy_rect<T>(rect, static_cast<const T*>(src), srcRowBytes, static_cast<T*>(dst), dstRowBytes);
    });
}

/// The byte offset of pixel (x, y) from a buffer's origin pixel.
inline int64_t pixelOffset(int64_t x, int64_t y, uint32_t pixelSize, int64_t rowBytes)
{
    return x * static_cast<int64_t>(pixelSize) + y * rowBytes;
}

} // namespace dg::detail
