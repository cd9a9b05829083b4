// The RAW decode stage: the chain built from a RAW dictionary (both
// versions, outside data), the parameters set on each role, the as-shot
// white point, the white-preserving bias of pipeline version 3, and a run
// over a real DNG's RAW dictionary.

#include "fixtures/raw/RawTestFilters.hpp"
#include "ci/Context.hpp"
#include "ci/Filter.hpp"
#include "ci/Image.hpp"
#include "ci/Vector.hpp"
#include "fnd/Array.hpp"
#include "fnd/Log.hpp"
#include "iio/ImageSource.hpp"
#include "ostrite/core/io/DGRawMethodVersions.hpp"
#include "ostrite/core/tests/fixtures/DNGWriter.hpp"
#include "ostrite/filters/colormath/DGColorMath.hpp"
#include "ostrite/pipeline/operations/DGRawDecodeOperation.hpp"
#include "ostrite/pipeline/operations/DGWhiteBalanceOperation.hpp"
#include "ostrite/pipeline/operations/detail/RawStageKernels.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <gtest/gtest.h>
#include <string>

using rawtest::rawDictionaryWithRoles;

namespace {

// The index in this list is also the slot number passed to filterInSlot(), so the order matters: 1
// is the exposure filter, 4 the hue-preserving gamut map, 5 the temperature filter and 7 the final
// gamut mapping. Tests compare the recorded run order with this list and erase entry 4 by
// position.
const char* const kRawStageAllRoles[] = { "RAWConvert", "RAWAdjustExposureAndBias", "RAWAdjustColorMatrix",
    "RAWAdjustColorTRC", "RAWPreserveHueGamutMap", "RAWTemperatureAdjust", "RAWAdjustColors",
    "RAWGamutMapping" };

// A dictionary with all eight roles and a chosen exposure bias. The bias is written into the
// dictionary's own filter, so this has to happen before setInputRAWDictionary(), which copies the
// filters; a later change here would not reach the operation's chain.
fnd::Ref<fnd::Dictionary> rawStageFullDictionary(double bias)
{
    fnd::Ref<fnd::Dictionary> raw = rawDictionaryWithRoles({ kRawStageAllRoles[0], kRawStageAllRoles[1], kRawStageAllRoles[2],
        kRawStageAllRoles[3], kRawStageAllRoles[4], kRawStageAllRoles[5], kRawStageAllRoles[6], kRawStageAllRoles[7] });
    auto filters = raw->objectForKey(fnd::Value("filters")).asArray();
    auto exposure = filters->objectAtIndex(1).as<ci::Filter>();
    exposure->setValue(fnd::Value(bias), "inputBias");
    exposure->setValue(fnd::Value(0.0), "inputBaselineExposure");
    return raw;
}

// Cropped to 4 by 4 so that the image has a finite extent around the pixel that rawStagePixel()
// reads. Components may be negative or above 1, which the bias tests rely on.
fnd::Ref<ci::Image> rawStagePatch(float r, float g, float b)
{
    return ci::Image::imageWithColor(r, g, b, 1)->imageByCroppingToRect(cg::Rect { { 0, 0 }, { 4, 4 } });
}

// Renders the single pixel at (1, 1), inside the patch and away from its edge, as four floats; one
// row is therefore sizeof pixel = 16 bytes. A missing image or failed render marks the test as
// failed but still returns, so the caller goes on with zeros instead of using a null image.
std::array<float, 4> rawStagePixel(const fnd::Ref<ci::Image>& image)
{
    std::array<float, 4> pixel {};
    EXPECT_TRUE(image);
    if (image) {
        EXPECT_TRUE(ci::Context::create()->render(*image, pixel.data(), sizeof pixel,
            cg::Rect { { 1, 1 }, { 1, 1 } }, ci::kCIFormatRGBAf, nullptr));
    }
    return pixel;
}

// The run record is global and grows with each render. A test that compares it has to clear
// roleRuns() before the run it wants to look at.
std::vector<std::string> rawStageRoles()
{
    std::vector<std::string> roles;
    for (const rawtest::RoleRun& run : rawtest::roleRuns())
        roles.push_back(run.role);
    return roles;
}

} // namespace

// Version 1 and a missing version both give the short chain. Its two filters still sit in slots 5
// and 7 although they are at positions 0 and 1, so code that looks a filter up by slot works the
// same for both kinds of chain.
TEST(RawDecodeStage, OldVersionsBuildTheTwoFilterChainAndRunItTheSameInVersion3)
{
    auto op = DGRawDecodeOperation::create();
    // The empty value stands for a dictionary without a "version" entry. One operation is used for
    // both rounds, so the second dictionary also has to replace the chain built from the first.
    for (const fnd::Value& version : { fnd::Value(1), fnd::Value() }) {
        auto raw = fnd::Dictionary::createMutable({ { fnd::Value("wx"), fnd::Value(0.31) },
            { fnd::Value("wy"), fnd::Value(0.33) } });
        if (version.hasValue())
            raw->setObject(version, fnd::Value("version"));
        op->setInputRAWDictionary(raw.get());
        ASSERT_EQ(op->filterChain().size(), 2u);
        EXPECT_EQ(op->filterChain()[0]->name(), "CIRAWTemperatureAdjust");
        EXPECT_EQ(op->filterChain()[1]->name(), "CIRAWGamutMapping");
        EXPECT_EQ(op->filterInSlot(5), op->filterChain()[0].get());
        EXPECT_EQ(op->filterInSlot(7), op->filterChain()[1].get());
        EXPECT_FALSE(op->filterInSlot(0));
        EXPECT_FALSE(op->filterInSlot(1));
        EXPECT_EQ(op->defaultExposureBias(), 0);
        // The gamut mapping filter gets the very dictionary object handed in, not a copy, which is
        // why pointers are compared.
        EXPECT_EQ(op->filterInSlot(7)->valueForKey("inputRAWDictionary").asDictionary().get(), raw.get());
    }
    fnd::Ref<ci::Image> input = rawStagePatch(0.4f, 0.3f, 0.2f);
    // Pipeline version 3 takes over the bias of the exposure filter, and this chain has none in
    // slot 1. Nothing is left for it to change, so the pixels have to match exactly.
    const auto v2 = rawStagePixel(op->processImage(input, nullptr, nullptr, 2));
    const auto v3 = rawStagePixel(op->processImage(input, nullptr, nullptr, 3));
    EXPECT_EQ(v2, v3);
    auto white = op->filterInSlot(5)->valueForKey("inputWhitePoint").as<ci::Vector>();
    ASSERT_TRUE(white);
    EXPECT_DOUBLE_EQ(white->X(), 0.31);
    EXPECT_DOUBLE_EQ(white->Y(), 0.33);
}

// The dictionary's own filters must stay untouched, because the stage sets parameters on its
// filters at each run. The chain therefore holds copies, keeps the order of the array and drops
// entries that are not filters.
TEST(RawDecodeStage, ChainTakesCopiesOfTheRoleFiltersAndSkipsWhatIsNoFilter)
{
    fnd::setLogSinkForTesting([](std::string_view) {});
    fnd::Ref<fnd::Dictionary> raw = rawDictionaryWithRoles({ "RAWConvert", "RAWAdjustColorTRC",
        "SomethingElse", "RAWGamutMapping" });
    // The array and the dictionary are copied before the text and the number go in, since the
    // objects from the dictionary are not mutable.
    auto filters = fnd::dynamicRefCast<fnd::Array>(
        raw->objectForKey(fnd::Value("filters")).asArray()->mutableCopy());
    filters->addObject(fnd::Value("not a filter"));
    filters->addObject(fnd::Value(42));
    auto withJunk = fnd::dynamicRefCast<fnd::Dictionary>(raw->mutableCopy());
    withJunk->setObject(fnd::Value(filters), fnd::Value("filters"));

    auto op = DGRawDecodeOperation::create();
    op->setInputRAWDictionary(withJunk.get());
    fnd::setLogSinkForTesting({});
    // Six entries went in: four filters and two that are none. "SomethingElse" counts as a filter
    // and runs in its place, but no slot leads to it.
    ASSERT_EQ(op->filterChain().size(), 4u); // an unknown role runs, unslotted
    // Slot and position differ as soon as a role is missing: the tone curve filter is second in
    // this chain and still answers to slot 3.
    EXPECT_NE(op->filterInSlot(0), filters->objectAtIndex(0).as<ci::Filter>().get());
    EXPECT_EQ(op->filterInSlot(3), op->filterChain()[1].get());
    // No exposure filter: no recovery filter and a default bias of 0.
    EXPECT_FALSE(op->filterInSlot(1));
    EXPECT_FALSE(op->filterInSlot(8));
    EXPECT_EQ(op->defaultExposureBias(), 0);
    EXPECT_DOUBLE_EQ(op->asShotWhiteX(), 0.3457);

    // Wrong types for every key are taken as absent: an empty two-filter chain.
    auto bad = fnd::Dictionary::create({ { fnd::Value("version"), fnd::Value("2") },
        { fnd::Value("wx"), fnd::Value("x") }, { fnd::Value("filters"), fnd::Value(7) } });
    op->setInputRAWDictionary(bad.get());
    EXPECT_EQ(op->filterChain().size(), 2u);
    EXPECT_EQ(op->asShotWhiteX(), 0);
    // Here the version is a proper 2 and just the filter list is wrong. That selects the new kind
    // of chain with nothing in it, and the run then hands the image through unchanged.
    auto emptyFilters = fnd::Dictionary::create({ { fnd::Value("version"), fnd::Value(2) },
        { fnd::Value("filters"), fnd::Value("none") } });
    op->setInputRAWDictionary(emptyFilters.get());
    EXPECT_TRUE(op->filterChain().empty());
    fnd::Ref<ci::Image> input = rawStagePatch(0.4f, 0.3f, 0.2f);
    const auto out = rawStagePixel(op->processImage(input, nullptr, nullptr, 3));
    EXPECT_NEAR(out[0], 0.4f, 1e-6);
    EXPECT_NEAR(out[2], 0.2f, 1e-6);
}

// Parameters are set on the filters during processImage(), so each group of checks reads the slots
// after a run. The same operation is run three times, and a later run has to overwrite what an
// earlier one left on the filters.
TEST(RawDecodeStage, RunSetsEachRoleFromTheOperations)
{
    auto op = DGRawDecodeOperation::create();
    op->setInputRAWDictionary(rawStageFullDictionary(0.5).get());
    EXPECT_EQ(op->defaultExposureBias(), 0.5);
    op->setValue(fnd::Value("3"), "inputMethodVersion");
    fnd::Ref<ci::Image> input = rawStagePatch(0.4f, 0.3f, 0.2f);

    // Without exposure and white balance operations: the decoder's own values.
    rawtest::roleRuns().clear();
    op->processImage(input, nullptr, nullptr, 2);
    EXPECT_EQ(rawStageRoles(), std::vector<std::string>(std::begin(kRawStageAllRoles), std::end(kRawStageAllRoles)));
    EXPECT_EQ(op->filterInSlot(1)->valueForKey("inputBias").doubleValue(), 0.5);
    EXPECT_EQ(op->filterInSlot(1)->valueForKey("inputExposure").doubleValue(), 0);
    auto neutral = op->filterInSlot(0)->valueForKey("inputNeutral").asArray();
    ASSERT_TRUE(neutral);
    // The as-shot white point goes to the convert filter as an array of x and y.
    EXPECT_EQ(neutral->objectAtIndex(0).doubleValue(), 0.3457);
    EXPECT_EQ(neutral->objectAtIndex(1).doubleValue(), 0.3585);
    EXPECT_EQ(op->filterInSlot(5)->valueForKey("inputVersion").integerValue(), 3);
    EXPECT_EQ(op->filterInSlot(3)->valueForKey("inputBoostAmount").doubleValue(), 0.5);
    EXPECT_EQ(op->filterInSlot(3)->valueForKey("inputBoostPreserveHueAmount").doubleValue(), 0.25);
    // With no explicit boost there is nothing to change in the dictionary, so the gamut mapping
    // filter gets the original object.
    EXPECT_EQ(op->filterInSlot(7)->valueForKey("inputRAWDictionary").asDictionary().get(),
        op->inputRAWDictionary());

    // An exposure operation (any object answering the keys) and explicit boost values.
    auto exposure = DGRawDecodeOperation::create(); // stands in: answers nothing for EV keys
    op->setValue(fnd::Value(0.8), "inputBoostAmount");
    op->setValue(fnd::Value(0.1), "inputBoostPreserveHueAmount");
    // Handing in an exposure operation replaces the decoder's bias even when that operation has no
    // bias to give: 0.5 becomes 0. Passing null is what keeps the decoder's own.
    op->processImage(input, exposure.get(), nullptr, 2);
    EXPECT_EQ(op->filterInSlot(1)->valueForKey("inputBias").doubleValue(), 0); // as it answers
    EXPECT_EQ(op->filterInSlot(3)->valueForKey("inputBoostAmount").doubleValue(), 0.8);
    // The filter works in the decoder's scale, so the user's 0.1 arrives as 1 - 0.1 = 0.9.
    EXPECT_DOUBLE_EQ(op->filterInSlot(3)->valueForKey("inputBoostPreserveHueAmount").doubleValue(), 0.9);
    fnd::Ref<fnd::Dictionary> handed = op->filterInSlot(7)->valueForKey("inputRAWDictionary").asDictionary();
    ASSERT_TRUE(handed);
    // An explicit boost gives the gamut mapping filter a changed dictionary: "bamt" carries the
    // new 0.8, "filters" is left out, and other entries such as "wx" stay.
    EXPECT_EQ(handed->objectForKey(fnd::Value("bamt")).doubleValue(), 0.8);
    EXPECT_FALSE(handed->containsKey(fnd::Value("filters")));
    EXPECT_EQ(handed->objectForKey(fnd::Value("wx")).doubleValue(), 0.3457);

    // A RAW dictionary without "bamt" gets none added.
    auto noBoost = fnd::dynamicRefCast<fnd::Dictionary>(rawStageFullDictionary(0.5)->mutableCopy());
    noBoost->removeObjectForKey(fnd::Value("bamt"));
    op->setInputRAWDictionary(noBoost.get());
    op->processImage(input, nullptr, nullptr, 2);
    handed = op->filterInSlot(7)->valueForKey("inputRAWDictionary").asDictionary();
    EXPECT_FALSE(handed->containsKey(fnd::Value("bamt")));
    EXPECT_FALSE(handed->containsKey(fnd::Value("filters")));
}

TEST(RawDecodeStage, UnsetMethodVersionRunsTheDecodersDefaultMethod)
{
    // Version 0 would make the temperature filter white-balance a second time.
    auto op = DGRawDecodeOperation::create();
    op->setInputRAWDictionary(rawStageFullDictionary(0).get());
    ASSERT_FALSE(op->inputMethodVersion().hasValue());
    fnd::Ref<ci::Image> input = rawStagePatch(0.4f, 0.3f, 0.2f);
    // stoll reads the leading digits and stops at the first other character, so a default with a
    // suffix still gives its number. The check that it is above 0 matters: a default of 0 would
    // let the first case pass with the very version the stage has to avoid.
    const int64_t decoderDefault = std::stoll(std::string(DGDefaultImageIOMethodVersion().utf8()));
    ASSERT_GT(decoderDefault, 0);
    struct Case {
        fnd::Value version;
        int64_t expected;
    };
    // The unset version runs first, on a filter that has had no version from an earlier run. The
    // others show that a suffix is ignored and that a number works as well as text.
    for (const Case& c : { Case { fnd::Value(), decoderDefault }, Case { fnd::Value("1"), 1 },
             Case { fnd::Value("2.dng"), 2 }, Case { fnd::Value(3), 3 } }) {
        op->setInputMethodVersion(c.version);
        op->processImage(input, nullptr, nullptr, 2);
        EXPECT_EQ(op->filterInSlot(5)->valueForKey("inputVersion").integerValue(), c.expected)
            << c.version.stringValue().utf8();
    }
}

// The user sees whole numbers, while the real as-shot temperature and tint have fractions.
// Converting the shortened numbers back would shift the white point slightly, so a white balance
// that equals them has to select the exact wx and wy. One unit away in either value, the
// conversion applies.
TEST(RawDecodeStage, AsShotTemperatureAndTintKeepTheWhitePointExactly)
{
    const double wx = 0.3457, wy = 0.3585;
    DGFloat t0 = 0, tint0 = 0;
    xy_to_tempTint_dng(wx, wy, &t0, &tint0);
    auto op = DGRawDecodeOperation::create();
    op->setInputRAWDictionary(rawDictionaryWithRoles({ "RAWConvert", "RAWTemperatureAdjust" }, wx, wy).get());
    fnd::Ref<ci::Image> input = rawStagePatch(0.4f, 0.3f, 0.2f);

    struct Case {
        double temperature, tint;
        bool asShot;
    } cases[] = {
        { std::floor(t0), std::trunc(tint0), true },
        { std::floor(t0), std::trunc(tint0) + 1, false },
        { std::floor(t0) + 1, std::trunc(tint0), false },
    };
    for (const Case& c : cases) {
        auto wb = DGWhiteBalanceOperation::create();
        wb->setInputTemperature(c.temperature);
        wb->setInputTint(c.tint);
        op->processImage(input, nullptr, wb.get(), 2);
        auto neutral = op->filterInSlot(0)->valueForKey("inputNeutral").asArray();
        auto white = op->filterInSlot(5)->valueForKey("inputWhitePoint").as<ci::Vector>();
        ASSERT_TRUE(neutral && white);
        DGFloat x = wx, y = wy;
        if (!c.asShot)
            tempTint_to_xy_dng(c.temperature, c.tint, &x, &y);
        // Compared without a tolerance: the stage has to hand on either the stored white point
        // itself or the result of the same conversion. The convert filter gets it as an array, the
        // temperature filter as a vector, and both must agree.
        EXPECT_EQ(neutral->objectAtIndex(0).doubleValue(), x) << c.temperature << " " << c.tint;
        EXPECT_EQ(neutral->objectAtIndex(1).doubleValue(), y);
        EXPECT_EQ(white->X(), x);
        EXPECT_EQ(white->Y(), y);
        // Makes sure that the case tells something: if the conversion landed on the as-shot x, the
        // checks above could not tell the two paths apart.
        if (!c.asShot) {
            EXPECT_NE(x, wx);
        }
    }
}

TEST(RawDecodeStage, Version3ReplacesTheExposureBiasAndSkipsTheHueGamutMap)
{
    // A colour with a negative component in linear Adobe RGB, and a grey.
    fnd::Ref<ci::Image> outside = rawStagePatch(-0.5f, 0.5f, 0.4f);
    fnd::Ref<ci::Image> grey = rawStagePatch(0.5f, 0.5f, 0.5f);
    struct Case {
        double bias;
        bool kernel;
    } cases[] = { { 0.0, true }, { -0.5, false }, { 2.0, true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bias);
        auto op = DGRawDecodeOperation::create();
        op->setInputRAWDictionary(rawStageFullDictionary(c.bias).get());
        rawtest::roleRuns().clear();
        const auto v2 = rawStagePixel(op->processImage(outside, nullptr, nullptr, 2));
        ASSERT_EQ(rawtest::roleRuns().size(), 8u);
        EXPECT_EQ(rawtest::roleRuns()[1].bias, c.bias);

        rawtest::roleRuns().clear();
        const auto v3 = rawStagePixel(op->processImage(outside, nullptr, nullptr, 3));
        std::vector<std::string> expected(std::begin(kRawStageAllRoles), std::end(kRawStageAllRoles));
        expected.erase(expected.begin() + 4); // the hue-preserving gamut map
        EXPECT_EQ(rawStageRoles(), expected);
        ASSERT_EQ(rawtest::roleRuns().size(), 7u);
        // The record holds the bias the filter saw while running. When the kernel takes over, the
        // filter runs with 0 so that the bias is not applied twice; afterwards its own value is
        // back, as the next check shows. Without that, a following version 2 run on the same chain
        // would lose the bias.
        EXPECT_EQ(rawtest::roleRuns()[1].bias, c.kernel ? 0.0 : c.bias);
        EXPECT_EQ(op->filterInSlot(1)->valueForKey("inputBias").doubleValue(), c.bias); // restored
        if (c.kernel) {
            EXPECT_NE(v3, v2);
        } else {
            // The pixels match although the hue-preserving gamut map ran in just one of the two
            // renders.
            EXPECT_EQ(v3, v2);
        }
        EXPECT_EQ(v3[3], 1.0f);

        if (c.bias == 0.0) {
            // Bias 0, slope 1: a grey stays as it is.
            const auto g = rawStagePixel(op->processImage(grey, nullptr, nullptr, 3));
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(g[i], 0.5f, 1e-4) << i;
        }
    }
}

// rawBias2Pixel changes the three components in place and takes an offset and a slope after them.
// A slope of 1 with an offset of 0 leaves the handling of negative components as the sole effect,
// which is what the first two parts look at.
TEST(RawDecodeStage, Bias2KeepsTheGainAndPullsNegativeColoursTowardLuminance)
{
    using dg::rawdetail::rawBias2Pixel;
    // Bias 0, slope 1: colours without a negative component are unchanged.
    float inside[3] = { 0.2f, 0.5f, 0.9f };
    rawBias2Pixel(inside, 0, 1);
    EXPECT_FLOAT_EQ(inside[0], 0.2f);
    EXPECT_FLOAT_EQ(inside[2], 0.9f);
    // A negative component moves toward the luminance (1/3 here): scale 0.875.
    float negative[3] = { -0.2f, 0.5f, 0.5f };
    rawBias2Pixel(negative, 0, 1);
    const float lum = 1.0f / 3.0f;
    // In numbers: -0.2 lies 0.5333 below the luminance; 0.875 of that is 0.4667, which gives
    // -0.1333. The 0.5 becomes 0.3333 + 0.875 * 0.1667 = 0.4792. The colour is pulled in by a part
    // of the way, so the red component is still negative.
    EXPECT_NEAR(negative[0], lum + 0.875f * (-0.2f - lum), 1e-6);
    EXPECT_NEAR(negative[1], lum + 0.875f * (0.5f - lum), 1e-6);
    // With the stage's arguments a level equal to the gain stays at the gain.
    const double gain = 2.0, offset = 0.001 * 3.0 * gain, slope = gain / (gain - offset);
    float white[3] = { float(gain), float(gain), float(gain) };
    rawBias2Pixel(white, float(offset * slope), float(slope));
    for (float c : white)
        EXPECT_NEAR(c, gain, 1e-5);
}

TEST(RawDecodeStage, RunsTheDecodersChainOfARealDNG)
{
    // Read from a file: its name tells the camera format.
    const std::filesystem::path path = std::filesystem::temp_directory_path()
        / ("raw-stage-" + std::to_string(::getpid()) + ".dng");
    // The stream is a temporary and is closed at the end of this statement, so the file is
    // complete before the image source opens it.
    std::ofstream(path, std::ios::binary) << dgtest::linearDNG(64, 48);
    auto source = iio::ImageSource::createWithURL(path.string());
    // Set up before the first ASSERT, so the file is removed even when the test returns early.
    struct Remove {
        std::filesystem::path path;
        ~Remove() { std::filesystem::remove(path); }
    } remove { path };
    ASSERT_TRUE(source);
    fnd::Ref<fnd::Dictionary> raw = source->copyRAWDictionaryAtIndex(0).asDictionary();
    ASSERT_TRUE(raw) << source->type() << " "
                     << (source->lastError() ? source->lastError()->description().utf8() : "");
    auto op = DGRawDecodeOperation::create();
    op->setInputRAWDictionary(raw.get());
    // Eight roles in slot order; the recovery filter joins when the process has one.
    const size_t recovery = op->filterInSlot(8) ? 1 : 0;
    ASSERT_EQ(op->filterChain().size(), 8u + recovery);
    for (size_t slot = 0; slot < 8; ++slot)
        EXPECT_TRUE(op->filterInSlot(slot)) << slot;
    EXPECT_EQ(op->filterChain()[1].get(), op->filterInSlot(1));
    fnd::Ref<ci::Image> input = rawStagePatch(0.18f, 0.18f, 0.18f);
    // A white balance at the truncated as-shot values renders as none does;
    // a warmer one renders differently.
    DGFloat t0 = 0, tint0 = 0;
    xy_to_tempTint_dng(op->asShotWhiteX(), op->asShotWhiteY(), &t0, &tint0);
    auto asShot = DGWhiteBalanceOperation::create();
    // Shortened just as the stage compares them, floor for temperature and trunc for tint; other
    // rounding could miss the as-shot case.
    asShot->setInputTemperature(std::floor(t0));
    asShot->setInputTint(std::trunc(tint0));
    auto warmer = DGWhiteBalanceOperation::create();
    warmer->setInputTemperature(std::floor(t0) - 1500);
    for (uint32_t version : { 2u, 3u }) {
        SCOPED_TRACE(version);
        const auto pixel = rawStagePixel(op->processImage(input, nullptr, nullptr, version));
        for (float c : pixel)
            EXPECT_TRUE(std::isfinite(c));
        EXPECT_NEAR(pixel[3], 1, 1e-5);
        // Exact equality is possible because the as-shot case uses the stored white point itself.
        // Going through temperature and tint would leave small differences in the pixel. The
        // operation 1500 lower proves that the white balance has an effect at all.
        EXPECT_EQ(rawStagePixel(op->processImage(input, nullptr, asShot.get(), version)), pixel);
        EXPECT_NE(rawStagePixel(op->processImage(input, nullptr, warmer.get(), version)), pixel);
    }
}
