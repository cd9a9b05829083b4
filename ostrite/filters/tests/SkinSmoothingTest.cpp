// Skin smoothing and its slice convolution: blur radius and edge number,
// absent inputs, the intensity's three roads, flat images, neighbourhood
// ranges, edges and tiled renders.

#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/detail/DGSkinSmoothingFilter.hpp"
#include "ostrite/filters/tests/DetailFilterTestSupport.hpp"

namespace {

using dttest::Pixel;

// The tests go from the numbers to the graph to the pixels: first the functions that turn inputs
// into a blur radius and an edge number, then the kernels and arguments found in the output's
// graph, then rendered values. skin makes the whole filter with an intensity, while slices makes
// the convolution beneath it, where radius and edge detail can be set directly. At intensity 1 the
// first ends in the second's last kernel, so what is checked on slices bears on skin too.
fnd::Ref<ci::Filter> skin(const fnd::Ref<ci::Image>& image, fnd::Value intensity)
{
    auto f = ci::filterWithName(kDGFilter_SkinSmoothing);
    EXPECT_TRUE(f);
    f->setValue(fnd::Value(image), "inputImage");
    f->setValue(intensity, "inputIntensity");
    return f;
}

// Returns the general filter type, which is enough for outputImage; the graph test casts to the
// class itself because it also calls passesImage.
fnd::Ref<ci::Filter> slices(const fnd::Ref<ci::Image>& image, double radius, double edgeDetail)
{
    auto f = ci::filterWithName("DGBilateralSliceConvolution");
    EXPECT_TRUE(f);
    f->setValue(fnd::Value(image), "inputImage");
    f->setValue(fnd::Value(radius), "inputRadius");
    f->setValue(fnd::Value(edgeDetail), "inputEdgeDetail");
    return f;
}

TEST(SkinSmoothing, BlurRadiusAndEdgeNumber)
{
    struct Case {
        double width;
        fnd::Value radius;
        float b;
    };
    // The rows agree with radius * width / 2048 held between 1 and 100: 10 at width 100 scales to
    // 0.49 and gives 1, 20 at width 30000 scales to 293 and gives 100. An absent or NaN radius
    // gives 16 at width 2048, but a negative one is a number and ends at the lower limit.
    const Case cases[] = { { 2048, fnd::Value(10.0), 10 }, { 100, fnd::Value(10.0), 1 }, { 30000, fnd::Value(20.0), 100 },
        { 2048, fnd::Value(), 16 }, { 2048, fnd::Value(std::nan("")), 16 }, { 2048, fnd::Value(-5.0), 1 } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(DGSliceBlurRadius(c.width, c.radius), c.b) << c.width;
    // The edge number falls as edge detail rises, and 0.5 lies midway: (0.5714 + 0.1428) / 2 =
    // 0.3571. An absent value has to give the same.
    EXPECT_NEAR(DGSliceEdgeNumber(fnd::Value(0.5)), 0.3571f, 1e-6f);
    EXPECT_NEAR(DGSliceEdgeNumber(fnd::Value()), 0.3571f, 1e-6f);
    EXPECT_NEAR(DGSliceEdgeNumber(fnd::Value(0.0)), 0.5714f, 1e-6f);
    EXPECT_NEAR(DGSliceEdgeNumber(fnd::Value(1.0)), 0.1428f, 1e-6f);
    // A region of the half-size image needs twice that region of its source, plus 5 pixels on each
    // side: x is 1 * 2 - 5 = -3 and the width 3 * 2 + 10 = 16.
    EXPECT_EQ(DGBilateralSliceConvolution::scaleRegionOf(0, fnd::makeRect(1, 2, 3, 4), {}),
        fnd::makeRect(-3, -1, 16, 18));
}

TEST(SkinSmoothing, TheGraphCarriesItsParameters)
{
    auto image = dttest::noiseImage(64, 32);
    auto f = fnd::dynamicRefCast<DGBilateralSliceConvolution>(ci::filterWithName("DGBilateralSliceConvolution"));
    ASSERT_TRUE(f);
    f->setValue(fnd::Value(image), "inputImage");
    // The one-pass road and the passes' road make the same eight slices.
    for (bool onePass : { true, false }) {
        // Both graphs come from the same filter object with radius and edge detail left unset, so
        // differences between them come from the road alone.
        auto out = onePass ? f->outputImage() : f->passesImage();
        ASSERT_TRUE(out);
        auto sliceNodes = dttest::applications(out, "bilateralSliceKernel");
        ASSERT_EQ(sliceNodes.size(), 8u);
        std::vector<float> levels;
        for (const auto* n : sliceNodes) {
            // Argument 1 is the slice's level, k / 7 for k from 0 to 7, and argument 2 the spacing
            // between levels, so the eight slices cover 0 to 1 with both ends included.
            levels.push_back(dttest::argument(*n, 1)[0]);
            EXPECT_FLOAT_EQ(dttest::argument(*n, 2)[0], 1.0f / 7.0f);
            EXPECT_EQ(*n->options.definition, fnd::makeRect(0, 0, 32, 16)) << "the half-resolution image";
        }
        // Sorted so that the check does not depend on the order in which the graph yields the
        // slices.
        std::sort(levels.begin(), levels.end());
        for (int k = 0; k < 8; ++k)
            EXPECT_FLOAT_EQ(levels[size_t(k)], float(k) / 7.0f);
        auto* concat = dttest::application(out, onePass ? "sliceConcatUpKernel" : "bilateralConcat8Kernel");
        ASSERT_TRUE(concat);
        EXPECT_NEAR(dttest::argument(*concat, 9)[0], 0.3571f, 1e-6f) << "an absent edge detail acts as 0.5";
        auto curves = dttest::applications(out, "magicCurveKernel");
        // The one-pass graph has no curve nodes to look at, so its round ends here and the checks
        // below concern the passes' road only.
        if (onePass) {
            EXPECT_TRUE(curves.empty()) << "the curves are inside the two passes";
            auto* half = dttest::application(out, "sliceHalfKernel");
            ASSERT_TRUE(half);
            EXPECT_EQ(*half->options.definition, fnd::makeRect(0, 0, 32, 16));
            continue;
        }
        ASSERT_EQ(curves.size(), 2u);
        // The two curve arguments are reciprocals, 4 * 0.25 = 1. These checks rely on the order in
        // which the nodes are found, unlike the levels above.
        EXPECT_FLOAT_EQ(dttest::argument(*curves[0], 1)[0], 4.0f);
        EXPECT_FLOAT_EQ(dttest::argument(*curves[1], 1)[0], 0.25f);
    }
}

TEST(SkinSmoothing, IntensityChoosesTheInputTheSmoothedImageOrTheirMix)
{
    auto image = dttest::noiseImage(32, 32);
    // Pointers are compared: with no usable intensity the input object itself must come back, with
    // no kernel added.
    for (const fnd::Value& none : { fnd::Value(), fnd::Value(0.0), fnd::Value(std::nan("")) })
        EXPECT_EQ(skin(image, none)->outputImage().get(), image.get());
    auto full = skin(image, fnd::Value(1.0))->outputImage();
    ASSERT_TRUE(full);
    EXPECT_EQ(dttest::kernelName(full), "sliceConcatUpKernel") << "the slice convolution's last pass itself";
    auto half = skin(image, fnd::Value(0.5))->outputImage();
    ASSERT_TRUE(half);
    auto* mix = dttest::application(half, "intensityKernel");
    ASSERT_TRUE(mix);
    EXPECT_FLOAT_EQ(dttest::argument(*mix, 2)[0], 0.5f);
    auto a = dttest::render(*image, 0, 0, 32, 32), s = dttest::render(*full, 0, 0, 32, 32),
         m = dttest::render(*half, 0, 0, 32, 32);
    // At intensity 0.5 each component, alpha included, is the plain average of the input and the
    // fully smoothed render.
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t c = 0; c < 4; ++c)
            EXPECT_NEAR(m[i][c], 0.5f * (a[i][c] + s[i][c]), 1e-5f);
}

TEST(SkinSmoothing, FlatStaysFlatAndPixelsStayWithinTheirNeighbourhoodsRange)
{
    const Pixel flat { 0.6f, 0.45f, 0.3f, 1 };
    // Alpha is compared as well, so the image's border may not fade even though the blur reaches
    // past it.
    auto flatOut = dttest::render(*slices(dttest::flatImage(40, 40, flat), 10, 0.5)->outputImage(), 0, 0, 40, 40);
    for (const auto& p : flatOut)
        for (size_t c = 0; c < 4; ++c)
            EXPECT_NEAR(p[c], flat[c], 1e-4f);

    const int w = 40, h = 40;
    auto noise = dttest::noiseImage(w, h, 5);
    auto src = dttest::render(*noise, 0, 0, w, h);
    auto out = dttest::render(*slices(noise, 10, 0.5)->outputImage(), 0, 0, w, h);
    // b = 1 at this width: the half-resolution blur reaches 3 pixels, 6 and the resampling at full resolution.
    const int reach = 9;
    // Three half-resolution pixels cover 6 at full size, and the other 3 of the reach allow for
    // resampling. A larger blur minimum or a wider resampling filter needs a larger reach here.
    EXPECT_LT(dttest::expectWithinNeighbourhoodRange(src, out, w, h, reach, 1e-3f), 0.6);
}

TEST(SkinSmoothing, HighEdgeDetailKeepsAStepBetterThanLowEdgeDetail)
{
    // The step falls between columns 23 and 24. At width 48 the radius of 20 scales to 0.47 and is
    // raised to 1, so both renders blur equally and only the edge detail sets them apart.
    auto step = dttest::imageOf(48, 16, [](int x, int) {
        return x < 24 ? Pixel { 0.15f, 0.15f, 0.15f, 1 } : Pixel { 0.85f, 0.85f, 0.85f, 1 };
    });
    auto kept = dttest::render(*slices(step, 20, 1.0)->outputImage(), 0, 8, 48, 1);
    auto smoothed = dttest::render(*slices(step, 20, 0.0)->outputImage(), 0, 8, 48, 1);
    // Columns 22 and 25 are one pixel away from the two that touch the step; with full edge detail
    // they must stay within 0.01 of their own side.
    EXPECT_NEAR(kept[22][0], 0.15f, 0.01f);
    EXPECT_NEAR(kept[25][0], 0.85f, 0.01f);
    // With edge detail 0 the dark side must be lifted by at least 0.02 more than with 1, which
    // proves that the setting acts.
    EXPECT_GT(smoothed[22][0] - 0.15f, kept[22][0] - 0.15f + 0.02f);
}

TEST(SkinSmoothing, TiledRendersEqualWholeRenders)
{
    // The odd width of 45 does not halve evenly, so tile borders are also tested against a
    // half-resolution grid that does not line up with the image.
    auto noise = dttest::noiseImage(45, 38, 9);
    dttest::expectTiledEqualsWhole(*slices(noise, 10, 0.5)->outputImage(), 0, 0, 45, 38);
    // An intensity of 0.7 takes the mixing road, where each tile needs both the source and the
    // smoothed image.
    dttest::expectTiledEqualsWhole(*skin(noise, fnd::Value(0.7))->outputImage(), 0, 0, 45, 38);
}

} // namespace
