// Pixel templates over plain memory, one instance per pixel size.

#include "ostrite/core/pixels/DGPixelTiles.hpp"

#include "ostrite/core/pixels/detail/DGPixelSize.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace dg {

// Strides advance byte pointers, so a row may carry padding of any length and a negative stride
// walks upward in memory. Within a row std::copy_n moves whole pixels, so the destination must not
// begin inside the source row being copied.
template<class T>
void copy_rect(DGRect_st rect, const T* src, int64_t srcRowBytes, T* dst, int64_t dstRowBytes)
{
    if (DGRectIsEmpty(rect) || src == nullptr || dst == nullptr)
        return;
    const auto* s = reinterpret_cast<const uint8_t*>(src);
    auto* d = reinterpret_cast<uint8_t*>(dst);
    for (uint64_t row = 0; row < rect.size.height; ++row) {
        std::copy_n(reinterpret_cast<const T*>(s), rect.size.width, reinterpret_cast<T*>(d));
        s += srcRowBytes;
        d += dstRowBytes;
    }
}

namespace {

// The row step is taken in bytes and the column step in pixels after the cast. With four-byte
// pixels and a stride of 20, pixel (2, 1) lies 20 + 8 = 28 bytes from the origin. Nothing is
// bounds-checked; callers pass offsets already limited to the buffer.
template<class T>
T* pixelTileAt(T* origin, int64_t rowBytes, int64_t x, int64_t y)
{
    return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(origin) + y * rowBytes) + x;
}

template<class T>
const T* pixelTileAt(const T* origin, int64_t rowBytes, int64_t x, int64_t y)
{
    return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(origin) + y * rowBytes) + x;
}

} // namespace

// Splits the destination into the part shared with the source, copied as one block, and up to four
// bands around it that are filled with the pad, so no pixel needs its own inside test.
template<class T>
void get_padded_tile(const pointer_buffer_adapter<DGRect_st, T>& source, DGRect_st destRect, T* dest,
                     int64_t destRowBytes, T pad)
{
    if (DGRectIsEmpty(destRect) || dest == nullptr || !detail::rectFitsWord(destRect))
        return;
    // A null source pointer is turned into an empty intersection, so it takes the all-pad path
    // below and is never dereferenced.
    const DGRect_st inside = source.ptr ? DGIntersectionRect(source.rect, destRect) : DGZeroRect;
    if (DGRectIsEmpty(inside)) {
        detail::fillPixels(destRect, dest, destRowBytes, destRect, pad);
        return;
    }
    // The shared rectangle is in common pixel coordinates and is rebased against each buffer's own
    // origin. For a 4 x 4 source at (0, 0) and a 3 x 3 destination at (-1, -1), it is 2 x 2 at (0,
    // 0): source offset (0, 0), destination offset (1, 1).
    copy_rect(inside,
              pixelTileAt(source.ptr, source.rowBytes, inside.origin.x - source.rect.origin.x,
                          inside.origin.y - source.rect.origin.y),
              source.rowBytes,
              pixelTileAt(dest, destRowBytes, inside.origin.x - destRect.origin.x, inside.origin.y - destRect.origin.y),
              destRowBytes);
    if (inside == destRect)
        return;
    // In that example the top band is 3 x 1, the left band 1 x 2 and the other two are empty,
    // which with the 4 copied pixels makes all 9.
    for (const DGRect_st& band : detail::padBands(destRect, inside))
        detail::fillPixels(destRect, dest, destRowBytes, band, pad);
}

template<class T>
void get_scaled_padded_tile(const pointer_buffer_adapter<DGRect_st, T>& source, DGRect_st destRect, double scale,
                            T* dest, int64_t destRowBytes, T pad)
{
    // Writing the test as !(scale > 0) also rejects NaN, which scale <= 0 would let through.
    if (DGRectIsEmpty(destRect) || dest == nullptr || !(scale > 0) || !std::isfinite(scale)
        || !detail::rectFitsWord(destRect))
        return;
    // Besides being faster, this keeps coordinates in integers, whereas the tables go through
    // double and round beyond 2^53.
    if (scale == 1.0) {
        get_padded_tile(source, destRect, dest, destRowBytes, pad);
        return;
    }
    if (source.ptr == nullptr || DGRectIsEmpty(source.rect)) {
        detail::fillPixels(destRect, dest, destRowBytes, destRect, pad);
        return;
    }
    // Source coordinates are worked out once per column and once per row, so the pixel loop does
    // no division.
    std::vector<int64_t> columns(destRect.size.width), rows(destRect.size.height);
    set_up_lookup_table(destRect.origin.x, destRect.size.width, scale, columns.data());
    set_up_lookup_table(destRect.origin.y, destRect.size.height, scale, rows.data());
    const int64_t left = source.rect.origin.x, right = DGRectMaxX(source.rect);
    const int64_t top = source.rect.origin.y, bottom = DGRectMaxY(source.rect);
    const size_t rowPixels = destRect.size.width;
    for (size_t r = 0; r < rows.size(); ++r) {
        T* out = pixelTileAt(dest, destRowBytes, 0, static_cast<int64_t>(r));
        const int64_t v = rows[r];
        // Equal entries are adjacent because the table never decreases for a positive scale. Rows
        // must be produced top to bottom, since the row above has to be complete; pad rows are
        // reused the same way.
        if (r > 0 && v == rows[r - 1]) {
            // The same source row as the row above: copy the finished row.
            std::copy_n(pixelTileAt(static_cast<const T*>(dest), destRowBytes, 0, static_cast<int64_t>(r) - 1),
                        rowPixels, out);
            continue;
        }
        // This must precede the computation of the source row pointer, which is valid only for
        // rows from top up to but excluding bottom.
        if (v < top || v >= bottom) {
            std::fill_n(out, rowPixels, pad);
            continue;
        }
        // Points at the source's leftmost pixel, hence the index h - left below.
        const T* in = pixelTileAt(source.ptr, source.rowBytes, 0, v - top);
        for (size_t c = 0; c < rowPixels; ++c) {
            const int64_t h = columns[c];
            out[c] = (h >= left && h < right) ? in[h - left] : pad;
        }
    }
}

// The header declares these instances extern, so a pixel size listed there needs its definition
// here or callers fail to link.
#define DG_DEFINE_PIXEL_TILE_INSTANCES(T)                                                                           \
    template void copy_rect<T>(DGRect_st, const T*, int64_t, T*, int64_t);                                         \
    template void get_padded_tile<T>(const pointer_buffer_adapter<DGRect_st, T>&, DGRect_st, T*, int64_t, T);      \
    template void get_scaled_padded_tile<T>(const pointer_buffer_adapter<DGRect_st, T>&, DGRect_st, double, T*,     \
                                            int64_t, T);
DG_DEFINE_PIXEL_TILE_INSTANCES(ONE_BYTE)
DG_DEFINE_PIXEL_TILE_INSTANCES(TWO_BYTE)
DG_DEFINE_PIXEL_TILE_INSTANCES(THREE_BYTE)
DG_DEFINE_PIXEL_TILE_INSTANCES(FOUR_BYTE)
DG_DEFINE_PIXEL_TILE_INSTANCES(SIX_BYTE)
DG_DEFINE_PIXEL_TILE_INSTANCES(EIGHT_BYTE)
DG_DEFINE_PIXEL_TILE_INSTANCES(TWELVE_BYTE)
DG_DEFINE_PIXEL_TILE_INSTANCES(SIXTEEN_BYTE)
#undef DG_DEFINE_PIXEL_TILE_INSTANCES

void set_up_lookup_table(int64_t start, uint64_t count, double scale, int64_t* table)
{
    if (table == nullptr)
        return;
    // 2^62 is exact in double and fits int64_t; converting an out-of-range double would be
    // undefined.
    constexpr double kLimit = 4611686018427387904.0; // 2^62
    for (uint64_t i = 0; i < count; ++i) {
        // Floor, not truncation, keeps negative coordinates evenly spaced: start -1, count 4 and
        // scale 2 give -1, 0, 0, 1. Both terms become double before the addition, so it cannot
        // overflow as an integer.
        const double q = std::floor((static_cast<double>(start) + static_cast<double>(i)) / scale);
        // Clamped so that the conversion is defined (NaN counts as 0).
        table[i] = q >= kLimit ? static_cast<int64_t>(kLimit) : q <= -kLimit ? -static_cast<int64_t>(kLimit)
                                                            : q == q      ? static_cast<int64_t>(q)
                                                                          : 0;
    }
}

} // namespace dg

void fill_rect(DGRect_st bufferRect, void* buffer, int64_t rowBytes, DGRect_st rect, const void* pixel,
               uint32_t pixelSize)
{
    if (buffer == nullptr || pixel == nullptr)
        return;
    // The lambda's unnamed argument only carries the type T. The dispatch result is dropped, so an
    // unsupported size ends silently.
    dg::detail::withPixelType(pixelSize, [&]<class T>(T) {
        T value;
        std::memcpy(&value, pixel, sizeof(T));
        dg::detail::fillPixels(bufferRect, static_cast<T*>(buffer), rowBytes, rect, value);
    });
}

void DGGetScaledNearestNeighborPaddedTile(DGRect_st srcRect, const void* srcPtr, int64_t srcRowBytes,
                                          uint32_t bytesPerPixel, double scale, DGRect_st destRect, void* destPtr,
                                          int64_t destRowBytes, const void* padValue)
{
    dg::detail::withPixelType(bytesPerPixel, [&]<class T>(T) {
        T pad {};
        if (padValue)
            std::memcpy(&pad, padValue, sizeof(T));
        // A null source pointer is passed on as it is and yields a tile made wholly of pad.
        const dg::pointer_buffer_adapter<DGRect_st, T> source { srcRect, static_cast<const T*>(srcPtr), srcRowBytes };
        dg::get_scaled_padded_tile(source, destRect, scale, static_cast<T*>(destPtr), destRowBytes, pad);
    });
}
