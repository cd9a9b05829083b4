// The filters whose maths the maths note fixes: identity settings return the
// input, in-range inputs give in-range outputs, effects grow with their amount.

#include "ci/Color.hpp"
#include "platform/coreimage/tests/filters/FilterTestSupport.hpp"

#include <cmath>
#include <gtest/gtest.h>

using namespace flttest;

namespace {

// One row feeds three tests: identity goes to the first, amounts to the range and growth tests.
// Only the input named by key is varied; run leaves the filter's other settings at their defaults,
// so a failure points at one input.
struct MathsCase {
    const char* name;
    const char* key; // the amount input
    double identity; // its identity value
    // Order by strength of effect, not by number: saturation runs 0.75 down to 0 because its
    // identity is 1. The growth test compares each entry with the one before it.
    std::vector<double> amounts; // increasing effect
    bool twoSided = false; // the effect grows in both directions (|amount − identity|)
};

const MathsCase kMathsCases[] = {
    { "CIColorControls", "inputSaturation", 1, { 0.75, 0.5, 0.25, 0 } },
    { "CIColorControls", "inputBrightness", 0, { 0.05, 0.1, 0.2, 0.4 } },
    { "CIColorControls", "inputContrast", 1, { 1.2, 1.5, 2, 3 } },
    { "CIHueAdjust", "inputAngle", 0, { 0.2, 0.5, 1, 1.5 } },
    { "CIGammaAdjust", "inputPower", 1, { 1.25, 1.5, 2, 3 } },
    { "CISepiaTone", "inputIntensity", 0, { 0.25, 0.5, 0.75, 1 } },
    { "CIColorMonochrome", "inputIntensity", 0, { 0.25, 0.5, 0.75, 1 } },
    { "CIUnsharpMask", "inputIntensity", 0, { 0.1, 0.3, 0.6, 1 } },
    { "CISharpenLuminance", "inputSharpness", 0, { 0.1, 0.3, 0.6, 1 } },
};

/// A busy image: colours in 0-1 with edges for the sharpeners, partly transparent.
fnd::Ref<ci::Image> busyImage()
{
    // Colours are premultiplied, so no channel exceeds its alpha, which the range test relies on.
    // Pixel (5, 0) has a = 0.5, r = 0.9, g = 5/15 and b = 12/12, stored as 0.45, 0.167, 0.5, 0.5.
    return floatImage(16, 12, [](int x, int y) {
        float a = (x + y) % 5 == 0 ? 0.5f : 1.0f;
        float r = ((x / 3 + y / 2) % 2) ? 0.9f : 0.15f;
        float g = float(x) / 15.0f, b = float((x * 5 + y * 7) % 13) / 12.0f;
        return std::array<float, 4> { r * a, g * a, b * a, a };
    });
}

std::vector<float> run(const MathsCase& c, const fnd::Ref<ci::Image>& image, double amount)
{
    // A new filter for each call, so no setting leaks from one case into the next. Defaults go in
    // first so that the image and amount set afterwards are the ones that count.
    auto f = ci::filterWithName(c.name);
    f->setDefaults();
    f->setValue(fnd::Value(image), ci::kCIInputImageKey);
    // Sharpeners are tested at their identity-free default radius.
    f->setValue(fnd::Value(amount), c.key);
    auto out = f->outputImage();
    EXPECT_TRUE(out) << c.name;
    return render(*out, 0, 0, 16, 12);
}

/// The sum of |out − in| over every colour channel.
double totalChange(const std::vector<float>& out, const std::vector<float>& in)
{
    // Alpha, every fourth value, is left out: the range test checks it separately. Summing in
    // double keeps small float differences from being lost in the total.
    double sum = 0;
    for (size_t i = 0; i < out.size(); ++i)
        if (i % 4 != 3)
            sum += std::fabs(double(out[i]) - double(in[i]));
    return sum;
}

} // namespace

TEST(MathsProperties, IdentitySettingsReturnTheInput)
{
    auto image = busyImage();
    auto in = render(*image, 0, 0, 16, 12);
    // The tolerance is exactly zero: at its identity value a filter may not even add rounding
    // noise.
    for (const auto& c : kMathsCases)
        EXPECT_EQ(maxDifference(run(c, image, c.identity), in), 0.0f) << c.name << " " << c.key;
    // The defaults of the colour controls and hue are identities too.
    for (const char* name :
        { "CIColorControls", "CIHueAdjust", "CIGammaAdjust", "CIColorMatrix" }) {
        auto f = ci::filterWithName(name);
        f->setDefaults();
        f->setValue(fnd::Value(image), ci::kCIInputImageKey);
        EXPECT_EQ(maxDifference(render(*f->outputImage(), 0, 0, 16, 12), in), 0.0f) << name;
    }
}

TEST(MathsProperties, InRangeInputsGiveInRangeOutputsWithAlphaKept)
{
    auto image = busyImage();
    auto in = render(*image, 0, 0, 16, 12);
    for (const auto& c : kMathsCases)
        for (double amount : c.amounts) {
            auto out = run(c, image, amount);
            for (size_t i = 0; i < out.size(); i += 4) {
                EXPECT_FLOAT_EQ(out[i + 3], in[i + 3]) << c.name;
                for (size_t k = 0; k < 3; ++k) {
                    EXPECT_GE(out[i + k], -1e-6f) << c.name << " " << amount;
                    // The upper limit is the pixel's own alpha, not 1, because the values are
                    // premultiplied. A pixel with alpha 0.5 may hold at most 0.5, give or take
                    // 1e-6 for rounding.
                    EXPECT_LE(out[i + k], out[i + 3] + 1e-6f) << c.name << " " << amount;
                }
            }
        }
}

TEST(MathsProperties, EffectsGrowWithTheirAmount)
{
    auto image = busyImage();
    auto in = render(*image, 0, 0, 16, 12);
    for (const auto& c : kMathsCases) {
        // Starting from zero makes the first amount prove a visible change too. The comparison is
        // strict, so an effect that levels off between two amounts fails. Change is measured
        // against the untouched input each time, not the previous output.
        double previous = 0;
        for (double amount : c.amounts) {
            double change = totalChange(run(c, image, amount), in);
            EXPECT_GT(change, previous) << c.name << " " << c.key << " " << amount;
            previous = change;
        }
    }
}

TEST(MathsProperties, BlendModesWithTransparentSourceKeepTheBackdrop)
{
    // With source colour and alpha both 0, source-over gives 0 + (1 - 0) * backdrop, the backdrop
    // itself. The blend modes must reduce to the same result, here within 1e-6 rather than
    // exactly.
    auto clear = floatImage(16, 12, [](int, int) { return std::array<float, 4> { 0, 0, 0, 0 }; });
    auto backdrop = busyImage();
    auto in = render(*backdrop, 0, 0, 16, 12);
    for (const char* name : { "CISourceOverCompositing", "CIMultiplyCompositing",
             "CIMultiplyBlendMode", "CIOverlayBlendMode" }) {
        auto f = ci::filterWithName(name);
        f->setValue(fnd::Value(clear), ci::kCIInputImageKey);
        f->setValue(fnd::Value(backdrop), ci::kCIInputBackgroundImageKey);
        EXPECT_LT(maxDifference(render(*f->outputImage(), 0, 0, 16, 12), in), 1e-6) << name;
    }
}
