// Image I/O helpers on images: JPEG bytes, copying rows, strip-alpha
// providers, skipped bytes read as alpha, scaling, the label stamp and 16-bit
// profile conversion. Files are written by the image library itself.

#include "ostrite/core/io/DGImageIOHelpers.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"

#include "cg/Context.hpp"
#include "cs/Profile.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageSource.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <vector>

namespace {

fnd::Ref<cg::Image> imgTestDirect(size_t w, size_t h, size_t bpc, size_t bpp, size_t rowBytes, uint32_t info,
    std::vector<uint8_t> bytes, fnd::Ref<cg::ColorSpace> space = cg::ColorSpace::createDeviceRGB())
{
    auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::move(bytes)));
    return cg::Image::create(w, h, bpc, bpp, rowBytes, space, info, provider, nullptr, false,
        cg::kCGRenderingIntentDefault);
}

// Pixel (x, y) channel c of the test pattern.
uint8_t imgTestPattern(size_t x, size_t y, size_t c) { return uint8_t(x * 13 + y * 29 + c * 71 + 5); }

// An ARGB8 image (alpha 255) with the pattern in R, G, B and padded rows.
fnd::Ref<cg::Image> imgTestARGB8(size_t w, size_t h, size_t rowBytes)
{
    std::vector<uint8_t> bytes(rowBytes * h, 0xEE);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            uint8_t* p = &bytes[y * rowBytes + x * 4];
            p[0] = 255;
            for (size_t c = 0; c < 3; ++c)
                p[1 + c] = imgTestPattern(x, y, c);
        }
    return imgTestDirect(w, h, 8, 32, rowBytes, 2, std::move(bytes));
}

fnd::Ref<fnd::Data> imgTestEncode(const fnd::Ref<cg::Image>& image, std::string_view type)
{
    auto data = fnd::Data::createMutable();
    auto destination = iio::ImageDestination::createWithData(data, type, 1);
    destination->addImage(image);
    EXPECT_TRUE(destination->finalize());
    return data;
}

fnd::Value imgTestOptions(std::initializer_list<std::pair<fnd::Value, fnd::Value>> entries)
{
    return fnd::Value(fnd::Dictionary::create(entries));
}

std::vector<uint8_t> imgTestCopy(const cg::Image& image, size_t rowBytes)
{
    std::vector<uint8_t> out(rowBytes * image.height());
    EXPECT_EQ(DGCopyCGImageToBuffer(&image, out.data(), rowBytes), out.size());
    return out;
}

// Text drawing loads fonts through fontconfig, whose process-wide state is
// only freed by its own finaliser: run it after the test, as the graphics
// library's text tests do, so that leak checks see only the engine's memory.
class LabelStampTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (auto finalise = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "FcFini")))
            finalise();
    }
};

} // namespace

TEST(CGImageWithJPEGData, DecodesBytesAndRefusesOthers)
{
    auto jpeg = imgTestEncode(imgTestARGB8(20, 12, 80), iio::kUTTypeJPEG);
    auto image = CGImageWithJPEGData(jpeg->bytes(), jpeg->length(), cg::kCGRenderingIntentPerceptual);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 20u);
    EXPECT_EQ(image->height(), 12u);
    EXPECT_EQ(image->renderingIntent(), cg::kCGRenderingIntentPerceptual);
    EXPECT_TRUE(image->shouldInterpolate());
    EXPECT_FALSE(CGImageWithJPEGData(nullptr, 10, cg::kCGRenderingIntentDefault));
    const char garbage[] = "certainly not a JPEG stream";
    EXPECT_FALSE(CGImageWithJPEGData(garbage, sizeof garbage, cg::kCGRenderingIntentDefault));
}

// Row bytes equal, narrower and wider than the image's: each row keeps the
// common bytes; the rest of wider destination rows is untouched.
TEST(DGCopyCGImageToBuffer, CopiesRowsOfAnyLength)
{
    auto image = imgTestARGB8(10, 3, 64);
    for (size_t rowBytes : { size_t(64), size_t(40), size_t(80) }) {
        SCOPED_TRACE(rowBytes);
        std::vector<uint8_t> out(rowBytes * 3, 0x11);
        ASSERT_EQ(DGCopyCGImageToBuffer(image.get(), out.data(), rowBytes), rowBytes * 3);
        for (size_t y = 0; y < 3; ++y) {
            const uint8_t* row = &out[y * rowBytes];
            EXPECT_EQ(row[0], 255);
            EXPECT_EQ(row[9 * 4 + 3], imgTestPattern(9, y, 2));
            if (rowBytes == 80) {
                EXPECT_EQ(row[70], 0x11);
            }
        }
    }
    uint8_t buffer[16];
    EXPECT_EQ(DGCopyCGImageToBuffer(nullptr, buffer, 16), 0u);
    EXPECT_EQ(DGCopyCGImageToBuffer(image.get(), nullptr, 16), 0u);
}

TEST(DGCopyCGImageToBuffer, DecodedImageMatchesItsProvider)
{
    auto png = imgTestEncode(imgTestARGB8(17, 9, 68), iio::kUTTypePNG);
    auto source = iio::ImageSource::createWithData(png);
    auto image = source->createImageAtIndex(0);
    ASSERT_TRUE(image);
    auto all = image->dataProvider()->copyData();
    ASSERT_TRUE(all);
    std::vector<uint8_t> out = imgTestCopy(*image, image->bytesPerRow());
    ASSERT_LE(out.size(), all->length());
    EXPECT_EQ(std::memcmp(out.data(), all->bytes(), out.size()), 0);
}

TEST(DGStripAlphaFromCGImage, EightAndSixteenBitSources)
{
    auto argb = imgTestARGB8(5, 3, 20);
    auto rgb = DGStripAlphaFromCGImage(argb.get());
    ASSERT_TRUE(rgb);
    EXPECT_EQ(DGFormatFromCGImage(rgb.get()), kDGFormatRGB8);
    EXPECT_EQ(rgb->bytesPerRow(), 64u);
    EXPECT_EQ(rgb->bitsPerPixel(), 24u);
    std::vector<uint8_t> out = imgTestCopy(*rgb, 64);
    for (size_t y = 0; y < 3; ++y)
        for (size_t x = 0; x < 5; ++x)
            for (size_t c = 0; c < 3; ++c)
                ASSERT_EQ(out[y * 64 + x * 3 + c], imgTestPattern(x, y, c)) << x << "," << y << "," << c;
    EXPECT_EQ(out[15], 0); // row padding is zeros

    std::vector<uint8_t> wide(2 * 2 * 8);
    auto* samples = reinterpret_cast<uint16_t*>(wide.data());
    for (size_t i = 0; i < 16; ++i)
        samples[i] = uint16_t(1000 * i + 7);
    auto rgba16 = imgTestDirect(2, 2, 16, 64, 16, 0x1001, wide);
    auto rgb16 = DGStripAlphaFromCGImage(rgba16.get());
    ASSERT_TRUE(rgb16);
    EXPECT_EQ(DGFormatFromCGImage(rgb16.get()), kDGFormatRGB16);
    std::vector<uint8_t> out16 = imgTestCopy(*rgb16, 64);
    const auto* got = reinterpret_cast<const uint16_t*>(out16.data());
    EXPECT_EQ(got[0], samples[0]);
    EXPECT_EQ(got[3], samples[4]); // second pixel's red: the first alpha dropped
    EXPECT_EQ(got[32 + 5], samples[8 + 6]);
}

TEST(DGStripAlphaFromCGImage, RefusesLayoutsItWouldMisread)
{
    EXPECT_FALSE(DGStripAlphaFromCGImage(nullptr));
    // B, G, R, A in memory (32-bit little-endian words): no engine format reads it so.
    auto bgra = imgTestDirect(2, 2, 8, 32, 8, 0x2002, std::vector<uint8_t>(16, 9));
    ASSERT_TRUE(bgra);
    EXPECT_FALSE(DGStripAlphaFromCGImage(bgra.get()));
    // 16-bit big-endian samples.
    auto big = imgTestDirect(2, 2, 16, 64, 16, 0x3001, std::vector<uint8_t>(32, 9));
    ASSERT_TRUE(big);
    EXPECT_FALSE(DGStripAlphaFromCGImage(big.get()));
}

// The provider serves any count: two and a half rows, then the rest of the
// third row, a skip over the fourth, and nothing after the last row. Padding
// is zeros, never stale memory.
TEST(DGStripAlphaFromCGImage, ServesPartialRowsSkipsAndEndsAfterTheLastRow)
{
    auto argb = imgTestARGB8(5, 4, 20);
    auto rgb = DGStripAlphaFromCGImage(argb.get());
    ASSERT_TRUE(rgb);
    const cg::DataProvider& provider = *rgb->dataProvider();
    ASSERT_EQ(provider.kind(), cg::DataProvider::Kind::Sequential);
    const auto& calls = provider.sequentialCallbacks();
    void* info = provider.sequentialInfo();
    std::vector<uint8_t> buffer(64 * 4, 0xAB);
    const size_t count = 64 * 2 + 10;
    ASSERT_EQ(calls.getBytes(info, buffer.data(), count), count);
    EXPECT_EQ(buffer[64 + 4 * 3 + 2], imgTestPattern(4, 1, 2));
    EXPECT_EQ(buffer[128 + 3 * 3 + 0], imgTestPattern(3, 2, 0)); // inside the partial third row
    for (size_t i = 15; i < 64; ++i)
        ASSERT_EQ(buffer[i], 0) << i; // padding of the first row
    EXPECT_EQ(buffer[count], 0xAB); // nothing past the count
    ASSERT_EQ(calls.getBytes(info, buffer.data() + count, 64 - 10), 54u);
    EXPECT_EQ(buffer[128 + 4 * 3 + 1], imgTestPattern(4, 2, 1));
    EXPECT_EQ(calls.skipForward(info, 64), 64);
    EXPECT_EQ(calls.skipForward(info, 64), 0); // past the last row
    EXPECT_EQ(calls.getBytes(info, buffer.data(), 64), 0u);
    calls.rewind(info);
    std::vector<uint8_t> again(64, 0xAB);
    ASSERT_EQ(calls.getBytes(info, again.data(), 64), 64u);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), buffer.begin())); // the first row again
    EXPECT_EQ(DGImageStripAlphaGetBytesCallback(nullptr, buffer.data(), 64), 0u);
    EXPECT_EQ(DGImageStripAlphaSkipForwardCallback(nullptr, 64), 0);
}

// A JPEG decoded with a pad byte reads it as alpha only when the image is a
// skip layout of 32 bits from a JPEG source (or forced).
TEST(DGEnableRGB8AlphaChannel, SkipLayoutsOfJPEGSources)
{
    auto jpeg = imgTestEncode(imgTestARGB8(8, 8, 32), iio::kUTTypeJPEG);
    auto source = iio::ImageSource::createWithData(jpeg);
    auto rgbx = source->createImageAtIndex(0, imgTestOptions({ { iio::kCGImageSourceShouldPreferRGB32, true } }));
    ASSERT_TRUE(rgbx);
    ASSERT_EQ(rgbx->alphaInfo(), 5u);
    const uint32_t otherBits = rgbx->bitmapInfo() & ~uint32_t(0x1F);
    auto opaque = DGEnableRGB8AlphaChannel(rgbx, source.get(), false);
    ASSERT_TRUE(opaque);
    EXPECT_NE(opaque.get(), rgbx.get());
    EXPECT_EQ(opaque->alphaInfo(), 1u);
    EXPECT_EQ(opaque->bitmapInfo() & ~uint32_t(0x1F), otherBits);
    EXPECT_EQ(opaque->dataProvider().get(), rgbx->dataProvider().get());
    EXPECT_EQ(opaque->bytesPerRow(), rgbx->bytesPerRow());
    // The pad byte is 0xFF, so the pixels come out opaque.
    std::vector<uint8_t> pixels = imgTestCopy(*opaque, opaque->bytesPerRow());
    EXPECT_EQ(pixels[3], 0xFF);
    EXPECT_EQ(pixels[pixels.size() - 1], 0xFF);

    // Skip first becomes premultiplied first.
    auto xrgb = imgTestDirect(2, 1, 8, 32, 8, 6, std::vector<uint8_t>(8, 0xFF));
    EXPECT_EQ(DGEnableRGB8AlphaChannel(xrgb, nullptr, true)->alphaInfo(), 2u);
    // Unchanged: a PNG source unless forced, a missing source, 24 bits, premultiplied already.
    auto png = iio::ImageSource::createWithData(imgTestEncode(imgTestARGB8(2, 2, 8), iio::kUTTypePNG));
    EXPECT_EQ(DGEnableRGB8AlphaChannel(xrgb, png.get(), false).get(), xrgb.get());
    EXPECT_EQ(DGEnableRGB8AlphaChannel(xrgb, nullptr, false).get(), xrgb.get());
    auto rgb = imgTestDirect(2, 1, 8, 24, 6, 0, std::vector<uint8_t>(6, 1));
    EXPECT_EQ(DGEnableRGB8AlphaChannel(rgb, nullptr, true).get(), rgb.get());
    auto premultiplied = imgTestARGB8(2, 2, 8);
    EXPECT_EQ(DGEnableRGB8AlphaChannel(premultiplied, source.get(), true).get(), premultiplied.get());
    EXPECT_FALSE(DGEnableRGB8AlphaChannel(nullptr, source.get(), true));
}

TEST(DGCGImageScale, TargetLayoutsAndSpaces)
{
    // A uniform colour stays that colour; a 10-pixel ARGB8 result has 48-byte rows.
    std::vector<uint8_t> red(20 * 20 * 4);
    for (size_t i = 0; i < red.size(); i += 4) {
        red[i] = 255;
        red[i + 1] = 200;
        red[i + 2] = 40;
        red[i + 3] = 10;
    }
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    auto source = imgTestDirect(20, 20, 8, 32, 80, 2, red, srgb);
    auto scaled = DGCGImageScale(source.get(), 10, 5);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->width(), 10u);
    EXPECT_EQ(scaled->height(), 5u);
    EXPECT_EQ(scaled->bytesPerRow(), 48u);
    EXPECT_EQ(scaled->bitmapInfo(), DGFormatAlphaInfoPtr[kDGFormatARGB8]);
    EXPECT_EQ(scaled->renderingIntent(), cg::kCGRenderingIntentRelativeColorimetric);
    EXPECT_TRUE(scaled->colorSpace()->isEqual(*srgb));
    std::vector<uint8_t> pixels = imgTestCopy(*scaled, 48);
    EXPECT_EQ(pixels[48 * 2 + 4 * 3 + 0], 255);
    EXPECT_NEAR(pixels[48 * 2 + 4 * 3 + 1], 200, 1);
    EXPECT_NEAR(pixels[48 * 2 + 4 * 3 + 3], 10, 1);

    // Gray is drawn in generic RGB.
    auto gray = imgTestDirect(8, 8, 8, 8, 8, 0, std::vector<uint8_t>(64, 128), cg::ColorSpace::createDeviceGray());
    auto grayScaled = DGCGImageScale(gray.get(), 4, 4);
    ASSERT_TRUE(grayScaled);
    auto genericRGB = cg::ColorSpace::createWithName(cg::kCGColorSpaceGenericRGB);
    EXPECT_TRUE(grayScaled->colorSpace()->isEqual(*genericRGB));
    EXPECT_EQ(grayScaled->bytesPerRow(), 16u);

    // 16 bits per component give RGBA16.
    auto deep = imgTestDirect(4, 4, 16, 64, 32, 0x1001, std::vector<uint8_t>(128, 0x40), srgb);
    auto deepScaled = DGCGImageScale(deep.get(), 3, 3);
    ASSERT_TRUE(deepScaled);
    EXPECT_EQ(deepScaled->bitsPerComponent(), 16u);
    EXPECT_EQ(deepScaled->bitmapInfo(), DGFormatAlphaInfoPtr[kDGFormatRGBA16]);
    EXPECT_EQ(deepScaled->bytesPerRow(), 32u); // 24 rounded up to 16

    EXPECT_FALSE(DGCGImageScale(nullptr, 4, 4));
    EXPECT_FALSE(DGCGImageScale(source.get(), 0, 4));
}

// The stamp darkens the bottom eighth to half and leaves the rest; the text is
// measured by the graphics library's text unless a measurer is installed, and
// written in white (outlined in black) into the band.
TEST_F(LabelStampTest, BandAndText)
{
    const size_t w = 100, h = 800;
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    auto white = imgTestDirect(w, h, 8, 32, w * 4, 1, std::vector<uint8_t>(w * h * 4, 0xFF), srgb);
    // A measurer that measures nothing: the band alone.
    DGSetLabelTextMeasurer([](const fnd::String&) { return cg::Size {}; });
    auto plain = replaceCGImageAddingMessage(white, "Label", false);
    ASSERT_TRUE(plain);
    ASSERT_NE(plain.get(), white.get());
    EXPECT_EQ(plain->width(), w);
    EXPECT_EQ(plain->alphaInfo(), 1u);
    std::vector<uint8_t> pixels = imgTestCopy(*plain, w * 4);
    auto at = [&](size_t x, size_t yFromBottom, size_t c) { return pixels[(h - 1 - yFromBottom) * w * 4 + x * 4 + c]; };
    EXPECT_NEAR(at(50, 10, 0), 128, 2);
    EXPECT_EQ(at(50, 10, 3), 255);
    EXPECT_EQ(at(50, 200, 0), 255);
    EXPECT_EQ(at(50, 99, 1), at(50, 0, 1));

    // Text pixels in the band: white fill and black outline, inside the band only.
    auto textPixels = [&](const std::vector<uint8_t>& image) {
        size_t white = 0, black = 0;
        for (size_t y = h - 100; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                const uint8_t* p = image.data() + y * w * 4 + x * 4;
                white += p[0] > 240 && p[1] > 240 && p[2] > 240;
                black += p[0] < 40 && p[1] < 40 && p[2] < 40;
            }
        return std::make_pair(white, black);
    };
    EXPECT_EQ(textPixels(pixels).first, 0u);
    EXPECT_EQ(textPixels(pixels).second, 0u);

    // The default: the graphics library's text measures the label.
    DGSetLabelTextMeasurer(nullptr);
    auto byDefault = replaceCGImageAddingMessage(white, "Label", false);
    ASSERT_TRUE(byDefault);
    std::vector<uint8_t> defaultText = imgTestCopy(*byDefault, w * 4);
    const auto [whiteByDefault, blackByDefault] = textPixels(defaultText);
    EXPECT_GT(whiteByDefault, 200u);
    EXPECT_GT(blackByDefault, 50u);
    EXPECT_EQ(std::memcmp(defaultText.data(), pixels.data(), w * 4 * (h - 100)), 0);
    // An empty message writes nothing.
    auto empty = replaceCGImageAddingMessage(white, "", false);
    ASSERT_TRUE(empty);
    EXPECT_EQ(imgTestCopy(*empty, w * 4), pixels);

    size_t measured = 0;
    DGSetLabelTextMeasurer([&](const fnd::String& message) {
        ++measured;
        EXPECT_EQ(message, "Label");
        return cg::Size { 60, 15 };
    });
    auto labelled = replaceCGImageAddingMessage(white, "Label", false);
    DGSetLabelTextMeasurer(nullptr);
    ASSERT_TRUE(labelled);
    EXPECT_EQ(measured, 1u);
    std::vector<uint8_t> text = imgTestCopy(*labelled, w * 4);
    size_t changed = 0;
    for (size_t i = 0; i < text.size(); ++i)
        changed += text[i] != pixels[i];
    EXPECT_GT(changed, 100u);
    // Nothing above the band changes.
    EXPECT_EQ(std::memcmp(text.data(), pixels.data(), w * 4 * (h - 100)), 0);
}

TEST(DGConvert16BitImageData, MatchesInPlaceAndRefusesBadArguments)
{
    auto srgb = cs::Profile::defaultProfile(cs::DefaultProfile::SRGB);
    auto adobe = cs::Profile::forColorSpace(*cg::ColorSpace::createWithName(cg::kCGColorSpaceAdobeRGB1998));
    ASSERT_TRUE(srgb);
    ASSERT_TRUE(adobe);
    std::vector<uint16_t> pixels = { 65535, 0, 0, 0, 65535, 0 };
    const std::vector<uint16_t> before = pixels;
    EXPECT_FALSE(DGConvert16BitImageData(srgb.get(), adobe.get(), pixels.data(), 2, 1, 12, 32, 0, false));
    EXPECT_FALSE(DGConvert16BitImageData(srgb.get(), adobe.get(), pixels.data(), 2, 1, 12, 48, 7, false));
    EXPECT_FALSE(DGConvert16BitImageData(nullptr, adobe.get(), pixels.data(), 2, 1, 12, 48, 0, false));
    EXPECT_EQ(pixels, before);

    ASSERT_TRUE(DGConvert16BitImageData(srgb.get(), adobe.get(), pixels.data(), 2, 1, 12, 48, 1, true));
    EXPECT_LT(pixels[0], 65535); // sRGB red lies inside Adobe RGB
    EXPECT_GT(pixels[1], 0);

    std::vector<uint16_t> rgba = { 30000, 20000, 10000, 4321 };
    ASSERT_TRUE(DGConvert16BitImageData(srgb.get(), srgb.get(), rgba.data(), 1, 1, 8, 64, -1, false));
    EXPECT_NEAR(rgba[0], 30000, 40);
    EXPECT_EQ(rgba[3], 4321); // alpha passes unchanged
}
