// Image encoding: the alpha rule, file metadata, the file and data forms and
// their sized variants, read back with the image library.

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/providers/DGCIImageProvider.hpp"

#include "ci/Context.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A w x h RGBA8 image (premultiplied, alpha last): pixel (x, y) = (x, y, 0, alpha).
fnd::Ref<DGImage> encodingTestImage(size_t w, size_t h, uint8_t alpha)
{
    std::vector<uint8_t> bytes(w * h * 4);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            uint8_t* p = &bytes[(y * w + x) * 4];
            // The colour climbs by 8 a column and stops at alpha, since a premultiplied colour may
            // not exceed its alpha: with alpha 128, column 3 stores 24 and column 20 stores 128
            // instead of 160.
            p[0] = uint8_t(std::min<size_t>(x * 8, alpha));
            p[1] = uint8_t(std::min<size_t>(y * 8, alpha));
            p[2] = 0;
            p[3] = alpha;
        }
    auto space = DGColorSpace::newsRGBColorSpace();
    return DGImage::imageWithBitmap(fnd::Data::create(bytes.data(), bytes.size()), w * 4,
        DGMakeSize(w, h), kDGFormatRGBA8, space.get());
}

fnd::Value encodingOptions(std::initializer_list<std::pair<fnd::Value, fnd::Value>> entries)
{
    return fnd::Value(fnd::Dictionary::create(entries));
}

// Reads one property of the first image in the encoded data. An empty value stands both for data
// that does not open and for an image without properties, so a caller cannot tell the two apart.
fnd::Value encodingProperty(const fnd::Ref<fnd::Data>& data, std::string_view key)
{
    auto source = iio::ImageSource::createWithData(data);
    if (!source)
        return fnd::Value();
    auto properties = source->copyPropertiesAtIndex(0).asDictionary();
    return properties ? properties->objectForKey(fnd::Value(key)) : fnd::Value();
}

// Renders Core Image images into Core Graphics images as the render pipeline will.
fnd::Ref<cg::Image> encodingTestCGImage(
    const fnd::Ref<ci::Image>& image, DGColorSpace*, const cg::Rect& from)
{
    return ci::Context::create()->createCGImage(*image, from);
}

// A provider with no pixel form at all.
class EncodingBareProvider final : public DGImageProvider {
    FND_CLASS(EncodingBareProvider, DGImageProvider)
public:
    static fnd::Ref<EncodingBareProvider> create()
    {
        return fnd::Ref<EncodingBareProvider>::adopt(new EncodingBareProvider());
    }
    // The extent is not empty, so the missing data in the tests below comes from the lack of
    // pixels and not from a zero size.
    DGRect_st extent() const override { return DGMakeRect(0, 0, 4, 4); }
    int format() const override { return kDGFormatARGB8; }
};

} // namespace

FND_DEFINE_CLASS(EncodingBareProvider)

TEST(ImageEncoding, HasAlphaFalseRemovesTheAlphaChannel)
{
    auto image = encodingTestImage(8, 4, 128);
    struct Case {
        const char* label;
        fnd::Value options;
        bool alpha;
    } cases[] = {
        { "key absent", fnd::Value(), true },
        { "HasAlpha true",
            encodingOptions({ { fnd::Value(iio::kCGImagePropertyHasAlpha), fnd::Value(true) } }),
            true },
        { "HasAlpha false",
            encodingOptions({ { fnd::Value(iio::kCGImagePropertyHasAlpha), fnd::Value(false) } }),
            false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto png = DGImage::dataForUTI(iio::kUTTypePNG, image.get(), c.options);
        ASSERT_TRUE(png);
        ASSERT_GT(png->length(), 0u);
        // The flag is checked twice: here as the property the file reports, and below on the
        // decoded image.
        EXPECT_EQ(encodingProperty(png, iio::kCGImagePropertyHasAlpha).boolValue(), c.alpha);
        auto decoded = iio::ImageSource::createWithData(png)->createImageAtIndex(0);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width(), 8u);
        // 0, 5 and 6 are the Core Graphics alpha infos for no alpha, a skipped last byte and a
        // skipped first byte; other values mean a real alpha channel.
        EXPECT_EQ(
            decoded->alphaInfo() != 0 && decoded->alphaInfo() != 5 && decoded->alphaInfo() != 6,
            c.alpha);
    }
}

TEST(ImageEncoding, OptionsReachTheEncoderAndMetadataTheFile)
{
    auto image = encodingTestImage(64, 64, 255);
    auto low = DGImage::dataForUTI(iio::kUTTypeJPEG, image.get(),
        encodingOptions(
            { { fnd::Value(iio::kCGImageDestinationLossyCompressionQuality), fnd::Value(0.05) } }));
    auto high = DGImage::dataForUTI(iio::kUTTypeJPEG, image.get(),
        encodingOptions(
            { { fnd::Value(iio::kCGImageDestinationLossyCompressionQuality), fnd::Value(1.0) } }));
    ASSERT_TRUE(low && high);
    // Both files come from the same pixels and differ only in the quality option. If the option
    // were lost on the way to the encoder, the lengths would be equal and the strict comparison
    // would fail.
    EXPECT_LT(low->length(), high->length());

    auto tiff = fnd::Dictionary::create(
        { { fnd::Value(iio::kCGImagePropertyTIFFMake), fnd::Value("Test Maker") } });
    // The metadata nests three deep: the export key holds this dictionary, which holds the TIFF
    // dictionary, which holds the maker.
    auto metadata = fnd::Dictionary::create(
        { { fnd::Value(iio::kCGImagePropertyTIFFDictionary), fnd::Value(tiff) } });
    auto tagged = DGImage::dataForUTI(iio::kUTTypeJPEG, image.get(),
        encodingOptions({ { fnd::Value(kDGExportMetadataKey), fnd::Value(metadata) } }));
    ASSERT_TRUE(tagged);
    // In the file the TIFF dictionary stands directly among the image properties; the export key
    // is only an envelope in the options.
    auto readTIFF = encodingProperty(tagged, iio::kCGImagePropertyTIFFDictionary).asDictionary();
    ASSERT_TRUE(readTIFF);
    EXPECT_EQ(readTIFF->objectForKey(fnd::Value(iio::kCGImagePropertyTIFFMake)).asString(),
        fnd::String("Test Maker"));
}

TEST(ImageEncoding, FileFormWritesAWholeFileOrNone)
{
    // An unset and an empty TMPDIR both fall back to /tmp. The template must end in six X
    // characters, which mkdtemp replaces.
    std::string pattern = (std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) + "/ostrite-encoding-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern.data()));
    // Copied only after mkdtemp, which writes the real folder name into the pattern in place.
    const std::string folder = pattern;
    auto image = encodingTestImage(10, 6, 255);
    const fnd::String path(folder + "/image.tiff");
    ASSERT_TRUE(DGImage::streamDataForUTI(iio::kUTTypeTIFF, path, image.get(), fnd::Value()));
    auto source = iio::ImageSource::createWithURL(path.utf8());
    ASSERT_TRUE(source);
    auto decoded = source->createImageAtIndex(0);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 10u);
    EXPECT_EQ(decoded->height(), 6u);

    // Nothing appears where the file cannot be written or the type is unknown.
    EXPECT_FALSE(DGImage::streamDataForUTI(
        iio::kUTTypeTIFF, fnd::String(folder + "/missing/image.tiff"), image.get(), fnd::Value()));
    const std::string unknown = folder + "/image.unknown";
    EXPECT_FALSE(DGImage::streamDataForUTI(
        "public.unknown-type", fnd::String(unknown), image.get(), fnd::Value()));
    // A failed call has to leave no file behind, so stat must fail on the path; the return value
    // alone would not show a half-written file.
    struct stat st { };
    EXPECT_NE(stat(unknown.c_str(), &st), 0);
    EXPECT_FALSE(DGImage::streamDataForUTI(iio::kUTTypeTIFF, path, nullptr, fnd::Value()));
    EXPECT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
}

TEST(ImageEncoding, DataFormsWithoutAnImageGiveNoneOrEmptyData)
{
    auto bare = DGImage::createWithImageProvider(EncodingBareProvider::create());
    EXPECT_FALSE(DGImage::dataForUTI(iio::kUTTypePNG, bare.get(), fnd::Value()));
    EXPECT_FALSE(DGImage::dataForUTI(iio::kUTTypePNG, nullptr, fnd::Value()));
    // Unlike the static form, which returns null for an image without pixels, the member form
    // returns a data object of length 0, so its callers test the length and not the pointer.
    auto empty = bare->dataForUTI(iio::kUTTypePNG, bare->size(), fnd::Value());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->length(), 0u);
    // An unknown type gives the still empty data object.
    auto image = encodingTestImage(4, 4, 255);
    auto unknown = DGImage::dataForUTI("public.unknown-type", image.get(), fnd::Value());
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->length(), 0u);
}

TEST(ImageEncoding, SizedFormsEncodeTheScaledImage)
{
    auto image = encodingTestImage(40, 20, 255);
    // The image's own size is the image itself.
    auto same = image->dataForUTI(iio::kUTTypePNG, DGMakeSize(40, 20), fnd::Value());
    ASSERT_GT(same->length(), 0u);

    // Other sizes render the scaled Core Image form, through the render pipeline's contexts.
    const DGCIImageProviderRendering installed = DGCIImageProvider::rendering();
    // With no hooks installed the half-size image cannot be rendered and the data stays empty,
    // which shows that the scaled path depends on them.
    DGCIImageProvider::setRendering({});
    EXPECT_EQ(image->dataForUTI(iio::kUTTypePNG, DGMakeSize(20, 10), fnd::Value())->length(), 0u);
    DGCIImageProviderRendering hooks;
    hooks.createCGImage = encodingTestCGImage;
    DGCIImageProvider::setRendering(hooks);
    auto scaled = image->dataForUTI(iio::kUTTypePNG, DGMakeSize(20, 10), fnd::Value());
    // Put back before the assertions, because a failing ASSERT returns from the test at once and
    // would leave the test hook installed.
    DGCIImageProvider::setRendering(installed);
    ASSERT_GT(scaled->length(), 0u);
    auto decoded = iio::ImageSource::createWithData(scaled)->createImageAtIndex(0);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 20u);
    EXPECT_EQ(decoded->height(), 10u);
}
