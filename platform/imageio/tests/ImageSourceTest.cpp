// Image sources: types, lazy decoding, layouts, subsampling, band reads, thumbnails.

#include "Fixtures.hpp"

#include "cg/AccessSession.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include <tiffio.h>

namespace {

// Writes JPEG, PNG and TIFF files in memory from pixel formulas, opens them as image sources and
// checks the reported type, status, size, layout and pixel bytes. A formula gives a sample from x,
// y and channel, so expected values can be computed instead of stored. Creating an image and
// reading it are separate steps: createImageAtIndex takes the options, and readAllRows pulls the
// rows through an access session. Damaged input may therefore fail at either step. The fixture
// vectors become fnd::Data through the one-line helper here.
fnd::Ref<fnd::Data> sourceData(const std::vector<uint8_t>& bytes) { return fnd::Data::create(bytes.data(), bytes.size()); }

fnd::Value sourceOptions(std::initializer_list<std::pair<fnd::Value, fnd::Value>> entries)
{
    return fnd::Value(fnd::Dictionary::create(entries));
}

// All rows of an image through an access session, tight (width × bytes per pixel each).
std::vector<uint8_t> readAllRows(const cg::Image& image)
{
    auto session = cg::AccessSession::create(image.dataProvider());
    std::vector<uint8_t> out(image.bytesPerRow() * image.height());
    size_t got = 0;
    // getBytes may deliver fewer bytes than asked, so the loop goes on until the buffer is full or
    // a call returns 0. Without a session the loop is skipped and the result is empty.
    while (session && got < out.size()) {
        const size_t n = session->getBytes(out.data() + got, out.size() - got);
        if (n == 0)
            break;
        got += n;
    }
    // Cutting the buffer to what arrived lets callers spot a short read by its size and keeps
    // unread zero bytes out of comparisons.
    out.resize(got);
    return out;
}

// Values wrap at 256: (10, 20) in channel 1 gives 70 + 60 + 50 = 180, while (30, 20) gives 320,
// kept as 64.
uint32_t gradientPattern(size_t x, size_t y, size_t c) { return uint32_t((x * 7 + y * 3 + c * 50) & 0xFF); }

TEST(ImageSource, TypesStatusAndCount)
{
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        std::string_view type;
        int status;
        size_t count;
    } cases[] = {
        { "jpeg", iiotest::writeJPEG(8, 8, 3, 90, gradientPattern), iio::kUTTypeJPEG, iio::kCGImageStatusComplete, 1 },
        { "png", iiotest::writePNG(8, 8, 4, 8, gradientPattern), iio::kUTTypePNG, iio::kCGImageStatusComplete, 1 },
        { "tiff", iiotest::writeTIFF({}, gradientPattern), iio::kUTTypeTIFF, iio::kCGImageStatusComplete, 1 },
        { "pdf", { '%', 'P', 'D', 'F', '-', '1', '.', '4', '\n' }, iio::kUTTypePDF, iio::kCGImageStatusComplete, 1 },
        { "garbage", { 1, 2, 3, 4, 5, 6, 7, 8 }, "", iio::kCGImageStatusUnknownType, 0 },
    };
    // Even the garbage bytes must yield a source; what is wrong with them shows in the status, the
    // empty type and the count of 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto source = iio::ImageSource::createWithData(sourceData(c.bytes));
        ASSERT_TRUE(source);
        EXPECT_EQ(source->type(), c.type);
        EXPECT_EQ(source->status(), c.status);
        EXPECT_EQ(source->count(), c.count);
        EXPECT_EQ(source->statusAtIndex(1), iio::kCGImageStatusUnknownType);
        EXPECT_FALSE(source->createImageAtIndex(1));
    }
    // A PDF is identified but never decoded, whatever the rasterisation DPI.
    auto pdf = iio::ImageSource::createWithData(sourceData(cases[3].bytes));
    // The source was built from cases[3], the PDF row, so a row added above it would change what
    // this checks.
    EXPECT_FALSE(pdf->createImageAtIndex(0, sourceOptions({ { iio::kCGImageSourceRasterizationDPI, 150 } })));
    EXPECT_TRUE(pdf->lastError());
}

TEST(ImageSource, BadInputGivesErrorsNotCrashes)
{
    auto jpeg = iiotest::writeJPEG(64, 64, 3, 90, gradientPattern);
    auto png = iiotest::writePNG(32, 32, 4, 16, gradientPattern);
    auto tiff = iiotest::writeTIFF({}, gradientPattern);
    const std::vector<std::vector<uint8_t>> truncated = {
        std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 40),    // inside the header
        std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2),  // inside the scan
        std::vector<uint8_t>(png.begin(), png.begin() + 60),
        std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2),
        std::vector<uint8_t>(tiff.begin(), tiff.begin() + 12),
    };
    for (const auto& bytes : truncated) {
        auto source = iio::ImageSource::createWithData(sourceData(bytes));
        ASSERT_TRUE(source);
        // Both outcomes are accepted for cut-off data: an image whose rows may end early, or no
        // image together with an error that explains it.
        if (auto image = source->createImageAtIndex(0))
            (void)readAllRows(*image);  // may stop short, must not crash or read uninitialised bytes
        else
            EXPECT_TRUE(source->lastError());
    }
    // A PNG header claiming 2^31 - 1 pixels a side is refused before anything is allocated.
    auto bomb = png;
    // Width and height are big-endian 32-bit fields in the PNG header, at offsets 16 and 20 after
    // the 8-byte signature and the chunk's length and type, so one 8-byte copy replaces both.
    const uint8_t huge[8] = { 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF };
    std::memcpy(bomb.data() + 16, huge, 8);
    auto source = iio::ImageSource::createWithData(sourceData(bomb));
    EXPECT_EQ(source->status(), iio::kCGImageStatusInvalidData);
    EXPECT_FALSE(source->createImageAtIndex(0));
    EXPECT_FALSE(iio::ImageSource::createWithURL("/nonexistent/file.jpg"));
}

TEST(ImageSource, JPEGSubsampleSizes)
{
    auto bytes = iiotest::writeJPEG(4000, 3000, 3, 75, [](size_t x, size_t y, size_t) { return uint32_t((x ^ y) & 0xFF); });
    auto source = iio::ImageSource::createWithData(sourceData(bytes));
    // Sizes round up, so that a partial last block still yields a pixel: 4000 / 3 = 1333.3 becomes
    // 1334, and 3000 / 16 = 187.5 becomes 188.
    const struct { int factor; size_t w, h; } cases[] = { { 1, 4000, 3000 }, { 2, 2000, 1500 }, { 4, 1000, 750 },
        { 8, 500, 375 }, { 3, 1334, 1000 }, { 16, 250, 188 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.factor);
        auto image = source->createImageAtIndex(0, sourceOptions({ { iio::kCGImageSourceSubsampleFactor, c.factor } }));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), c.w);
        EXPECT_EQ(image->height(), c.h);
    }
    auto quarter = source->createImageAtIndex(0, sourceOptions({ { iio::kCGImageSourceSubsampleFactor, 4 } }));
    EXPECT_EQ(readAllRows(*quarter).size(), quarter->bytesPerRow() * 750);
}

TEST(ImageSource, BandReadEqualsWholeDecode)
{
    auto bytes = iiotest::writeJPEG(9000, 64, 3, 90, gradientPattern);
    auto source = iio::ImageSource::createWithData(sourceData(bytes));
    for (int factor : { 1, 2, 3 }) {
        SCOPED_TRACE(factor);
        auto image = source->createImageAtIndex(0, sourceOptions({ { iio::kCGImageSourceSubsampleFactor, factor } }));
        ASSERT_TRUE(image);
        const auto whole = readAllRows(*image);
        ASSERT_EQ(whole.size(), image->bytesPerRow() * image->height());
        // The band starts below the middle so that earlier rows must be skipped. With factor 3 the
        // 64 rows become 22, and the band is rows 14 to 18; factor 1 gives rows 35 to 39.
        const size_t first = image->height() / 2 + 3, rows = 5;
        auto session = cg::AccessSession::create(image->dataProvider());
        // skipForward counts bytes, not rows, and returns how many it passed; a shorter skip would
        // line the band up with the wrong rows of the whole decode.
        ASSERT_EQ(session->skipForward(first * image->bytesPerRow()), first * image->bytesPerRow());
        std::vector<uint8_t> band(rows * image->bytesPerRow());
        size_t got = 0;
        while (got < band.size()) {
            const size_t n = session->getBytes(band.data() + got, band.size() - got);
            // Unlike readAllRows, this stops the test at a zero-byte read, which would otherwise
            // loop for ever.
            ASSERT_GT(n, 0u);
            got += n;
        }
        EXPECT_EQ(0, std::memcmp(band.data(), whole.data() + first * image->bytesPerRow(), band.size()));
    }
}

TEST(ImageSource, JPEGLayouts)
{
    auto rgb = iio::ImageSource::createWithData(sourceData(iiotest::writeJPEG(33, 17, 3, 90, gradientPattern)));
    auto plain = rgb->createImageAtIndex(0);
    EXPECT_EQ(plain->bitsPerPixel(), 24u);
    EXPECT_EQ(plain->alphaInfo(), 0u);
    auto rgbx = rgb->createImageAtIndex(0, sourceOptions({ { iio::kCGImageSourceShouldPreferRGB32, true } }));
    ASSERT_TRUE(rgbx);
    EXPECT_EQ(rgbx->bitsPerPixel(), 32u);
    // In Core Graphics numbering 5 means a skipped last byte and 6, further down, a skipped first
    // byte; neither is alpha, yet both must be filled with 0xFF.
    EXPECT_EQ(rgbx->alphaInfo(), 5u);
    const auto pixels = readAllRows(*rgbx);
    // 33 × 17 × 4 = 2244 bytes means that rows carry no padding, which the fixed stride of 4 in
    // the loops relies on.
    ASSERT_EQ(pixels.size(), 33u * 17 * 4);
    for (size_t i = 3; i < pixels.size(); i += 4)
        ASSERT_EQ(pixels[i], 0xFF);
    // Padding first: the same colour bytes, the opaque byte ahead of them.
    auto xrgb = rgb->createImageAtIndex(0,
        sourceOptions({ { iio::kCGImageSourceShouldPreferRGB32, true }, { iio::kCGImageSourceShouldPreferRGB32SkipFirst, true } }));
    ASSERT_TRUE(xrgb);
    EXPECT_EQ(xrgb->bitsPerPixel(), 32u);
    EXPECT_EQ(xrgb->alphaInfo(), 6u);
    const auto first = readAllRows(*xrgb);
    ASSERT_EQ(first.size(), pixels.size());
    for (size_t i = 0; i < pixels.size(); i += 4) {
        ASSERT_EQ(first[i], 0xFF) << i;
        ASSERT_EQ(std::memcmp(&first[i + 1], &pixels[i], 3), 0) << i;
    }
    // Alone, the skip-first key asks for nothing.
    EXPECT_EQ(rgb->createImageAtIndex(0, sourceOptions({ { iio::kCGImageSourceShouldPreferRGB32SkipFirst, true } }))->bitsPerPixel(), 24u);
    auto gray = iio::ImageSource::createWithData(sourceData(iiotest::writeJPEG(8, 8, 1, 90, gradientPattern)));
    EXPECT_EQ(gray->createImageAtIndex(0)->bitsPerPixel(), 8u);
    // libjpeg marks CMYK with the Adobe APP14 marker, whose convention stores inverted values.
    auto cmyk = iio::ImageSource::createWithData(sourceData(iiotest::writeJPEG(16, 16, 4, 100, [](size_t, size_t, size_t c) { return uint32_t(40 * c + 20); })));
    auto cmykImage = cmyk->createImageAtIndex(0);
    ASSERT_TRUE(cmykImage);
    EXPECT_EQ(cmykImage->layout().model, pixfmt::Model::CMYK);
    const auto inks = readAllRows(*cmykImage);
    // The writer got 40 × c + 20, that is 20 for cyan and 140 for black, and inversion gives 255 −
    // 20 = 235 and 255 − 140 = 115. The margin of 3 allows for JPEG loss.
    EXPECT_NEAR(inks[0], 235, 3);
    EXPECT_NEAR(inks[3], 115, 3);
}

TEST(ImageSource, PNGAlphaPremultipliedInHostOrder)
{
    // 16-bit RGBA: red 40000 at alpha 32768.
    auto bytes = iiotest::writePNG(5, 3, 4, 16, [](size_t, size_t, size_t c) { return c == 3 ? 32768u : c == 0 ? 40000u : 0u; });
    auto source = iio::ImageSource::createWithData(sourceData(bytes));
    auto image = source->createImageAtIndex(0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bitmapInfo(), 0x1001u);
    EXPECT_EQ(image->bitsPerPixel(), 64u);
    const auto pixels = readAllRows(*image);
    uint16_t px[4];
    std::memcpy(px, pixels.data(), 8);
    // Premultiplied with rounding to nearest: (40000 × 32768 + 32767) / 65535 is 20000 in integer
    // arithmetic.
    EXPECT_EQ(px[0], uint16_t((40000ull * 32768 + 32767) / 65535));
    EXPECT_EQ(px[3], 32768);
    auto props = source->copyPropertiesAtIndex(0).asDictionary();
    EXPECT_TRUE(props->objectForKey(iio::kCGImagePropertyHasAlpha).boolValue());
    EXPECT_EQ(props->objectForKey(iio::kCGImagePropertyPixelWidth).intValue(), 5);
    // 8-bit gray with alpha arrives alpha first.
    auto ga = iio::ImageSource::createWithData(sourceData(iiotest::writePNG(4, 4, 2, 8, [](size_t, size_t, size_t c) { return c ? 128u : 200u; })));
    auto gaImage = ga->createImageAtIndex(0);
    EXPECT_EQ(gaImage->alphaInfo(), 2u);
    const auto gaPixels = readAllRows(*gaImage);
    EXPECT_EQ(gaPixels[0], 128);
    // (25600 + 127) / 255 is 100 after truncation; the gray byte follows its alpha.
    EXPECT_EQ(gaPixels[1], (200 * 128 + 127) / 255);
}

TEST(ImageSource, TIFFLayouts)
{
    using iiotest::TiffSpec;
    auto value16 = [](size_t x, size_t y, size_t c) { return uint32_t(x * 1000 + y * 10 + c); };
    struct Case {
        const char* label;
        TiffSpec spec;
        size_t bpp;
        // Core Graphics bitmap bits: 1 is premultiplied alpha last, 0x1000 is 16-bit little-endian
        // order, and 0x2100 joins 32-bit little-endian order with the float flag. Both RGBA cases
        // expect 1, so unassociated alpha has to be multiplied in while decoding.
        uint32_t info;
        bool decodeInverted;
    } cases[] = {
        { "RGB16 LZW", { 40, 23, 3, 16, PHOTOMETRIC_RGB, COMPRESSION_LZW }, 48, 0x1000, false },
        { "RGBA8 unassociated", { 20, 20, 4, 8, PHOTOMETRIC_RGB, 1, false, false, EXTRASAMPLE_UNASSALPHA }, 32, 1, false },
        { "RGBA8 tiled associated", { 40, 40, 4, 8, PHOTOMETRIC_RGB, 1, true, false, EXTRASAMPLE_ASSOCALPHA }, 32, 1, false },
        { "RGBf", { 10, 10, 3, 32, PHOTOMETRIC_RGB, 1, false, true }, 96, 0x2100, false },
        { "I8 min-is-white", { 10, 10, 1, 8, PHOTOMETRIC_MINISWHITE }, 8, 0, true },
        { "bilevel", { 13, 4, 1, 1, PHOTOMETRIC_MINISBLACK }, 8, 0, false },
        { "CMYK8", { 9, 9, 4, 8, PHOTOMETRIC_SEPARATED }, 32, 0, false },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto bytes = iiotest::writeTIFF(c.spec, value16);
        auto source = iio::ImageSource::createWithData(sourceData(bytes));
        ASSERT_EQ(source->type(), iio::kUTTypeTIFF);
        auto image = source->createImageAtIndex(0);
        ASSERT_TRUE(image) << (source->lastError() ? source->lastError()->localizedDescription().str() : "");
        EXPECT_EQ(image->bitsPerPixel(), c.bpp);
        EXPECT_EQ(image->bitmapInfo(), c.info);
        // Min-is-white data is described by a decode array; the test checks only that one is
        // present, and that the other layouts have none.
        EXPECT_EQ(image->decode() != nullptr, c.decodeInverted);
        const auto pixels = readAllRows(*image);
        ASSERT_EQ(pixels.size(), image->bytesPerRow() * image->height());
        if (c.spec.bits == 16) {
            uint16_t v;
            // Two whole rows, three pixels of 6 bytes and one 2-byte sample lead to x = 3, y = 2,
            // channel 1, where the formula gives 3000 + 20 + 1 = 3021.
            std::memcpy(&v, pixels.data() + image->bytesPerRow() * 2 + 6 * 3 + 2, 2);
            EXPECT_EQ(v, value16(3, 2, 1));
        }
    }
}

TEST(ImageSource, ThumbnailsFitTheMaximum)
{
    auto bytes = iiotest::writeJPEG(2000, 1500, 3, 80, gradientPattern);
    auto source = iio::ImageSource::createWithData(sourceData(bytes));
    auto thumb = source->createThumbnailAtIndex(0, sourceOptions({ { iio::kCGImageSourceCreateThumbnailFromImageAlways, true },
        { iio::kCGImageSourceThumbnailMaxPixelSize, 1024 } }));
    ASSERT_TRUE(thumb);
    // The longer side takes the maximum and the other keeps the ratio: 1500 × 1024 / 2000 = 768.
    // The portrait below works the same way by height, 30 × 45 / 90 = 15.
    EXPECT_EQ(thumb->width(), 1024u);
    EXPECT_EQ(thumb->height(), 768u);
    EXPECT_EQ(thumb->alphaInfo(), 5u);
    EXPECT_EQ(thumb->bitsPerPixel(), 32u);
    // Without an embedded thumbnail and without IfAbsent there is none.
    EXPECT_FALSE(source->createThumbnailAtIndex(0, sourceOptions({ { iio::kCGImageSourceThumbnailMaxPixelSize, 256 } })));
    auto portrait = iio::ImageSource::createWithData(sourceData(iiotest::writePNG(30, 90, 3, 8, gradientPattern)));
    auto small = portrait->createThumbnailAtIndex(0, sourceOptions({ { iio::kCGImageSourceCreateThumbnailFromImageIfAbsent, true },
        { iio::kCGImageSourceThumbnailMaxPixelSize, 45 } }));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width(), 15u);
    EXPECT_EQ(small->height(), 45u);
}

} // namespace
