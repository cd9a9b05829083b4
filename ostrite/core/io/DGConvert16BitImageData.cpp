// 16-bit colour matching of a pixel buffer in place, between two profiles.

#include "ostrite/core/io/DGCGImageHelpers.hpp"

#include "cs/ColorWorld.hpp"

#include <array>

bool DGConvert16BitImageData(const cs::Profile* source, const cs::Profile* destination, void* buffer, size_t width,
    size_t height, size_t rowBytes, size_t bitsPerPixel, int intent, bool blackPointCompensation)
{
    // Works as a range check because the profile's own intent, -1, lies directly below the four
    // rendering intents 0 to 3.
    if (intent < cs::kUseProfileIntent || intent > cs::kCMAbsoluteColorimetric)
        return false;
    if (bitsPerPixel != 48 && bitsPerPixel != 64)
        return false;
    if (!source || !destination || !buffer)
        return false;
    cs::Bitmap bitmap;
    bitmap.data = buffer;
    bitmap.width = width;
    bitmap.height = height;
    // Passed on unchecked, so the caller must give rows that hold their pixels: 100 pixels at 48
    // bits need at least 600 bytes.
    bitmap.rowBytes = rowBytes;
    bitmap.bitsPerPixel = bitsPerPixel;
    bitmap.space = bitsPerPixel == 48 ? cs::kCMRGB16LSpace : cs::kCMRGBA16LSpace;

    // The order is the path of the colours: the source profile leads from device values to the
    // connection space, the destination profile from there to device values. The casts only serve
    // the reference counting.
    const std::array<cs::ProfileSetEntry, 2> entries { {
        { fnd::Ref<cs::Profile>::retain(const_cast<cs::Profile*>(source)), intent, cs::kDeviceToPCS },
        { fnd::Ref<cs::Profile>::retain(const_cast<cs::Profile*>(destination)), intent, cs::kPCSToDevice },
    } };
    uint32_t flags = cs::kCMBestQualityFlags | (blackPointCompensation ? cs::kCMBlackPointCompensation : 0u);
    fnd::Ref<cs::ColorWorld> world = cs::ColorWorld::create(entries, flags);
    return world && world->matchBitmap(bitmap);
}
