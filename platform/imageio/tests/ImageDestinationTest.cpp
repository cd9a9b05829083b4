// Image destinations: round trips with ICC profiles, quality, alpha removal, LZW, metadata.

#include "Fixtures.hpp"

#include "fnd/Dictionary.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <tiffio.h>

namespace {

// Encodes images in memory, decodes the result and checks what is kept: colour profile, pixel
// layout, compression, alpha and metadata. The tests get their input by decoding fixture bytes,
// pass it to encodeWith with per-image properties or file metadata, and open the returned data as
// a new source. The decoding helper below takes image 0 and gives a null reference when no source
// can be made.
fnd::Ref<cg::Image> destinationSourceImage(const std::vector<uint8_t>& bytes)
{
    auto source = iio::ImageSource::createWithData(fnd::Data::create(bytes.data(), bytes.size()));
    return source ? source->createImageAtIndex(0) : fnd::Ref<cg::Image>();
}

// A null result means that the destination could not be created or that finalize failed, so
// callers see no half-written data. Properties go with the image, while metadata goes to the
// destination as a whole and is set only when it holds a value. Both must be handed over before
// finalize.
fnd::Ref<fnd::Data> encodeWith(const fnd::Ref<cg::Image>& image, std::string_view type, const fnd::Value& properties,
    const fnd::Value& metadata = {})
{
    auto data = fnd::Data::createMutable();
    auto destination = iio::ImageDestination::createWithData(data, type, 1);
    if (!destination)
        return {};
    destination->addImage(image, properties);
    if (metadata.hasValue())
        destination->setProperties(metadata);
    return destination->finalize() ? data : fnd::Ref<fnd::Data>();
}

// Alpha is a constant 40000 and the colours follow position: at x = 23, y = 9, c = 2 the sum is
// 20700 + 2700 + 14000 = 37400. The mask keeps larger positions within 16 bits.
uint32_t destinationPattern(size_t x, size_t y, size_t c) { return c == 3 ? 40000u : uint32_t((x * 900 + y * 300 + c * 7000) & 0xFFFF); }

TEST(ImageDestination, RoundTripsKeepProfilesAndLayouts)
{
    auto srgbICC = cg::ColorSpace::createWithName(cg::kCGColorSpaceAdobeRGB1998)->copyICCData();
    auto png16 = destinationSourceImage(iiotest::writePNG(24, 10, 4, 16, destinationPattern));
    ASSERT_TRUE(png16);
    // Re-tag the image with Adobe RGB so the profile written is not the default one.
    auto tagged = cg::Image::create(png16->width(), png16->height(), 16, 64, png16->bytesPerRow(),
        cg::ColorSpace::createWithName(cg::kCGColorSpaceAdobeRGB1998), png16->bitmapInfo(), png16->dataProvider(),
        nullptr, true, cg::kCGRenderingIntentDefault);
    ASSERT_TRUE(tagged);
    // Compression 5 is the TIFF code for LZW, the value read back as COMPRESSION_LZW at the end.
    // The same dictionary goes to PNG and JPEG too, where it must not upset the encode.
    auto lzw = fnd::Dictionary::create({ { iio::kCGImagePropertyTIFFDictionary,
        fnd::Value(fnd::Dictionary::create({ { iio::kCGImagePropertyTIFFCompression, 5 } })) } });
    for (std::string_view type : { iio::kUTTypePNG, iio::kUTTypeTIFF, iio::kUTTypeJPEG }) {
        SCOPED_TRACE(std::string(type));
        auto data = encodeWith(tagged, type, fnd::Value(lzw));
        ASSERT_TRUE(data);
        auto source = iio::ImageSource::createWithData(data);
        EXPECT_EQ(source->type(), type);
        auto back = source->createImageAtIndex(0);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->width(), 24u);
        ASSERT_TRUE(back->colorSpace());
        EXPECT_TRUE(back->colorSpace()->iccData().isEqual(*srgbICC));
        // JPEG has no alpha channel, so the 16-bit RGBA layout can come back only from PNG and
        // TIFF.
        if (type != iio::kUTTypeJPEG) {
            EXPECT_EQ(back->bitmapInfo(), 0x1001u);  // 16-bit RGBA, premultiplied, host order
        }
    }
    // LZW is recorded in the TIFF's compression tag.
    auto tiff = encodeWith(tagged, iio::kUTTypeTIFF, fnd::Value(lzw));
    std::string pattern = (std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) + "/iio-lzw-XXXXXX";
    // mkstemp replaces the six X characters in place, so it needs the string's own writable
    // buffer, and path then names the created file.
    char* path = pattern.data();
    const int fd = mkstemp(path);
    ASSERT_EQ(write(fd, tiff->bytes(), tiff->length()), ssize_t(tiff->length()));
    close(fd);
    TIFF* tif = TIFFOpen(path, "r");
    uint16_t compression = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFClose(tif);
    unlink(path);
    EXPECT_EQ(compression, COMPRESSION_LZW);
}

TEST(ImageDestination, AlphaRemovalQualityAndMetadata)
{
    auto rgba = destinationSourceImage(iiotest::writePNG(16, 16, 4, 8, destinationPattern));
    auto noAlpha = encodeWith(rgba, iio::kUTTypePNG,
        fnd::Value(fnd::Dictionary::create({ { iio::kCGImagePropertyHasAlpha, false } })));
    auto back = iio::ImageSource::createWithData(noAlpha)->createImageAtIndex(0);
    EXPECT_EQ(back->alphaInfo(), 0u);
    EXPECT_EQ(back->bitsPerPixel(), 24u);

    // The steps of 13, 29 and 71 wrap at 256, as from x = 19 (247) to x = 20 (260, stored as 4),
    // which gives the encoder sharp detail whose size depends on the quality.
    auto photo = destinationSourceImage(iiotest::writeJPEG(64, 64, 3, 95, [](size_t x, size_t y, size_t c) { return uint32_t((x * 13 + y * 29 + c * 71) & 0xFF); }));
    // A failed encode counts as 0 bytes, so a failure at 0.8 breaks the second comparison below
    // and one at 1.0 the first.
    auto sizeAt = [&](double q) {
        auto d = encodeWith(photo, iio::kUTTypeJPEG,
            fnd::Value(fnd::Dictionary::create({ { iio::kCGImageDestinationLossyCompressionQuality, q } })));
        return d ? d->length() : 0;
    };
    EXPECT_LT(sizeAt(0.8), sizeAt(1.0));
    EXPECT_GT(sizeAt(0.8), sizeAt(0.2));

    auto metadata = fnd::Dictionary::create({
        { iio::kCGImagePropertyTIFFDictionary, fnd::Value(fnd::Dictionary::create({ { iio::kCGImagePropertyTIFFMake, "Maker" }, { iio::kCGImagePropertyTIFFModel, "Model 1" } })) },
        { iio::kCGImagePropertyExifDictionary, fnd::Value(fnd::Dictionary::create({ { iio::kCGImagePropertyExifDateTimeOriginal, "2009:01:02 03:04:05" } })) },
    });
    // The per-image properties are empty here, so Make, Model and the date can reach the file only
    // through setProperties.
    auto withMetadata = encodeWith(photo, iio::kUTTypeJPEG, {}, fnd::Value(metadata));
    ASSERT_TRUE(withMetadata);
    auto props = iio::ImageSource::createWithData(withMetadata)->copyPropertiesAtIndex(0).asDictionary();
    auto tiffProps = props->objectForKey(iio::kCGImagePropertyTIFFDictionary).asDictionary();
    ASSERT_TRUE(tiffProps);
    EXPECT_EQ(tiffProps->objectForKey(iio::kCGImagePropertyTIFFModel).asString(), "Model 1");
    auto exifProps = props->objectForKey(iio::kCGImagePropertyExifDictionary).asDictionary();
    ASSERT_TRUE(exifProps);
    EXPECT_EQ(exifProps->objectForKey(iio::kCGImagePropertyExifDateTimeOriginal).asString(), "2009:01:02 03:04:05");

    // One image only; unknown types and counts are refused.
    EXPECT_FALSE(iio::ImageDestination::createWithData(fnd::Data::createMutable(), "public.gif", 1));
    EXPECT_FALSE(iio::ImageDestination::createWithData(fnd::Data::createMutable(), iio::kUTTypePNG, 2));
}

// The GPS dictionary is read as exiftool wrote it and written back on export.
TEST(ImageDestination, GPSDictionaryReadAndWritten)
{
    std::ifstream in(std::string(IIO_METADATA_DIR) + "/gps.jpg", std::ios::binary);
    const std::vector<uint8_t> bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    ASSERT_FALSE(bytes.empty());
    // The same expectations serve the original file and each rewritten one. An ASSERT inside the
    // lambda leaves only the lambda, so the test goes on after it.
    auto check = [](const fnd::Dictionary& props) {
        auto gps = props.objectForKey(iio::kCGImagePropertyGPSDictionary).asDictionary();
        ASSERT_TRUE(gps);
        // Angles come back as decimal degrees: 48° 51′ 29.6″ is 48 + 51/60 + 29.6/3600 =
        // 48.858222. The hemisphere stays in the Ref entry, so the longitude is positive although
        // its reference is W.
        EXPECT_NEAR(gps->objectForKey(iio::kCGImagePropertyGPSLatitude).doubleValue(), 48.858222, 1e-5);
        EXPECT_EQ(gps->objectForKey(iio::kCGImagePropertyGPSLatitudeRef).asString(), "N");
        EXPECT_NEAR(gps->objectForKey(iio::kCGImagePropertyGPSLongitude).doubleValue(), 2.2945, 1e-5);
        EXPECT_EQ(gps->objectForKey(iio::kCGImagePropertyGPSLongitudeRef).asString(), "W");
        EXPECT_NEAR(gps->objectForKey(iio::kCGImagePropertyGPSAltitude).doubleValue(), 35.5, 1e-6);
        EXPECT_EQ(gps->objectForKey(iio::kCGImagePropertyGPSAltitudeRef).integerValue(), 0);
        EXPECT_EQ(gps->objectForKey(iio::kCGImagePropertyGPSTimeStamp).asString(), "13:45:30.25");
        EXPECT_EQ(gps->objectForKey(iio::kCGImagePropertyGPSDateStamp).asString(), "2021:06:01");
    };
    auto source = iio::ImageSource::createWithData(fnd::Data::create(bytes.data(), bytes.size()));
    const fnd::Value props = source->copyPropertiesAtIndex(0);
    ASSERT_TRUE(props.asDictionary());
    check(*props.asDictionary());

    auto image = source->createImageAtIndex(0);
    ASSERT_TRUE(image);
    for (auto type : { iio::kUTTypeJPEG, iio::kUTTypeTIFF }) {
        SCOPED_TRACE(type);
        auto written = encodeWith(image, type, {}, props);  // the properties as the metadata to write
        ASSERT_TRUE(written);
        auto back = iio::ImageSource::createWithData(written)->copyPropertiesAtIndex(0);
        ASSERT_TRUE(back.asDictionary());
        check(*back.asDictionary());
    }
}

} // namespace
