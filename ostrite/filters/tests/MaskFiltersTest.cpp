// Gradients, tone masks and the image composite: domains, the given maths
// against scalar references, the selective gradient's roads and regions,
// registration with input attributes, and tiled renders.

#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/masks/DGMaskFilters.hpp"
#include "ostrite/filters/tests/DetailFilterTestSupport.hpp"

#include "ci/Color.hpp"
#include "ci/FilterAttributes.hpp"

namespace {

using dttest::Pixel;

// Checks the mask filters by repeating their formulas on the CPU and comparing pixels. The radial
// gradient is compared with a small reference function, the tone masks and the composite with
// formulas written inside the loops. For the selective gradient the tests look at which kernel the
// inputs lead to, which area that kernel asks for and which colours end up in the mask. Helpers
// build both gradients with their defaults set first and the test's own inputs afterwards.
fnd::Ref<ci::Filter> gaussianGradient(cg::Point c, double radius, double softness)
{
    auto f = ci::filterWithName("DGGaussianRadialGradient");
    EXPECT_TRUE(f);
    f->setDefaults();
    f->setValue(dttest::vec({ c.x, c.y }), "inputCenter");
    f->setValue(fnd::Value(radius), "inputRadius");
    f->setValue(fnd::Value(softness), "inputSoftness");
    return f;
}

// gaussianPen's maths in double precision.
double penReference(double d, double r, double s)
{
    // The value falls from 1 to 0 over the outer share s of the radius. With r = 10 and s = 1, a
    // distance of 5 gives t = 0.5 and a result of 0.5. With s = 0.25 it stays 1 up to a distance
    // of 7.5. A softness of 0 would divide by zero, so the hard-edge check does not use this
    // function.
    double t = std::clamp((1 - d / r) / s, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

TEST(MaskFilters, GradientsRegisterTheirInputAttributesAndTakeTheirDefaults)
{
    auto attrs = ci::classAttributesForFilterName("DGSelectiveRadialGradient");
    ASSERT_TRUE(attrs);
    auto sample = attrs->objectForKey(fnd::Value("inputSamplePoint")).asDictionary();
    ASSERT_TRUE(sample);
    auto def = sample->objectForKey(fnd::Value(ci::kCIAttributeDefault)).as<ci::Vector>();
    ASSERT_TRUE(def);
    // The sample point's default has a negative x, which the selective gradient takes as no point
    // chosen.
    EXPECT_EQ(def->X(), -1);
    auto f = ci::filterWithName("DGGaussianRadialGradient");
    ASSERT_TRUE(f);
    f->setDefaults();
    EXPECT_DOUBLE_EQ(f->valueForKey("inputRadius").doubleValue(), 10);
    EXPECT_DOUBLE_EQ(f->valueForKey("inputSoftness").doubleValue(), 0.25);
    EXPECT_TRUE(f->valueForKey("inputColor0").as<ci::Color>());
    EXPECT_FALSE(ci::filterWithName("DGImageCompositeFilter")->customAttributes()->count());
}

TEST(MaskFilters, GaussianRadialGradientDomainAndPen)
{
    auto out = gaussianGradient({ 100.5, 50 }, 10, 1)->outputImage();
    ASSERT_TRUE(out);
    // Centre minus radius is (90.5, 40), rounded down to (90, 40), and the side is 2 * 10 + 1 =
    // 21.
    EXPECT_EQ(out->extent(), fnd::makeRect(90, 40, 21, 21));
    // Starts two pixels outside the square and ends two beyond it, so the empty border is tested
    // on every side.
    auto pixels = dttest::render(*out, 88, 38, 25, 25);
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 25; ++x) {
            const int px = 88 + x, py = 38 + y;
            const Pixel& v = pixels[size_t(y * 25 + x)];
            if (px < 90 || py < 40 || px >= 111 || py >= 61) {
                EXPECT_EQ(v, (Pixel { 0, 0, 0, 0 })) << "empty outside the square";
                continue;
            }
            // Distances are measured from the middle of each pixel, hence the 0.5.
            const double d = std::hypot(px + 0.5 - 100.5, py + 0.5 - 50.0);
            EXPECT_NEAR(v[0], penReference(d, 10, 1), 1e-5) << px << "," << py;
            // Alpha is 1 across the whole square, even in corners where the disc has already faded
            // to black.
            EXPECT_EQ(v[3], 1.0f);
        }
    // Softness 0.25: the inner colour fills the disc to three quarters of the radius.
    auto soft = dttest::render(*gaussianGradient({ 50.5, 50.5 }, 20, 0.25)->outputImage(), 50, 50, 20, 1);
    // The row starts at the centre pixel, so index k lies k pixels from the centre. 14 is inside
    // 0.75 * 20 = 15; at 16 the fade has begun.
    EXPECT_FLOAT_EQ(soft[14][0], 1.0f);
    EXPECT_LT(soft[16][0], 1.0f);
    // Softness 0: a hard edge.
    auto hard = dttest::render(*gaussianGradient({ 50.5, 50.5 }, 5, 0)->outputImage(), 50, 50, 7, 1);
    EXPECT_EQ(hard[4][0], 1.0f);
    EXPECT_EQ(hard[6][0], 0.0f);
    // Index 5 lies exactly on the edge, where the formula becomes 0 / 0. Its value is left open,
    // but it must be a number.
    for (const auto& p : hard)
        EXPECT_FALSE(std::isnan(p[0]));
    // A radius that is not a number gives no image.
    EXPECT_FALSE(gaussianGradient({ 0, 0 }, NAN, 1)->outputImage());
}

TEST(MaskFilters, ToneMasksAgainstTheirFormulas)
{
    // Besides ordinary colours the list has a half-transparent grey and values above 1 and below
    // 0, which test the clamping.
    const std::vector<Pixel> colours { { 0, 0, 0, 1 }, { 0.25f, 0.25f, 0.25f, 1 }, { 1, 1, 1, 1 }, { 0.9f, 0.2f, 0.4f, 1 },
        { 0.3f, 0.3f, 0.3f, 0.5f }, { 2, 2, 2, 1 }, { -0.5f, 0, 0, 1 } };
    auto image = dttest::imageOf(int(colours.size()), 1, [&](int x, int) { return colours[size_t(x)]; });
    struct Case {
        const char* name;
        double (*grey)(double);
    };
    const Case cases[] = { { "DGCreateHighlightMask", [](double L) { return L; } },
        { "DGCreateMidtoneMask", [](double L) { return 1 - 2 * std::fabs(L - 0.5); } },
        { "DGCreateShadowMask", [](double L) { return 1 - L; } } };
    for (const auto& c : cases) {
        auto f = ci::filterWithName(c.name);
        ASSERT_TRUE(f) << c.name;
        EXPECT_FALSE(f->outputImage()) << c.name;
        f->setValue(fnd::Value(image), "inputImage");
        auto out = dttest::render(*f->outputImage(), 0, 0, int(colours.size()), 1);
        for (size_t i = 0; i < colours.size(); ++i) {
            const auto& p = colours[i];
            // The components are used as stored, without dividing by alpha, and the weighted sum
            // is clamped before the square root, so a negative sum cannot turn into NaN.
            const double L = std::sqrt(std::clamp(0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2], 0.0, 1.0));
            EXPECT_NEAR(out[i][0], c.grey(L), 1e-6) << c.name << " " << i;
            EXPECT_EQ(out[i][1], out[i][0]);
            EXPECT_EQ(out[i][3], 1.0f);
        }
    }
    auto mid = ci::filterWithName("DGCreateMidtoneMask");
    mid->setValue(fnd::Value(image), "inputImage");
    auto m = dttest::render(*mid->outputImage(), 0, 0, 3, 1);
    // Black and white give L = 0 and L = 1, both as far from the middle as possible, so the
    // midtone mask is 0 at either end.
    EXPECT_EQ(m[0][0], 0.0f);
    EXPECT_FLOAT_EQ(m[1][0], 1.0f) << "luminance 0.25 gives L = 0.5";
    EXPECT_EQ(m[2][0], 0.0f);
}

TEST(MaskFilters, ImageCompositeAgainstItsFormula)
{
    const std::vector<Pixel> sources { { 0.9f, 0.1f, 0.3f, 1 }, { 0.4f, 0.2f, 0.1f, 0.5f }, { 0, 0, 0, 0 } };
    const Pixel background { 0.2f, 0.6f, 0.4f, 0.8f };
    auto src = dttest::imageOf(3, 1, [&](int x, int) { return sources[size_t(x)]; });
    // The background reaches one pixel beyond the source on both sides, which shows that the
    // output takes its extent from the background.
    auto dst = dttest::imageOf(5, 1, [&](int, int) { return background; }, -1, 0);
    auto f = ci::filterWithName(kDGFilter_ImageComposite);
    ASSERT_TRUE(f);
    // Here just the background is set; without a source there is no output.
    f->setValue(fnd::Value(src), kDGImageComposite_InputBackgroundImage);
    EXPECT_FALSE(f->outputImage()) << "no source image";
    f->setValue(fnd::Value(src), "inputImage");
    f->setValue(fnd::Value(dst), kDGImageComposite_InputBackgroundImage);
    for (double o : { 1.0, 0.0, 0.6 }) {
        f->setValue(fnd::Value(o), kDGImageComposite_InputOpacity);
        auto out = f->outputImage();
        ASSERT_TRUE(out);
        EXPECT_EQ(out->extent(), fnd::makeRect(-1, 0, 5, 1));
        auto pixels = dttest::render(*out, 0, 0, 3, 1);
        for (size_t i = 0; i < 3; ++i) {
            // The source's alpha scaled by the opacity decides how much background remains. For
            // the second source at opacity 0.6, a is 0.3 and red becomes 0.2 * 0.7 + 0.6 * 0.4 *
            // 0.3 = 0.212.
            const float a = float(o) * sources[i][3];
            for (size_t c = 0; c < 3; ++c)
                EXPECT_NEAR(pixels[i][c], background[c] * (1 - a) + float(o) * sources[i][c] * a, 1e-6) << o;
            // The result keeps the background's alpha, also under an opaque source.
            EXPECT_EQ(pixels[i][3], background[3]);
        }
    }
    f->setValue(fnd::Value(1.0), kDGImageComposite_InputOpacity);
    auto pixels = dttest::render(*f->outputImage(), 0, 0, 2, 1);
    EXPECT_FLOAT_EQ(pixels[0][0], 0.9f) << "an opaque source at opacity 1 is the source";
    EXPECT_FLOAT_EQ(pixels[1][0], 0.2f * 0.5f + 0.4f * 0.5f) << "a half-transparent source enters weighted twice";
}

fnd::Ref<ci::Filter> selective(const fnd::Ref<ci::Image>& image, double radius, fnd::Value samplePoint)
{
    auto f = ci::filterWithName("DGSelectiveRadialGradient");
    EXPECT_TRUE(f);
    f->setDefaults();
    f->setValue(fnd::Value(image), "inputImage");
    // The middle of pixel (20, 20), the last red column of the test image.
    f->setValue(dttest::vec({ 20.5, 20.5 }), "inputCenter");
    f->setValue(fnd::Value(radius), "inputRadius");
    f->setValue(samplePoint, "inputSamplePoint");
    f->setValue(fnd::Value(2.0), "inputSensitivity");
    return f;
}

TEST(MaskFilters, SelectiveRadialGradientRoadsRegionsAndResource)
{
    // Red up to x = 20 (the centre's pixel), blue to the right.
    auto image = dttest::imageOf(40, 40, [](int x, int) { return x <= 20 ? Pixel { 1, 0, 0, 1 } : Pixel { 0, 0, 1, 1 }; });
    struct Case {
        double radius;
        fnd::Value point;
        const char* kernel;
    };
    // A positive radius selects a pen kernel, and the sample point decides which of the two.
    // Radius 0 selects the similarity mask with or without a point. In (-1, 5) one negative
    // coordinate is enough to make the point count as not chosen.
    const Case cases[] = { { 8, dttest::vec({ -1, -1 }), "gaussianMagicPen" },
        { 8, dttest::vec({ 5, 5 }), "gaussianMagicSamplePen" }, { 0, dttest::vec({ -1, 5 }), "similarityMask" },
        { 0, dttest::vec({ 30, 5 }), "similarityMask" } };
    for (const auto& c : cases) {
        auto out = selective(image, c.radius, c.point)->outputImage();
        ASSERT_TRUE(out) << c.kernel << " (is GaussianPen.cikernel in the bundle?)";
        EXPECT_EQ(dttest::kernelName(out), c.kernel);
        // The kernels compare with a seed colour, so a tile far from the seed matches the whole
        // render only if its region also includes the seed.
        dttest::expectTiledEqualsWhole(*out, 0, 0, 40, 40);
    }
    EXPECT_EQ(DGSelectiveRadialGradient::domainFor({ 20.5, 20.5 }, 8), fnd::makeRect(12, 12, 17, 17));
    // The region is the requested area joined with the surroundings of the seed, here up to x = 31
    // and y = 6. Without a seed it stays as requested.
    EXPECT_EQ(DGSelectiveRadialGradient::regionOf(fnd::makeRect(0, 0, 4, 4), cg::Point { 30, 5 }),
        fnd::makeRect(0, 0, 31, 6));
    EXPECT_EQ(DGSelectiveRadialGradient::regionOf(fnd::makeRect(0, 0, 4, 4), std::nullopt), fnd::makeRect(0, 0, 4, 4));

    // Radius 0 with the point (−1, 5) unset: seeded at the centre (red), the red half is the inner colour.
    auto seededAtCentre = selective(image, 0, dttest::vec({ -1, 5 }))->outputImage();
    // The joined area starts at 19.5, one below the centre's 20.5, and ends at 32, the far edge of
    // the requested tile.
    EXPECT_EQ(seededAtCentre->node().roi(0, fnd::makeRect(30, 30, 2, 2), {}), fnd::makeRect(19.5, 19.5, 12.5, 12.5))
        << "the region holds the seed also when the centre is the seed";
    // In this row x = 5 lies in the red half and x = 35 in the blue half.
    auto mask = dttest::render(*seededAtCentre, 0, 10, 40, 1);
    EXPECT_FLOAT_EQ(mask[5][0], 1.0f);
    EXPECT_FLOAT_EQ(mask[35][0], 0.0f);
    // Seeded at the blue half instead.
    auto blue = dttest::render(*selective(image, 0, dttest::vec({ 30, 5 }))->outputImage(), 0, 10, 40, 1);
    EXPECT_FLOAT_EQ(blue[5][0], 0.0f);
    EXPECT_FLOAT_EQ(blue[35][0], 1.0f);
    // The sample pen keeps the disc to colours like the sample's.
    auto pen = dttest::render(*selective(image, 8, dttest::vec({ 5, 5 }))->outputImage(), 12, 20, 17, 1);
    // The row starts at x = 12, so index 7 is column 19, red, and index 9 is column 21, blue. Both
    // are one pixel from the centre, so the difference comes from colour alone.
    EXPECT_FLOAT_EQ(pen[7][0], 1.0f);
    EXPECT_FLOAT_EQ(pen[9][0], 0.0f);
}

} // namespace
