#pragma once
// Argument checks shared by the vImage functions: every function validates
// its buffers here before touching any pixel.

#include "vimage/Types.hpp"

#include <cstdint>
#include <limits>

namespace vimage::detail {

/// A buffer of `pixelBytes`-byte pixels: data, non-zero size, rows long enough, extent addressable.
inline vImage_Error checkBuffer(const vImage_Buffer* buffer, size_t pixelBytes) noexcept {
    if (buffer == nullptr || buffer->data == nullptr) return kvImageNullPointerArgument;
    if (buffer->width == 0 || buffer->height == 0) return kvImageInvalidParameter;
    constexpr size_t kMax = std::numeric_limits<size_t>::max();
    if (buffer->width > kMax / pixelBytes) return kvImageInvalidParameter;
    if (buffer->rowBytes < buffer->width * pixelBytes) return kvImageInvalidRowBytes;
    if (buffer->height - 1 > (kMax - buffer->width * pixelBytes) / buffer->rowBytes) return kvImageInvalidParameter;
    const auto start = reinterpret_cast<uintptr_t>(buffer->data);
    const size_t extent = (buffer->height - 1) * buffer->rowBytes + buffer->width * pixelBytes;
    if (start > std::numeric_limits<uintptr_t>::max() - extent) return kvImageInvalidParameter;
    return kvImageNoError;
}

inline vImage_Error checkFlags(vImage_Flags flags) noexcept {
    return (flags & ~kvImageKnownFlags) != 0 ? kvImageUnknownFlagsBit : kvImageNoError;
}

/// True when the bytes the two buffers span overlap.
inline bool buffersOverlap(const vImage_Buffer& a, size_t aPixelBytes, const vImage_Buffer& b,
                           size_t bPixelBytes) noexcept {
    const auto aStart = reinterpret_cast<uintptr_t>(a.data);
    const auto bStart = reinterpret_cast<uintptr_t>(b.data);
    const uintptr_t aEnd = aStart + (a.height - 1) * a.rowBytes + a.width * aPixelBytes;
    const uintptr_t bEnd = bStart + (b.height - 1) * b.rowBytes + b.width * bPixelBytes;
    return aStart < bEnd && bStart < aEnd;
}

/// A 1:1 operation: the destination may be smaller than the source, not larger.
inline vImage_Error checkDestinationFits(const vImage_Buffer& source, const vImage_Buffer& destination) noexcept {
    if (destination.width > source.width || destination.height > source.height) return kvImageRoiLargerThanInputBuffer;
    return kvImageNoError;
}

}  // namespace vimage::detail
