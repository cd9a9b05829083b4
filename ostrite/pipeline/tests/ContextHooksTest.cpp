// What the engine core renders through the contexts: drawing an engine
// image into a cache page of a format only Core Image renders, and the Core
// Image provider's pixels and Core Graphics form.

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Image.hpp"
#include "ci/Image.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "fnd/Data.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/providers/DGCIImageProvider.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"
#include "ostrite/pipeline/contexts/DGContextMgr.hpp"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Heap backing of a fixed capacity, freed with the memory.
class CtxHooksMemory final : public XTCacheMemory {
public:
    static fnd::Ref<CtxHooksMemory> create(uint32_t capacity)
    {
        auto memory = fnd::Ref<CtxHooksMemory>::adopt(new CtxHooksMemory());
        memory->initWithMemoryCapacity(capacity);
        memory->lockFocusForUpdate();
        memory->changeCapacity(capacity, false);
        memory->unlockFocusForPage(nullptr);
        return memory;
    }
    ~CtxHooksMemory() override { std::free(bytes()); }
};

// A 3 x 2 opaque ARGB8 image in sRGB over Core Image: red rises along x, green down the rows.
fnd::Ref<DGImage> ctxHooksImage()
{
    std::vector<uint8_t> bytes(3 * 4 * 2);
    for (size_t y = 0; y < 2; ++y)
        for (size_t x = 0; x < 3; ++x) {
            uint8_t* p = &bytes[(y * 3 + x) * 4];
            p[0] = 255;
            p[1] = uint8_t(40 + 80 * x);
            p[2] = uint8_t(30 + 150 * y);
            p[3] = 90;
        }
    auto space = DGColorSpace::newsRGBColorSpace();
    auto ci
        = ci::Image::imageWithBitmapData(fnd::Data::create(std::move(bytes)), 12, cg::Size { 3, 2 },
            ci::kCIFormatARGB8, fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()));
    return DGImage::imageWithCIImage(ci, kDGFormatARGB8, space.get(), 0);
}

TEST(ContextHooks, EngineImageIsRenderedIntoAFloatPage)
{
    auto space = DGColorSpace::newsRGBColorSpace();
    auto key = DGImageKey::createWithExtent(
        DGMakeRect(0, 0, 3, 2), DGSize_st { 3, 2 }, 0, kDGFormatRGBAf, space.get());
    auto request = DGImageRequest::createWithKey(key);
    auto page = DGImageCachePage::createWithRequest(*request);
    ASSERT_TRUE(page);
    page->setBacking(CtxHooksMemory::create(page->requiredSize()));
    auto image = ctxHooksImage();

    ASSERT_TRUE(page->copyImage(*image, page->roi()));
    EXPECT_TRUE(page->isReady());
    auto memory = page->backing();
    memory->lockFocus();
    for (size_t y = 0; y < 2; ++y)
        for (size_t x = 0; x < 3; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            float rgba[4];
            std::memcpy(rgba, memory->bytes() + y * page->bpr() + x * 16, 16);
            EXPECT_NEAR(rgba[0] * 255, 40 + 80 * x, 0.6);
            EXPECT_NEAR(rgba[1] * 255, 30 + 150 * y, 0.6);
            EXPECT_NEAR(rgba[2] * 255, 90, 0.6);
            EXPECT_NEAR(rgba[3], 1.0, 1e-4);
        }
    EXPECT_EQ(memory->memoryLength(), page->bpr() * 2);
    memory->unlockFocusForPage(page.get());

    // The page's context came from the cache and is idle again.
    const auto bitmapKeys = DGContextMgr::cacheKeys(DGContextMgr::Cache::Bitmap);
    EXPECT_FALSE(bitmapKeys.empty());
}

TEST(ContextHooks, CoreImageProviderRendersItsPixelsAndItsCoreGraphicsForm)
{
    auto image = ctxHooksImage();
    auto* provider = dynamic_cast<DGCIImageProvider*>(image->provider().get());
    ASSERT_NE(provider, nullptr);

    // Columns 1-2 over the full height: the rows arrive top row first.
    std::vector<uint8_t> pixels(2 * 8, 0);
    const DGRect_st rect = DGMakeRect(1, 0, 2, 2);
    ASSERT_TRUE(provider->provideImageData(pixels.data(), 8, &rect));
    EXPECT_NEAR(pixels[0], 255, 1);
    EXPECT_NEAR(pixels[1], 120, 1);
    EXPECT_NEAR(pixels[2], 30, 1);
    EXPECT_NEAR(pixels[5], 200, 1);
    EXPECT_NEAR(pixels[8 + 2], 180, 1);
    EXPECT_NEAR(pixels[8 + 7], 90, 1);

    auto cgImage = provider->retainedCGImage();
    ASSERT_TRUE(cgImage);
    EXPECT_EQ(cgImage->width(), 3u);
    EXPECT_EQ(cgImage->height(), 2u);
}

// The handle rendered into memory the caller owns: ARGB8 rows of 4 x width
// bytes rounded up to 64, the pixels of the image; none for a null image.
TEST(ContextHooks, ImageIsRenderedIntoMemoryTheCallerOwns)
{
    auto image = ctxHooksImage();
    DGImage::MemoryPixels pixels = DGImage::transferGpuImageToMemory(image.get());
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels.rowBytes, 64u);
    EXPECT_EQ(pixels.size.width, 3u);
    EXPECT_EQ(pixels.size.height, 2u);
    for (size_t y = 0; y < 2; ++y)
        for (size_t x = 0; x < 3; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const uint8_t* p = pixels.bytes.get() + y * pixels.rowBytes + x * 4;
            EXPECT_EQ(p[0], 255);
            EXPECT_NEAR(p[1], 40 + 80 * x, 1);
            EXPECT_NEAR(p[2], 30 + 150 * y, 1);
            EXPECT_NEAR(p[3], 90, 1);
        }
    EXPECT_FALSE(DGImage::transferGpuImageToMemory(nullptr));
}

// The kit-image form: the image's size with one bitmap representation of its pixels.
TEST(ContextHooks, KitImageFormHoldsOneBitmapOfThePixels)
{
    auto image = ctxHooksImage();
    auto kitImage = image->NSImage();
    ASSERT_TRUE(kitImage);
    EXPECT_EQ(kitImage->size(), (fnd::Size { 3, 2 }));
    ASSERT_EQ(kitImage->representations().size(), 1u);
    auto cgImage = kitImage->representations()[0]->CGImage();
    ASSERT_TRUE(cgImage);
    EXPECT_EQ(cgImage->width(), 3u);
    EXPECT_EQ(cgImage->height(), 2u);
}

} // namespace
