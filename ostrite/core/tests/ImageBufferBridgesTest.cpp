// Image buffers as Core Image and Core Graphics images: scale of the Core
// Image form, its snapshot, drawing a Core Image image into buffer tiles
// through the render seam, and the row layout of Core Graphics copies.

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/providers/DGCIImageProvider.hpp"
#include "ostrite/core/providers/DGImageBuffer.hpp"

#include "ci/Context.hpp"
#include "ci/Image.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<uint32_t> bridgeRender(ci::Image& image, DGRect_st bounds)
{
    std::vector<uint32_t> pixels(bounds.size.width * bounds.size.height, 0xDEADBEEFu);
    auto context = ci::Context::create();
    const cg::Rect rect { { double(bounds.origin.x), double(bounds.origin.y) },
        { double(bounds.size.width), double(bounds.size.height) } };
    EXPECT_TRUE(context->render(image, pixels.data(), bounds.size.width * 4, rect,
        static_cast<ci::Format>(DGFormatsPtr[kDGFormatARGB8]), nullptr));
    return pixels;
}

// Opaque ARGB8 pixel with red x and green y, so premultiplication keeps it.
uint32_t bridgePixel(uint8_t x, uint8_t y)
{
    const uint8_t bytes[4] = { 0xFF, x, y, 0x40 };
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

fnd::Ref<DGMutableImageBuffer> bridgeBuffer(uint64_t width, uint64_t height)
{
    auto buffer = DGMutableImageBuffer::create(width, height, kDGFormatARGB8);
    std::vector<uint32_t> pixels(width * height);
    for (uint64_t y = 0; y < height; ++y)
        for (uint64_t x = 0; x < width; ++x)
            pixels[y * width + x] = bridgePixel(uint8_t(x), uint8_t(y));
    buffer->setPixelsForArea(buffer->extent(), pixels.data(), static_cast<int64_t>(width * 4));
    return buffer;
}

// The render seam as the pipeline installs it, over a plain Core Image context.
// The buffer's renderer hands the rendering its Core Image provider.
bool bridgeTestRender(DGImageDataProvider& image, int format, DGColorSpace* space, void* buffer, size_t rowBytes,
    DGRect_st from, DGRect_st)
{
    auto* provider = dynamic_cast<DGImageProvider*>(&image);
    auto form = provider ? provider->CIImage() : nullptr;
    auto context = ci::Context::create();
    const cg::Rect bounds { { double(from.origin.x), double(from.origin.y) },
        { double(from.size.width), double(from.size.height) } };
    return form
        && context->render(*form, buffer, rowBytes, bounds, static_cast<ci::Format>(DGFormatsPtr[format]),
            space ? space->CGColorSpaceRef() : nullptr);
}

class BridgeRenderSeam {
public:
    BridgeRenderSeam()
        : installed_(DGCIImageProvider::rendering())
    {
        DGCIImageProviderRendering hooks = installed_;
        hooks.renderImage = bridgeTestRender;
        DGCIImageProvider::setRendering(hooks);
    }
    ~BridgeRenderSeam() { DGCIImageProvider::setRendering(installed_); }

private:
    DGCIImageProviderRendering installed_;
};

} // namespace

TEST(DGImageBufferCoreImage, OwnSizeIsScaleOneAndOtherSizesTakeTheLargerRatio)
{
    auto buffer = bridgeBuffer(4, 2);
    auto same = buffer->ciImageOfSize(4, 2, nullptr);
    ASSERT_TRUE(same);
    auto pixels = bridgeRender(*same, DGMakeRect(0, 0, 4, 2));
    for (uint8_t y = 0; y < 2; ++y)
        for (uint8_t x = 0; x < 4; ++x)
            EXPECT_EQ(pixels[y * 4 + x], bridgePixel(x, y)) << int(x) << "," << int(y);

    // 8 x 2: ratios 2 and 1, so both axes scale by 2 (the lower half lies
    // beyond the output).
    auto wide = buffer->ciImageOfSize(8, 2, nullptr);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->extent().size.width, 8.0);
    pixels = bridgeRender(*wide, DGMakeRect(0, 0, 8, 2));
    for (uint8_t y = 0; y < 2; ++y)
        for (uint8_t x = 0; x < 8; ++x)
            EXPECT_EQ(pixels[y * 8 + x], bridgePixel(x / 2, 0)) << int(x) << "," << int(y);

    EXPECT_FALSE(buffer->ciImageOfSize(0, 2, nullptr));
}

TEST(DGImageBufferCoreImage, ImageIsASnapshotOfTheBuffer)
{
    auto buffer = bridgeBuffer(3, 3);
    auto image = buffer->ciImageOfSize(3, 3, nullptr);
    ASSERT_TRUE(image);
    const uint32_t changed = bridgePixel(99, 99);
    buffer->setPixelsForArea(DGMakeRect(0, 0, 1, 1), &changed, 4);
    auto pixels = bridgeRender(*image, DGMakeRect(0, 0, 3, 3));
    EXPECT_EQ(pixels[0], bridgePixel(0, 0));
}

TEST(DGImageBufferCoreImage, DrawingPlacesTheSourceRectangleOnThePoint)
{
    BridgeRenderSeam seam;
    auto source = bridgeBuffer(4, 4);
    auto image = source->ciImageOfSize(4, 4, nullptr);
    ASSERT_TRUE(image);

    // Onto the corner of four tiles: the point (254, 42) in Core Image
    // coordinates is buffer row 300 - 42 - 4 = 254.
    auto target = DGMutableImageBuffer::create(300, 300, kDGFormatARGB8);
    target->drawCIImage(image, { 254, 42 }, DGMakeRect(0, 0, 4, 4), nullptr);
    std::vector<uint32_t> got(16);
    target->getPixelsForArea(DGMakeRect(254, 254, 4, 4), got.data(), 16);
    for (uint8_t y = 0; y < 4; ++y)
        for (uint8_t x = 0; x < 4; ++x)
            EXPECT_EQ(got[y * 4 + x], bridgePixel(x, y)) << int(x) << "," << int(y);
    uint32_t outside = 1;
    target->getPixelsForArea(DGMakeRect(253, 253, 1, 1), &outside, 4);
    EXPECT_EQ(outside, 0u);

    // A source rectangle away from the origin: its origin (Core Image
    // coordinates, rows upward) lands on the point.
    target->drawCIImage(image, { 10, 288 }, DGMakeRect(1, 1, 2, 2), nullptr);
    std::vector<uint32_t> part(4);
    target->getPixelsForArea(DGMakeRect(10, 10, 2, 2), part.data(), 8);
    EXPECT_EQ(part[0], bridgePixel(1, 1));
    EXPECT_EQ(part[1], bridgePixel(2, 1));
    EXPECT_EQ(part[2], bridgePixel(1, 2));
    EXPECT_EQ(part[3], bridgePixel(2, 2));

    // An empty source rectangle draws nothing.
    target->drawCIImage(image, { 0, 0 }, DGMakeRect(0, 0, 0, 4), nullptr);
    target->getPixelsForArea(DGMakeRect(0, 296, 1, 1), &outside, 4);
    EXPECT_EQ(outside, 0u);
}

TEST(DGImageBufferCoreGraphics, RowsAreRoundedToSixteenBytes)
{
    struct Case {
        int format;
        size_t rowBytes;
        bool floatFlag;
    };
    const Case cases[] = {
        { kDGFormatARGB8, 400, false },
        { kDGFormatRGB8, 304, false },
        { kDGFormatRGBAf, 1600, true },
        { kDGFormatI8, 112, false },
    };
    auto space = DGColorSpace::newsRGBColorSpace();
    auto gray = DGColorSpace::newGenericGrayColorSpace();
    for (const auto& c : cases) {
        SCOPED_TRACE(DGFormatName(c.format));
        auto buffer = DGImageBuffer::create(100, 3, c.format);
        ASSERT_TRUE(buffer);
        auto image = buffer->createCGImageWithColorSpace(
            (c.format == kDGFormatI8 ? gray : space)->CGColorSpaceRef());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->bytesPerRow(), c.rowBytes);
        EXPECT_EQ(image->width(), 100u);
        EXPECT_EQ(image->height(), 3u);
        EXPECT_EQ((image->bitmapInfo() & 0x100) != 0, c.floatFlag);
    }
}

TEST(DGImageBufferCoreGraphics, ImageHoldsACopyOfThePixels)
{
    auto buffer = bridgeBuffer(5, 2);
    auto space = DGColorSpace::newsRGBColorSpace();
    auto image = buffer->createCGImageWithColorSpace(space->CGColorSpaceRef());
    ASSERT_TRUE(image);
    const uint32_t changed = 0;
    buffer->setPixelsForArea(DGMakeRect(0, 0, 1, 1), &changed, 4);
    auto data = image->dataProvider()->copyData(); // the bytes the image's readers get
    ASSERT_TRUE(data);
    ASSERT_GE(data->length(), image->bytesPerRow() * 2);
    uint32_t first, secondRow;
    std::memcpy(&first, data->bytes(), 4);
    std::memcpy(&secondRow, data->bytes() + image->bytesPerRow() + 8, 4);
    EXPECT_EQ(first, bridgePixel(0, 0));
    EXPECT_EQ(secondRow, bridgePixel(2, 1));
    // Row padding is zero.
    for (size_t i = 20; i < image->bytesPerRow(); ++i)
        EXPECT_EQ(data->bytes()[i], 0) << i;
}
