/*
 * Turns a page's pixels in two steps that the caller runs in order: rotateRasterByQuarters builds
 * a new raster, and storeRotatedRaster writes that raster into the page's rows. The source is read
 * in full before the page is written, so no pixel is overwritten while it is still needed. Sizes
 * are checked before each allocation, and the scratch memory frees itself on every early return.
 */
#include "ostrite/core/pages/detail/DGRasterRotation.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/pages/DGImagePageGeometry.hpp"

#include "vimage/Conversion.hpp"
#include "vimage/Geometry.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace pages_detail {

namespace {

// vImage flags of the page rotation: do not tile; high-quality resampling
// with the edges extended for turns that are not exact quarter turns.
constexpr vimage::vImage_Flags kRotationDoNotTile = vimage::kvImageDoNotTile;
constexpr vimage::vImage_Flags kRotationResampleFlags
    = vimage::kvImageHighQualityResampling | vimage::kvImageDoNotTile | vimage::kvImageEdgeExtend;
// The background pixel handed to the turns (never visible with edge extension).
constexpr vimage::Pixel_8888 kRotationBackground = { 1, 0, 0, 0 };

std::unique_ptr<uint8_t, FreeDeleter> allocateRaster(uint64_t bytes)
{
    // Zero is refused here because malloc(0) may return a non-null pointer that holds no bytes.
    if (bytes == 0 || bytes > std::numeric_limits<size_t>::max())
        return nullptr;
    return std::unique_ptr<uint8_t, FreeDeleter>(static_cast<uint8_t*>(std::malloc(bytes)));
}

// Default 4-byte row bytes of a width, or 0 when they do not fit a page.
uint64_t argbRowBytes(uint64_t width)
{
    // A height of 1 is enough, since the row length depends on the width alone.
    const uint64_t row = bytesPerRowForRectAndFormat(DGMakeRect(0, 0, width, 1), kDGFormatARGB8);
    return DGPageBytesFitBacking(row) ? row : 0;
}

} // namespace

bool formatRotates(int format) noexcept
{
    // RGBA8 can go through the ARGB calls because a turn moves whole 4-byte pixels and treats the
    // four channels alike.
    return format == kDGFormatARGB8 || format == kDGFormatRGB8 || format == kDGFormatRGBA8;
}

bool rotateRasterByQuarters(const DGImageData& source, int quarters, RotatedRaster* out)
{
    if (!out || !source.buffer || !formatRotates(source.format))
        return false;
    const uint64_t width = source.size.width;
    const uint64_t height = source.size.height;
    if (width == 0 || height == 0)
        return false;
    // The mask keeps the turn in 0..3 for negative counts too: -1 becomes 3, the same turn the
    // other way round.
    const int q = quarters & 3;
    const bool odd = (q & 1) != 0;
    const uint64_t newWidth = odd ? height : width;
    const uint64_t newHeight = odd ? width : height;
    // One quarter turn of 100 x 40 gives 40 x 100, with rows of 160 bytes padded to 192 and a
    // total of 19200.
    const uint64_t newRowBytes = argbRowBytes(newWidth);
    uint64_t total = 0;
    if (newRowBytes == 0 || __builtin_mul_overflow(newRowBytes, newHeight, &total) || !DGPageBytesFitBacking(total))
        return false;

    vimage::vImage_Buffer from { source.buffer, height, width, source.rowBytes };
    // Declared at this level because `from` may point into it until the turn is done.
    std::unique_ptr<uint8_t, FreeDeleter> widened;
    if (source.format == kDGFormatRGB8) {
        // Widen to 4-byte pixels with opaque alpha.
        const uint64_t rowBytes = argbRowBytes(width);
        uint64_t bytes = 0;
        if (rowBytes == 0 || __builtin_mul_overflow(rowBytes, height, &bytes))
            return false;
        widened = allocateRaster(bytes);
        if (!widened)
            return false;
        vimage::vImage_Buffer argb { widened.get(), height, width, rowBytes };
        // The colours are premultiplied by an alpha of 255, which leaves them unchanged.
        if (vimage::vImageConvert_RGB888toARGB8888(&from, nullptr, 255, &argb, true, kRotationDoNotTile)
            != vimage::kvImageNoError)
            return false;
        from = argb;
    }

    auto rotated = allocateRaster(total);
    if (!rotated)
        return false;
    vimage::vImage_Buffer to { rotated.get(), newHeight, newWidth, newRowBytes };
    vimage::vImage_Error error;
    // On an odd turn newWidth equals height, so an even height selects the exact quarter turn. Odd
    // heights, half turns and a count of 0 take the angle path below.
    if (odd && height % 2 == 0 && newWidth % 2 == 0) {
        error = vimage::vImageRotate90_ARGB8888(&from, &to, static_cast<uint8_t>(q), kRotationBackground, kRotationDoNotTile);
    } else {
        // The angle is in radians: q = 2 gives 180 / 180 x pi, a half turn.
        const float angle = static_cast<float>(q * 90) / 180.0f * static_cast<float>(M_PI);
        error = vimage::vImageRotate_ARGB8888(&from, &to, nullptr, angle, kRotationBackground, kRotationResampleFlags);
    }
    if (error != vimage::kvImageNoError)
        return false;
    // Nothing can fail from here on, so `out` is either filled completely or left as it was.
    out->bytes = std::move(rotated);
    out->width = newWidth;
    out->height = newHeight;
    out->rowBytes = newRowBytes;
    return true;
}

bool storeRotatedRaster(const RotatedRaster& raster, int format, uint8_t* destination, uint64_t destinationRowBytes)
{
    if (!raster.bytes || !destination)
        return false;
    if (format == kDGFormatRGB8) {
        vimage::vImage_Buffer from { raster.bytes.get(), raster.height, raster.width, raster.rowBytes };
        vimage::vImage_Buffer to { destination, raster.height, raster.width, destinationRowBytes };
        return vimage::vImageConvert_ARGB8888toRGB888(&from, &to, kRotationDoNotTile) == vimage::kvImageNoError;
    }
    // Only the pixels are copied, so padding at the end of the destination's rows keeps its bytes.
    const uint64_t rowPixels = raster.width * 4;
    if (destinationRowBytes < rowPixels)
        return false;
    for (uint64_t row = 0; row < raster.height; ++row)
        std::memcpy(destination + row * destinationRowBytes, raster.bytes.get() + row * raster.rowBytes, rowPixels);
    return true;
}

} // namespace pages_detail
