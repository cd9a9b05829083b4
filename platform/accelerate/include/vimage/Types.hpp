#pragma once
// vImage buffers, flags and results shared by every vImage function.
// Buffers describe caller memory; the functions never own, keep or allocate
// it. Every function checks its arguments first and returns a negative error
// with the destination untouched when they do not hold.
// Threads: the functions keep no state; calls on distinct destinations may
// run at once.

#include <cstddef>
#include <cstdint>

namespace vimage {

using vImagePixelCount = unsigned long;
using vImage_Flags = uint32_t;
/// 0 on success, else one of the negative errors below.
using vImage_Error = long;
using Pixel_8 = uint8_t;
using Pixel_8888 = uint8_t[4];

/// An image in caller memory: `height` rows of `rowBytes` bytes, top row first.
struct vImage_Buffer {
    void* data = nullptr;
    vImagePixelCount height = 0;
    vImagePixelCount width = 0;
    size_t rowBytes = 0;
};

// Flags. Bits outside kvImageKnownFlags give kvImageUnknownFlagsBit.
inline constexpr vImage_Flags kvImageNoFlags = 0;
inline constexpr vImage_Flags kvImageLeaveAlphaUnchanged = 1;      ///< matrix multiply: alpha copied
inline constexpr vImage_Flags kvImageCopyInPlace = 2;              ///< accepted, no effect
inline constexpr vImage_Flags kvImageBackgroundColorFill = 4;      ///< rotate: outside pixels take the background
inline constexpr vImage_Flags kvImageEdgeExtend = 8;               ///< rotate: outside pixels repeat the edge
inline constexpr vImage_Flags kvImageDoNotTile = 16;               ///< accepted: work is always single-threaded
inline constexpr vImage_Flags kvImageHighQualityResampling = 32;   ///< rotate: bicubic instead of bilinear
inline constexpr vImage_Flags kvImageDoNotClamp = 64;              ///< accepted, no effect on 8-bit results
inline constexpr vImage_Flags kvImageGetTempBufferSize = 128;      ///< returns the scratch size (always 0), does nothing
inline constexpr vImage_Flags kvImagePrintDiagnosticsToConsole = 256;  ///< accepted, nothing is printed
inline constexpr vImage_Flags kvImageNoAllocate = 512;             ///< accepted: nothing is ever allocated
inline constexpr vImage_Flags kvImageKnownFlags = 0x3FF;

// Results: one consecutive range of negative codes.
inline constexpr vImage_Error kvImageNoError = 0;
inline constexpr vImage_Error kvImageRoiLargerThanInputBuffer = -21766;  ///< destination larger than the source
inline constexpr vImage_Error kvImageInvalidKernelSize = -21767;
inline constexpr vImage_Error kvImageInvalidEdgeStyle = -21768;   ///< rotate: not exactly one edge flag
inline constexpr vImage_Error kvImageInvalidOffset_X = -21769;
inline constexpr vImage_Error kvImageInvalidOffset_Y = -21770;
inline constexpr vImage_Error kvImageMemoryAllocationError = -21771;
inline constexpr vImage_Error kvImageNullPointerArgument = -21772;  ///< null buffer, data or table
inline constexpr vImage_Error kvImageInvalidParameter = -21773;     ///< zero size, bad constant, overlapping buffers
inline constexpr vImage_Error kvImageBufferSizeMismatch = -21774;   ///< destination size does not fit the operation
inline constexpr vImage_Error kvImageUnknownFlagsBit = -21775;
inline constexpr vImage_Error kvImageInternalError = -21776;
inline constexpr vImage_Error kvImageInvalidRowBytes = -21777;      ///< rows shorter than width × pixel size

}  // namespace vimage
