// The colour matrix filter: made by class name though unlisted, the fast
// three-row case with and without the recovery cubic, the general
// four-column case, the colour spaces of sampler and result, and the flag
// reached by key.

#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/color/DGColorMatrix.hpp"
#include "ostrite/filters/tests/EngineFilterTestSupport.hpp"
#include "ostrite/filters/tone/DGRecoveryCurves.hpp"

#include "ci/Vector.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

fnd::Value matrixTestVec(double x, double y, double z, double w) { return fnd::Value(ci::Vector::vectorWithXYZW(x, y, z, w)); }

/// A colour matrix over `image` at its defaults, computing on working values (no colour space).
fnd::Ref<ci::Filter> matrixTestOver(const fnd::Ref<ci::Image>& image)
{
    // The order matters: setDefaults would put the default colour space back, so the null one is
    // set after it. Without a space the kernel sees the pixel values as given, and the expected
    // numbers can be worked by hand.
    auto f = dgtest::make(kDGFilter_ColorMatrix);
    f->setDefaults();
    f->setValue(fnd::Value(), "inputColorSpace");
    f->setValue(fnd::Value(image), "inputImage");
    return f;
}

TEST(ColorMatrix, MadeByClassNameAndListedNowhere)
{
    auto f = dgtest::make("DGColorMatrix");
    ASSERT_TRUE(f);
    EXPECT_EQ(std::string(f->className()), "DGColorMatrix");
    auto all = ci::filterNamesInCategory("");
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const fnd::String& n) { return n.utf8() == "DGColorMatrix"; }));
}

TEST(ColorMatrix, DefaultsTakeTheFastCaseWithIdentityRowsAndNoCubic)
{
    // Holds a half-transparent pixel and one with components above 1 and below 0, so clamping or a
    // wrong alpha step on the way through the colour space would show.
    const std::vector<dgtest::Pixel> pixels { { 0.1f, 0.5f, 0.9f, 1 }, { 0.1f, 0.2f, 0.3f, 0.5f }, { 1.5f, -0.2f, 0, 1 } };
    // Built without matrixTestOver, since the default colour space has to stay in place here.
    auto f = dgtest::make(kDGFilter_ColorMatrix);
    f->setDefaults();
    f->setValue(fnd::Value(dgtest::rowOf(pixels)), "inputImage");
    auto out = f->outputImage();
    EXPECT_EQ(dgtest::kernelName(out), "colorMatrixBiasKernel");
    // The fast kernels take the matrix as rows in arguments 1 to 3, with the bias in each row's w,
    // here 0.
    const dgtest::Pixel rows[] = { { 1, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 0, 1, 0 } };
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(dgtest::argument(out, i + 1), rows[i]);
    auto* node = dgtest::application(out);
    // Stops before the checks below would go through a null node or a null space.
    ASSERT_TRUE(node && node->options.colorSpace && node->samplers[0].space);
    EXPECT_TRUE(node->options.colorSpace->isEqual(*DGLinearAdobeRGBSpace()));
    auto px = dgtest::renderRow(*out, 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        dgtest::expectPixelNear(px[i], pixels[i], 1e-4f, "through linear Adobe RGB and back");
}

TEST(ColorMatrix, BiasWithAlphaVectorUntouchedAddsBiasTimesAlpha)
{
    auto f = matrixTestOver(dgtest::rowOf({ { 0.1f, 0.2f, 0.3f, 0.5f }, { 0.2f, 0.4f, 0.6f, 1 } }));
    // An alpha row of (0, 0, 0, 1) with no alpha bias leaves alpha as it is, the condition for the
    // three-row kernel.
    f->setValue(matrixTestVec(0, 0, 0, 1), "inputAVector");
    f->setValue(matrixTestVec(0.1, 0.1, 0.1, 0), "inputBiasVector");
    auto out = f->outputImage();
    EXPECT_EQ(dgtest::kernelName(out), "colorMatrixBiasKernel");
    auto px = dgtest::renderRow(*out, 2);
    // The input is premultiplied: 0.1 / 0.5 = 0.2, plus the bias 0.1 · 0.5 gives 0.25, and times
    // alpha again 0.125. With alpha 1 the bias is simply added, 0.2 + 0.1 = 0.3.
    dgtest::expectPixelNear(px[0], { 0.125f, 0.225f, 0.325f, 0.5f }, 1e-6f, "half alpha: 0.05 added to the unpremultiplied colour");
    dgtest::expectPixelNear(px[1], { 0.3f, 0.5f, 0.7f, 1 }, 1e-6f, "opaque");
}

TEST(ColorMatrix, AlphaRowTakesTheGeneralCaseAndIgnoresRecovery)
{
    auto f = matrixTestOver(dgtest::rowOf({ { 0.2f, 0.4f, 0.6f, 1 } }));
    // Changing the alpha row alone is enough to leave the fast case. The positive recovery value
    // set next must then have no effect on the kernel or the pixels.
    f->setValue(matrixTestVec(0, 0, 0, 0.5), "inputAVector");
    f->setValue(fnd::Value(1.0), "inputRecoveryEV");
    auto out = f->outputImage();
    EXPECT_EQ(dgtest::kernelName(out), "colorMatrix4");
    // The general kernel takes columns where the fast one takes rows, so argument 4 gathers the w
    // of the red, green, blue and alpha vectors. Here only the alpha vector has one, 0.5.
    EXPECT_EQ(dgtest::argument(out, 4), (dgtest::Pixel { 0, 0, 0, 0.5f })) << "column 3 holds the w components";
    auto px = dgtest::renderRow(*out, 1);
    // The unpremultiplied red stays 0.2; with alpha down to 0.5 its premultiplied value becomes
    // 0.1.
    dgtest::expectPixelNear(px[0], { 0.1f, 0.2f, 0.3f, 0.5f }, 1e-6f, "alpha halved, colour kept");
}

TEST(ColorMatrix, RecoveryEVAddsTheCubicOnlyWhenPositive)
{
    struct Case {
        fnd::Value ev;
        const char* kernel;
    };
    // The cubic is for values greater than zero only. NaN fails that comparison as well and so
    // falls to the plain kernel, which keeps NaN coefficients out of the pixels.
    const Case cases[] = {
        { fnd::Value(1.0), "matrixWithRecovery" },
        { fnd::Value(0.0), "colorMatrixBiasKernel" },
        { fnd::Value(-1.0), "colorMatrixBiasKernel" },
        { fnd::Value(std::nan("")), "colorMatrixBiasKernel" },
    };
    for (const auto& c : cases) {
        auto f = matrixTestOver(dgtest::rowOf({ { 2, 1, 0.5f, 1 } }));
        f->setValue(c.ev, "inputRecoveryEV");
        f->setValue(fnd::Value(0.5), "inputRecoveryBreakpoint");
        auto out = f->outputImage();
        EXPECT_EQ(dgtest::kernelName(out), c.kernel) << c.ev.description().utf8();
        auto px = dgtest::renderRow(*out, 1);
        // The loop checks only which kernel is chosen and that nothing blows up; the values of the
        // cubic are worked out after it.
        EXPECT_TRUE(dgtest::finite(px[0]));
    }
    auto f = matrixTestOver(dgtest::rowOf({ { 2, 1, 0.5f, 1 } }));
    f->setValue(fnd::Value(1.0), "inputRecoveryEV");
    f->setValue(matrixTestVec(0.1, 0.1, 0.1, 0), "inputBiasVector");
    auto out = f->outputImage();
    double a3, a2, a1, a0;
    // The breakpoint key is not set in this part, so the 0 passed here has to agree with the
    // filter's default. Coefficients travel from the highest power down, in argument 4.
    computeRecoveryCubic(1, 0, &a3, &a2, &a1, &a0);
    EXPECT_EQ(dgtest::argument(out, 4), (dgtest::Pixel { float(a3), float(a2), float(a1), float(a0) }));
    EXPECT_EQ(dgtest::argument(out, 1), (dgtest::Pixel { 1, 0, 0, 0.1f })) << "bias in the row's w";
    auto px = dgtest::renderRow(*out, 1);
    // Evaluates the cubic in double from the coefficients above, narrowing only the result. The
    // kernel works with the float coefficients, hence the 1e-5 below.
    auto y = [&](double x) { return float(((a3 * x + a2) * x + a1) * x + a0); };
    // The bias goes in before the cubic: red 2 + 0.1 = 2.1, green 1.1, blue 0.6. The pixel is
    // opaque, so the bias counts in full.
    dgtest::expectPixelNear(px[0], { y(2.1), y(1.1), y(0.6), 1 }, 1e-5f, "matrix, then the cubic");
}

TEST(ColorMatrix, FirstFilterInRAWPipelineReadsInGenericHDRAndTagsWithTheInputSpace)
{
    auto f = dgtest::make(kDGFilter_ColorMatrix);
    f->setDefaults();
    f->setValue(fnd::Value(dgtest::rowOf({ { 0.5f, 0.5f, 0.5f, 1 } })), "inputImage");
    EXPECT_FALSE(f->valueForKey("inputIsFirstFilterInRAWPipeline").boolValue());
    // Any nonzero number is taken as true and stored as a boolean, so the key reads back as a bool
    // and not as 5.
    f->setValue(fnd::Value(int64_t(5)), "inputIsFirstFilterInRAWPipeline");
    fnd::Value flag = f->valueForKey("inputIsFirstFilterInRAWPipeline");
    EXPECT_TRUE(flag.isBool());
    EXPECT_TRUE(flag.boolValue());
    auto out = f->outputImage();
    auto* node = dgtest::application(out);
    ASSERT_TRUE(node && node->samplers[0].space && node->options.colorSpace);
    // The flag changes only the space the input is read in. The result is still tagged with the
    // filter's own space, here the linear Adobe RGB default.
    EXPECT_TRUE(node->samplers[0].space->isEqual(*DGGenericHDRSpace()));
    EXPECT_TRUE(node->options.colorSpace->isEqual(*DGLinearAdobeRGBSpace()));

    f->setValue(fnd::Value(false), "inputIsFirstFilterInRAWPipeline");
    out = f->outputImage();
    // `node` points into the image held by `out`, so it must be fetched again once `out` is
    // replaced.
    node = dgtest::application(out);
    ASSERT_TRUE(node && node->samplers[0].space);
    EXPECT_TRUE(node->samplers[0].space->isEqual(*DGLinearAdobeRGBSpace()));
}

} // namespace
