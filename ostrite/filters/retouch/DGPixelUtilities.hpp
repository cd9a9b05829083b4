#pragma once
// DGPixelUtilities: the pixel-buffer entries of retouching, for the host and
// the retouch image provider: filling and tinting rectangles of buffers,
// scaling 8-bit masks by an opacity, and fetching tiles of a source buffer at
// another scale with a padding value outside the source.
// A buffer is its bounds (pixels), a pointer to the pixel at the bounds'
// origin and its row bytes; pixel (x, y) lies in row y − bounds.y and column
// x − bounds.x, rows running with increasing y. The tile fetches run on the
// engine's buffer templates (dg::get_padded_tile, dg::get_scaled_padded_tile).
// Ownership: every entry borrows the caller's buffers for the call.
// Threads: stateless; concurrent calls on distinct buffers are safe.

#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/core/pixels/DGPixelTypes.hpp"

#include <cstdint>

class DGPixelUtilities {
public:
    /// Fill rectangle ∩ bounds with the value (nothing when either is empty).
    static void fillRect(DGRect_st rect, DGRGBAf_t RGBAfFillValue, DGRect_st bufferBounds,
        DGRGBAf_t* bufferPtr, int64_t rowBytes);
    static void fillRect(DGRect_st rect, DGARGB8_t ARGB8FillValue, DGRect_st bufferBounds,
        DGARGB8_t* bufferPtr, int64_t rowBytes);
    static void fillRect(DGRect_st rect, uint8_t uint8FillValue, DGRect_st bufferBounds,
        uint8_t* bufferPtr, int64_t rowBytes);
    /// Mixes the value over rectangle ∩ bounds by the value's alpha; the new
    /// alpha is the larger of the old and the value's.
    static void blendRect(DGRect_st rect, DGARGB8_t ARGB8FillValue, DGRect_st bufferBounds,
        DGARGB8_t* bufferPtr, int64_t rowBytes);
    /// Scales the rect.width × rect.height mask bytes at `maskBufferPtr` by
    /// the opacity: each byte m becomes (m·A) >> 8 with A = 255·opacity
    /// truncated. At an opacity of 1 or more (or not a number) the mask is
    /// left as it is; below 0 counts as 0.
    static void applyOpacityToMask(
        DGRect_st rect, uint8_t* maskBufferPtr, int64_t maskRowBytes, DGFloat opacity);
    /// Fills `scaledDestRect` (scaled pixels) with source pixel
    /// (floor(x / scale), floor(y / scale)), the pad value where that lies
    /// outside the source bounds. Nothing happens for an empty destination
    /// or source bounds.
    static void getScaledPaddedRGBAfTile(DGRect_st srcBounds, const DGRGBAf_t* srcPtr,
        int64_t srcPtrRowBytes, DGRect_st scaledDestRect, DGFloat scale, DGRGBAf_t* destPtr,
        int64_t destPtrRowBytes, DGRGBAf_t padValue);
    static void getScaledPaddedTile(DGRect_st srcBounds, const uint8_t* srcPtr,
        int64_t srcPtrRowBytes, DGRect_st scaledDestRect, DGFloat scale, uint8_t* destPtr,
        int64_t destPtrRowBytes, uint8_t padValue);
};
