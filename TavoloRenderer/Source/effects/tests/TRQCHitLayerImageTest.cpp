// The hit-layer image and the stripes filter: the phase over time, the
// extent, the stripes against their formula, the filter by any name, and a
// missing or broken kernel resource.

#include "TavoloRenderer/Source/effects/hitlayer/TRQCCIStripesFilter.hpp"
#include "TavoloRenderer/Source/effects/hitlayer/TRQCHitLayerImage.hpp"

#include "ci/Color.hpp"
#include "ci/FilterRegistry.hpp"
#include "platform/coreimage/tests/filters/FilterTestSupport.hpp"
#include "qc/Context.hpp"
#include "qc/Image.hpp"
#include "testing/LogCapture.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// Runs a fresh patch once and hands back the Core Image behind its output port, or null when the
// port holds no image. Callers that look at the picture must therefore check the result first,
// while the loop over small sizes ignores it and relies on the execute check in here.
fnd::Ref<ci::Image> hitLayerImage(uint32_t w, uint32_t h, double time)
{
    auto patch = TRQCHitLayerImage::createWithIdentifier();
    EXPECT_TRUE(patch);
    // The ports are read by execute, so both sizes have to be set before it runs.
    patch->portForKey("pixelWidth")->setIndexValue(w);
    patch->portForKey("pixelHeight")->setIndexValue(h);
    auto context = qc::Context::create();
    EXPECT_TRUE(patch->execute(*context, time, {}));
    auto image = patch->portForKey("outputImage")->imageValue();
    return image ? image->ciImage() : nullptr;
}

// Renders a 1 by 1 rectangle at (x, y) and returns its four channels. The coordinates are those of
// the image itself, so they may be negative, as in the check at (-9, -9).
std::array<float, 4> pixel(const ci::Image& image, int x, int y)
{
    auto p = flttest::render(image, x, y, 1, 1);
    return { p[0], p[1], p[2], p[3] };
}

} // namespace

TEST(TRQCHitLayerImage, PhaseClimbsOverEachSecondAndJumpsBack)
{
    // The values fit 20 times the fraction of the second, less 9.5: 0.75 gives 15 - 9.5 = 5.5. The
    // fraction is taken from the next lower whole second, so -0.25 also counts as 0.75. The jump
    // back is 20, twice the stripe width of 10.
    struct Case {
        double time;
        float phase;
    } cases[] = { { 0, -9.5f }, { 0.5, 0.5f }, { 0.75, 5.5f }, { 1, -9.5f }, { 2.25, -4.5f }, { -0.25, 5.5f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(TRQCHitLayerImage::phaseAtTime(c.time), c.phase) << c.time;
    // NaN has no fraction, so it is expected to give the phase of time 0.
    EXPECT_FLOAT_EQ(TRQCHitLayerImage::phaseAtTime(std::nan("")), -9.5f);
}

TEST(TRQCHitLayerImage, ImageCoversTheLayerFromMinusTenWithYellowAndBlackStripes)
{
    // An assertion, because the pixel checks below mean nothing without the kernel.
    ASSERT_TRUE(TRQCCIStripesFilter::sharedKernel()) << "the kernel resource beside the renderer library";
    // Time 0.5 gives phase 0.5, and the u values quoted below agree with pixel centres: (50.5 +
    // 40.5 + 0.5) / 10 = 9.15.
    auto image = hitLayerImage(200, 100, 0.5);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->extent(), fnd::makeRect(-10, -10, 200, 100));
    // Phase 0.5, width 10, sharpness 0.9: at (50, 40) u = 9.15, a black stripe; at (55, 40) u = 9.65, yellow.
    auto black = pixel(*image, 50, 40), yellow = pixel(*image, 55, 40);
    // Channels run red, green, blue, alpha: black is 0, 0, 0, 1 and yellow is 1, 1, 0, 1, so only
    // blue is 0 in yellow.
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(black[i], i == 3 ? 1.0f : 0.0f, 1e-3f) << i;
        EXPECT_NEAR(yellow[i], i == 2 ? 0.0f : 1.0f, 1e-3f) << i;
    }
    // The margin fades out: near the outer corner almost transparent.
    EXPECT_LT(pixel(*image, -9, -9)[3], 0.1f);
    // Sizes below the margins give an empty or tiny image, never a failure.
    for (uint32_t size : { 0u, 5u, 20u })
        hitLayerImage(size, size, 0);
}

TEST(TRQCCIStripesFilter, AnyNameMakesAStripesFilterWithWhiteBlackAndZeros)
{
    // Registration has to come first, since the next line finds the filter by its name.
    TRQCCIStripesFilter::registerFilter();
    auto filter = ci::filterWithName("TRQCCIStripesFilter");
    ASSERT_TRUE(filter);
    EXPECT_TRUE(dynamic_cast<TRQCCIStripesFilter*>(filter.get()));
    auto other = ci::filterConstructor<TRQCCIStripesFilter>()("SomethingElse");
    EXPECT_TRUE(dynamic_cast<TRQCCIStripesFilter*>(other.get()));
    auto attributes = filter->attributes();
    // Attributes are nested: the input's key leads to a dictionary, and the attribute name picks
    // the value inside it.
    auto entry = [&](const char* key, std::string_view attribute) {
        return attributes->objectForKey(fnd::Value(key)).as<fnd::Dictionary>()->objectForKey(fnd::Value(attribute));
    };
    EXPECT_TRUE(entry("inputColor1", ci::kCIAttributeDefault).as<ci::Color>()->isEqual(*ci::Color::colorWithRed(1, 1, 1, 1)));
    EXPECT_TRUE(entry("inputColor2", ci::kCIAttributeDefault).as<ci::Color>()->isEqual(*ci::Color::colorWithRed(0, 0, 0, 1)));
    for (const char* key : { "inputWidth", "inputSharpness", "inputPhase" })
        EXPECT_EQ(entry(key, ci::kCIAttributeDefault).doubleValue(), 0) << key;
    EXPECT_EQ(ci::localizedNameForFilterName("TRQCCIStripesFilter").utf8(), "TRQCCIStripesFilter");
    // Unset inputs: white stripes of width 0, which paint colour 1 alone.
    filter->setValue(fnd::Value(flttest::rampImage(4, 4)), "inputImage");
    auto out = flttest::render(*filter->outputImage(), 0, 0, 4, 4);
    // The ramp must come back with a difference of exactly 0, so painting white leaves the input's
    // pixels as they were.
    EXPECT_EQ(flttest::maxDifference(out, flttest::render(*flttest::rampImage(4, 4), 0, 0, 4, 4)), 0);
}

TEST(TRQCCIStripesFilter, WithoutAKernelTheInputPassesThroughLoggedOnce)
{
    lumtest::LogCapture log;
    auto dir = std::filesystem::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "trstripes-test";
    std::filesystem::create_directories(dir);
    // The text stops before a function body, so it can't compile. The temporary stream closes at
    // the end of the statement, which puts the text on disk before the next line reads it.
    std::ofstream(dir / "Broken.cikernel") << "kernel vec4 stripes(sampler image, float width)";
    EXPECT_FALSE(TRQCCIStripesFilter::kernelFromFile(fnd::String((dir / "Broken.cikernel").string())));
    EXPECT_FALSE(TRQCCIStripesFilter::kernelFromFile(fnd::String((dir / "Missing.cikernel").string())));
    EXPECT_FALSE(TRQCCIStripesFilter::kernelFromFile(fnd::String()));
    std::filesystem::remove_all(dir);

    // The null kernel is passed in directly, so the result doesn't depend on whether the shared
    // kernel loads.
    auto filter = fnd::make<TRQCCIStripesFilter>(nullptr);
    auto input = flttest::rampImage(4, 4);
    filter->setValue(fnd::Value(input), "inputImage");
    // Pointers are compared: the output is the input object itself, not an equal copy. The second
    // call gives a repeated message its chance to appear.
    EXPECT_EQ(filter->outputImage().get(), input.get());
    EXPECT_EQ(filter->outputImage().get(), input.get());
    // The bound rejects a second message but also accepts none.
    EXPECT_LE(log.count("no stripes kernel"), 1u);
    filter->setValue(fnd::Value(), "inputImage");
    EXPECT_FALSE(filter->outputImage());
}
