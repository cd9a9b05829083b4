#pragma once
// Pixel templates over plain memory: block copies, fills, sampling tables
// and padded (optionally nearest-neighbour scaled) tiles read from a memory
// buffer. The templates exist for the pixel-size types ONE_BYTE ...
// SIXTEEN_BYTE only, one instance each, so every inner loop moves whole
// pixels of a fixed size.
// Rectangles are pixels, origin top left, rows downward; every buffer is
// given by a pointer to the pixel at its rectangle's origin and a signed
// row stride in bytes. A pixel of a buffer rectangle that lies outside a
// source's rectangle is a pad pixel.
// Ownership: everything borrows the caller's buffers; a call's tables live
// for the call only. Threads: pure functions over buffers the caller keeps
// unshared for the call.

#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/core/pixels/DGPixelTypes.hpp"

#include <cstdint>

namespace dg {

/// A plain memory buffer seen as a pixel source: its place in pixel
/// coordinates, the pixel at that place's origin, and the row stride.
template<class Rect, class T>
struct pointer_buffer_adapter {
    Rect rect {};               ///< the buffer's rectangle
    const T* ptr = nullptr;     ///< pixel at rect's origin (borrowed); null reads as outside
    int64_t rowBytes = 0;       ///< bytes from one row to the next
};

/// Copies rect.width x rect.height pixels row by row (only the size is used).
template<class T>
void copy_rect(DGRect_st rect, const T* src, int64_t srcRowBytes, T* dst, int64_t dstRowBytes);

/// Reads `destRect` from the adapter: pixels inside the adapter's rectangle
/// are copied, the others become `pad`. An empty destination does nothing.
template<class T>
void get_padded_tile(const pointer_buffer_adapter<DGRect_st, T>& source, DGRect_st destRect, T* dest,
                     int64_t destRowBytes, T pad);

/// Nearest-neighbour scaled read: destination pixel (x, y) samples source
/// pixel (floor(x / scale), floor(y / scale)); samples outside the adapter's
/// rectangle (all of them for an empty rectangle) become `pad`. Scale 1 is
/// the padded tile; a scale that is not a positive finite number does nothing.
template<class T>
void get_scaled_padded_tile(const pointer_buffer_adapter<DGRect_st, T>& source, DGRect_st destRect, double scale,
                            T* dest, int64_t destRowBytes, T pad);

#define DG_DECLARE_PIXEL_TILE_INSTANCES(T)                                                                          \
    extern template void copy_rect<T>(DGRect_st, const T*, int64_t, T*, int64_t);                                  \
    extern template void get_padded_tile<T>(const pointer_buffer_adapter<DGRect_st, T>&, DGRect_st, T*, int64_t, T); \
    extern template void get_scaled_padded_tile<T>(const pointer_buffer_adapter<DGRect_st, T>&, DGRect_st, double,  \
                                                   T*, int64_t, T);
DG_DECLARE_PIXEL_TILE_INSTANCES(ONE_BYTE)
DG_DECLARE_PIXEL_TILE_INSTANCES(TWO_BYTE)
DG_DECLARE_PIXEL_TILE_INSTANCES(THREE_BYTE)
DG_DECLARE_PIXEL_TILE_INSTANCES(FOUR_BYTE)
DG_DECLARE_PIXEL_TILE_INSTANCES(SIX_BYTE)
DG_DECLARE_PIXEL_TILE_INSTANCES(EIGHT_BYTE)
DG_DECLARE_PIXEL_TILE_INSTANCES(TWELVE_BYTE)
DG_DECLARE_PIXEL_TILE_INSTANCES(SIXTEEN_BYTE)
#undef DG_DECLARE_PIXEL_TILE_INSTANCES

/// Fills a sampling table: entry i is floor((start + i) / scale), computed in
/// double precision. A positive scale gives a table that never decreases.
/// Quotients beyond +-2^62 are stored as +-2^62.
void set_up_lookup_table(int64_t start, uint64_t count, double scale, int64_t* table);

} // namespace dg

/// Writes copies of `pixel` (pixelSize bytes) into the part of `rect` inside
/// `bufferRect`; pixel sizes other than 1, 2, 3, 4, 6, 8, 12, 16 fill nothing.
void fill_rect(DGRect_st bufferRect, void* buffer, int64_t rowBytes, DGRect_st rect, const void* pixel,
               uint32_t pixelSize);

/// The scaled padded tile of a memory buffer for a run-time pixel size (1, 2,
/// 3, 4, 6, 8, 12 or 16; any other does nothing). A null pad pads with zeros.
void DGGetScaledNearestNeighborPaddedTile(DGRect_st srcRect, const void* srcPtr, int64_t srcRowBytes,
                                          uint32_t bytesPerPixel, double scale, DGRect_st destRect, void* destPtr,
                                          int64_t destRowBytes, const void* padValue);
