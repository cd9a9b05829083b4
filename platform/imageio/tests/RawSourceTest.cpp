// RAW sources over small DNGs written with libtiff: structure, properties,
// camera-linear and rendered reads, subsampling, previews, the decode cache,
// the RAW dictionary and method versions.

#include "Fixtures.hpp"
#include "ci/Context.hpp"
#include "ci/Filter.hpp"
#include "ci/FilterAttributes.hpp"
#include "ci/Image.hpp"

#include "cg/AccessSession.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"
#include "iio/Library.hpp"

#include <gtest/gtest.h>

#include <libraw/libraw_version.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Writes small DNG files whose scene values are known and checks that the RAW path returns them as
// properties, thumbnails, linear or rendered pixels and a dictionary of filters. A DngSpec sets up
// the file, greyScene or a lambda supplies the light level, writeDNG produces the bytes,
// rawReadRows pulls rows from the decoded image and rawSample picks single values. Options travel
// as a dictionary built here from a braced list. The two tests that count decodes work on files
// under HOME and share one cache and counter, so they clear the cache first and compare against an
// earlier count.
fnd::Value rawOptions(std::initializer_list<std::pair<fnd::Value, fnd::Value>> entries)
{
    return fnd::Value(fnd::Dictionary::create(entries));
}

// Reads rows from first onwards; the default count means up to the last row. It returns an empty
// vector when there is no session or the skip falls short, and fewer bytes than asked when the
// data ends early, so callers compare the size before indexing.
std::vector<uint8_t> rawReadRows(const cg::Image& image, size_t first = 0, size_t rows = size_t(-1))
{
    auto session = cg::AccessSession::create(image.dataProvider());
    if (!session)
        return {};
    // first must not exceed the height, or the unsigned subtraction wraps. With height 48 and
    // first 40, the default count becomes 8.
    rows = std::min(rows, image.height() - first);
    if (first > 0 && session->skipForward(first * image.bytesPerRow()) != first * image.bytesPerRow())
        return {};
    std::vector<uint8_t> out(rows * image.bytesPerRow());
    size_t got = 0;
    while (got < out.size()) {
        const size_t n = session->getBytes(out.data() + got, out.size() - got);
        if (n == 0)
            break;
        got += n;
    }
    out.resize(got);
    return out;
}

// The index counts 16-bit samples, not bytes or pixels: green of pixel 32 in an RGB row is 32 × 3
// + 1 = 97, read from byte 194. There is no range check, so the rows must be known to reach that
// far.
uint16_t rawSample(const std::vector<uint8_t>& rows, size_t index)
{
    uint16_t v;
    std::memcpy(&v, rows.data() + 2 * index, 2);
    return v;
}

// A grey scene at linear level 0.4: the camera records 0.4 × its neutral.
iiotest::LinearPattern greyScene(const iiotest::DngSpec& spec)
{
    // The neutral is captured by value, so the pattern stays valid if the spec changes or goes
    // away. Position is ignored; a neutral of 0.5 in a channel gives 0.2 there.
    return [n0 = spec.neutral[0], n1 = spec.neutral[1], n2 = spec.neutral[2]](size_t, size_t, size_t c) {
        return 0.4f * (c == 0 ? n0 : c == 1 ? n1 : n2);
    };
}

// HOME must be set, since its value goes straight into a string. A failed write is recorded with
// EXPECT because ASSERT works only in functions returning void; the path is returned either way.
std::string rawFixturePath(const char* name, const iiotest::DngFile& file)
{
    const std::string path = std::string(std::getenv("HOME")) + "/" + name;
    EXPECT_TRUE(iiotest::writeFileBytes(path, file.bytes));
    return path;
}

// Tests loop over both cases to run the same checks on a file with a colour filter mosaic and one
// without; the label names the failing case in the output.
struct RawFixtureCase {
    const char* label;
    bool cfa;
};
constexpr RawFixtureCase kRawFixtureCases[] = { { "linear", false }, { "cfa", true } };

TEST(RawSource, StructureAndPreviewLocation)
{
    for (const auto& c : kRawFixtureCases) {
        SCOPED_TRACE(c.label);
        iiotest::DngSpec spec;
        spec.cfa = c.cfa;
        const auto dng = iiotest::writeDNG(spec, greyScene(spec));
        auto source = iio::ImageSource::createWithData(fnd::Data::create(dng.bytes.data(), dng.bytes.size()));
        ASSERT_TRUE(source);
        EXPECT_TRUE(source->type().ends_with("raw-image")) << source->type();
        EXPECT_EQ(source->status(), iio::kCGImageStatusComplete);
        EXPECT_EQ(source->count(), 1u);
        auto props = source->copyPropertiesAtIndex(0).asDictionary();
        ASSERT_TRUE(props);
        EXPECT_EQ(props->objectForKey(iio::kCGImagePropertyPixelWidth).intValue(), 64);
        EXPECT_EQ(props->objectForKey(iio::kCGImagePropertyPixelHeight).intValue(), 48);
        EXPECT_FALSE(props->objectForKey(iio::kCGImagePropertyHasAlpha).boolValue());
        auto tiff = props->objectForKey(iio::kCGImagePropertyTIFFDictionary).asDictionary();
        ASSERT_TRUE(tiff);
        EXPECT_EQ(tiff->objectForKey(iio::kCGImagePropertyTIFFMake).asString().str(), "Lumtest");
        auto raw = props->objectForKey(iio::kCGImagePropertyRawDictionary).asDictionary();
        ASSERT_TRUE(raw);
        // "{offset, length}": the preview's bytes as they lie in the file.
        const std::string text = raw->objectForKey(iio::kCGImagePropertyRawJPEGThumbnail).asString().str();
        unsigned long offset = 0, length = 0;
        // Both numbers must parse and the range must lie within the file before the bytes are
        // indexed, which is why these checks are ASSERTs.
        ASSERT_EQ(std::sscanf(text.c_str(), "{%lu, %lu}", &offset, &length), 2) << text;
        ASSERT_EQ(length, dng.preview.size());
        ASSERT_LE(offset + length, dng.bytes.size());
        EXPECT_EQ(dng.bytes[offset], 0xFF);
        EXPECT_EQ(dng.bytes[offset + 1], 0xD8);
        EXPECT_EQ(0, std::memcmp(dng.bytes.data() + offset, dng.preview.data(), length));
        // The embedded preview is the thumbnail unless one from the image is forced.
        auto thumb = source->createThumbnailAtIndex(0);
        ASSERT_TRUE(thumb);
        EXPECT_EQ(thumb->width(), 32u);
        EXPECT_EQ(thumb->height(), 24u);
        EXPECT_EQ(thumb->alphaInfo(), 5u);
        auto fromImage = source->createThumbnailAtIndex(0, rawOptions({ { iio::kCGImageSourceCreateThumbnailFromImageAlways, true },
            { iio::kCGImageSourceThumbnailMaxPixelSize, 40 } }));
        ASSERT_TRUE(fromImage);
        // 64 × 48 scaled to 40 wide gives 48 × 40 / 64 = 30 rows. At 40 the result is wider than
        // the 32-pixel preview, which tells the two origins apart.
        EXPECT_EQ(fromImage->width(), 40u);
        EXPECT_EQ(fromImage->height(), 30u);
    }
}

TEST(RawSource, WithoutPreviewTheThumbnailComesFromTheImage)
{
    iiotest::DngSpec spec;
    spec.cfa = true;
    spec.preview = false;
    const auto dng = iiotest::writeDNG(spec, greyScene(spec));
    auto source = iio::ImageSource::createWithData(fnd::Data::create(dng.bytes.data(), dng.bytes.size()));
    ASSERT_TRUE(source->type().ends_with("raw-image"));
    auto raw = source->copyPropertiesAtIndex(0).asDictionary()->objectForKey(iio::kCGImagePropertyRawDictionary).asDictionary();
    ASSERT_TRUE(raw);
    EXPECT_FALSE(raw->objectForKey(iio::kCGImagePropertyRawJPEGThumbnail).hasValue());
    // With neither a preview nor permission to make one, asking for a size alone gives nothing.
    EXPECT_FALSE(source->createThumbnailAtIndex(0, rawOptions({ { iio::kCGImageSourceThumbnailMaxPixelSize, 32 } })));
    auto thumb = source->createThumbnailAtIndex(0, rawOptions({ { iio::kCGImageSourceCreateThumbnailFromImageIfAbsent, true },
        { iio::kCGImageSourceThumbnailMaxPixelSize, 32 } }));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width(), 32u);
    EXPECT_EQ(thumb->height(), 24u);
    // The grey scene stays grey in the thumbnail (rendered at as-shot white).
    const auto px = rawReadRows(*thumb, 12, 1);
    // Pixel 16 of row 12 is the centre of the 32 × 24 thumbnail; its third byte has index 66,
    // hence at least 67 bytes.
    ASSERT_GE(px.size(), 4u * 16 + 3);
    EXPECT_NEAR(px[4 * 16], px[4 * 16 + 1], 2);
    EXPECT_NEAR(px[4 * 16 + 2], px[4 * 16 + 1], 2);
}

TEST(RawSource, ExtendedReadIsCameraLinearAndRenderedReadIsNeutral)
{
    for (const auto& c : kRawFixtureCases) {
        SCOPED_TRACE(c.label);
        iiotest::DngSpec spec;
        spec.cfa = c.cfa;
        const auto dng = iiotest::writeDNG(spec, greyScene(spec));
        auto source = iio::ImageSource::createWithData(fnd::Data::create(dng.bytes.data(), dng.bytes.size()));
        // ShouldExtendRaw selects the camera-linear read; without the option, further down, the
        // same source renders to sRGB.
        auto linear = source->createImageAtIndex(0, rawOptions({ { iio::kCGImageSourceShouldExtendRaw, true } }));
        ASSERT_TRUE(linear) << (source->lastError() ? source->lastError()->localizedDescription().str() : "");
        EXPECT_EQ(linear->width(), 64u);
        EXPECT_EQ(linear->height(), 48u);
        EXPECT_EQ(linear->bitsPerPixel(), 48u);
        EXPECT_EQ(linear->bitmapInfo(), 0x1000u);
        EXPECT_EQ(linear->colorSpace()->name().str(), cg::kCGColorSpaceGenericHDR);
        const auto rows = rawReadRows(*linear);
        ASSERT_EQ(rows.size(), linear->bytesPerRow() * 48);
        // Black subtracted, white level at 65535, each channel its camera value (no balance).
        const size_t centre = (24 * 64 + 32) * 3;
        // centre is the first sample of pixel (32, 24): (24 × 64 + 32) × 3 = 4704, which holds as
        // long as rows are tight. A neutral of 1.0 gives 0.4 × 65535 = 26214, with a margin of
        // about 328.
        for (size_t ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(rawSample(rows, centre + ch), 0.4 * spec.neutral[ch] * 65535.0, 0.005 * 65535.0) << ch;

        auto rendered = source->createImageAtIndex(0);
        ASSERT_TRUE(rendered);
        EXPECT_EQ(rendered->bitmapInfo(), 0x1000u);
        EXPECT_EQ(rendered->colorSpace()->name().str(), cg::kCGColorSpaceSRGB);
        EXPECT_EQ(rendered->width(), linear->width());
        EXPECT_EQ(rendered->height(), linear->height());
        const auto shown = rawReadRows(*rendered);
        ASSERT_EQ(shown.size(), rendered->bytesPerRow() * 48);
        const double g = rawSample(shown, centre + 1);
        // The floor of 0.3 rules out a dark or empty result, which would also have equal channels.
        // The equality itself shows that the camera's neutral was balanced away.
        EXPECT_GT(g, 0.3 * 65535.0);
        EXPECT_NEAR(rawSample(shown, centre), g, 0.01 * 65535.0);
        EXPECT_NEAR(rawSample(shown, centre + 2), g, 0.01 * 65535.0);
    }
}

TEST(RawSource, SubsampleSizes)
{
    for (const auto& c : kRawFixtureCases) {
        SCOPED_TRACE(c.label);
        iiotest::DngSpec spec;
        spec.cfa = c.cfa;
        const auto dng = iiotest::writeDNG(spec, greyScene(spec));
        auto source = iio::ImageSource::createWithData(fnd::Data::create(dng.bytes.data(), dng.bytes.size()));
        // Uneven sizes round up: 64 / 3 = 21.3 becomes 22. The linear and the rendered read must
        // agree on them.
        const struct { int factor; size_t w, h; } cases[] = { { 1, 64, 48 }, { 2, 32, 24 }, { 4, 16, 12 }, { 8, 8, 6 }, { 3, 22, 16 } };
        for (const auto& f : cases) {
            SCOPED_TRACE(f.factor);
            for (bool extend : { false, true }) {
                auto image = source->createImageAtIndex(0, rawOptions({ { iio::kCGImageSourceSubsampleFactor, f.factor },
                    { iio::kCGImageSourceShouldExtendRaw, extend } }));
                ASSERT_TRUE(image);
                EXPECT_EQ(image->width(), f.w);
                EXPECT_EQ(image->height(), f.h);
                const auto rows = rawReadRows(*image);
                ASSERT_EQ(rows.size(), image->bytesPerRow() * f.h);
                if (extend) {
                    // The middle green sample for 22 × 16 is (8 × 22 + 11) × 3 + 1 = 562.
                    // Comparing with 0.4 unscaled takes the spec's green neutral to be 1.
                    EXPECT_NEAR(rawSample(rows, (f.h / 2 * f.w + f.w / 2) * 3 + 1), 0.4 * 65535.0, 0.01 * 65535.0);
                }
            }
        }
    }
}

TEST(RawSource, BandReadsDecodeOnceThroughTheCache)
{
    iiotest::DngSpec spec;
    spec.cfa = true;
    // The scene varies by position so that a band taken from the wrong rows differs; its peak, 63
    // / 80 = 0.79, stays below white.
    const auto dng = iiotest::writeDNG(spec, [](size_t x, size_t y, size_t c) { return float((x * 3 + y * 5 + c * 7) % 64) / 80.0f; });
    const std::string path = rawFixturePath("bands.dng", dng);
    // Entries left by earlier tests could serve the first read and spoil the counts, so the cache
    // is emptied before the count is taken.
    iio::clearRawDecodeCache();
    const auto extended = rawOptions({ { iio::kCGImageSourceShouldExtendRaw, true }, { iio::kCGImageSourceShouldCache, false } });
    const uint64_t before = iio::rawDecodeCount();
    std::vector<uint8_t> whole;
    {
        auto source = iio::ImageSource::createWithURL(path);
        whole = rawReadRows(*source->createImageAtIndex(0, extended));
        ASSERT_EQ(whole.size(), 64u * 6 * 48);
    }
    // The engine opens and closes a source for every band.
    for (size_t band = 0; band < 48; band += 16) {
        auto source = iio::ImageSource::createWithURL(path);
        auto image = source->createImageAtIndex(0, extended);
        // Dropping the source before reading requires the image to keep alive whatever its rows
        // depend on.
        source.reset();
        const auto rows = rawReadRows(*image, band, 16);
        ASSERT_EQ(rows.size(), 16u * image->bytesPerRow());
        EXPECT_EQ(0, std::memcmp(rows.data(), whole.data() + band * image->bytesPerRow(), rows.size()));
    }
    EXPECT_EQ(iio::rawDecodeCount(), before + 1);
    // Other decode settings are another entry; both stay (two decodes).
    auto source = iio::ImageSource::createWithURL(path);
    EXPECT_FALSE(rawReadRows(*source->createImageAtIndex(0)).empty());
    // This band comes from the earlier extended entry, so of these two reads only the rendered one
    // adds a decode.
    EXPECT_FALSE(rawReadRows(*source->createImageAtIndex(0, extended), 40, 2).empty());
    EXPECT_EQ(iio::rawDecodeCount(), before + 2);
    // A changed file is a new key.
    auto changed = iiotest::writeDNG(spec, [](size_t, size_t, size_t) { return 0.25f; });
    // Two DNGs of one spec can come out equally long, in which case the extra byte makes the size
    // differ as well as the content.
    changed.bytes.push_back(0);
    ASSERT_TRUE(iiotest::writeFileBytes(path, changed.bytes));
    auto again = iio::ImageSource::createWithURL(path);
    const auto flat = rawReadRows(*again->createImageAtIndex(0, extended), 10, 1);
    ASSERT_EQ(flat.size(), 64u * 6);
    EXPECT_NEAR(rawSample(flat, 30), 0.25 * 65535.0, 0.01 * 65535.0);
    EXPECT_EQ(iio::rawDecodeCount(), before + 3);
}

TEST(RawSource, TwoThreadsReadOneFile)
{
    iiotest::DngSpec spec;
    spec.cfa = true;
    const auto dng = iiotest::writeDNG(spec, [](size_t x, size_t y, size_t c) { return float((x + 2 * y + c) % 50) / 60.0f; });
    const std::string path = rawFixturePath("threads.dng", dng);
    iio::clearRawDecodeCache();
    const uint64_t before = iio::rawDecodeCount();
    std::vector<uint8_t> results[2];
    std::thread readers[2];
    // Each thread opens its own source and writes only its own slot of results, so the test needs
    // no lock; joining both comes before the slots are read.
    for (int t = 0; t < 2; ++t)
        readers[t] = std::thread([&, t] {
            auto source = iio::ImageSource::createWithURL(path);
            if (auto image = source ? source->createImageAtIndex(0, rawOptions({ { iio::kCGImageSourceShouldExtendRaw, true } })) : nullptr)
                results[t] = rawReadRows(*image);
        });
    for (auto& r : readers)
        r.join();
    ASSERT_EQ(results[0].size(), 64u * 6 * 48);
    EXPECT_EQ(results[0], results[1]);
    // Although the readers may overlap, one decode must serve both, so the cache has to cover a
    // decode still in progress.
    EXPECT_EQ(iio::rawDecodeCount(), before + 1);
}

TEST(RawSource, RawDictionary)
{
    // A neutral equal to the camera's response to D65 gives the D65 white point.
    iiotest::DngSpec spec;
    spec.cfa = true;
    // D65 as XYZ with Y = 1. Its chromaticity is x = 0.95047 / 3.0393 = 0.3127 and y = 1 / 3.0393
    // = 0.3290, the values expected for wx and wy.
    const double d65[3] = { 0.95047, 1.0, 1.08883 };
    double cam[3];
    // The colour matrix is stored row by row and takes XYZ to camera values.
    for (int i = 0; i < 3; ++i)
        cam[i] = spec.colorMatrix[3 * i] * d65[0] + spec.colorMatrix[3 * i + 1] * d65[1] + spec.colorMatrix[3 * i + 2] * d65[2];
    for (int i = 0; i < 3; ++i)
        spec.neutral[i] = float(cam[i] / cam[1]);
    const auto dng = iiotest::writeDNG(spec, greyScene(spec));
    auto source = iio::ImageSource::createWithData(fnd::Data::create(dng.bytes.data(), dng.bytes.size()));
    auto dict = source->copyRAWDictionaryAtIndex(0).asDictionary();
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->objectForKey("version").doubleValue(), 2.0);
    EXPECT_NEAR(dict->objectForKey("wx").doubleValue(), 0.3127, 0.003);
    EXPECT_NEAR(dict->objectForKey("wy").doubleValue(), 0.3290, 0.003);
    EXPECT_TRUE(dict->objectForKey("bamt").isNumber());
    EXPECT_TRUE(dict->objectForKey("bphamt").isNumber());
    // The eight role filters in slot order.
    auto filters = dict->objectForKey("filters").asArray();
    ASSERT_TRUE(filters);
    EXPECT_EQ(filters->count(), 8u);
    auto matrix = dict->objectForKey("_cameraMatrix").asArray();
    ASSERT_TRUE(matrix);
    ASSERT_EQ(matrix->count(), 9u);
    // The camera matrix takes D65 to the camera's response to it (up to scale).
    double response[3];
    for (int i = 0; i < 3; ++i)
        response[i] = matrix->objectAtIndex(3 * i).doubleValue() * d65[0] + matrix->objectAtIndex(3 * i + 1).doubleValue() * d65[1]
            + matrix->objectAtIndex(3 * i + 2).doubleValue() * d65[2];
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(response[i] / response[1], cam[i] / cam[1], 0.01) << i;
    auto neutral = dict->objectForKey("_asShotNeutral").asArray();
    ASSERT_TRUE(neutral);
    ASSERT_EQ(neutral->count(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(neutral->objectAtIndex(i).doubleValue(), spec.neutral[i], 0.01);
    EXPECT_NEAR(dict->objectForKey("_baselineExposure").doubleValue(), 0.25, 1e-6);

    // A reddish neutral (tungsten-like) moves the white point toward red, still in range.
    iiotest::DngSpec warm;
    const auto warmDng = iiotest::writeDNG(warm, greyScene(warm));
    auto warmSource = iio::ImageSource::createWithData(fnd::Data::create(warmDng.bytes.data(), warmDng.bytes.size()));
    auto warmDict = warmSource->copyRAWDictionaryAtIndex(0).asDictionary();
    const double wx = warmDict->objectForKey("wx").doubleValue(), wy = warmDict->objectForKey("wy").doubleValue();
    EXPECT_GT(wx, 0.2);
    EXPECT_LT(wx, 0.6);
    EXPECT_GT(wy, 0.2);
    EXPECT_LT(wy, 0.5);

    // Other formats have no RAW dictionary.
    auto jpeg = iiotest::writeJPEG(8, 8, 3, 90, [](size_t, size_t, size_t) { return 100u; });
    EXPECT_FALSE(iio::ImageSource::createWithData(fnd::Data::create(jpeg.data(), jpeg.size()))->copyRAWDictionaryAtIndex(0).hasValue());
}

TEST(RawSource, MethodVersionsAndReconstructionOptions)
{
    iiotest::DngSpec spec;
    spec.cfa = true;
    const auto dng = iiotest::writeDNG(spec, greyScene(spec));
    auto source = iio::ImageSource::createWithData(fnd::Data::create(dng.bytes.data(), dng.bytes.size()));
    // Numbers and strings are both accepted, and an unknown version ("9") or none at all falls
    // back to "2".
    const struct { fnd::Value given; const char* used; } versions[] = {
        { fnd::Value(1), "1" }, { fnd::Value(0), "0" }, { fnd::Value("2"), "2" }, { fnd::Value("3"), "3" },
        { fnd::Value("1.dng"), "1.dng" }, { fnd::Value("3.dng"), "3.dng" }, { fnd::Value("9"), "2" }, { fnd::Value(), "2" },
    };
    for (const auto& v : versions) {
        SCOPED_TRACE(v.used);
        // For the last row the key is left out altogether, which is not the same as passing it
        // with an empty value.
        const auto options = v.given.hasValue()
            ? rawOptions({ { iio::kCGImageSourceShouldUseMethodVersion, v.given }, { iio::kCGImageSourceShouldExtendRaw, true } })
            : rawOptions({ { iio::kCGImageSourceShouldExtendRaw, true } });
        auto dict = source->copyRAWDictionaryAtIndex(0, options).asDictionary();
        ASSERT_TRUE(dict);
        EXPECT_EQ(dict->objectForKey("_methodVersion").asString().str(), v.used);
        auto image = source->createImageAtIndex(0, options);
        ASSERT_TRUE(image);
        const auto rows = rawReadRows(*image, 24, 1);
        ASSERT_EQ(rows.size(), 64u * 6);
        EXPECT_NEAR(rawSample(rows, 32 * 3 + 1), 0.4 * 65535.0, 0.01 * 65535.0);
    }
    // Reconstruction options are handed on as given; noise reduction and chroma blur decode.
    auto reconstruction = fnd::Dictionary::create({ { iio::kCGImageSourceNoiseReductionAmount, 0.5 },
        { iio::kCGImageSourceChromaBlurEnabled, true }, { iio::kCGImageSourceChromaBlurRadius, 0.5 },
        { iio::kCGImageSourceSharpenIntensity, 0.3 }, { "SomethingElse", "kept" } });
    const auto options = rawOptions({ { iio::kCGImageSourceRawReconstructionOptions, reconstruction },
        { iio::kCGImageSourceShouldExtendRaw, true }, { iio::kCGImageSourceRawPropertiesHint, "ImportOnly" } });
    auto dict = source->copyRAWDictionaryAtIndex(0, options).asDictionary();
    // The comparison covers the unknown key too, so the dictionary must be passed through whole
    // and not filtered to known names.
    EXPECT_TRUE(dict->objectForKey("_reconstructionOptions").isEqual(fnd::Value(reconstruction)));
    auto image = source->createImageAtIndex(0, options);
    ASSERT_TRUE(image);
    const auto rows = rawReadRows(*image, 24, 1);
    ASSERT_EQ(rows.size(), 64u * 6);
    // The margin is twice that of the plain decode, 0.02 × 65535 or about 1311, to leave room for
    // the processing.
    EXPECT_NEAR(rawSample(rows, 32 * 3 + 1), 0.4 * 65535.0, 0.02 * 65535.0);
}

TEST(RawSource, BadRawInputFailsCleanly)
{
    iiotest::DngSpec spec;
    spec.cfa = true;
    const auto dng = iiotest::writeDNG(spec, greyScene(spec));
    std::vector<std::vector<uint8_t>> broken;
    broken.emplace_back(dng.bytes.begin(), dng.bytes.begin() + dng.bytes.size() / 2);  // pixels cut short
    broken.emplace_back(dng.bytes.begin(), dng.bytes.begin() + 300);                   // inside the directories
    auto scrambled = dng.bytes;
    // Damage starts at byte 8, after the TIFF header, so the byte order, magic number and first
    // directory offset stay intact while what follows is spoiled. The XOR with 0x5A changes each
    // byte it touches.
    for (size_t i = 8; i < 600 && i < scrambled.size(); i += 7)
        scrambled[i] ^= 0x5A;
    broken.push_back(scrambled);
    for (const auto& bytes : broken) {
        auto source = iio::ImageSource::createWithData(fnd::Data::create(bytes.data(), bytes.size()));
        // A source must exist even for damaged bytes. The calls after this may fail and their
        // results are ignored, but none may crash.
        ASSERT_TRUE(source);
        (void)source->copyPropertiesAtIndex(0);
        (void)source->copyRAWDictionaryAtIndex(0);
        (void)source->createThumbnailAtIndex(0, rawOptions({ { iio::kCGImageSourceCreateThumbnailFromImageIfAbsent, true } }));
        if (auto image = source->createImageAtIndex(0, rawOptions({ { iio::kCGImageSourceShouldExtendRaw, true } })))
            (void)rawReadRows(*image);  // may stop short; must not crash
    }
}

TEST(RawSource, LibraryFacts)
{
    EXPECT_TRUE(iio::imageIOVersionString().str().starts_with("2."));
    // The reported version must match the LibRaw headers this test is compiled against, so a
    // mismatch between library and headers shows here.
    EXPECT_EQ(iio::rawDecoderVersionString().str(), std::string(LIBRAW_VERSION_STR));
}

} // namespace

// A DNG read end to end: its extended image through the eight role filters of
// its own dictionary keeps a grey scene grey at the as-shot white.
TEST(RawSource, ExtendedImageThroughItsOwnChainStaysNeutral)
{
    for (const auto& c : kRawFixtureCases) {
        SCOPED_TRACE(c.label);
        iiotest::DngSpec spec;
        spec.cfa = c.cfa;
        const auto dng = iiotest::writeDNG(spec, greyScene(spec));
        auto source = iio::ImageSource::createWithData(fnd::Data::create(dng.bytes.data(), dng.bytes.size()));
        auto dict = source->copyRAWDictionaryAtIndex(0).asDictionary();
        ASSERT_TRUE(dict);
        auto filters = dict->objectForKey("filters").asArray();
        ASSERT_TRUE(filters);
        // This read carries no white balance, so neutrality at the end has to come from the
        // filters.
        auto linear = source->createImageAtIndex(0, rawOptions({ { iio::kCGImageSourceShouldExtendRaw, true } }));
        ASSERT_TRUE(linear);
        auto image = ci::Image::imageWithCGImage(linear);
        ASSERT_TRUE(image);
        // Array order matters: each filter takes the previous one's output as its inputImage, and
        // the final image is the result of all of them.
        for (const auto& v : *filters) {
            auto filter = v.as<ci::Filter>();
            ASSERT_TRUE(filter);
            filter->setValue(fnd::Value(image), "inputImage");
            image = filter->outputImage();
            ASSERT_TRUE(image) << filter->attributes()->objectForKey(fnd::Value(ci::kCIAttributeFilterName)).asString().str();
        }
        float px[4] = {};
        ASSERT_TRUE(ci::Context::create()->render(*image, px, sizeof px, fnd::makeRect(32, 24, 1, 1), ci::kCIFormatRGBAf, nullptr));
        // Black would pass the neutrality checks trivially, so some light is required first.
        EXPECT_GT(px[1], 0.05f);
        // The margin grows with the level: at green 0.4 it is 0.01 × 1.4 = 0.014.
        EXPECT_NEAR(px[0], px[1], 0.01f * (1 + px[1]));
        EXPECT_NEAR(px[2], px[1], 0.01f * (1 + px[1]));
        EXPECT_FLOAT_EQ(px[3], 1.0f);
    }
}
