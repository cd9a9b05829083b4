// The bias filter: both kernels against a scalar reference, the choice of
// kernel, the worked gamut-map examples, and alpha.

#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/tests/EngineFilterTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Checks the bias filter by rendering one-row images and comparing them with a scalar model, which
// divides colour by alpha, adds the bias and multiplies by alpha again. The first test runs
// several settings over the same pixels and checks the kernel chosen, its bias argument and the
// result. The second compares against fixed numbers, so it does not depend on the model.
dgtest::Pixel biasReference(const dgtest::Pixel& p, float b, bool gamutMap)
{
    const float a = p[3];
    dgtest::Pixel t { a ? p[0] / a + b : b, a ? p[1] / a + b : b, a ? p[2] / a + b : b, a };
    if (gamutMap) {
        const float lum = std::max(t[0], 0.0f) / 3 + std::max(t[1], 0.0f) / 3 + std::max(t[2], 0.0f) / 3;
        const float tmin = std::min({ t[0], t[1], t[2] });
        float scale = tmin < 0 ? lum / (lum - tmin) : 1;
        // Moves the scale back towards 1 as lum grows, reaching it at lum 0.5. For (0.1, 0.2, 0.3)
        // and bias −0.2, t is (−0.1, 0, 0.1), lum 0.0333 and the first scale 0.25; this step makes
        // it 0.25 + 0.75 × 0.0667 = 0.3, so the lowest channel ends at −0.0067, still below zero.
        scale = scale + (1 - scale) * std::min(2 * lum, 1.0f);
        for (int c = 0; c < 3; ++c)
            t[size_t(c)] = lum + scale * (t[size_t(c)] - lum);
    }
    return { t[0] * a, t[1] * a, t[2] * a, a };
}

TEST(BiasFilter, KernelChoiceAndPixelsMatchTheReference)
{
    const std::vector<dgtest::Pixel> pixels { { 0.1f, 0.2f, 0.3f, 1 }, { 0.9f, 0.05f, 0.5f, 1 }, { 0.05f, 0.1f, 0.15f, 0.5f },
        { 0, 0, 0, 1 }, { 1.5f, 0.4f, -0.1f, 1 } };
    struct Case {
        double bias;
        fnd::Value flag;
        bool gamutMap;
    };
    // The gamut map is expected only for a negative bias with the flag on, given as an integer or
    // a boolean; an unset flag counts as off.
    const Case cases[] = { { 0, fnd::Value(int64_t(1)), false }, { 0.2, fnd::Value(int64_t(1)), false },
        { -0.2, fnd::Value(), false }, { -0.2, fnd::Value(int64_t(0)), false }, { -0.2, fnd::Value(int64_t(1)), true },
        { -0.6, fnd::Value(true), true } };
    for (const auto& c : cases) {
        auto f = dgtest::make(kDGFilter_Bias);
        f->setValue(fnd::Value(dgtest::rowOf(pixels)), "inputImage");
        f->setValue(fnd::Value(c.bias), "inputBias");
        f->setValue(c.flag, "inputBiasGamutMap");
        auto out = f->outputImage();
        EXPECT_EQ(dgtest::kernelName(out), c.gamutMap ? "biasGamutMap" : "bias") << c.bias;
        EXPECT_EQ(dgtest::argument(out, 1), (dgtest::Pixel { float(c.bias), float(c.bias), float(c.bias), 0 }));
        auto px = dgtest::renderRow(*out, int(pixels.size()));
        for (size_t i = 0; i < pixels.size(); ++i)
            dgtest::expectPixelNear(px[i], biasReference(pixels[i], float(c.bias), c.gamutMap), 1e-6f,
                "bias " + std::to_string(c.bias) + " pixel " + std::to_string(i));
    }
}

TEST(BiasFilter, GamutMapWorkedExamples)
{
    auto f = dgtest::make("DGBiasFilter");
    f->setValue(fnd::Value(dgtest::rowOf({ { 0.1f, 0.2f, 0.3f, 1 }, { 0.1f, 0.1f, 0.1f, 1 }, { 0.5f, 0.6f, 0.7f, 1 } })), "inputImage");
    f->setValue(fnd::Value(-0.2), "inputBias");
    f->setValue(fnd::Value(int64_t(1)), "inputBiasGamutMap");
    auto px = dgtest::renderRow(*f->outputImage(), 3);
    dgtest::expectPixelNear(px[0], { -0.0066667f, 0.0233333f, 0.0533333f, 1 }, 1e-6f, "scale 0.3");
    dgtest::expectPixelNear(px[1], { 0, 0, 0, 1 }, 1e-7f, "a grey below zero becomes black");
    dgtest::expectPixelNear(px[2], { 0.3f, 0.4f, 0.5f, 1 }, 1e-6f, "nothing below zero: as the plain bias");
}

} // namespace
