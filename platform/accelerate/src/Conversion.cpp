// RGB888 <-> ARGB8888 conversions.

#include "vimage/Conversion.hpp"

#include "BufferChecks.hpp"

namespace vimage {

namespace {

/// round(c × a / 255), exact for every byte pair.
inline uint8_t conversionPremultiply(uint32_t c, uint32_t a) noexcept {
    // Adding 128 rounds to nearest, and adding x >> 8 before the last shift turns a division by
    // 256 into one by 255. For c = 200 and a = 128, x is 25728 and x >> 8 is 100, so the result is
    // 25828 >> 8 = 100, the rounding of 100.39.
    const uint32_t x = c * a + 128;
    return static_cast<uint8_t>((x + (x >> 8)) >> 8);
}

}  // namespace

// The destination's size sets the area converted. Channel 0 comes from the one-byte pixels of
// alphaSource when that buffer is given, and the constant alpha is then ignored.
vImage_Error vImageConvert_RGB888toARGB8888(const vImage_Buffer* rgbSource, const vImage_Buffer* alphaSource,
                                            Pixel_8 alpha, const vImage_Buffer* argbDestination, bool premultiply,
                                            vImage_Flags flags) noexcept {
    if (vImage_Error e = detail::checkFlags(flags)) return e;
    if (vImage_Error e = detail::checkBuffer(rgbSource, 3)) return e;
    if (vImage_Error e = detail::checkBuffer(argbDestination, 4)) return e;
    if (vImage_Error e = detail::checkDestinationFits(*rgbSource, *argbDestination)) return e;
    if (alphaSource != nullptr) {
        if (vImage_Error e = detail::checkBuffer(alphaSource, 1)) return e;
        // The plane is read at the same x and y as the destination, so it must cover the
        // destination but need not match the RGB source's size.
        if (vImage_Error e = detail::checkDestinationFits(*alphaSource, *argbDestination)) return e;
        if (detail::buffersOverlap(*alphaSource, 1, *argbDestination, 4)) return kvImageInvalidParameter;
    }
    // Even the same start address is refused: pixels grow from 3 to 4 bytes, so writing pixel 0
    // into bytes 0-3 would destroy byte 3, the first channel of source pixel 1, before it is read.
    if (detail::buffersOverlap(*rgbSource, 3, *argbDestination, 4)) return kvImageInvalidParameter;
    if (flags & kvImageGetTempBufferSize) return 0;

    const size_t width = argbDestination->width;
    for (size_t y = 0; y < argbDestination->height; ++y) {
        const auto* s = static_cast<const uint8_t*>(rgbSource->data) + y * rgbSource->rowBytes;
        auto* d = static_cast<uint8_t*>(argbDestination->data) + y * argbDestination->rowBytes;
        const uint8_t* plane =
            alphaSource ? static_cast<const uint8_t*>(alphaSource->data) + y * alphaSource->rowBytes : nullptr;
        if (premultiply) {
            for (size_t x = 0; x < width; ++x, s += 3, d += 4) {
                const uint8_t a = plane ? plane[x] : alpha;
                d[0] = a;
                // Only the colours are scaled; an alpha of 255 leaves them as they are and 0 turns
                // them to 0.
                d[1] = conversionPremultiply(s[0], a);
                d[2] = conversionPremultiply(s[1], a);
                d[3] = conversionPremultiply(s[2], a);
            }
        } else {
            for (size_t x = 0; x < width; ++x, s += 3, d += 4) {
                d[0] = plane ? plane[x] : alpha;
                d[1] = s[0];
                d[2] = s[1];
                d[3] = s[2];
            }
        }
    }
    return kvImageNoError;
}

// Drops channel 0 and packs the other three. Colours are copied as stored, so premultiplied input
// stays premultiplied.
vImage_Error vImageConvert_ARGB8888toRGB888(const vImage_Buffer* argbSource, const vImage_Buffer* rgbDestination,
                                            vImage_Flags flags) noexcept {
    if (vImage_Error e = detail::checkFlags(flags)) return e;
    if (vImage_Error e = detail::checkBuffer(argbSource, 4)) return e;
    if (vImage_Error e = detail::checkBuffer(rgbDestination, 3)) return e;
    if (vImage_Error e = detail::checkDestinationFits(*argbSource, *rgbDestination)) return e;
    // In place works (each pixel is read before any byte of it is written); other overlaps do not.
    const bool inPlace = argbSource->data == rgbDestination->data && argbSource->rowBytes == rgbDestination->rowBytes;
    // Equal row strides matter as well as equal starts. Pixel x is written at bytes 3x to 3x + 2
    // and the next one is read from 4x + 4, so writes stay behind the reads still to come.
    if (!inPlace && detail::buffersOverlap(*argbSource, 4, *rgbDestination, 3)) return kvImageInvalidParameter;
    if (flags & kvImageGetTempBufferSize) return 0;

    const size_t width = rgbDestination->width;
    for (size_t y = 0; y < rgbDestination->height; ++y) {
        const auto* s = static_cast<const uint8_t*>(argbSource->data) + y * argbSource->rowBytes;
        auto* d = static_cast<uint8_t*>(rgbDestination->data) + y * rgbDestination->rowBytes;
        for (size_t x = 0; x < width; ++x, s += 4, d += 3) {
            const uint8_t r = s[1], g = s[2], b = s[3];
            d[0] = r;
            d[1] = g;
            d[2] = b;
        }
    }
    return kvImageNoError;
}

}  // namespace vimage
