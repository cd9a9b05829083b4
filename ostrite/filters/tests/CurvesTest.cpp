// Curves: the stored form of curve values, the kernel chosen by the gray
// choice, refusals (missing or short data, unknown gray choice), copies,
// the ProPhoto option, and the curve-data contract on pixels with the
// table's region of interest.

#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/tests/EngineFilterTestSupport.hpp"
#include "ostrite/filters/tone/DGCurvesFilter.hpp"

#include "fnd/Data.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// Packs `count` floats as curve data, entry i being f(i). Passing another count makes data that
// are too short or longer than needed.
fnd::Value curvesData(const std::function<float(size_t)>& f, size_t count = DGCurvesFilter::kCurveEntries)
{
    std::vector<float> v(count);
    for (size_t i = 0; i < count; ++i)
        v[i] = f(i);
    return fnd::Value(fnd::Data::create(v.data(), v.size() * sizeof(float)));
}

// Entry i stands for level i / 256, so 1280 entries cover levels from 0 up to 1279 / 256, just
// under 5.
float curvesIdentity(size_t i) { return float(i) / 256; }

// All four curves are the identity and the gray choice is 0, so a test changes only the input it
// is about. setDefaults is not called; the ProPhoto option is left unset.
fnd::Ref<ci::Filter> curvesOver(const fnd::Ref<ci::Image>& image)
{
    auto f = dgtest::make(kDGFilter_Curves);
    f->setValue(fnd::Value(image), "inputImage");
    for (const char* key : { "inputRGBData", "inputRedData", "inputGreenData", "inputBlueData" })
        f->setValue(curvesData(curvesIdentity), key);
    f->setValue(fnd::Value(int64_t(0)), "inputGrayChoice");
    return f;
}

// Reads the lookup table back from the second input of the kernel application: four 16-bit
// components per entry. Gives an empty table when the image is not such an application, for
// instance when the filter returned its input.
std::vector<uint16_t> curvesTableOf(const fnd::Ref<ci::Image>& out)
{
    auto* node = dgtest::application(out);
    if (!node || node->inputs.size() < 2)
        return {};
    const auto& data = node->inputs[1]->node().data;
    std::vector<uint16_t> table(data->length() / 2);
    std::memcpy(table.data(), data->bytes(), data->length());
    return table;
}

TEST(CurvesFilter, ValuesAreStoredAsSignedSquareRoots)
{
    struct Case {
        float value;
        uint16_t stored;
    };
    // The stored value is 16384 · (1 + sign · √|v|), held to 0-65535. For 0.25 that is 16384 · 1.5
    // = 24576; for -1 it is 0, and lower values stay there; for 9 it is 65536, one too many, so
    // 65535. NaN must end at 0 instead of reaching an integer conversion.
    const Case cases[] = { { 0, 16384 }, { 0.25f, 24576 }, { 1, 32768 }, { -1, 0 }, { -4, 0 }, { 9, 65535 }, { 100, 65535 },
        { std::nanf(""), 0 } };
    for (const auto& c : cases)
        EXPECT_EQ(DGCurvesFilter::storedCurveValue(c.value), c.stored) << c.value;

    auto f = curvesOver(dgtest::rowOf({ { 0.5f, 0.5f, 0.5f, 1 } }));
    // Only entry 3 differs, so reading a neighbouring entry by mistake gives 32768 instead of
    // 24576.
    f->setValue(curvesData([](size_t i) { return i == 3 ? 0.25f : 1.0f; }), "inputRedData");
    f->setValue(curvesData([](size_t) { return -1.0f; }), "inputRGBData");
    auto table = curvesTableOf(f->outputImage());
    ASSERT_EQ(table.size(), 1280u * 4);
    // Entry i, component c sits at i · 4 + c. The combined curve is -1 throughout and is stored as
    // 0, which sets component 3 apart from the others.
    EXPECT_EQ(table[3 * 4 + 0], 24576) << "red in component 0";
    EXPECT_EQ(table[4 * 4 + 0], 32768);
    EXPECT_EQ(table[3 * 4 + 3], 0) << "combined curve in component 3";
    // Green is still the identity, and entry 256 is 256 / 256 = 1.
    EXPECT_EQ(table[256 * 4 + 1], DGCurvesFilter::storedCurveValue(1)) << "green";
}

TEST(CurvesFilter, GrayChoiceSelectsKernelOneOrFiveAndOtherwiseReturnsTheInput)
{
    auto image = dgtest::rowOf({ { 0.5f, 0.5f, 0.5f, 1 } });
    struct Case {
        fnd::Value choice;
        const char* kernel;
    };
    // A choice given as the double 1.0 counts as 1. In 32 bits 1 << 40 would become 0 and select
    // the channel kernel, so the last case demands that the full 64-bit value is judged.
    const Case cases[] = { { fnd::Value(int64_t(0)), "curvesChannelFull" }, { fnd::Value(int64_t(1)), "curvesLumaFull" },
        { fnd::Value(1.0), "curvesLumaFull" }, { fnd::Value(int64_t(2)), nullptr }, { fnd::Value(int64_t(-1)), nullptr },
        { fnd::Value(int64_t(1) << 40), nullptr } };
    for (const auto& c : cases) {
        auto f = curvesOver(image);
        f->setValue(c.choice, "inputGrayChoice");
        auto out = f->outputImage();
        if (c.kernel)
            EXPECT_EQ(dgtest::kernelName(out), c.kernel);
        else
            EXPECT_EQ(out.get(), image.get()) << c.choice.description().utf8();
    }
}

TEST(CurvesFilter, MissingShortOrWrongCurveDataReturnsTheInput)
{
    auto image = dgtest::rowOf({ { 0.5f, 0.5f, 0.5f, 1 } });
    // 1279 floats are one entry short of the table; the other values are null or not data at all.
    // Any one of them is enough to turn the whole filter off, even when the other three curves are
    // good.
    const fnd::Value bad[] = { fnd::Value(), curvesData(curvesIdentity, 1279), fnd::Value("curve"), fnd::Value(3.0) };
    for (const auto& v : bad)
        for (const char* key : { "inputRGBData", "inputBlueData" }) {
            auto f = curvesOver(image);
            f->setValue(v, key);
            EXPECT_EQ(f->outputImage().get(), image.get()) << key << " " << v.description().utf8();
        }
    auto f = curvesOver(image);
    f->setValue(curvesData(curvesIdentity, 2000), "inputRedData");
    // Data only have to be long enough; 2000 entries exceed the 1280 needed.
    EXPECT_NE(f->outputImage().get(), image.get()) << "longer data is fine";
}

TEST(CurvesFilter, CopyCarriesAllSevenInputsAndDataAreCopiedIn)
{
    auto f = curvesOver(dgtest::rowOf({ { 0.5f, 0.5f, 0.5f, 1 } }));
    f->setValue(fnd::Value(true), "inputUseProPhoto");
    f->setValue(fnd::Value(int64_t(1)), "inputGrayChoice");
    auto copy = fnd::dynamicRefCast<ci::Filter>(f->copy());
    ASSERT_TRUE(copy);
    for (const char* key : { "inputImage", "inputRGBData", "inputRedData", "inputGreenData", "inputBlueData", "inputGrayChoice",
             "inputUseProPhoto" })
        EXPECT_TRUE(copy->valueForKey(key).isEqual(f->valueForKey(key))) << key;

    // The data object is shortened to 4 bytes after it was set. Had the filter kept a reference
    // instead of a copy, its curve would have shrunk from 5120 bytes too, after being accepted.
    auto mutableData = fnd::Data::createMutable(nullptr, 0);
    std::vector<float> v(1280, 0.5f);
    mutableData->appendBytes(v.data(), v.size() * sizeof(float));
    f->setValue(fnd::Value(mutableData), "inputRedData");
    mutableData->setLength(4);
    EXPECT_EQ(f->valueForKey("inputRedData").asData()->length(), 1280u * 4) << "the filter keeps its own copy";
}

TEST(CurvesFilter, ProPhotoNamesTheSpaceOnSamplerAndApplyOnlyWhenSet)
{
    for (bool proPhoto : { false, true }) {
        auto f = curvesOver(dgtest::rowOf({ { 0.5f, 0.5f, 0.5f, 1 } }));
        f->setValue(fnd::Value(proPhoto), "inputUseProPhoto");
        auto out = f->outputImage();
        auto* node = dgtest::application(out);
        ASSERT_TRUE(node);
        // The space must be on both the sampler and the result, or on neither. Naming it on one
        // side only would convert the pixels in one direction and shift the colours.
        EXPECT_EQ(bool(node->samplers[0].space), proPhoto);
        EXPECT_EQ(bool(node->options.colorSpace), proPhoto);
        EXPECT_EQ(node->samplers[0].filter, ci::SamplerFilter::Nearest);
        if (proPhoto)
            EXPECT_TRUE(node->options.colorSpace->isEqual(*DGLinearProPhotoSpace()));
        // The level at the table's end and its number of entries. They belong together, 5 · 256 =
        // 1280, and match the spacing of curvesIdentity.
        EXPECT_EQ(dgtest::argument(out, 2)[0], 5.0f);
        EXPECT_EQ(dgtest::argument(out, 3)[0], 1280.0f);
    }
}

TEST(CurvesFilter, CurveDataMapLevelsAsTheContractSaysFarFromTheTable)
{
    // Colours are premultiplied, with alpha 0.5 on the diagonal. Dividing by alpha takes red there
    // above 1, for example 30 / 40 / 0.5 = 1.5, so the curves are tried beyond the usual range
    // too.
    std::vector<dgtest::Pixel> pixels;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            pixels.push_back({ float(x) / 40, float(y) / 39, 0.25f, x == y ? 0.5f : 1.0f });
    auto image = dgtest::imageOf(40, 40, pixels);

    auto identity = curvesOver(image);
    // Renders a small square away from the origin. Which table entries a pixel needs depends on
    // its colour and not on its place, so the region asked of the table must not follow the
    // rendered rectangle.
    auto px = dgtest::render(*identity->outputImage(), 30, 30, 8, 8);
    for (int i = 0; i < 64; ++i)
        dgtest::expectPixelNear(px[size_t(i)], pixels[size_t((30 + i / 8) * 40 + 30 + i % 8)], 4e-4f, "identity curves");

    for (int64_t g : { 0, 1 }) {
        auto f = curvesOver(image);
        f->setValue(fnd::Value(g), "inputGrayChoice");
        // Doubling and squaring do not commute, so the expected values also fix how the curves
        // combine. At r = 0.75 doubling the square gives 1.125, squaring the double would give
        // 2.25.
        f->setValue(curvesData([](size_t i) { return 2 * curvesIdentity(i); }), "inputRedData");
        f->setValue(curvesData([](size_t i) { return curvesIdentity(i) * curvesIdentity(i); }), "inputRGBData");
        px = dgtest::render(*f->outputImage(), 30, 30, 8, 8);
        for (int i = 0; i < 64; ++i) {
            const auto& in = pixels[size_t((30 + i / 8) * 40 + 30 + i % 8)];
            const float a = in[3];
            // The curves work on unpremultiplied levels, so both the input here and the rendered
            // pixels below are divided by alpha.
            const float r = in[0] / a, gr = in[1] / a, b = in[2] / a;
            float er, eg, eb;
            if (g == 0) {
                er = 2 * r * r, eg = gr * gr, eb = b * b;
            } else {
                // With gray choice 1 the combined curve is looked up at the luminance and applied
                // as a common gain: lum² / lum = lum. Each channel is multiplied by it, and red is
                // then doubled by its own curve.
                const float lum = 0.2126f * r + 0.7152f * gr + 0.0722f * b;
                er = 2 * r * lum, eg = gr * lum, eb = b * lum;
            }
            // Square-root storage has coarser steps for larger values, so the tolerance for red
            // grows with the expected value once that is above 1.
            const float tol = 3e-3f * std::max(1.0f, er);
            EXPECT_NEAR(px[size_t(i)][0] / a, er, tol) << "g " << g << " pixel " << i;
            EXPECT_NEAR(px[size_t(i)][1] / a, eg, 3e-3f) << "g " << g;
            EXPECT_NEAR(px[size_t(i)][2] / a, eb, 3e-3f) << "g " << g;
            EXPECT_EQ(px[size_t(i)][3], a);
        }
    }
}

} // namespace

namespace {

// Every channel through its own curve, each case of the lookup: below the
// table (slope 1 down from entry 0), inside it, past its end (slope 1 on from
// the last entry) and NaN (entry 0). Identity curves give the levels back,
// a doubled red curve doubles red inside the table only.
TEST(CurvesFilter, EachChannelTakesItsOwnCurveBelowInsideAndPastTheTable)
{
    const float nan = std::nanf("");
    const std::vector<dgtest::Pixel> pixels { { -0.5f, 0.3f, 7.5f, 1 }, { 2.0f, -2.0f, 0.01f, 1 }, { 0.7f, 4.99f, 12.0f, 1 },
        { nan, 0.5f, -0.01f, 1 } };
    auto f = curvesOver(dgtest::rowOf(pixels));
    // The combined curve stays the identity as well, so a deviation comes from the channel curves
    // or from the ends of the table.
    f->setValue(fnd::Value(int64_t(0)), "inputGrayChoice");
    f->setValue(curvesData([](size_t i) { return 2 * curvesIdentity(i); }), "inputRedData");
    const auto px = dgtest::renderRow(*f->outputImage(), int(pixels.size()));
    // Red 2 lies inside the table and is doubled to 4, while red -0.5 lies below it: entry 0 plus
    // -0.5, not doubled. Blue 7.5 is past the end: 1279 / 256 plus the remaining distance gives
    // 7.5 again.
    const dgtest::Pixel expected[] = {
        { -0.5f, 0.3f, 7.5f, 1 },
        { 4.0f, -2.0f, 0.01f, 1 },
        { 1.4f, 4.99f, 12.0f, 1 },
        { 0.0f, 0.5f, -0.01f, 1 },
    };
    for (size_t i = 0; i < pixels.size(); ++i) {
        SCOPED_TRACE(i);
        // The tolerance follows red, the one channel whose curve enlarges it, and holds for the
        // whole pixel: 0.016 where red is 4.
        dgtest::expectPixelNear(px[i], expected[i], 4e-3f * std::max(1.0f, std::fabs(expected[i][0])));
    }
}

} // namespace
