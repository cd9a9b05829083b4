// Pixel-buffer fills, blends, mask opacity and scaled padded tiles.

#include "ostrite/filters/retouch/DGPixelUtilities.hpp"

#include "ostrite/core/pixels/DGPixelTiles.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Low-level pixel work on caller-owned buffers: solid fills, alpha tints, mask scaling by an
// opacity and rescaled tile fetches. The public entries for the different pixel types funnel into
// the templates at the top, which add the null or empty tests and pass the work to the engine's
// buffer routines. The tint and the mask scaling run their own loops in integer arithmetic. Rows
// are stepped in bytes before a pointer is cast back to the pixel type, so a stride may include
// padding after the last pixel.
template <class T> T* pixelAt(T* base, int64_t rowBytes, DGRect_st bounds, int64_t x, int64_t y)
{
    return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(base) + (y - bounds.origin.y) * rowBytes)
        + (x - bounds.origin.x);
}

template <class T>
void fillClipped(DGRect_st rect, const T& value, DGRect_st bounds, T* buffer, int64_t rowBytes)
{
    if (!buffer)
        return;
    fill_rect(bounds, buffer, rowBytes, rect, &value, sizeof(T));
}

// The channel blend: old + δ·A/255, rounded, in integer arithmetic.
uint8_t blendChannel(uint8_t old, uint8_t fill, int32_t A)
{
    // The difference is signed, so one formula serves both brightening and darkening. With A = 255
    // the result is exactly the fill value, with A = 0 exactly the old one.
    const int32_t delta = int32_t(fill) - int32_t(old);
    int32_t t = delta * A + 128;
    // The shifts round towards minus infinity, so a negative difference needs this step to round
    // to nearest. For old 1, fill 0, A 128 the exact change is -0.502: t goes from 0 to -1 and the
    // result is 0, where without the step it would stay 1.
    if (delta < 0)
        t -= 1;
    return static_cast<uint8_t>(int32_t(old) + ((t + (t >> 8)) >> 8));
}

template <class Block, class T>
void scaledPaddedTile(DGRect_st srcBounds, const T* srcPtr, int64_t srcRowBytes, DGRect_st destRect,
    DGFloat scale, T* destPtr, int64_t destRowBytes, const T& pad)
{
    static_assert(sizeof(Block) == sizeof(T));
    // An empty source leaves the destination as it was; it is not filled with the pad value.
    if (DGRectIsEmpty(destRect) || DGRectIsEmpty(srcBounds) || !srcPtr || !destPtr)
        return;
    dg::pointer_buffer_adapter<DGRect_st, Block> source { srcBounds,
        reinterpret_cast<const Block*>(srcPtr), srcRowBytes };
    // The engine moves pixels as opaque blocks of the same size, so the pad value is copied bit
    // for bit into such a block.
    Block padBlock;
    std::memcpy(&padBlock, &pad, sizeof pad);
    dg::get_scaled_padded_tile(
        source, destRect, double(scale), reinterpret_cast<Block*>(destPtr), destRowBytes, padBlock);
}

} // namespace

void DGPixelUtilities::fillRect(
    DGRect_st rect, DGRGBAf_t value, DGRect_st bounds, DGRGBAf_t* buffer, int64_t rowBytes)
{
    fillClipped(rect, value, bounds, buffer, rowBytes);
}

void DGPixelUtilities::fillRect(
    DGRect_st rect, DGARGB8_t value, DGRect_st bounds, DGARGB8_t* buffer, int64_t rowBytes)
{
    fillClipped(rect, value, bounds, buffer, rowBytes);
}

void DGPixelUtilities::fillRect(
    DGRect_st rect, uint8_t value, DGRect_st bounds, uint8_t* buffer, int64_t rowBytes)
{
    fillClipped(rect, value, bounds, buffer, rowBytes);
}

void DGPixelUtilities::blendRect(
    DGRect_st rect, DGARGB8_t value, DGRect_st bounds, DGARGB8_t* buffer, int64_t rowBytes)
{
    // Clipping to the bounds first keeps the pixel addresses computed below inside the buffer.
    const DGRect_st area = DGIntersectionRect(rect, bounds);
    if (DGRectIsEmpty(area) || !buffer)
        return;
    const int32_t A = value.a;
    for (int64_t y = area.origin.y; y < DGRectMaxY(area); ++y) {
        DGARGB8_t* p = pixelAt(buffer, rowBytes, bounds, area.origin.x, y);
        for (uint64_t i = 0; i < area.size.width; ++i) {
            p[i].r = blendChannel(p[i].r, value.r, A);
            p[i].g = blendChannel(p[i].g, value.g, A);
            p[i].b = blendChannel(p[i].b, value.b, A);
            p[i].a = std::max(p[i].a, value.a);
        }
    }
}

void DGPixelUtilities::applyOpacityToMask(
    DGRect_st rect, uint8_t* mask, int64_t rowBytes, DGFloat opacity)
{
    // Full opacity is the identity; the scaling below would lower 255 to 254.
    if (DGRectIsEmpty(rect) || !mask || !(opacity < 1))
        return;
    // Negative opacities are raised to 0 before the cast, because converting a negative value to
    // an unsigned integer is undefined.
    const DGFloat o = std::max<DGFloat>(opacity, 0);
    const uint32_t A = static_cast<uint32_t>(255.0 * o);
    // The mask pointer already addresses the rectangle's first byte, so the rectangle's origin
    // plays no part. At opacity 0.5, A is 127 and a byte of 255 becomes 32385 >> 8 = 126.
    for (uint64_t j = 0; j < rect.size.height; ++j) {
        uint8_t* row = mask + int64_t(j) * rowBytes;
        for (uint64_t i = 0; i < rect.size.width; ++i)
            row[i] = static_cast<uint8_t>((row[i] * A) >> 8);
    }
}

void DGPixelUtilities::getScaledPaddedRGBAfTile(DGRect_st srcBounds, const DGRGBAf_t* srcPtr,
    int64_t srcRowBytes, DGRect_st destRect, DGFloat scale, DGRGBAf_t* destPtr,
    int64_t destRowBytes, DGRGBAf_t pad)
{
    scaledPaddedTile<SIXTEEN_BYTE>(
        srcBounds, srcPtr, srcRowBytes, destRect, scale, destPtr, destRowBytes, pad);
}

void DGPixelUtilities::getScaledPaddedTile(DGRect_st srcBounds, const uint8_t* srcPtr,
    int64_t srcRowBytes, DGRect_st destRect, DGFloat scale, uint8_t* destPtr, int64_t destRowBytes,
    uint8_t pad)
{
    scaledPaddedTile<ONE_BYTE>(
        srcBounds, srcPtr, srcRowBytes, destRect, scale, destPtr, destRowBytes, pad);
}
