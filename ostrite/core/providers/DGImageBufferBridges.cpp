/*
 * Moves pixels between tiled buffers and the system's image types in three ways. For Core Image
 * output, a provider over a snapshot answers tile requests with scaled reads from it. For drawing,
 * a renderer is handed to processPixelsInArea and called back per tile part; the same buffer
 * height flips the rows both when the area is chosen and when a part is rendered. The Core
 * Graphics path copies the pixels once into memory that the image's data provider then frees.
 */
#include "ostrite/core/providers/DGImageBufferBridges.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/providers/DGCIImageProvider.hpp"
#include "ostrite/core/providers/detail/DGProviderSupport.hpp"

#include "cg/DataProvider.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

FND_DEFINE_CLASS(DGImageBufferCIImageProvider)
FND_DEFINE_CLASS(DGImageBufferCIRenderer)

namespace {

// The pad pixel of the bridges' reads: 16 zero bytes, enough for any pixel size.
constexpr uint8_t kBufferBridgeZeroPad[16] = {};
// One less than the alignment: adding it and clearing its bits rounds up, which works as long as
// the alignment is a power of two.
constexpr uint64_t kBufferBridgeRowAlignment = 15; // rows of Core Graphics copies: multiples of 16
constexpr size_t kBufferBridgePageSize = 4096;
constexpr uint32_t kBufferBridgeFloatComponents = 0x100; // bitmap info: floating-point components

} // namespace

// ---- Core Image image over a buffer --------------------------------------------------------

fnd::Ref<DGImageBufferCIImageProvider> DGImageBufferCIImageProvider::createWithBuffer(
    fnd::Ref<DGImageBuffer> buffer, double scale)
{
    if (!buffer)
        return nullptr;
    auto provider = fnd::Ref<DGImageBufferCIImageProvider>::adopt(new DGImageBufferCIImageProvider());
    provider->buffer_ = std::move(buffer);
    provider->scale_ = scale;
    return provider;
}

// The request stays in output pixels and the buffer's read applies the scale: at scale 2, x 256
// and w 256 read buffer columns 128 to 255.
void DGImageBufferCIImageProvider::provideImageData(
    void* data, size_t rowBytes, size_t x, size_t y, size_t w, size_t h, const fnd::Value&)
{
    const DGRect_st area = DGMakeRect(static_cast<int64_t>(x), static_cast<int64_t>(y), w, h);
    buffer_->getScaledPaddedPixelsForArea(area, scale_, data, static_cast<int64_t>(rowBytes), kBufferBridgeZeroPad);
}

fnd::Ref<ci::Image> DGImageBuffer::ciImageOfSize(uint64_t width, uint64_t height, cg::ColorSpace* colorSpace)
{
    const int32_t ciFormat = dgprovider::coreImageFormat(format_);
    if (width == 0 || height == 0 || width_ == 0 || height_ == 0 || ciFormat == 0)
        return nullptr;
    // The larger ratio makes the buffer cover the whole image and cuts off the excess. A 100 x 50
    // buffer asked for 200 x 200 has ratios 2 and 4; at scale 4 the image shows all 50 rows but
    // just columns 0 to 49.
    const double scale = std::max(double(width) / double(width_), double(height) / double(height_));
    // A snapshot: later writes to a mutable receiver do not reach the image.
    auto snapshot = fnd::dynamicRefCast<DGImageBuffer>(copy());
    auto provider = DGImageBufferCIImageProvider::createWithBuffer(std::move(snapshot), scale);
    if (!provider)
        return nullptr;
    const fnd::Value options(fnd::Dictionary::create(
        { { fnd::Value(ci::kCIImageProviderTileSize), fnd::Value(uint64_t(DGImageBufferImp::kTileSize)) } }));
    return ci::Image::imageWithImageProvider(fnd::Ref<fnd::Object>(provider), width, height,
        static_cast<ci::Format>(ciFormat), fnd::Ref<cg::ColorSpace>::retain(colorSpace), options);
}

// ---- Drawing a Core Image image into a buffer ----------------------------------------------

fnd::Ref<DGImageBufferCIRenderer> DGImageBufferCIRenderer::createWithImage(const fnd::Ref<ci::Image>& image,
    DGPoint_st point, DGRect_st fromRect, uint64_t bufferHeight, int32_t ciFormat,
    cg::ColorSpace* outputColorSpace)
{
    if (!image)
        return nullptr;
    auto renderer = fnd::Ref<DGImageBufferCIRenderer>::adopt(new DGImageBufferCIRenderer());
    renderer->outputColorSpace_
        = DGColorSpace::newColorSpaceWithColorSpaceRef(fnd::Ref<cg::ColorSpace>::retain(outputColorSpace));
    renderer->image_ = DGCIImageProvider::createWithCIImage(
        image, DGFormatFromCIFormat(ciFormat), renderer->outputColorSpace_.get(), false, 0);
    // Distance from image to buffer coordinates: a fromRect origin of (10, 20) drawn at (100, 50)
    // gives (90, 30), which processArea subtracts again.
    renderer->offset_ = { point.x - fromRect.origin.x, point.y - fromRect.origin.y };
    renderer->bufferHeight_ = bufferHeight;
    return renderer->image_ ? renderer : nullptr;
}

// The header only forward-declares DGImageProvider, so the destructor that releases image_ is
// defined here, where the provider header is included.
DGImageBufferCIRenderer::~DGImageBufferCIRenderer() = default;

void DGImageBufferCIRenderer::processArea(DGRect_st area, void* bufferPtr, int64_t rowBytes, int format)
{
    const DGCIImageProviderRendering rendering = DGCIImageProvider::rendering();
    if (!rendering.renderImage || !bufferPtr || rowBytes <= 0)
        return;
    // The tile part in Core Image coordinates, then in the image's own.
    const int64_t ciY = static_cast<int64_t>(bufferHeight_) - DGRectMaxY(area);
    // With a buffer height of 600, a part at row 256 that is 256 high ends at 512, so ciY is 88;
    // an offset of 30 makes the source y 58.
    const DGRect_st from
        = DGMakeRect(area.origin.x - offset_.x, ciY - offset_.y, area.size.width, area.size.height);
    // bufferPtr already addresses the part's first pixel, so the target starts at zero.
    const DGRect_st into = DGMakeRect(0, 0, area.size.width, area.size.height);
    rendering.renderImage(
        *image_, format, outputColorSpace_.get(), bufferPtr, static_cast<size_t>(rowBytes), from, into);
}

// In a buffer 600 high, a rectangle 100 high at point y 50 covers rows 450 to 549. Clipping to the
// buffer does not shift the picture, because the renderer places each part by its buffer position.
void DGMutableImageBuffer::drawCIImage(const fnd::Ref<ci::Image>& image, DGPoint_st point, DGRect_st fromRect,
    cg::ColorSpace* outputColorSpace)
{
    if (!image || fromRect.size.width == 0 || fromRect.size.height == 0)
        return;
    // (point, source size) through the flip: y becomes height - y.
    const DGRect_st area = DGMakeRect(point.x,
        static_cast<int64_t>(height_) - point.y - static_cast<int64_t>(fromRect.size.height),
        fromRect.size.width, fromRect.size.height);
    auto renderer = DGImageBufferCIRenderer::createWithImage(
        image, point, fromRect, height_, dgprovider::coreImageFormat(format_), outputColorSpace);
    if (renderer)
        processPixelsInArea(area, renderer.get());
}

// ---- Core Graphics copy of a buffer --------------------------------------------------------

void DGImageBufferReleaseData(void*, const void* data, size_t) { std::free(const_cast<void*>(data)); }

fnd::Ref<cg::Image> DGImageBuffer::createCGImageWithColorSpace(cg::ColorSpace* colorSpace)
{
    const uint32_t bitsPerComponent = dgprovider::bitsPerComponent(format_);
    const uint32_t bitsPerPixel = dgprovider::bitsPerPixel(format_);
    const uint64_t pixelBytes = bitsPerPixel / 8;
    if (pixelBytes == 0)
        return nullptr;
    uint32_t bitmapInfo = dgprovider::bitmapInfo(format_);
    if (DGFormatFloatInfoPtr[format_])
        bitmapInfo |= kBufferBridgeFloatComponents;
    // Five pixels of 4 bytes take 20 bytes, and the row becomes 32.
    const uint64_t rowBytes = (width_ * pixelBytes + kBufferBridgeRowAlignment) & ~kBufferBridgeRowAlignment;
    const uint64_t length = rowBytes * height_;
    // aligned_alloc is given a multiple of its alignment, so 320 bytes become 4096; the provider
    // is still told the unrounded length.
    const uint64_t allocated = (length + kBufferBridgePageSize - 1) & ~uint64_t(kBufferBridgePageSize - 1);
    auto* memory = static_cast<uint8_t*>(std::aligned_alloc(kBufferBridgePageSize, allocated));
    if (!memory)
        return nullptr;
    getPaddedPixelsForArea(extent(), memory, static_cast<int64_t>(rowBytes), kBufferBridgeZeroPad);
    // Row padding reaches whoever reads the image's bytes: never leave it uninitialised.
    const uint64_t used = width_ * pixelBytes;
    if (used < rowBytes)
        for (uint64_t row = 0; row < height_; ++row)
            std::memset(memory + row * rowBytes + used, 0, rowBytes - used);
    // From here the provider owns the memory and frees it through the callback, even if no image
    // results; the explicit free below covers just the case where no provider exists.
    auto provider = cg::DataProvider::createWithData(nullptr, memory, length, DGImageBufferReleaseData);
    if (!provider) {
        std::free(memory);
        return nullptr;
    }
    return cg::Image::create(width_, height_, bitsPerComponent, bitsPerPixel, rowBytes,
        fnd::Ref<cg::ColorSpace>::retain(colorSpace), bitmapInfo, provider, nullptr, false,
        cg::kCGRenderingIntentDefault);
}
