// Image providers: the base answers, the bitmap, Core Graphics and Core Image
// source providers, whole-image tile processing and images of an aspect ratio.

#include "cg/Context.hpp"
#include "cg/DataProvider.hpp"
#include "ci/Context.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/providers/DGBitmapProvider.hpp"
#include "ostrite/core/providers/DGCGImageProvider.hpp"
#include "ostrite/core/providers/DGCIImageProvider.hpp"
#include "ostrite/core/providers/DGImageProvider.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

fnd::Ref<DGColorSpace> providerTestSpace() { return DGColorSpace::newsRGBColorSpace(); }

fnd::Ref<cg::ColorSpace> providerTestCGSpace()
{
    auto space = providerTestSpace();
    return fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef());
}

// An opaque ARGB8 raster whose pixel (x, y) is (255, 10x + 1, 10y + 2, 200), rows `rowBytes` apart.
std::vector<uint8_t> providerTestARGB(size_t w, size_t h, size_t rowBytes)
{
    std::vector<uint8_t> bytes(rowBytes * h, 0xAB);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            uint8_t* p = &bytes[y * rowBytes + x * 4];
            p[0] = 255;
            p[1] = uint8_t(10 * x + 1);
            p[2] = uint8_t(10 * y + 2);
            p[3] = 200;
        }
    return bytes;
}

fnd::Ref<cg::Image> providerTestCGImage(const std::vector<uint8_t>& bytes, size_t w, size_t h,
    size_t rowBytes, size_t bitsPerComponent, size_t bitsPerPixel, uint32_t bitmapInfo,
    fnd::Ref<cg::ColorSpace> space)
{
    auto data = cg::DataProvider::createWithData(fnd::Data::create(bytes.data(), bytes.size()));
    return cg::Image::create(w, h, bitsPerComponent, bitsPerPixel, rowBytes, std::move(space),
        bitmapInfo, data, nullptr, false, cg::kCGRenderingIntentDefault);
}

// Renders (0, 0, w, h) of `image` as ARGB8 in sRGB; memory row 0 is the top row.
std::vector<uint8_t> providerTestRender(const ci::Image& image, size_t w, size_t h)
{
    auto context = ci::Context::create();
    std::vector<uint8_t> out(w * h * 4, 0);
    auto space = providerTestCGSpace();
    EXPECT_TRUE(context->render(image, out.data(), w * 4,
        cg::Rect { { 0, 0 }, { double(w), double(h) } }, ci::kCIFormatARGB8, space.get()));
    return out;
}

void expectBytesNear(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_LE(std::abs(int(a[i]) - int(b[i])), tolerance) << "byte " << i;
}

// A provider that overrides nothing.
class PlainTestProvider final : public DGImageProvider {
    FND_CLASS(PlainTestProvider, DGImageProvider)
public:
    static fnd::Ref<PlainTestProvider> create()
    {
        return fnd::Ref<PlainTestProvider>::adopt(new PlainTestProvider());
    }
};

// A provider that records the rectangle forms the base calls, and offers a mutable class.
class RecordingTestProvider final : public DGImageProvider {
    FND_CLASS(RecordingTestProvider, DGImageProvider)
public:
    static fnd::Ref<RecordingTestProvider> create()
    {
        return fnd::Ref<RecordingTestProvider>::adopt(new RecordingTestProvider());
    }
    bool prefetchDataInRect(DGRect_st rect) override
    {
        prefetched.push_back(rect);
        return false;
    }
    bool provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect) override
    {
        provided.push_back(*rect);
        lastDestination = destination;
        lastRowBytes = bytesPerRow;
        return true;
    }
    using DGImageProvider::provideImageData;
    DGMutableProviderMaker mutableClass() const override { return makeCopy; }

    static fnd::Ref<DGImageProvider> makeCopy(DGImageProvider& source)
    {
        auto copy = create();
        copy->madeFrom = &source;
        return copy;
    }

    std::vector<DGRect_st> prefetched, provided;
    void* lastDestination = nullptr;
    size_t lastRowBytes = 0;
    DGImageProvider* madeFrom = nullptr;
};

// Records processImageTile calls.
class TileTestTarget final : public DGImageTileTarget {
public:
    void processImageTile(
        DGImage* tile, DGRect_st subset, DGRect_st whole, const fnd::Value& object) override
    {
        tiles.push_back(fnd::Ref<DGImage>::retain(tile));
        subsets.push_back(subset);
        extents.push_back(whole);
        objects.push_back(object);
    }
    std::vector<fnd::Ref<DGImage>> tiles;
    std::vector<DGRect_st> subsets, extents;
    std::vector<fnd::Value> objects;
};

fnd::Ref<DGBitmapProvider> providerTestBitmap(
    size_t w, size_t h, DGRect_st extent, int64_t rotation = 0)
{
    const size_t rowBytes = w * 4 + 8;
    auto bytes = providerTestARGB(w, h, rowBytes);
    auto space = providerTestSpace();
    return DGBitmapProvider::createWithBitmap(fnd::Data::create(bytes.data(), bytes.size()),
        rowBytes, DGMakeSize(w, h), kDGFormatARGB8, space.get(), extent, rotation);
}

} // namespace

FND_DEFINE_CLASS(PlainTestProvider)
FND_DEFINE_CLASS(RecordingTestProvider)

// ---- The base ---------------------------------------------------------------------------

TEST(ImageProvider, BaseAnswersHoldForASubclassThatOverridesNothing)
{
    auto provider = PlainTestProvider::create();
    const DGRect_st r = DGMakeRect(0, 0, 10, 10);
    EXPECT_EQ(provider->extent(), DGZeroRect);
    EXPECT_EQ(provider->format(), kDGFormatNil);
    EXPECT_EQ(provider->rotation(), 0);
    EXPECT_FALSE(provider->rotateImage(90));
    EXPECT_FALSE(provider->isReadyForRect(r));
    EXPECT_FALSE(provider->isGpuOnly());
    EXPECT_FALSE(provider->isAborted());
    EXPECT_TRUE(provider->prefetchData());
    EXPECT_TRUE(provider->prefetchDataInRect(r));
    EXPECT_TRUE(provider->prefetchOneTileInRect(r));
    EXPECT_FALSE(provider->imageKey());
    EXPECT_FALSE(provider->colorSpace());
    EXPECT_FALSE(provider->CIImage());
    EXPECT_TRUE(provider->CIImageProviderOptions().isNil());
    EXPECT_FALSE(provider->pinImage());
    uint8_t buffer[64] = {};
    EXPECT_FALSE(provider->provideImageData(buffer, 16, &r));
    DGImageData layout;
    EXPECT_FALSE(provider->newImageDataInputStreamerForImageData(&layout));
    EXPECT_EQ(provider->copy().get(), provider.get());
    EXPECT_FALSE(provider->mutableCopy());
    EXPECT_FALSE(provider->providesOwnCIImage());
    EXPECT_FALSE(provider->shouldUncacheCIImage());
    EXPECT_FALSE(provider->offersRetainedCGImage());
    EXPECT_FALSE(provider->newCGImageFromCachedPage().has_value());
    EXPECT_FALSE(provider->isImageBacked());

    // Without a Core Image image there is no tile to hand on.
    TileTestTarget target;
    DGImage::createWithImageProvider(provider)->processReadyImageTiles(&target, r, fnd::Value(1));
    EXPECT_TRUE(target.tiles.empty());

    const std::string text = provider->descriptionWithPrefix(fnd::String(">")).str();
    EXPECT_EQ(text.rfind("><DGImageProvider:0x", 0), 0u) << text;
    EXPECT_NE(text.find(" Format: Invalid Format Aborted: NO Ready: NO\n>\tColorSpace: (null)>"),
        std::string::npos)
        << text;
}

TEST(ImageProvider, CallbackAndOneTilePrefetchUseTheRectangleForms)
{
    auto provider = RecordingTestProvider::create();
    uint8_t buffer[16];
    provider->provideImageData(buffer, 8, 3, 4, 5, 6, fnd::Value());
    ASSERT_EQ(provider->provided.size(), 1u);
    EXPECT_EQ(provider->provided[0], DGMakeRect(3, 4, 5, 6));
    EXPECT_EQ(provider->lastDestination, buffer);
    EXPECT_EQ(provider->lastRowBytes, 8u);

    EXPECT_FALSE(provider->prefetchOneTileInRect(DGMakeRect(1, 2, 3, 4)));
    ASSERT_EQ(provider->prefetched.size(), 1u);
    EXPECT_EQ(provider->prefetched[0], DGMakeRect(1, 2, 3, 4));

    // mutableCopy makes a provider of the mutable class over the receiver.
    auto copy = fnd::dynamicRefCast<RecordingTestProvider>(provider->mutableCopy());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), provider.get());
    EXPECT_EQ(copy->madeFrom, provider.get());
}

TEST(ImageProvider, ReadyTilesAreTheWholeImageAsOneTile)
{
    auto provider = providerTestBitmap(4, 3, DGMakeRect(0, 0, 4, 3), 90);
    TileTestTarget target;
    DGImage::createWithImageProvider(provider)->processReadyImageTiles(&target, DGMakeRect(1, 1, 1, 1), fnd::Value(7));
    ASSERT_EQ(target.tiles.size(), 1u);
    EXPECT_EQ(target.subsets[0], DGMakeRect(0, 0, 4, 3));
    EXPECT_EQ(target.extents[0], DGMakeRect(0, 0, 4, 3));
    EXPECT_EQ(target.objects[0].integerValue(), 7);
    const DGImage& tile = *target.tiles[0];
    EXPECT_TRUE(tile.provider()->isKindOfClass(DGCIImageProvider::staticClass()));
    EXPECT_EQ(tile.format(), kDGFormatARGB8);
    EXPECT_EQ(tile.rotation(), 90);
    EXPECT_EQ(tile.extent(), DGMakeRect(0, 0, 4, 3));
}

TEST(SourceProviders, CopyIsTheSameProviderAndMutableCopyIsNone)
{
    auto bytes = providerTestARGB(2, 2, 8);
    auto space = providerTestSpace();
    std::vector<fnd::Ref<DGImageProvider>> providers {
        providerTestBitmap(2, 2, DGMakeRect(0, 0, 2, 2)),
        DGCGImageProvider::createWithCGImage(
            providerTestCGImage(bytes, 2, 2, 8, 8, 32, 2, providerTestCGSpace()), 0),
        DGCIImageProvider::createWithCIImage(ci::Image::imageWithColor(1, 0, 0, 1), kDGFormatARGB8,
            space.get(), false, DGMakeRect(0, 0, 2, 2), 0),
    };
    for (const auto& provider : providers) {
        SCOPED_TRACE(std::string(provider->className()));
        ASSERT_TRUE(provider);
        EXPECT_EQ(provider->copy().get(), provider.get());
        EXPECT_FALSE(provider->mutableCopy());
        EXPECT_FALSE(provider->mutableClass());
        EXPECT_TRUE(provider->providesOwnCIImage());
        EXPECT_TRUE(provider->offersRetainedCGImage());
        const std::string text = provider->descriptionWithPrefix(fnd::String("")).str();
        EXPECT_EQ(text.rfind("<" + std::string(provider->className()) + ":0x", 0), 0u) << text;
        EXPECT_NE(text.find("\n\t<DGImageProvider:0x"), std::string::npos) << text;
    }
}

// ---- Bitmap provider ------------------------------------------------------------------

TEST(BitmapProvider, RectanglesWithoutOverlapCopyNothingAndSucceed)
{
    auto provider = providerTestBitmap(4, 3, DGMakeRect(10, 20, 4, 3));
    ASSERT_TRUE(provider);
    std::vector<uint8_t> destination(64, 0xEE);
    const DGRect_st outside = DGMakeRect(0, 0, 4, 4);
    EXPECT_TRUE(provider->provideImageData(destination.data(), 16, &outside));
    EXPECT_TRUE(provider->provideImageData(destination.data(), 16, nullptr));
    EXPECT_EQ(destination, std::vector<uint8_t>(64, 0xEE));
}

TEST(BitmapProvider, CopiesTheOverlapToItsPlaceInTheDestination)
{
    auto provider = providerTestBitmap(4, 3, DGMakeRect(10, 20, 4, 3));
    // The rectangle starts two columns left of and one row below the extent's origin.
    const DGRect_st wanted = DGMakeRect(8, 21, 4, 4);
    const size_t rowBytes = 20;
    std::vector<uint8_t> destination(rowBytes * 4, 0xEE);
    ASSERT_TRUE(provider->provideImageData(destination.data(), rowBytes, &wanted));
    for (size_t y = 0; y < 4; ++y)
        for (size_t x = 0; x < 4; ++x) {
            const uint8_t* p = &destination[y * rowBytes + x * 4];
            const int64_t ix = 8 + int64_t(x) - 10, iy = 21 + int64_t(y) - 20;
            SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
            if (ix >= 0 && ix < 4 && iy >= 0 && iy < 3) {
                EXPECT_EQ(p[1], 10 * ix + 1);
                EXPECT_EQ(p[2], 10 * iy + 2);
            } else {
                EXPECT_EQ(p[0], 0xEE);
                EXPECT_EQ(p[1], 0xEE);
            }
        }
    // Rows that do not fit the destination's row bytes, or no destination: nothing.
    std::vector<uint8_t> narrow(64, 0xEE);
    EXPECT_FALSE(provider->provideImageData(narrow.data(), 12, &wanted));
    EXPECT_FALSE(provider->provideImageData(nullptr, rowBytes, &wanted));
    EXPECT_EQ(narrow, std::vector<uint8_t>(64, 0xEE));
}

TEST(BitmapProvider, RefusesBitmapsThatDoNotHoldTheirRows)
{
    auto space = providerTestSpace();
    struct Case {
        const char* label;
        size_t length, rowBytes, w, h;
        int format;
    } cases[] = {
        { "row bytes shorter than a row", 64, 12, 4, 2, kDGFormatARGB8 },
        { "data shorter than the rows", 16 * 3 - 1, 16, 4, 3, kDGFormatARGB8 },
        { "no format", 64, 16, 4, 2, kDGFormatNil },
        { "format without pixels", 64, 16, 4, 2, kDGFormatCbYCrY8 },
        { "empty size", 64, 16, 0, 2, kDGFormatARGB8 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> bytes(c.length);
        EXPECT_FALSE(DGBitmapProvider::createWithBitmap(
            fnd::Data::create(bytes.data(), bytes.size()), c.rowBytes, DGMakeSize(c.w, c.h),
            c.format, space.get(), DGMakeRect(0, 0, c.w, c.h), 0));
    }
    EXPECT_FALSE(DGBitmapProvider::createWithBitmap(
        nullptr, 16, DGMakeSize(4, 2), kDGFormatARGB8, space.get(), DGMakeRect(0, 0, 4, 2), 0));
    // The last row needs only its pixels, not its padding.
    std::vector<uint8_t> tight(20 + 16);
    EXPECT_TRUE(DGBitmapProvider::createWithBitmap(fnd::Data::create(tight.data(), tight.size()),
        20, DGMakeSize(4, 2), kDGFormatARGB8, space.get(), DGMakeRect(0, 0, 4, 2), 0));
}

TEST(BitmapProvider, CoreImageAndCoreGraphicsFormsShowTheBitmapBytes)
{
    const size_t w = 4, h = 3, rowBytes = 24;
    auto bytes = providerTestARGB(w, h, rowBytes);
    auto mutableBytes = fnd::Data::createMutable(bytes.data(), bytes.size());
    auto space = providerTestSpace();
    auto provider = DGBitmapProvider::createWithBitmap(mutableBytes, rowBytes, DGMakeSize(w, h),
        kDGFormatARGB8, space.get(), DGMakeRect(0, 0, w, h), 270);
    ASSERT_TRUE(provider);
    // Later changes of the caller's mutable data do not reach the provider.
    std::memset(mutableBytes->mutableBytes(), 0, mutableBytes->length());

    EXPECT_TRUE(provider->isReady());
    EXPECT_TRUE(provider->isReadyForRect(DGMakeRect(1, 1, 2, 2)));
    EXPECT_FALSE(provider->isReadyForRect(DGMakeRect(3, 0, 2, 2)));
    EXPECT_EQ(provider->rotation(), 270);

    auto image = provider->retainedCGImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), w);
    EXPECT_EQ(image->height(), h);
    EXPECT_EQ(image->bitsPerComponent(), 8u);
    EXPECT_EQ(image->bitsPerPixel(), 32u);
    EXPECT_EQ(image->bytesPerRow(), rowBytes);
    EXPECT_EQ(image->bitmapInfo(), DGFormatAlphaInfoPtr[kDGFormatARGB8]);
    EXPECT_TRUE(image->shouldInterpolate());
    auto cgBytes = image->dataProvider()->copyData();
    ASSERT_TRUE(cgBytes);
    EXPECT_EQ(std::vector<uint8_t>(cgBytes->bytes(), cgBytes->bytes() + cgBytes->length()), bytes);

    auto ciImage = provider->CIImage();
    ASSERT_TRUE(ciImage);
    std::vector<uint8_t> tight(w * h * 4);
    for (size_t y = 0; y < h; ++y)
        std::memcpy(&tight[y * w * 4], &bytes[y * rowBytes], w * 4);
    expectBytesNear(providerTestRender(*ciImage, w, h), tight, 1);
}

// ---- Core Graphics provider -----------------------------------------------------------

TEST(CGImageProvider, NarrowRectangleIntoShorterRowsStartsEachRowAtItsLeftColumn)
{
    const size_t w = 8, h = 4, rowBytes = 64;
    auto bytes = providerTestARGB(w, h, rowBytes);
    auto provider = DGCGImageProvider::createWithCGImage(
        providerTestCGImage(bytes, w, h, rowBytes, 8, 32, 2, providerTestCGSpace()), 0);
    EXPECT_EQ(provider->extent(), DGMakeRect(0, 0, w, h));
    EXPECT_EQ(provider->format(), kDGFormatARGB8);

    const DGRect_st rect = DGMakeRect(2, 1, 3, 2);
    const size_t destinationRowBytes = 16;
    std::vector<uint8_t> destination(destinationRowBytes * 2, 0xEE);
    ASSERT_TRUE(provider->provideImageData(destination.data(), destinationRowBytes, &rect));
    for (size_t y = 0; y < 2; ++y)
        for (size_t x = 0; x < 3; ++x) {
            SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
            EXPECT_EQ(destination[y * destinationRowBytes + x * 4 + 1], 10 * (x + 2) + 1);
            EXPECT_EQ(destination[y * destinationRowBytes + x * 4 + 2], 10 * (y + 1) + 2);
        }

    // The whole image with equal rows arrives in one piece.
    const DGRect_st whole = DGMakeRect(0, 0, w, h);
    std::vector<uint8_t> all(rowBytes * h, 0);
    ASSERT_TRUE(provider->provideImageData(all.data(), rowBytes, &whole));
    for (size_t y = 0; y < h; ++y)
        EXPECT_EQ(0, std::memcmp(&all[y * rowBytes], &bytes[y * rowBytes], w * 4)) << "row " << y;
}

TEST(CGImageProvider, ReadsPlaceTheOverlapAndRefuseWhatCannotBeRead)
{
    const size_t w = 4, h = 3, rowBytes = 16;
    auto bytes = providerTestARGB(w, h, rowBytes);
    auto provider = DGCGImageProvider::createWithCGImage(
        providerTestCGImage(bytes, w, h, rowBytes, 8, 32, 2, providerTestCGSpace()), 0);
    // Starting one column left of and one row above the image.
    const DGRect_st rect = DGMakeRect(-1, -1, 3, 3);
    std::vector<uint8_t> destination(12 * 3, 0xEE);
    ASSERT_TRUE(provider->provideImageData(destination.data(), 12, &rect));
    EXPECT_EQ(destination[0], 0xEE); // (-1, -1) is outside
    EXPECT_EQ(destination[12 + 4 + 1], 1); // (0, 0)
    EXPECT_EQ(destination[2 * 12 + 8 + 1], 11); // (1, 1) column
    EXPECT_EQ(destination[2 * 12 + 8 + 2], 12); // (1, 1) row

    const DGRect_st outside = DGMakeRect(10, 10, 2, 2);
    EXPECT_FALSE(provider->provideImageData(destination.data(), 12, &outside));
    EXPECT_FALSE(provider->provideImageData(destination.data(), 12, nullptr));
    EXPECT_FALSE(provider->provideImageData(destination.data(), 8, &rect)); // rows do not fit
    auto empty = DGCGImageProvider::createWithCGImage(nullptr, 0);
    EXPECT_FALSE(empty->provideImageData(destination.data(), 12, &rect));
    EXPECT_EQ(empty->extent(), DGZeroRect);
    EXPECT_FALSE(empty->colorSpace());
    EXPECT_FALSE(empty->isReady());
}

TEST(CGImageProvider, ColourSpaceOfAnImageWithoutAKnownSpaceIsSRGB)
{
    auto bytes = providerTestARGB(2, 2, 8);
    auto provider = DGCGImageProvider::createWithCGImage(
        providerTestCGImage(bytes, 2, 2, 8, 8, 32, 2, nullptr), 0);
    auto space = provider->colorSpace();
    ASSERT_TRUE(space);
    EXPECT_EQ(space->name(), fnd::String(sRGBName));
    auto adobe = DGColorSpace::newAdobeRGB1998ColorSpace();
    auto tagged = DGCGImageProvider::createWithCGImage(
        providerTestCGImage(
            bytes, 2, 2, 8, 8, 32, 2, fnd::Ref<cg::ColorSpace>::retain(adobe->CGColorSpaceRef())),
        0);
    EXPECT_EQ(tagged->colorSpace()->name(), adobe->name());
}

TEST(CGImageProvider, RotatingToItsOwnAngleChangesNothing)
{
    auto bytes = providerTestARGB(3, 2, 12);
    auto image = providerTestCGImage(bytes, 3, 2, 12, 8, 32, 2, providerTestCGSpace());
    auto provider = DGCGImageProvider::createWithCGImage(image, 180);
    EXPECT_TRUE(provider->rotateImage(180));
    EXPECT_EQ(provider->image().get(), image.get());
    EXPECT_EQ(provider->rotation(), 180);
    EXPECT_FALSE(provider->rotateImage(45));
    EXPECT_EQ(provider->image().get(), image.get());
}

TEST(CGImageProvider, RotationRedrawsTurnedInTheWorkingLayout)
{
    // A 3 x 2 image of distinct opaque pixels, in an 8-bit and a 16-bit layout.
    const size_t w = 3, h = 2;
    auto eightBit = std::vector<uint8_t>(w * h * 4);
    auto sixteenBit = std::vector<uint8_t>(w * h * 8);
    for (size_t i = 0; i < w * h; ++i) {
        const uint8_t v = uint8_t(40 * i + 20);
        eightBit[i * 4 + 0] = v; // RGBA, alpha last
        eightBit[i * 4 + 1] = 0;
        eightBit[i * 4 + 2] = 255 - v;
        eightBit[i * 4 + 3] = 255;
        const uint16_t s[4] = { uint16_t(v * 257), 0, uint16_t((255 - v) * 257), 65535 };
        std::memcpy(&sixteenBit[i * 8], s, 8);
    }
    struct Case {
        const char* label;
        const std::vector<uint8_t>& bytes;
        size_t bitsPerComponent, rowBytes;
        uint32_t bitmapInfo;
        int workingFormat;
        size_t redOffset, pixelBytes;
    } cases[] = {
        { "8-bit RGBA redraws as ARGB8", eightBit, 8, w * 4, 1, kDGFormatARGB8, 1, 4 },
        { "16-bit RGBA redraws as RGBA16", sixteenBit, 16, w * 8, 0x1001, kDGFormatRGBA16, 0, 8 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto provider = DGCGImageProvider::createWithCGImage(
            providerTestCGImage(c.bytes, w, h, c.rowBytes, c.bitsPerComponent,
                c.bitsPerComponent * 4, c.bitmapInfo, providerTestCGSpace()),
            0);
        ASSERT_TRUE(provider->rotateImage(90));
        EXPECT_EQ(provider->rotation(), 90);
        const auto& turned = provider->image();
        ASSERT_EQ(turned->width(), h);
        ASSERT_EQ(turned->height(), w);
        EXPECT_EQ(turned->bitmapInfo(), DGFormatAlphaInfoPtr[c.workingFormat]);
        EXPECT_EQ(turned->bitsPerPixel(), DGFormatBytesPerPixel(c.workingFormat) * 8);
        EXPECT_EQ(turned->bytesPerRow() % 64, 0u);
        EXPECT_EQ(DGFormatFromCGImage(turned.get()), c.workingFormat);
        auto data = turned->dataProvider()->copyData();
        ASSERT_TRUE(data);
        // A quarter turn clockwise: new (x, y) shows old (y, h - 1 - x).
        for (size_t y = 0; y < w; ++y)
            for (size_t x = 0; x < h; ++x) {
                const size_t oldIndex = (h - 1 - x) * w + y;
                const uint8_t v = uint8_t(40 * oldIndex + 20);
                const uint8_t* p = data->bytes() + y * turned->bytesPerRow() + x * c.pixelBytes;
                const int red
                    = c.pixelBytes == 8 ? int((p[0] | (p[1] << 8)) / 257) : int(p[c.redOffset]);
                EXPECT_NEAR(red, v, 1) << "x " << x << " y " << y;
            }
        // Turning back gives the old size again.
        ASSERT_TRUE(provider->rotateImage(0));
        EXPECT_EQ(provider->image()->width(), w);
        EXPECT_EQ(provider->extent(), DGMakeRect(0, 0, w, h));
    }
}

// ---- Core Image provider --------------------------------------------------------------

TEST(CIImageProvider, ExtentFromTheImageIsIntegral)
{
    auto space = providerTestSpace();
    auto colour = ci::Image::imageWithColor(0.5f, 0.5f, 0.5f, 1);
    struct Case {
        const char* label;
        fnd::Ref<ci::Image> image;
        DGRect_st extent;
    } cases[] = {
        { "fractional", colour->imageByCroppingToRect(cg::Rect { { 0.5, 1.25 }, { 10.2, 3.5 } }),
            DGMakeRect(0, 1, 11, 4) },
        { "negative origin", colour->imageByCroppingToRect(cg::Rect { { -3.5, -2 }, { 2, 2 } }),
            DGMakeRect(-4, -2, 3, 2) },
        { "infinite", colour, DGZeroRect },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto provider = DGCIImageProvider::createWithCIImage(
            c.image, kDGFormatRGBA16, space.get(), true, 180);
        ASSERT_TRUE(provider);
        EXPECT_EQ(provider->extent(), c.extent);
        EXPECT_TRUE(provider->isGpuOnly());
        EXPECT_EQ(provider->format(), kDGFormatRGBA16);
        EXPECT_EQ(provider->rotation(), 180);
        EXPECT_EQ(provider->CIImage().get(), c.image.get());
    }
}

TEST(CIImageProvider, WithoutTheRenderPipelineNothingIsRendered)
{
    const DGCIImageProviderRendering installed = DGCIImageProvider::rendering();
    DGCIImageProvider::setRendering({});
    auto space = providerTestSpace();
    auto image = ci::Image::imageWithColor(1, 0, 0, 1)
                     ->imageByCroppingToRect(cg::Rect { { 0, 0 }, { 4, 4 } });
    auto provider
        = DGCIImageProvider::createWithCIImage(image, kDGFormatARGB8, space.get(), false, 0);
    std::vector<uint8_t> destination(64, 0xEE);
    const DGRect_st rect = DGMakeRect(0, 0, 4, 4);
    EXPECT_FALSE(provider->provideImageData(destination.data(), 16, &rect));
    EXPECT_EQ(destination, std::vector<uint8_t>(64, 0xEE));
    EXPECT_FALSE(provider->retainedCGImage());
    EXPECT_TRUE(provider->isReadyForRect(rect));
    EXPECT_FALSE(provider->isReadyForRect(DGMakeRect(2, 2, 4, 4)));
    DGCIImageProvider::setRendering(installed);
}

namespace {

// Stand-ins for the render pipeline's bitmap contexts, rendering with a Core Image
// context (source rectangles in Core Image coordinates).
struct CIProviderRenderCalls {
    int renders = 0, images = 0;
    DGRect_st from {}, in {};
    int format = 0;
};
CIProviderRenderCalls gCIProviderRenderCalls;

// The Core Image provider hands the rendering a provider over its image.
bool ciProviderTestRender(DGImageDataProvider& image, int format, DGColorSpace* space, void* buffer,
    size_t rowBytes, DGRect_st from, DGRect_st in)
{
    ++gCIProviderRenderCalls.renders;
    gCIProviderRenderCalls.from = from;
    gCIProviderRenderCalls.in = in;
    gCIProviderRenderCalls.format = format;
    auto* provider = dynamic_cast<DGImageProvider*>(&image);
    auto form = provider ? provider->CIImage() : nullptr;
    if (!form)
        return false;
    auto context = ci::Context::create();
    const cg::Rect bounds { { double(from.origin.x), double(from.origin.y) },
        { double(from.size.width), double(from.size.height) } };
    return context->render(*form, buffer, rowBytes, bounds,
        static_cast<ci::Format>(DGFormatsPtr[format]), space ? space->CGColorSpaceRef() : nullptr);
}

fnd::Ref<cg::Image> ciProviderTestCGImage(
    const fnd::Ref<ci::Image>& image, DGColorSpace* space, const cg::Rect& from)
{
    ++gCIProviderRenderCalls.images;
    (void)space;
    auto context = ci::Context::create();
    return context->createCGImage(*image, from);
}

} // namespace

TEST(CIImageProvider, RendersThroughTheInstalledPipeline)
{
    const DGCIImageProviderRendering installed = DGCIImageProvider::rendering();
    DGCIImageProviderRendering hooks;
    hooks.renderImage = ciProviderTestRender;
    hooks.createCGImage = ciProviderTestCGImage;
    DGCIImageProvider::setRendering(hooks);
    gCIProviderRenderCalls = {};

    const size_t w = 4, h = 3;
    auto bitmap = providerTestBitmap(w, h, DGMakeRect(0, 0, w, h));
    auto space = providerTestSpace();
    auto provider = DGCIImageProvider::createWithCIImage(
        bitmap->CIImage(), kDGFormatARGB8, space.get(), false, 0);
    const DGRect_st rect = DGMakeRect(1, 1, 2, 2);
    std::vector<uint8_t> destination(2 * 8, 0);
    EXPECT_TRUE(provider->provideImageData(destination.data(), 8, &rect));
    EXPECT_EQ(gCIProviderRenderCalls.renders, 1);
    EXPECT_EQ(gCIProviderRenderCalls.from, DGMakeRect(1, 0, 2, 2)); // rows 1-2 of 3, counted upward
    EXPECT_EQ(gCIProviderRenderCalls.in, DGMakeRect(0, 0, 2, 2));
    EXPECT_EQ(gCIProviderRenderCalls.format, kDGFormatARGB8);
    for (size_t y = 0; y < 2; ++y)
        for (size_t x = 0; x < 2; ++x) {
            EXPECT_NEAR(destination[y * 8 + x * 4 + 1], 10 * (x + 1) + 1, 1);
            EXPECT_NEAR(destination[y * 8 + x * 4 + 2], 10 * (y + 1) + 2, 1);
        }
    auto image = provider->retainedCGImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(gCIProviderRenderCalls.images, 1);
    EXPECT_EQ(image->width(), w);
    EXPECT_EQ(image->height(), h);
    DGCIImageProvider::setRendering(installed);
}

// ---- Images of an aspect ratio --------------------------------------------------------

namespace {

// An opaque RGBA8 image whose left half is red and right half blue.
fnd::Ref<cg::Image> aspectTestImage(size_t w, size_t h)
{
    std::vector<uint8_t> bytes(w * h * 4);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            uint8_t* p = &bytes[(y * w + x) * 4];
            p[0] = x < w / 2 ? 255 : 0;
            p[1] = 0;
            p[2] = x < w / 2 ? 0 : 255;
            p[3] = 255;
        }
    return providerTestCGImage(bytes, w, h, w * 4, 8, 32, 1, providerTestCGSpace());
}

// Red of pixel (x, y) of a premultiplied-first 8-bit image.
int aspectTestRed(const cg::Image& image, size_t x, size_t y)
{
    auto data = image.dataProvider()->copyData();
    return data->bytes()[y * image.bytesPerRow() + x * 4 + 1];
}

} // namespace

TEST(AspectRatioImage, CentresTheSourceOverAStretchedCopy)
{
    // 10 x 20 at ratio 0.8 becomes 16 x 20: the source in columns 3-12, the stretched copy in the
    // margins.
    auto source = aspectTestImage(10, 20);
    auto widened = cgImageOfAspectRatioFromImage(source, 0.8);
    ASSERT_TRUE(widened);
    EXPECT_EQ(widened->width(), 16u);
    EXPECT_EQ(widened->height(), 20u);
    EXPECT_EQ(widened->bitsPerComponent(), 8u);
    EXPECT_EQ(widened->bitsPerPixel(), 32u);
    EXPECT_EQ(widened->alphaInfo(), 2u);
    EXPECT_EQ(widened->bytesPerRow() % 16, 0u);
    EXPECT_EQ(widened->renderingIntent(), cg::kCGRenderingIntentRelativeColorimetric);
    EXPECT_GT(aspectTestRed(*widened, 0, 10), 200); // stretched red margin
    EXPECT_LT(aspectTestRed(*widened, 15, 10), 50); // stretched blue margin
    EXPECT_GT(aspectTestRed(*widened, 4, 10), 200); // source column 1: red
    EXPECT_LT(aspectTestRed(*widened, 9, 10), 50); // source column 6: blue

    // Larger sources are cropped to the new size: 20 x 10 at ratio 1 keeps its centre.
    auto cropped = cgImageOfAspectRatioFromImage(aspectTestImage(20, 10), 1.0);
    ASSERT_TRUE(cropped);
    EXPECT_EQ(cropped->width(), 10u);
    EXPECT_EQ(cropped->height(), 10u);
    EXPECT_GT(aspectTestRed(*cropped, 1, 5), 200);
    EXPECT_LT(aspectTestRed(*cropped, 8, 5), 50);

    // Ratios above 1 keep the width.
    auto wide = cgImageOfAspectRatioFromImage(aspectTestImage(10, 10), 2.0);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width(), 10u);
    EXPECT_EQ(wide->height(), 5u);
}

TEST(AspectRatioImage, SameRatioIsTheSourceAndBadRatiosGiveNothing)
{
    auto source = aspectTestImage(20, 10);
    EXPECT_EQ(cgImageOfAspectRatioFromImage(source, 2.0).get(), source.get());
    for (double ratio : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
             std::numeric_limits<double>::infinity(), 0.01 }) {
        SCOPED_TRACE(ratio);
        EXPECT_FALSE(cgImageOfAspectRatioFromImage(source, ratio));
    }
    EXPECT_FALSE(cgImageOfAspectRatioFromImage(nullptr, 1.0));
}
