// The pixelate and chromatic aberration filters: factors, arguments, the
// fixed region of interest, identity, channel shifts and tiled renders.

#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/lens/DGLensFilters.hpp"
#include "ostrite/filters/tests/DetailFilterTestSupport.hpp"

namespace {

using dttest::Pixel;

// Tests two lens filters through their outputs and through the arguments they hand to their
// kernels. Pixelate must return its input unchanged, and nothing at all without an input. For
// chromatic aberration the tests follow a slider value into a factor, the factor into a shift
// scaled by the image size, and the shift into moved red and blue pixels. The helper sets the
// image and both sliders, so each test gets a complete filter.
fnd::Ref<ci::Filter> aberration(const fnd::Ref<ci::Image>& image, double redCyan, double blueYellow)
{
    auto f = ci::filterWithName("ChromaticAberration");
    EXPECT_TRUE(f);
    f->setValue(fnd::Value(image), "inputImage");
    f->setValue(fnd::Value(redCyan), "inputRedCyan");
    f->setValue(fnd::Value(blueYellow), "inputBlueYellow");
    return f;
}

TEST(LensFilters, PixelateReproducesItsInputAndNeedsOne)
{
    auto f = ci::filterWithName(kDGFilter_Pixelate);
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->outputImage());
    auto image = dttest::noiseImage(33, 21);
    f->setValue(fnd::Value(image), "inputImage");
    auto out = f->outputImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->extent(), image->extent());
    EXPECT_EQ(dttest::maxDifference(dttest::render(*out, 0, 0, 33, 21), dttest::render(*image, 0, 0, 33, 21)), 0.0f);
    dttest::expectTiledEqualsWhole(*out, 0, 0, 33, 21);
}

TEST(LensFilters, ChromaticAberrationFactorsAndArguments)
{
    struct Case {
        float v, eighths;
    };
    // The expected numerators follow 2^|v| - 1 with the sign of v: 3 gives 7 and 5 gives 31, each
    // divided by 1024, and 0 gives no shift.
    for (const Case& c : { Case { 1, 1 }, Case { 3, 7 }, Case { 5, 31 }, Case { -3, -7 }, Case { 0, 0 } })
        EXPECT_FLOAT_EQ(DGChromaticAberrationFactor(c.v), c.eighths / 1024) << c.v;

    for (const char* name : { "ChromaticAberration", "DGChromaticAberrationFilter" })
        EXPECT_EQ(std::string(ci::filterWithName(name)->className()), "DGChromaticAberrationFilter");
    // Scaling a single pixel gives a 3000 by 4000 extent without a bitmap of that size.
    auto big = dttest::flatImage(1, 1, { 1, 1, 1, 1 })->imageByApplyingTransform(fnd::affineMakeScale(3000, 4000));
    auto out = aberration(big, 3, 0)->outputImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(dttest::argument(out->node(), 1)[0], 3000);
    EXPECT_EQ(dttest::argument(out->node(), 1)[1], 4000);
    // Argument 2 is the centre, half the size.
    EXPECT_EQ(dttest::argument(out->node(), 2)[0], 1500);
    EXPECT_EQ(dttest::argument(out->node(), 2)[1], 2000);
    // The red shift is the factor times the image diagonal: 5000 * 7 / 1024 = 34.1797. The other
    // slider is 0, so argument 4 is 0.
    EXPECT_NEAR(dttest::argument(out->node(), 3)[0], 34.1797f, 1e-3f);
    EXPECT_EQ(dttest::argument(out->node(), 4)[0], 0.0f);
    for (const auto& d : { fnd::makeRect(0, 0, 10, 10), fnd::makeRect(-5, 7, 1, 300) })
        EXPECT_EQ(out->node().roi(0, d, {}), DGChromaticAberrationFilter::chromaticAberrationROI(0, d, {}));
    // The region grows by a fixed 64 pixels on each side, whatever the sliders say: 10 + 2 * 64 =
    // 138.
    EXPECT_EQ(DGChromaticAberrationFilter::chromaticAberrationROI(0, fnd::makeRect(0, 0, 10, 10), {}),
        fnd::makeRect(-64, -64, 138, 138));
}

TEST(LensFilters, ZeroShiftsAreIdentityAndShiftsMoveRedAndBlueRadially)
{
    const int w = 64, h = 48;
    auto noise = dttest::noiseImage(w, h);
    auto src = dttest::render(*noise, 0, 0, w, h);
    EXPECT_EQ(dttest::maxDifference(dttest::render(*aberration(noise, 0, 0)->outputImage(), 0, 0, w, h), src), 0.0f);

    // Green never moves; extreme values stay within the region.
    for (double v : { 5.0, -5.0, 3.0 }) {
        auto out = aberration(noise, v, -v)->outputImage();
        auto pixels = dttest::render(*out, 0, 0, w, h);
        // Collects the largest change in green over all pixels, which must be exactly zero and not
        // just small.
        float green = 0;
        for (size_t i = 0; i < pixels.size(); ++i)
            green = std::max(green, std::fabs(pixels[i][1] - src[i][1]));
        EXPECT_EQ(green, 0.0f) << v;
        dttest::expectTiledEqualsWhole(*out, 0, 0, w, h);
    }
    // A vertical line right of the centre: a positive value samples red from further out,
    // which draws a magnified red image back towards the centre.
    auto line = dttest::imageOf(w, h, [](int x, int) { return x == 50 ? Pixel { 1, 1, 1, 1 } : Pixel { 0, 0, 0, 1 }; });
    // Row 24 is at half the height, so the radial shift there is almost purely horizontal. The
    // centre lies at x = 32, left of the line at 50.
    auto shifted = dttest::render(*aberration(line, 5, 0)->outputImage(), 0, 24, w, 1);
    int brightest = 0;
    // Finds the column where red is strongest. On a tie the leftmost column wins.
    for (int x = 0; x < w; ++x)
        if (shifted[size_t(x)][0] > shifted[size_t(brightest)][0])
            brightest = x;
    EXPECT_LT(brightest, 50);
    EXPECT_EQ(shifted[50][1], 1.0f);
}

} // namespace
