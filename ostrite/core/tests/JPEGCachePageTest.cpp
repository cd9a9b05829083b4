// JPEG cache pages over the engine's caches: sizing for a request, encoder
// options, images encoded into the page and decoded back (as a raw page in
// the tier-3 cache and as an engine image answered by the facade), copies
// between pages, and bytes that do not decode.

#include "fixtures/FacadeTestEngine.hpp"

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/engine/DGLockRanks.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/io/DGCGImageHelpers.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/factories/DGImageJPEGCachePage.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCacheMemory.hpp"

#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageIOKeys.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint8_t jpegPageTestRed(uint64_t x, uint64_t w) { return uint8_t(x * 255 / (w > 1 ? w - 1 : 1)); }
uint8_t jpegPageTestGreen(uint64_t y, uint64_t h) { return uint8_t(y * 255 / (h > 1 ? h - 1 : 1)); }
constexpr uint8_t kJPEGPageTestBlue = 160;

// An engine image over an sRGB RGB8 gradient of w x h pixels.
fnd::Ref<DGImage> jpegPageTestImage(uint64_t w, uint64_t h)
{
    std::vector<uint8_t> rgb(w * h * 3);
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            uint8_t* px = rgb.data() + (y * w + x) * 3;
            px[0] = jpegPageTestRed(x, w);
            px[1] = jpegPageTestGreen(y, h);
            px[2] = kJPEGPageTestBlue;
        }
    auto space = DGColorSpace::newsRGBColorSpace();
    auto image = cg::Image::create(w, h, 8, 24, w * 3, fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()), 0,
        cg::DataProvider::createWithData(fnd::Data::create(std::move(rgb))), nullptr, false, cg::kCGRenderingIntentDefault);
    return DGImage::imageWithCGImage(image, 0);
}

// Heap memory for pages outside a warehouse; the bytes a plain memory
// allocates are its user's to free, which the holder does at the end.
struct JPEGPageTestMemories {
    ~JPEGPageTestMemories()
    {
        for (auto& memory : all) {
            std::free(memory->bytes());
            memory->setDataPtr(nullptr);
        }
    }
    fnd::Ref<XTCacheMemory> make(uint32_t capacity)
    {
        auto memory = XTCacheMemory::createWithMemoryCapacity(capacity);
        memory->lockFocusForUpdate();
        memory->changeCapacity(capacity, false);
        memory->unlockFocusForPage(nullptr);
        all.push_back(memory);
        return memory;
    }
    std::vector<fnd::Ref<XTCacheMemory>> all;
};

JPEGPageTestMemories& jpegPageTestMemories()
{
    static JPEGPageTestMemories memories; // freed at exit, after every page
    return memories;
}

// A JPEG page for a w x h request of `format`, over heap memory of its required size.
fnd::Ref<DGImageJPEGCachePage> jpegPageTestPage(uint64_t w, uint64_t h, int format = kDGFormatARGB8)
{
    auto space = DGColorSpace::newsRGBColorSpace();
    auto request = DGImageRequest::createWithKey(DGImageKey::createWithExtent(DGMakeRect(0, 0, w, h), 0, format, space.get()));
    auto page = DGImageJPEGCachePage::createWithRequest(*request);
    if (!page)
        return nullptr;
    // A host's JPEG page: the tier-2 band of the lock order, before its backing takes the focus rank.
    page->setLockRanks(kDGTier2CacheLockRanks.forStore(0));
    page->setBacking(jpegPageTestMemories().make(page->requiredSize()));
    return page;
}

std::vector<uint8_t> jpegPageTestBytes(XTCachePage& page)
{
    auto memory = page.backing();
    memory->lockFocus();
    std::vector<uint8_t> bytes(memory->bytes(), memory->bytes() + memory->memoryLength());
    memory->unlockFocusForPage(&page);
    return bytes;
}

// The worst channel difference of an ARGB8 raster against the w x h gradient
// scaled to the raster's size; -1 when a pixel is not opaque.
int jpegPageTestWorst(const uint8_t* bytes, uint64_t rowBytes, DGSize_st size)
{
    int worst = 0;
    for (uint64_t y = 0; y < size.height; ++y)
        for (uint64_t x = 0; x < size.width; ++x) {
            const uint8_t* px = bytes + y * rowBytes + x * 4;
            if (px[0] != 255)
                return -1;
            worst = std::max({ worst, std::abs(px[1] - jpegPageTestRed(x, size.width)),
                std::abs(px[2] - jpegPageTestGreen(y, size.height)), std::abs(px[3] - kJPEGPageTestBlue) });
        }
    return worst;
}

int jpegPageTestWorstOfPage(DGImageCachePage& page)
{
    auto memory = page.backing();
    memory->lockFocus();
    const int worst = jpegPageTestWorst(memory->bytes(), page.bpr(), page.size());
    memory->unlockFocusForPage(&page);
    return worst;
}

} // namespace

// An RGBA16 request becomes a request for the native JPEG format, while the
// page stands for the RGBA16 raster at a tenth of its size.
TEST(DGImageJPEGCachePage, RekeysTheRequestToTheNativeJPEGFormat)
{
    auto request = DGImageRequest::createWithKey(
        DGImageKey::createWithExtent(DGMakeRect(0, 0, 2000, 1000), 0, kDGFormatRGBA16, nullptr));
    auto page = DGImageJPEGCachePage::createWithRequest(*request);
    ASSERT_TRUE(page);
    EXPECT_EQ(DGNativeJPEGFormat(), kDGFormatRGBA8);
    EXPECT_EQ(request->format(), kDGFormatRGBA8);
    EXPECT_EQ(page->format(), kDGFormatRGBA8);
    EXPECT_EQ(request->size(), DGMakeSize(2000, 1000));
    EXPECT_EQ(request->bpr(), 0u);
    EXPECT_EQ(request->suggestedCapacity(), 0u);
    EXPECT_EQ(page->bpr(), 16000u);
    EXPECT_EQ(page->requiredSize(), XTCacheMemory::roundToPages(1600000));
    EXPECT_TRUE(page->isCompressedPage());
    EXPECT_FLOAT_EQ(page->JPEGQuality(), kDGJPEGCompressionQuality);

    // A suggested capacity is taken as it is.
    auto sized = DGImageRequest::createWithKey(
        DGImageKey::createWithExtent(DGMakeRect(0, 0, 300, 200), 0, kDGFormatRGBA8, nullptr));
    sized->setSuggestedCapacity(50000);
    auto other = DGImageJPEGCachePage::createWithRequest(*sized);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->requiredSize(), XTCacheMemory::roundToPages(50000));
    EXPECT_EQ(sized->suggestedCapacity(), 50000u);
}

TEST(DGImageJPEGCachePage, OptionsAlwaysCarryTheQualityAndNoAlpha)
{
    auto page = jpegPageTestPage(32, 16);
    ASSERT_TRUE(page);
    auto mine = fnd::Dictionary::createMutable();
    mine->setObject(fnd::Value(0.1), fnd::Value(iio::kCGImageDestinationLossyCompressionQuality));
    mine->setObject(fnd::Value(true), fnd::Value(iio::kCGImagePropertyHasAlpha));
    mine->setObject(fnd::Value(int64_t(7)), fnd::Value("Other"));
    page->setJPEGOptions(mine.get());
    page->setJPEGQuality(0.5f);
    auto options = page->JPEGOptions();
    EXPECT_DOUBLE_EQ(options->objectForKey(fnd::Value(iio::kCGImageDestinationLossyCompressionQuality)).doubleValue(), 0.5);
    EXPECT_FALSE(options->objectForKey(fnd::Value(iio::kCGImagePropertyHasAlpha)).boolValue());
    EXPECT_EQ(options->objectForKey(fnd::Value("Other")).integerValue(), 7);
    // The page keeps its own copy.
    EXPECT_DOUBLE_EQ(mine->objectForKey(fnd::Value(iio::kCGImageDestinationLossyCompressionQuality)).doubleValue(), 0.1);
}

// An image written into the page is held as a JPEG stream; decodedData
// gives its pixels as a ready raw page of the tier-3 cache, decoded once
// while the page stays pinned, and let go with the last pin.
TEST(DGImageJPEGCachePage, EncodesAnImageAndDecodesItOnceIntoTheTier3Cache)
{
    facadetest::engine();
    auto page = jpegPageTestPage(160, 96);
    ASSERT_TRUE(page);
    auto pin = page->newCachePageRef();
    ASSERT_TRUE(page->copyImage(*jpegPageTestImage(160, 96), page->roi()));
    EXPECT_TRUE(page->isReady());
    const std::vector<uint8_t> stream = jpegPageTestBytes(*page);
    ASSERT_GT(stream.size(), 4u);
    EXPECT_EQ(stream[0], 0xFF);
    EXPECT_EQ(stream[1], 0xD8);
    EXPECT_LT(stream.size(), size_t(160 * 96 * 3));

    auto decoded = page->decodedData();
    ASSERT_TRUE(decoded);
    auto* raw = dynamic_cast<DGImageCachePage*>(decoded->page());
    ASSERT_TRUE(raw);
    EXPECT_TRUE(raw->isReady());
    EXPECT_EQ(raw->format(), kDGFormatARGB8);
    EXPECT_EQ(raw->size(), DGMakeSize(160, 96));
    EXPECT_LE(jpegPageTestWorstOfPage(*raw), 12);
    EXPECT_GE(jpegPageTestWorstOfPage(*raw), 0);

    // A second call answers the same page without decoding again: a mark
    // left in its pixels stays.
    auto memory = raw->backing();
    memory->lockFocusForUpdate();
    memory->bytes()[1] = 0x5A;
    memory->unlockFocusForPage(raw);
    auto again = page->decodedData();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->page(), raw);
    memory->lockFocus();
    EXPECT_EQ(memory->bytes()[1], 0x5A);
    memory->unlockFocusForPage(raw);

    // The last pin lets the decoded page go.
    fnd::Ref<XTCachePage> rawPage = fnd::Ref<XTCachePage>::retain(raw);
    decoded = nullptr;
    again = nullptr;
    EXPECT_GE(rawPage->pinCount(), 1);
    pin = nullptr;
    EXPECT_EQ(rawPage->pinCount(), 0);
}

// The decoded engine image, answered by the facade through a decode
// request, in place or over a copy of the bytes; the readers over it.
TEST(DGImageJPEGCachePage, DecodesAnEngineImageThroughTheFacade)
{
    facadetest::engine();
    auto page = jpegPageTestPage(120, 80);
    ASSERT_TRUE(page);
    auto pin = page->newCachePageRef();
    ASSERT_TRUE(page->copyImage(*jpegPageTestImage(120, 80), page->roi()));
    for (bool copy : { false, true }) {
        SCOPED_TRACE(copy);
        auto image = page->decodedJPEGImageCopyData(copy);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), DGMakeSize(120, 80));
        std::vector<uint8_t> rgba(120 * 80 * 4);
        const DGRect_st all = DGMakeRect(0, 0, 120, 80);
        ASSERT_TRUE(image->provideImageData(rgba.data(), 120 * 4, &all));
        EXPECT_EQ(image->format(), kDGFormatRGBA8);
        int worst = 0;
        for (uint64_t y = 0; y < 80; ++y)
            for (uint64_t x = 0; x < 120; ++x) {
                const uint8_t* px = rgba.data() + (y * 120 + x) * 4;
                EXPECT_EQ(px[3], 255);
                worst = std::max({ worst, std::abs(px[0] - jpegPageTestRed(x, 120)), std::abs(px[1] - jpegPageTestGreen(y, 80)),
                    std::abs(px[2] - kJPEGPageTestBlue) });
            }
        EXPECT_LE(worst, 12);
    }
    auto cg = page->cgImageFromBytes();
    ASSERT_TRUE(cg);
    EXPECT_EQ(cg->width(), 120u);
    std::vector<uint8_t> part(10 * 4 * 5);
    const DGRect_st corner = DGMakeRect(110, 75, 10, 5);
    EXPECT_TRUE(page->provideImageData(part.data(), 40, &corner));
    EXPECT_NEAR(part[0], jpegPageTestRed(110, 120), 12);

    // A streamer of the decoded image outlives the call that made it.
    DGImageData layout {};
    layout.size = DGMakeSize(120, 80);
    layout.rowBytes = 120 * 4;
    layout.format = kDGFormatRGBA8;
    layout.byteOrder = 1;
    auto streamer = page->newImageDataInputStreamerForImageData(&layout);
    ASSERT_TRUE(streamer);
    streamer->lock();
    ASSERT_TRUE(streamer->openStream());
    std::vector<uint8_t> row(120 * 4);
    uint32_t read = 0;
    EXPECT_TRUE(streamer->readStream(row.data(), uint32_t(row.size()), &read));
    EXPECT_EQ(read, row.size());
    EXPECT_NEAR(row[4 * 119], jpegPageTestRed(119, 120), 12);
    streamer->closeStream();
    streamer->unlock();
}

// An image of another size is drawn into the ARGB8 scratch page at the
// page's size first: the stream has the page's size.
TEST(DGImageJPEGCachePage, WritesAnImageOfAnotherSizeAtThePageSize)
{
    facadetest::engine();
    auto page = jpegPageTestPage(128, 64);
    ASSERT_TRUE(page);
    auto pin = page->newCachePageRef();
    ASSERT_TRUE(page->copyImage(*jpegPageTestImage(64, 32), page->roi()));
    const std::vector<uint8_t> stream = jpegPageTestBytes(*page);
    auto decodedImage = CGImageWithJPEGData(stream.data(), stream.size(), cg::kCGRenderingIntentDefault);
    ASSERT_TRUE(decodedImage);
    EXPECT_EQ(decodedImage->width(), 128u);
    EXPECT_EQ(decodedImage->height(), 64u);
    page->removeCachedDecodedData();
    auto decoded = page->decodedData();
    ASSERT_TRUE(decoded);
    auto* raw = dynamic_cast<DGImageCachePage*>(decoded->page());
    const int worst = jpegPageTestWorstOfPage(*raw);
    EXPECT_GE(worst, 0);
    EXPECT_LE(worst, 16); // scaled up twice, then compressed
}

// Two JPEG pages of one size, format and row bytes exchange their stream
// as it is; a raw page is encoded into a JPEG page.
TEST(DGImageJPEGCachePage, CopiesCompressedBytesBetweenEqualPages)
{
    facadetest::engine();
    auto source = jpegPageTestPage(96, 64);
    auto destination = jpegPageTestPage(96, 64);
    ASSERT_TRUE(source && destination);
    auto pins = std::pair { source->newCachePageRef(), destination->newCachePageRef() };
    source->setJPEGQuality(0.3f);
    ASSERT_TRUE(source->copyImage(*jpegPageTestImage(96, 64), source->roi()));
    ASSERT_TRUE(destination->copyPage(*source, source->roi(), destination->roi()));
    EXPECT_TRUE(destination->isReady());
    EXPECT_EQ(jpegPageTestBytes(*destination), jpegPageTestBytes(*source));

    // A raw page of another size is drawn and encoded at the page's size.
    auto rawRequest = DGImageRequest::createWithKey(DGImageKey::createWithExtent(
        DGMakeRect(0, 0, 48, 32), 0, kDGFormatARGB8, DGColorSpace::newsRGBColorSpace().get()));
    auto raw = DGImageCachePage::createWithRequest(*rawRequest);
    raw->setBacking(jpegPageTestMemories().make(raw->requiredSize()));
    auto rawPin = raw->newCachePageRef();
    ASSERT_TRUE(raw->copyImage(*jpegPageTestImage(48, 32), raw->roi()));
    ASSERT_TRUE(destination->copyPage(*raw, raw->roi(), destination->roi()));
    const std::vector<uint8_t> stream = jpegPageTestBytes(*destination);
    auto decodedImage = CGImageWithJPEGData(stream.data(), stream.size(), cg::kCGRenderingIntentDefault);
    ASSERT_TRUE(decodedImage);
    EXPECT_EQ(decodedImage->width(), 96u);
}

// Bytes that are no JPEG stream decode to nothing, and the readers say so.
TEST(DGImageJPEGCachePage, BytesThatDoNotDecodeGiveNothing)
{
    facadetest::engine();
    auto page = jpegPageTestPage(64, 64);
    ASSERT_TRUE(page);
    auto pin = page->newCachePageRef();
    EXPECT_FALSE(page->decodedData()); // empty
    auto memory = page->backing();
    memory->lockFocusForUpdate();
    std::memset(memory->bytes(), 0x37, 200);
    memory->bytes()[0] = 0xFF;
    memory->bytes()[1] = 0xD8;
    memory->setMemoryLength(200);
    memory->unlockFocusForPage(page.get());
    page->setIsReady(true);
    EXPECT_FALSE(page->decodedData());
    EXPECT_FALSE(page->decodedJPEGImageCopyData(false));
    EXPECT_FALSE(page->decodedJPEGImageCopyData(true));
    EXPECT_FALSE(page->cgImageFromBytes());
    std::vector<uint8_t> out(64 * 4);
    const DGRect_st row = DGMakeRect(0, 0, 64, 1);
    EXPECT_FALSE(page->provideImageData(out.data(), out.size(), &row));
    page->lockForRotate();
    page->lock();
    EXPECT_FALSE(page->rotateImage(90));
    page->unlock();
    page->unlockForRotate();
    EXPECT_EQ(page->size(), DGMakeSize(64, 64));
}

// Turning the page decodes a copy of its bytes, turns the image and stores
// it again at the turned size.
TEST(DGImageJPEGCachePage, RotatesThroughADecodedCopy)
{
    facadetest::engine();
    auto page = jpegPageTestPage(120, 80);
    ASSERT_TRUE(page);
    auto pin = page->newCachePageRef();
    ASSERT_TRUE(page->copyImage(*jpegPageTestImage(120, 80), page->roi()));
    page->lockForRotate();
    page->lock();
    const bool turned = page->rotateImage(90);
    page->unlock();
    page->unlockForRotate();
    ASSERT_TRUE(turned);
    EXPECT_EQ(page->size(), DGMakeSize(80, 120));
    EXPECT_EQ(page->rotation(), 90);
    EXPECT_TRUE(page->isReady());
    const std::vector<uint8_t> stream = jpegPageTestBytes(*page);
    auto decodedImage = CGImageWithJPEGData(stream.data(), stream.size(), cg::kCGRenderingIntentDefault);
    ASSERT_TRUE(decodedImage);
    EXPECT_EQ(decodedImage->width(), 80u);
    EXPECT_EQ(decodedImage->height(), 120u);
}

