#pragma once
// Pixel access: copying the pixels of any rectangular area of a pixel source
// (an image, image buffer, provider or cache page) out of or into a plain
// memory buffer: a plain read and write, a read padded with a constant
// pixel, a read whose outside part repeats the extent's edge pixels, a
// nearest-neighbour scaled read, and a read and a write in RGBA float
// whatever the source's format. The functions never touch storage
// themselves: they hand a buffer processor to the source, which runs it over
// every stored block that overlaps the area.
// The caller's buffer is a pointer to the pixel at the area's origin and a
// signed row stride in bytes; its pixels are in the source's own format (the
// float functions: DGRGBAf_t), so the buffer holds area.width pixels in
// every row. Coordinates are the source's pixels, origin top left.
// Nothing is returned and failures are silent: a null source or pointer, an
// empty area, a stride shorter than a row, or a format whose pixel size is
// not 1, 2, 3, 4, 6, 8, 12 or 16 bytes copies, fills and pads nothing.
// Ownership: every function borrows its arguments for the call.
// Threads: no state and no locks of their own; any number of threads may
// call them at once, each with its own buffer. The source locks its blocks.

#include "ostrite/core/pixels/DGImageProcessor.hpp"
#include "ostrite/core/pixels/DGPixelTypes.hpp"

#include <cstdint>

/// Copies the part of `area` inside the source's extent into the buffer; the
/// rest of the buffer is untouched.
void DGGetPixelsForArea(DGPixelSource* source, DGRect_st area, void* destPtr, int64_t destRowBytes);

/// Copies the buffer's pixels into the part of `area` inside the extent.
void DGSetPixelsForArea(DGMutablePixelSource* source, DGRect_st area, const void* srcPtr, int64_t srcRowBytes);

/// As DGGetPixelsForArea, then fills the outside part with the pad pixel (one
/// pixel of the source's format); a null pad leaves the outside untouched.
void DGGetPaddedPixelsForArea(DGPixelSource* source, DGRect_st area, void* destPtr, int64_t destRowBytes,
                              const void* padValue);

/// As DGGetPixelsForArea, then gives every outside pixel the value of the
/// nearest extent pixel. An area wholly outside the extent reads as zeros.
void DGGetEdgeDuplicatedPixelsForArea(DGPixelSource* source, DGRect_st area, void* destPtr, int64_t destRowBytes);

/// Nearest-neighbour scaled read: `area` is in scaled coordinates; the
/// destination pixel (x, y) receives source pixel (floor(x / hScale),
/// floor(y / vScale)), and pixels whose sample lies outside the extent get
/// the pad pixel (or stay untouched for a null pad). Both scales 1 is the
/// padded read; scales that are not positive finite numbers read nothing.
void DGGetScaledPaddedPixelsForArea(DGPixelSource* source, DGRect_st area, double hScale, double vScale,
                                    void* destPtr, int64_t destRowBytes, const void* padValue);

/// Padded read converted to RGBA float in the caller's buffer (16 bytes per
/// pixel in every row). RGBAf sources pad with `padValue`; others pad with
/// zero bytes before the conversion, so outside pixels are (0, 0, 0, 1)
/// without alpha and (0, 0, 0, 0) with it. Formats without a float converter
/// (half floats, alpha-gray, YCbCr, CMYK, one-bit) leave the buffer as it was.
void DGGetFloatPixels(DGPixelSource* source, DGRect_st area, void* destPtr, int64_t destRowBytes, DGRGBAf_t padValue);

/// Converts the caller's RGBA float buffer in place to the source's format,
/// then writes it over `area`. Does nothing, not even the conversion, for a
/// source that is not mutable or whose format has no float converter.
void DGSetFloatPixels(DGPixelSource* source, DGRect_st area, void* srcPtr, int64_t srcRowBytes);

