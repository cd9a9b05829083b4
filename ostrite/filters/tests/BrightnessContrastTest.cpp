// Brightness/contrast (identity short-cuts, gamma-only brightness, both
// contrast kernels against a scalar reference) and colour cast correction
// (identity at its defaults, numbers passed as they are, direction of the
// offsets, finite output).

#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/tests/EngineFilterTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Works on square roots, where contrast stretches values about xmean, and squares the result. With
// xmean 0.6, an input of 0.36 has the root 0.6, and (1 + c) · 0.6 - c · 0.6 stays 0.6 for any
// contrast c.
float contrastReference(float x, float contrast, float xmean, bool clamped)
{
    if (clamped) {
        float v = std::sqrt(std::max(x, 0.0f));
        v = std::max((1 + contrast) * v - contrast * xmean, 0.0f);
        return v * v;
    }
    float s = x < 0 ? -1.0f : (x > 0 ? 1.0f : 0.0f);
    float v = s * std::sqrt(std::fabs(x));
    // The floor is the root itself for a negative input and 0 otherwise. At contrast 0.5, an input
    // of -0.5 has the root -0.7071, which would be stretched to -1.3607; the floor holds it, so
    // the result is -0.5 again. A small positive input stops at 0 and does not turn negative.
    float m = std::min(v, 0.0f);
    v = std::max((1 + contrast) * v - contrast * xmean, m);
    return (v < 0 ? -1.0f : (v > 0 ? 1.0f : 0.0f)) * v * v;
}

fnd::Ref<ci::Filter> brightnessContrastOver(const fnd::Ref<ci::Image>& image)
{
    auto f = dgtest::make(kDGFilter_BrightnessContrast);
    f->setDefaults();
    f->setValue(fnd::Value(image), "inputImage");
    return f;
}

TEST(BrightnessContrast, ZeroBrightnessAndContrastReturnTheInputObject)
{
    // Nothing is set after setDefaults, so the test also pins the defaults as values that change
    // nothing. Comparing pointers shows that no pass was added.
    auto image = dgtest::rowOf({ { 0.5f, 0.5f, 0.5f, 1 } });
    EXPECT_EQ(brightnessContrastOver(image)->outputImage().get(), image.get());
}

TEST(BrightnessContrast, BrightnessAloneIsAGammaOfEToTheMinusBrightness)
{
    auto image = dgtest::rowOf({ { 0.25f, 0.5f, 0.81f, 1 } });
    auto f = brightnessContrastOver(image);
    f->setValue(fnd::Value(1.0), "inputBrightness");
    auto out = f->outputImage();
    EXPECT_EQ(dgtest::kernelName(out), "gammaAdjust") << "no contrast kernel pass";
    // Brightness 1 gives the power exp(-1) = 0.3679, so 0.25 becomes about 0.60: a positive
    // brightness lightens values between 0 and 1.
    EXPECT_NEAR(dgtest::argument(out, 1)[0], std::exp(-1.0), 1e-6);
    auto px = dgtest::renderRow(*out, 1);
    const float p = float(std::exp(-1.0));
    dgtest::expectPixelNear(px[0], { std::pow(0.25f, p), std::pow(0.5f, p), std::pow(0.81f, p), 1 }, 1e-5f);
}

TEST(BrightnessContrast, ContrastKernelsMatchTheReferenceAndKeepNegativesFromGrowing)
{
    const std::vector<float> values { -2, -0.5f, -0.01f, 0, 0.01f, 0.2f, 0.36f, 0.8f, 1, 1.7f, 4 };
    std::vector<dgtest::Pixel> pixels;
    // The condition amounts to i < values.size(). Eleven values make four pixels, and the indices
    // are capped at the last value, so the fourth pixel is (1.7, 4, 4).
    for (size_t i = 0; i + 2 < values.size() + 2; i += 3)
        pixels.push_back({ values[i], values[std::min(i + 1, values.size() - 1)], values[std::min(i + 2, values.size() - 1)], 1 });
    for (bool clamped : { false, true })
        for (float contrast : { -0.9f, -0.5f, 0.5f, 1.0f }) {
            auto f = brightnessContrastOver(dgtest::rowOf(pixels));
            f->setValue(fnd::Value(double(contrast)), "inputContrast");
            f->setValue(fnd::Value(int64_t(clamped)), "inputClamp");
            auto out = f->outputImage();
            EXPECT_EQ(dgtest::kernelName(out), clamped ? "brightnessContrast" : "brightnessContrastUnclamped");
            // Argument 1 is the kernel's brightness, which must stay 0 because brightness is
            // applied by a gamma pass of its own.
            EXPECT_EQ(dgtest::argument(out, 1)[0], 0.0f) << "brightness never reaches the kernel";
            auto px = dgtest::renderRow(*out, int(pixels.size()));
            for (size_t i = 0; i < pixels.size(); ++i)
                for (size_t c = 0; c < 3; ++c) {
                    const float in = pixels[i][c], got = px[i][c];
                    SCOPED_TRACE(testing::Message() << "clamped " << clamped << " contrast " << contrast << " in " << in);
                    EXPECT_NEAR(got, contrastReference(in, contrast, 0.6f, clamped), 1e-5f);
                    // The clamped kernel never goes below 0. The unclamped one may return a
                    // negative only for a negative input, and then no lower than that input, with
                    // 1e-6 allowed for rounding the root and the square.
                    if (clamped)
                        EXPECT_GE(got, 0);
                    else if (in < 0)
                        EXPECT_GE(got, in - 1e-6f);
                    else
                        EXPECT_GE(got, 0);
                    // Exact comparison works here because the input is the very same float
                    // literal, copied and never computed.
                    if (in == 0.36f)
                        EXPECT_NEAR(got, 0.36f, 1e-6f) << "xmean squared is the pivot";
                }
        }
}

fnd::Ref<ci::Filter> colorCastOver(const fnd::Ref<ci::Image>& image)
{
    auto f = dgtest::make(kDGFilter_ColorCastCorrection);
    f->setDefaults();
    f->setValue(fnd::Value(image), "inputImage");
    return f;
}

// A shadow, a midtone, a highlight, a half-transparent pixel and one with components above 1 and
// below 0. The tests below pick pixels by index, so the order matters.
const std::vector<dgtest::Pixel> kColorCastPixels { { 0.05f, 0.04f, 0.03f, 1 }, { 0.5f, 0.4f, 0.3f, 1 }, { 0.9f, 0.95f, 1, 1 },
    { 0.1f, 0.2f, 0.3f, 0.5f }, { 1.4f, -0.2f, 0.6f, 1 } };

TEST(ColorCastCorrection, DefaultsLeaveColoursAndAlphaUnchanged)
{
    auto out = colorCastOver(dgtest::rowOf(kColorCastPixels))->outputImage();
    // Unlike brightness and contrast, the defaults still run the kernel, so the output is compared
    // within a tolerance and not by object.
    EXPECT_EQ(dgtest::kernelName(out), "colorCastCorrectionKernel");
    auto px = dgtest::renderRow(*out, int(kColorCastPixels.size()));
    for (size_t i = 0; i < px.size(); ++i)
        dgtest::expectPixelNear(px[i], kColorCastPixels[i], 2e-6f);
}

TEST(ColorCastCorrection, NumbersReachTheKernelUnclampedAndOffsetsPushTheirRange)
{
    auto image = dgtest::rowOf(kColorCastPixels);
    auto f = colorCastOver(image);
    f->setValue(fnd::Value(3.0), "inputGrayBrightness");
    f->setValue(fnd::Value(0.9), "inputWhiteUOffset");
    f->setValue(fnd::Value(-0.7), "inputBlackVOffset");
    auto out = f->outputImage();
    // The three numbers differ and land in separate arguments, so a swap would show: gray
    // brightness in argument 1, black V as the second component of argument 2, white U as the
    // first of argument 4.
    EXPECT_EQ(dgtest::argument(out, 1)[0], 3.0f);
    EXPECT_EQ(dgtest::argument(out, 2)[1], -0.7f);
    EXPECT_EQ(dgtest::argument(out, 4)[0], 0.9f);
    for (auto& p : dgtest::renderRow(*out, int(kColorCastPixels.size())))
        EXPECT_TRUE(dgtest::finite(p));

    // More blue offset in the highlights gives bright pixels more blue, monotonically.
    float lastBlue = -1e9f, lastDarkBlue = 0;
    // The offsets must stay in rising order, since each blue value is compared with the one from
    // the step before.
    for (double u : { -0.5, -0.2, 0.0, 0.2, 0.5 }) {
        auto g = colorCastOver(image);
        g->setValue(fnd::Value(u), "inputWhiteUOffset");
        auto px = dgtest::renderRow(*g->outputImage(), int(kColorCastPixels.size()));
        EXPECT_GT(px[2][2], lastBlue) << u;
        lastBlue = px[2][2];
        // The first offset has no predecessor and lastDarkBlue is still a placeholder, so the
        // comparison starts at the second. Each step may move the shadow's blue by 0.002 at most.
        if (u != -0.5)
            EXPECT_NEAR(px[0][2] - lastDarkBlue, 0, 0.002) << "shadows hardly move";
        lastDarkBlue = px[0][2];
        EXPECT_EQ(px[3][3], 0.5f) << "alpha kept";
    }
}

} // namespace
