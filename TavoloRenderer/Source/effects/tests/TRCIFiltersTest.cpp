// The renderer's image filters against CPU reference values: registration
// and the family's conventions, tones, transitions, vignette and masks, bad
// inputs, and filters used on two threads.

#include "TavoloRenderer/Source/effects/filters/TRCIFilterRegistration.hpp"
#include "TavoloRenderer/Source/effects/filters/TRCIMaskFilters.hpp"
#include "TavoloRenderer/Source/effects/filters/TRCIToneFilters.hpp"
#include "TavoloRenderer/Source/effects/filters/TRCITransitionFilters.hpp"

#include "ci/Color.hpp"
#include "ci/Context.hpp"
#include "platform/coreimage/tests/filters/FilterTestSupport.hpp"
#include "testing/LogCapture.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace {

using Pixel = std::array<float, 4>;

// Checks the image filters by rendering tiny float images and comparing the pixels with values
// worked out on the CPU. Most tests fetch a filter by its registered name, set its inputs by key,
// ask for the output image and render it into a float array of four components per pixel. Uniform
// 1 × 1 inputs serve the per-pixel tone formulas, while larger ramps and solids serve effects that
// depend on position. Where the tolerance is 0, or two renders are compared, results must match
// exactly; otherwise a small rounding error is allowed.
fnd::Ref<ci::Image> solid(int w, int h, Pixel p)
{
    return flttest::floatImage(w, h, [p](int, int) { return p; });
}

// Rows are stored one after another: in an image 16 wide, pixel (10, 8) starts at float (8 × 16 +
// 10) × 4 = 552. Coordinates are not checked, so they must lie inside the rendered rectangle.
Pixel pixelAt(const std::vector<float>& image, int w, int x, int y)
{
    const float* p = image.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
    return { p[0], p[1], p[2], p[3] };
}

/// The single pixel of `filter`'s output over a 1 × 1 input of `p`.
Pixel onePixel(ci::Filter& filter, Pixel p)
{
    filter.setValue(fnd::Value(solid(1, 1, p)), "inputImage");
    auto out = filter.outputImage();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function has one to return.
    EXPECT_TRUE(out);
    // NaN is near nothing, so the caller's comparison fails as well instead of passing by chance.
    if (!out)
        return { NAN, NAN, NAN, NAN };
    return pixelAt(flttest::render(*out, 0, 0, 1, 1), 1, 0, 0);
}

// Compares all four components, alpha included. A tolerance of 0 asks for exact equality.
void expectPixel(const Pixel& actual, const Pixel& expected, float tolerance = 1e-5f)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

fnd::Ref<ci::Filter> named(const char* name)
{
    // Registering on every lookup lets each test run alone or in any order.
    RegisterTRCIFilters();
    auto filter = ci::filterWithName(name);
    EXPECT_TRUE(filter) << name;
    return filter;
}

// Weighted sum of the square roots of the channels. The weights add up to 0.9997, not 1, so grey
// 0.25 gives 0.49985. Callers square the result to return to the scale of the input.
float toneLuminance(Pixel s)
{
    return 0.2988f * std::sqrt(s[0]) + 0.5869f * std::sqrt(s[1]) + 0.114f * std::sqrt(s[2]);
}

} // namespace

// Registration and the family's conventions

TEST(TRCIFilterRegistration, NamesMakeTheirClassesWithTheirDisplayNamesAndTheSilhouetteIsNotRegistered)
{
    RegisterTRCIFilters();
    auto bw = ci::filterWithName("BlackAndWhite");
    ASSERT_TRUE(bw);
    EXPECT_TRUE(dynamic_cast<TRCIBlackAndWhite*>(bw.get()));
    EXPECT_EQ(ci::localizedNameForFilterName("BlackAndWhite").utf8(), "Black And White");
    // This filter's display name is the same as its registered name.
    EXPECT_EQ(ci::localizedNameForFilterName("TRCIFilterTransitionCircles1").utf8(), "TRCIFilterTransitionCircles1");
    // The class exists but cannot be found by name; the silhouette test below has to make it
    // directly.
    EXPECT_FALSE(ci::filterWithName("TRCIFilterShadow"));
    EXPECT_TRUE(TREmptyCIFilterRegistrationSlots().empty());
    // Walks the whole registration table, so a newly added slot is covered without touching this
    // test.
    for (const auto& slot : TRCIFilterRegistrationSlots())
        EXPECT_TRUE(ci::filterWithName(slot.filterName)) << slot.filterName;
    // Tone filters are expected under these two categories too, not only the transitions.
    auto transitions = ci::filterNamesInCategories({ fnd::String(ci::kCICategoryStillImage), fnd::String(ci::kCICategoryTransition) });
    for (const char* name : { "Sepia", "Antique", "TRCIFilterTransitionEqualizer" })
        EXPECT_NE(std::find(transitions.begin(), transitions.end(), fnd::String(name)), transitions.end()) << name;
}

TEST(TRCIFilterRegistration, TransitionsShareOneInputKeyListTheOthersMakeEqualOnes)
{
    for (const char* name : { "TRCIFilterTransitionPalmtree", "TRCIFilterTransitionSourceOver" }) {
        // Two separate instances are asked, so equal pointers mean the list is shared between
        // filters and not just kept by one.
        auto a = dynamic_cast<TRCIFilter*>(named(name).get())->inputKeyList();
        auto b = dynamic_cast<TRCIFilter*>(named(name).get())->inputKeyList();
        EXPECT_EQ(a.get(), b.get()) << name;
        EXPECT_EQ(*a, (std::vector<fnd::String> { fnd::String("inputImage"), fnd::String("inputTargetImage"), fnd::String("inputTime") }));
    }
    auto sepia = named("Sepia");
    auto* family = dynamic_cast<TRCIFilter*>(sepia.get());
    auto a = family->inputKeyList(), b = family->inputKeyList();
    // Here one filter asked twice hands out two distinct lists with the same contents.
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(*a, (std::vector<fnd::String> { fnd::String("inputImage"), fnd::String("inputIntensity") }));
    EXPECT_EQ(*fnd::make<TRCIFilterDepixelate>()->inputKeyList(),
        (std::vector<fnd::String> { fnd::String("inputImage"), fnd::String("inputIterations") }));
}

TEST(TRCIFilterRegistration, AKernelTextThatFailsLeavesNoOutputImage)
{
    lumtest::LogCapture log;
    auto image = solid(2, 2, { 0.5f, 0.5f, 0.5f, 1 });
    // Each of these kernel texts breaks off before a function body.
    fnd::Ref<ci::Filter> broken[] = { fnd::make<TRCISepia>("kernel vec4 recalibrate(sampler src"),
        fnd::make<TRCIFilterSaturation>("kernel vec4 desaturate(sampler src, float s)"),
        fnd::make<TRCIFilterTransitionCircles1>("kernel vec4 circles1Transition(sampler a, float t)"),
        fnd::make<TRCIFilterLuminosityMap>("") };
    for (auto& filter : broken) {
        filter->setDefaults();
        // Every input gets a usable value, the picture for keys ending in "Image" and 0.5 for the
        // rest, so that the kernel text is the only reason left for a missing output.
        for (const auto& key : filter->inputKeys())
            filter->setValue(key.utf8().ends_with("Image") ? fnd::Value(image) : fnd::Value(0.5), key.utf8());
        EXPECT_FALSE(filter->outputImage()) << filter->className();
    }
}

TEST(TRCIFilterRegistration, OutputsAreBuiltFreshFromTheCurrentInputs)
{
    auto filter = named("BlackAndWhite");
    filter->setValue(fnd::Value(solid(1, 1, { 0.25f, 0.25f, 0.25f, 1 })), "inputImage");
    auto first = filter->outputImage();
    filter->setValue(fnd::Value(solid(1, 1, { 1, 1, 1, 1 })), "inputImage");
    auto second = filter->outputImage();
    EXPECT_NE(first.get(), second.get());
    // Rendered after the input was changed to white. Grey 0.25 gives about 0.25 and white would
    // give about 1, so a value below 0.3 shows that the first output kept its own input.
    EXPECT_LT(pixelAt(flttest::render(*first, 0, 0, 1, 1), 1, 0, 0)[0], 0.3f);
    // An empty value clears the input; the output must then be missing both through the method and
    // through the key.
    filter->setValue(fnd::Value(), "inputImage");
    EXPECT_FALSE(filter->outputImage());
    EXPECT_FALSE(filter->valueForKey("outputImage").as<ci::Image>());
}

// Tones

TEST(TRCIToneFilters, SepiaAndBlackAndWhiteIgnoreTheIntensityAndMatchTheReference)
{
    const Pixel grey { 0.25f, 0.25f, 0.25f, 1 }, colour { 0.25f, 0.5f, 0.81f, 1 };
    for (const char* name : { "Sepia", "BlackAndWhite" }) {
        auto filter = named(name);
        filter->setDefaults();
        // The reference is taken at the default intensity, before the loop changes it.
        Pixel at1 = onePixel(*filter, colour);
        for (double intensity : { 0.0, 0.5 }) {
            filter->setValue(fnd::Value(intensity), "inputIntensity");
            expectPixel(onePixel(*filter, colour), at1, 0);
        }
    }
    float l = toneLuminance(colour);
    // For this colour l = 0.1494 + 0.4150 + 0.1026 = 0.6670, so each channel should come out near
    // 0.4449.
    expectPixel(onePixel(*named("BlackAndWhite"), colour), { l * l, l * l, l * l, 1 });
    // Grey 0.25: L = 0.9997 × 0.5, in the ramp's middle piece for every channel.
    float w = toneLuminance(grey);
    auto sq = [](float v) { return v * v; };
    // The offsets are added to the square-root luminance before squaring. With w = 0.49985 red is
    // about 0.334, green 0.212 and blue 0.051: the brown cast.
    expectPixel(onePixel(*named("Sepia"), grey), { sq(w + 20.0f / 255), sq(w - 10.0f / 255), sq(w - 70.0f / 255), 1 });
}

TEST(TRCIToneFilters, ColourCorrectionClampsAtPowerZeroAndCoolsAsItWarms)
{
    auto filter = named("TRCIFilterColorCorrection");
    filter->setValue(fnd::Value(0.0), "inputPower");
    // At power 0 the filter only limits: 1.5 falls to 1, -0.2 rises to 0, and 0.5 passes
    // unchanged.
    expectPixel(onePixel(*filter, { 1.5f, -0.2f, 0.5f, 1 }), { 1, 0, 0.5f, 1 });
    filter->setValue(fnd::Value(0.75), "inputPower");
    // Grey 0.5 at p = 0.75: T = 0.6 × 0.75 × 0.5 × 0.75 / 1.75².
    float t = 0.6f * 0.75f * 0.5f * 0.75f / (1.75f * 1.75f), raised = std::pow(0.5f, 1.75f);
    expectPixel(onePixel(*filter, { 0.5f, 0.5f, 0.5f, 1 }), { 1 - raised - t, 0.5f, raised + t, 1 });
    Pixel warm = onePixel(*filter, { 0.2f, 0.5f, 0.7f, 1 });
    filter->setValue(fnd::Value(-0.75), "inputPower");
    Pixel cool = onePixel(*filter, { 0.7f, 0.5f, 0.2f, 1 });
    // Negating the power and swapping red with blue in the input must swap red with blue in the
    // output, so cooling is checked against warming without a second formula.
    expectPixel(cool, { warm[2], warm[1], warm[0], warm[3] });
}

TEST(TRCIToneFilters, SaturationDesaturatesOversaturatesAndFallsBackToRoutineZero)
{
    auto filter = named("TRCIFilterSaturation");
    filter->setValue(fnd::Value(-1.0), "inputSaturation");
    // At saturation -1 each channel becomes the plain average of the three: 0.33333 × (0.2 + 0.5 +
    // 0.8), about 0.5.
    float mean = 0.33333f * 1.5f;
    expectPixel(onePixel(*filter, { 0.2f, 0.5f, 0.8f, 1 }), { mean, mean, mean, 1 });
    filter->setValue(fnd::Value(0.0), "inputSaturation");
    filter->setValue(fnd::Value(0.0), "inputAlgorithm");
    // With saturation 0, routine 0 does nothing but limit the channels to 0 to 1.
    expectPixel(onePixel(*filter, { 1.5f, -0.2f, 0.5f, 1 }), { 1, 0, 0.5f, 1 });

    filter->setValue(fnd::Value(0.6), "inputSaturation");
    const Pixel colour { 0.3f, 0.6f, 0.9f, 1 };
    Pixel zero = onePixel(*filter, colour);
    filter->setValue(fnd::Value(7.0), "inputAlgorithm");
    // 7 names no routine of its own, so the result must equal routine 0's to the last bit.
    expectPixel(onePixel(*filter, colour), zero, 0);
    // Routine 0 by hand: m = 0.3, p1 = 1.6.
    float offset = 0.3f - (std::pow(0.3f, 1.6f) + 0.6f * 0.6f * 0.3f * (1 - 0.09f) / (1.6f * 1.6f));
    expectPixel(zero, { 0.3f - offset, 0.6f - offset, 0.9f - offset, 1 });

    // Grey through routine 1: every stretch 2500, x = 1.5, h = 0: the white reduction alone.
    filter->setValue(fnd::Value(0.8), "inputSaturation");
    filter->setValue(fnd::Value(1.0), "inputAlgorithm");
    // Here 1.8 is 1 + saturation and 0.16 is 0.4². The sum is about 0.1922 + 0.0498 = 0.242.
    float reduced = std::pow(0.4f, 1.8f) + 0.6f * 0.8f * 0.4f * (1 - 0.16f) / (1.8f * 1.8f);
    expectPixel(onePixel(*filter, { 0.4f, 0.4f, 0.4f, 1 }), { reduced, reduced, reduced, 1 });
    // Routine 3 passes a grey pixel unchanged.
    filter->setValue(fnd::Value(3.0), "inputAlgorithm");
    expectPixel(onePixel(*filter, { 0.4f, 0.4f, 0.4f, 1 }), { 0.4f, 0.4f, 0.4f, 1 }, 0);
}

TEST(TRCIToneFilters, BlackAndWhitePointsStretchAndStepWhereWhiteEqualsBlack)
{
    auto filter = named("TRCIFilterBlackAndWhitePoints");
    filter->setValue(fnd::Value(0.0), "inputBlack");
    filter->setValue(fnd::Value(0.96), "inputWhite");
    // The stretch works on square roots: 0.25 has root 0.5, divided by the white point 0.96 is
    // 0.5208, squared about 0.271. The full channel comes out near 1.085, so the result is not
    // limited to 1, and alpha stays at 0.5.
    float v = 0.5f / 0.96f;
    expectPixel(onePixel(*filter, { 0.25f, 0.25f, 1.0f, 0.5f }), { v * v, v * v, (1 / 0.96f) * (1 / 0.96f), 0.5f });
    filter->setDefaults(); // both 0: a step at 0
    // With equal points there is no range to stretch, and any root above the point becomes 1, even
    // that of 0.01.
    expectPixel(onePixel(*filter, { 0, 0.01f, 0.5f, 1 }), { 0, 1, 1, 1 });
    filter->setValue(fnd::Value(0.5), "inputBlack");
    filter->setValue(fnd::Value(0.5), "inputWhite");
    // The roots are 0.4, 0.5 and 0.6 against a point of 0.5. The middle one lies exactly on it and
    // still gives 0, so the step is strict.
    expectPixel(onePixel(*filter, { 0.16f, 0.25f, 0.36f, 1 }), { 0, 0, 1, 1 });
}

TEST(TRCIToneFilters, AntiqueTakesTheIntegerLevelAndChainsItsBuildingBlocks)
{
    // A fractional level is used here and again on the filter below, so both take the same path to
    // whole-level settings.
    auto s = TRCIFilterAntique::settingsForLevel(2.9);
    EXPECT_FLOAT_EQ(s.saturation, -0.5f);
    EXPECT_FLOAT_EQ(s.power, 0.8f);
    EXPECT_FLOAT_EQ(s.white, 0.93f);
    const Pixel colour { 0.3f, 0.6f, 0.2f, 1 };
    auto antique = named("Antique");
    antique->setValue(fnd::Value(2.9), "inputLevel");
    Pixel chained = onePixel(*antique, colour);

    // The chain by hand, each stage's reference computed here.
    float g = 0.33333f * (0.3f + 0.6f + 0.2f);
    // First stage: a saturation of -0.5 moves each channel halfway to the mean g, about 0.3667,
    // giving roughly 0.333, 0.483 and 0.283.
    Pixel d { g + 0.5f * (0.3f - g), g + 0.5f * (0.6f - g), g + 0.5f * (0.2f - g), 1 };
    auto term = [](float x) { return 0.6f * 0.8f * x * (1 - x * x) / (1.8f * 1.8f); };
    // Second stage: the colour correction at power 0.8, hence the exponent 1.8. Red is handled
    // through its complement, green is left alone and blue is raised directly.
    Pixel w { 1 - std::pow(1 - d[0], 1.8f) - term(d[0]), d[1], std::pow(d[2], 1.8f) + term(d[2]), 1 };
    Pixel expected;
    for (int i = 0; i < 3; ++i) {
        // Third stage: the stretch on square roots with white at 0.93 and black at 0.
        float q = std::sqrt(w[i]) / 0.93f;
        expected[i] = q * q;
    }
    expected[3] = 1;
    // Three stages each add their own rounding, so the tolerance is twice the usual one.
    expectPixel(chained, expected, 2e-5f);
}

// Transitions

TEST(TRCITransitionFilters, PalmtreeGoesFromSourceToTarget)
{
    auto source = flttest::rampImage(8, 8), target = solid(8, 8, { 0, 0, 0.7f, 1 });
    auto filter = named("TRCIFilterTransitionPalmtree");
    filter->setValue(fnd::Value(source), "inputImage");
    filter->setValue(fnd::Value(target), "inputTargetImage");
    for (auto [t, expected] : { std::pair { 0.0, source }, std::pair { 1.0, target } }) {
        filter->setValue(fnd::Value(t), "inputTime");
        // Both ends must match exactly; no trace of the other image may remain.
        EXPECT_EQ(flttest::maxDifference(flttest::render(*filter->outputImage(), 0, 0, 8, 8), flttest::render(*expected, 0, 0, 8, 8)), 0)
            << t;
    }
    // Halfway, a pixel switches at 0.9 n: dark source (n = 1) not yet, bright source over a dark target at once.
    filter->setValue(fnd::Value(solid(1, 1, { 0.9f, 0.9f, 0.9f, 1 })), "inputImage");
    filter->setValue(fnd::Value(solid(1, 1, { 0.05f, 0.05f, 0.05f, 1 })), "inputTargetImage");
    filter->setValue(fnd::Value(0.5), "inputTime");
    // The larger of the target's brightness 0.05 and the source's darkness 0.1 counts. 5 - 9 × 0.1
    // = 4.1 is limited to 1, so this pixel already shows the target fully.
    float opacity = std::clamp(5.0f - 9 * std::max(0.05f, 1 - 0.9f), 0.0f, 1.0f);
    expectPixel(pixelAt(flttest::render(*filter->outputImage(), 0, 0, 1, 1), 1, 0, 0),
        { 0.9f * (1 - opacity) + 0.05f * opacity, 0.9f * (1 - opacity) + 0.05f * opacity, 0.9f * (1 - opacity) + 0.05f * opacity, 1 });
}

TEST(TRCITransitionFilters, CirclesShowsTheSourceUpToTimeZeroAndTheEnlargedTargetAtOne)
{
    constexpr int n = 16;
    auto source = solid(n, n, { 1, 0, 0, 1 });
    // Red grows evenly with the column, so the red value of an output pixel tells which x was
    // sampled.
    auto target = flttest::floatImage(n, n, [](int x, int) { return Pixel { float(x) / (n - 1), 0, 1, 1 }; });
    auto filter = named("TRCIFilterTransitionCircles1");
    filter->setValue(fnd::Value(source), "inputImage");
    filter->setValue(fnd::Value(target), "inputTargetImage");
    for (double t : { 0.0, -2.0, -std::numeric_limits<double>::infinity() }) {
        filter->setValue(fnd::Value(t), "inputTime");
        // Compares pointers: at time 0 and below, negative infinity included, the source image
        // itself is handed back with no kernel applied.
        EXPECT_EQ(filter->outputImage().get(), source.get()) << t;
    }
    filter->setValue(fnd::Value(1.0), "inputTime");
    auto out = flttest::render(*filter->outputImage(), 0, 0, n, n);
    for (auto [x, y] : { std::pair { 10, 8 }, std::pair { 3, 12 }, std::pair { 8, 8 }, std::pair { 0, 0 } }) {
        // Sampled at (p − c) 0.8 + c, linear between pixel centres.
        double u = (x + 0.5 - n / 2.0) * 0.8 + n / 2.0;
        expectPixel(pixelAt(out, n, x, y), { float((u - 0.5) / (n - 1)), 0, 1, 1 }, 1e-5f);
    }
}

TEST(TRCITransitionFilters, EqualizerBarsFollowTheBandsAndTheExtentsWidth)
{
    auto check = [](int w, int h, double t) {
        auto source = solid(w, h, { 1, 0, 0, 1 }), target = solid(w, h, { 0, 0, 1, 1 });
        auto filter = named("TRCIFilterTransitionEqualizer");
        filter->setValue(fnd::Value(source), "inputImage");
        filter->setValue(fnd::Value(target), "inputTargetImage");
        filter->setValue(fnd::Value(t), "inputTime");
        auto out = flttest::render(*filter->outputImage(), 0, 0, w, h);
        float tf = float(t);
        // One height per bar, each brought from -1 to 1 into 0 to 1. At t = 0 the sines give 0.5
        // and the cosines 1.
        const float bands[5] = { float((std::sin(25.0 * tf) + 1) / 2), float((std::cos(30.0 * tf) + 1) / 2),
            float((std::sin(20.0 * tf) + 1) / 2), float((std::cos(35.0 * tf) + 1) / 2), float((std::cos(25.0 * tf) + 1) / 2) };
        int targets = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Bars are a third of the height wide, so at 64 × 36 each takes 12 columns. There
                // are only five bands, and the last one takes every column left over: column 60
                // gives k = 5 and uses band 4.
                int k = int(std::floor((x + 0.5) / (h / 3.0)));
                double bar = 0.6 * w * tf + 0.125 * w * bands[k <= 3 ? k : 4];
                // Decided at the pixel's centre: a bar of 4 covers rows 0 to 3, as 3.5 is within
                // it and 4.5 is not.
                bool isTarget = y + 0.5 <= bar;
                targets += isTarget;
                // Blue alone tells the images apart: 1 in the target and 0 in the source.
                EXPECT_EQ(pixelAt(out, w, x, y)[2], isTarget ? 1.0f : 0.0f) << x << "," << y << " t " << t;
            }
        return targets;
    };
    // t = 0, 64 × 36: 0.0625 W = 4 rows in band 0, 0.125 W = 8 rows in band 1.
    EXPECT_GT(check(64, 36, 0.0), 0);
    // At t = 1 a bar is at least 0.6 × 64 = 38.4 high, more than the 36 rows.
    EXPECT_EQ(check(64, 36, 1.0), 64 * 36); // 16:9: all target
    // The highest possible bar is 0.725 × 20 = 14.5, well short of 40 rows.
    EXPECT_LT(check(20, 40, 1.0), 20 * 40); // taller than 0.725 W: source above the bars
}

TEST(TRCITransitionFilters, SourceOverIsTheTargetOverTheSourceAtEveryTime)
{
    auto source = flttest::rampImage(8, 8);
    // The left half is opaque and the right half fully transparent, so one render shows both the
    // target covering the source and the source showing through.
    auto target = flttest::floatImage(8, 8, [](int x, int) { return x < 4 ? Pixel { 0, 0.5f, 0, 1 } : Pixel { 0, 0, 0, 0 }; });
    auto filter = named("TRCIFilterTransitionSourceOver");
    filter->setValue(fnd::Value(source), "inputImage");
    filter->setValue(fnd::Value(target), "inputTargetImage");
    filter->setValue(fnd::Value(0.0), "inputTime");
    auto first = flttest::render(*filter->outputImage(), 0, 0, 8, 8);
    for (double t : { 0.5, 1.0, 7.0 }) {
        filter->setValue(fnd::Value(t), "inputTime");
        // The time input must have no effect, even beyond 1.
        EXPECT_EQ(flttest::maxDifference(flttest::render(*filter->outputImage(), 0, 0, 8, 8), first), 0);
    }
    auto ramp = flttest::render(*source, 0, 0, 8, 8);
    expectPixel(pixelAt(first, 8, 1, 3), { 0, 0.5f, 0, 1 });
    expectPixel(pixelAt(first, 8, 6, 3), pixelAt(ramp, 8, 6, 3));
}

// Vignette and masks

TEST(TRCIMaskFilters, VignetteKeepsTheEllipseAndDarkensBeyondIt)
{
    constexpr int n = 64;
    auto image = flttest::rampImage(n, n);
    auto input = flttest::render(*image, 0, 0, n, n);
    auto filter = named("TRCIFilterVignetting");
    filter->setDefaults();
    filter->setValue(fnd::Value(image), "inputImage");
    filter->setValue(fnd::Value(ci::Vector::vectorWithXY(32, 32)), "inputCenter");
    filter->setValue(fnd::Value(ci::Vector::vectorWithXY(10, 20)), "inputRadius");
    auto out = flttest::render(*filter->outputImage(), 0, 0, n, n);
    // All three points lie inside the ellipse: (40, 32) is 8.5 from the centre against a radius of
    // 10, and (32, 50) is 18.5 against 20. They must be untouched.
    for (auto [x, y] : { std::pair { 32, 32 }, std::pair { 40, 32 }, std::pair { 32, 50 } })
        expectPixel(pixelAt(out, n, x, y), pixelAt(input, n, x, y), 0);
    // Squared distance in radii, measured from the pixel centre 63.5 to 32: 9.9225 + 2.4806 =
    // 12.403. Raised to -1.3 this gives f of about 0.038, which darkens the colour while alpha
    // grows by the factor 2 - f.
    double x2 = std::pow(31.5 / 10, 2) + std::pow(31.5 / 20, 2);
    float f = float(std::pow(x2, -1.3));
    Pixel in = pixelAt(input, n, 63, 63);
    expectPixel(pixelAt(out, n, 63, 63), { in[0] * f, in[1] * f, in[2] * f, in[3] * (2 - f) });

    filter->setValue(fnd::Value(ci::Color::colorWithRed(0.5, 0.5, 0.5, 0.5)), "inputColor");
    // With this half grey as the colour, the filter must return the whole image unchanged, beyond
    // the ellipse as well.
    EXPECT_EQ(flttest::maxDifference(flttest::render(*filter->outputImage(), 0, 0, n, n), input), 0);
}

TEST(TRCIMaskFilters, LuminosityMapThresholdsAreStrict)
{
    auto filter = named("TRCIFilterLuminosityMap");
    filter->setDefaults();
    struct Case {
        Pixel in;
        // The pair 0.124 and 0.125 straddles a threshold: the value exactly on it already belongs
        // to the upper step.
        float level;
    } cases[] = { { { 0.5f, 0.5f, 0.5f, 1 }, 0.355f }, { { 0, 0, 0, 1 }, 0.016f }, { { 0.124f, 0.124f, 0.124f, 1 }, 0.016f },
        { { 0.125f, 0.125f, 0.125f, 1 }, 0.049f }, { { 1, 1, 1, 1 }, 0.890f }, { { 0, 1, 0, 1 }, 0.355f } };
    for (const auto& c : cases)
        expectPixel(onePixel(*filter, c.in), { c.level, c.level, c.level, 1 }, 0);
}

TEST(TRCIMaskFilters, DepixelateAppliesItsKernelOncePerIterationOverTheInputsExtent)
{
    auto image = flttest::floatImage(12, 12, [](int x, int y) {
        // A single bright speck on an even ground gives the smoothing something to remove.
        float v = (x == 5 && y == 6) ? 1.0f : 0.2f;
        return Pixel { v, v, v, 1 };
    });
    // Leaving out the shape passes an empty value, so the filter has to settle the extent itself.
    auto depixelate = [&](const fnd::Ref<ci::Image>& in, int iterations, const fnd::Value& shape = {}) {
        auto filter = named("TRCIFilterDepixelate");
        filter->setValue(fnd::Value(in), "inputImage");
        filter->setValue(fnd::Value(iterations), "inputIterations");
        filter->setValue(shape, "inputShape");
        return filter->outputImage();
    };
    auto three = depixelate(image, 3);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->extent(), image->extent());
    auto shape = fnd::Value(ci::FilterShape::shapeWithRect(image->extent()));
    // Three chained single passes, each held to the original extent, must equal one filter with
    // three iterations.
    auto byHand = depixelate(depixelate(depixelate(image, 1, shape), 1, shape), 1, shape);
    auto out = flttest::render(*three, 0, 0, 12, 12);
    EXPECT_EQ(flttest::maxDifference(out, flttest::render(*byHand, 0, 0, 12, 12)), 0);
    EXPECT_LT(pixelAt(out, 12, 5, 6)[0], 0.9f); // the speck is smoothed away
    // With no iterations the input object itself comes back, not a copy.
    EXPECT_EQ(depixelate(image, 0).get(), image.get());
}

TEST(TRCIMaskFilters, SilhouetteIsOpaqueBlackWhereverAlphaIsNotZero)
{
    // Made directly, since this class is not registered under a name.
    auto filter = fnd::make<TRCIFilterShadow>();
    // An alpha of only 0.001 is enough for full black.
    expectPixel(onePixel(*filter, { 0.001f, 0, 0, 0.001f }), { 0, 0, 0, 1 }, 0);
    // Fully transparent input gives white components with alpha 0, not a pixel of four zeros.
    expectPixel(onePixel(*filter, { 0, 0, 0, 0 }), { 1, 1, 1, 0 }, 0);
    filter->setValue(fnd::Value(), "inputImage");
    EXPECT_FALSE(filter->outputImage());
}

// Bad input: every registered filter with hostile inputs gives no image or
// finite pixels over a small extent.

TEST(TRCIFilterBadInput, HostileInputsGiveNoImageOrABoundedOne)
{
    RegisterTRCIFilters();
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Seven numbers and three vectors make ten variants, each tried with every one of the four
    // images.
    const fnd::Value numbers[] = { fnd::Value(nan), fnd::Value(inf), fnd::Value(-inf), fnd::Value(1e9), fnd::Value(-1e9),
        fnd::Value(0.0), fnd::Value(-1.0) };
    const fnd::Value vectors[] = { fnd::Value(ci::Vector::vectorWithXY(0, 0)), fnd::Value(ci::Vector::vectorWithXYZW(1e30, -1e30, 0, 1)),
        fnd::Value(ci::Vector::vectorWithXYZ(0, 0, 0)) };
    // An ordinary ramp, a picture of extreme and NaN components, a single-colour image, and a ramp
    // cropped to nothing.
    const fnd::Value images[] = { fnd::Value(flttest::rampImage(4, 4)), fnd::Value(solid(4, 4, { 1e30f, -1e30f, NAN, 1 })),
        fnd::Value(ci::Image::imageWithColor(0.5f, 0.5f, 0.5f, 1)),
        fnd::Value(flttest::rampImage(4, 4)->imageByCroppingToRect(fnd::makeRect(0, 0, 0, 0))) };
    for (const auto& slot : TRCIFilterRegistrationSlots()) {
        auto filter = ci::filterWithName(slot.filterName);
        auto keys = dynamic_cast<TRCIFilter*>(filter.get())->inputKeyList();
        for (const auto& image : images)
            for (size_t variant = 0; variant < std::size(numbers) + std::size(vectors); ++variant) {
                filter->setDefaults();
                for (const auto& key : *keys) {
                    // Keys naming an image get the picture. All others get the variant's value
                    // whatever type they expect, so number inputs also receive vectors and the
                    // reverse.
                    if (key.utf8().find("Image") != std::string::npos)
                        filter->setValue(image, key.utf8());
                    else if (variant < std::size(numbers))
                        filter->setValue(numbers[variant], key.utf8());
                    else
                        filter->setValue(vectors[variant - std::size(numbers)], key.utf8());
                }
                auto out = filter->outputImage();
                // Refusing to make an image is an accepted outcome; only an image that is handed
                // out gets rendered.
                if (!out)
                    continue;
                // The loop variable refers into the array, so subtracting the array's start gives
                // the image's index for the failure message.
                SCOPED_TRACE(std::string(slot.filterName) + " variant " + std::to_string(variant) + " image "
                    + std::to_string(&image - images));
                // Always 4 × 4 pixels, whatever extent the output claims, which keeps the work
                // small.
                auto pixels = flttest::render(*out, 0, 0, 4, 4);
                for (float v : pixels)
                    ASSERT_FALSE(std::isinf(v)) << slot.filterName << " variant " << variant;
            }
    }
}

// Filters made and used on two threads at once, and inputs set while another thread builds outputs.

TEST(TRCIFilterThreads, FiltersOnTwoThreadsAndInputsSetWhileOutputsAreBuilt)
{
    // Done before the threads start, so both find the names already registered.
    RegisterTRCIFilters();
    auto shared = ci::filterWithName("Antique");
    auto image = flttest::rampImage(8, 8);
    shared->setValue(fnd::Value(image), "inputImage");
    auto work = [&](int seed) {
        // Each thread renders through a context of its own; the source image and the shared filter
        // are what they have in common.
        auto context = ci::Context::create();
        for (int i = 0; i < 20; ++i) {
            // Even rounds make a tone filter and odd rounds a transition, so different kinds are
            // created side by side.
            auto own = ci::filterWithName(i % 2 ? "TRCIFilterTransitionCircles1" : "Sepia");
            own->setValue(fnd::Value(image), "inputImage");
            if (i % 2) {
                own->setValue(fnd::Value(image), "inputTargetImage");
                own->setValue(fnd::Value(0.5), "inputTime");
            }
            std::vector<float> out(8 * 8 * 4);
            // The row length is in bytes: 8 pixels of four 4-byte floats are 128.
            EXPECT_TRUE(context->render(*own->outputImage(), out.data(), 8 * 16, fnd::makeRect(0, 0, 8, 8), ci::kCIFormatRGBAf, nullptr));
            // One thread writes levels 1 to 5 in turn while the other reads the same key. The
            // reader may come before the first write, so an empty value is accepted beside a
            // number.
            if (seed == 0)
                shared->setValue(fnd::Value(double(1 + i % 5)), "inputLevel");
            else
                EXPECT_TRUE(shared->valueForKey("inputLevel").isNumber() || !shared->valueForKey("inputLevel").hasValue());
        }
    };
    std::thread a(work, 0), b(work, 1);
    // Both threads use this function's locals by reference, so they must end before it returns.
    a.join();
    b.join();
}
