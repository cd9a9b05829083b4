// Edge sharpening's one pass against the separate kernels' road it
// replaces: the same values to the bit on photo-like pictures (a transparent
// band, off the origin, images narrower than the blurs' reach, strong and
// zero sharpness), on every thread count and tile size; an extent that is not
// whole pixels takes the separate kernels.

#include "ostrite/filters/detail/DGProSharpenFilter.hpp"
#include "ostrite/filters/tests/DetailPhotoLikeImages.hpp"

namespace {

fnd::Ref<DGProSharpenFilter> sharpenOf(const fnd::Ref<ci::Image>& image, double sharpness, double edgeScale)
{
    auto f = fnd::make<DGProSharpenFilter>();
    f->setDefaults();
    f->setValue(fnd::Value(image), "inputImage");
    f->setValue(fnd::Value(sharpness), "inputSharpness");
    f->setValue(fnd::Value(edgeScale), "inputEdgeScale");
    return f;
}

TEST(ProSharpenOnePass, SameValuesAsTheSeparateKernels)
{
    struct Case {
        int w, h;
        double sharpness, edgeScale;
        bool transparentBand;
        int x0, y0;
    };
    const Case cases[] = { { 64, 48, 1.13, 1.2, false, 0, 0 }, { 61, 37, 2, 0.5, true, -9, 4 },
        { 5, 3, 1.5, 2, false, 2, -1 }, { 1, 12, 1.13, 1.2, true, 0, 0 }, { 40, 30, 0, 1.2, false, 0, 0 } };
    for (const auto& c : cases) {
        auto f = sharpenOf(dttest::photoLikeImage(c.w, c.h, 6, c.transparentBand, c.x0, c.y0), c.sharpness, c.edgeScale);
        auto one = f->outputImage();
        auto passes = f->passesImage();
        ASSERT_TRUE(one && passes);
        EXPECT_EQ(dttest::kernelName(one).empty(), true) << "cropped to the input's extent";
        EXPECT_EQ(one->extent(), passes->extent());
        // Over a margin too: both are transparent there.
        EXPECT_EQ(dttest::maxDifference(dttest::render(*one, c.x0 - 2, c.y0 - 2, c.w + 4, c.h + 4),
                      dttest::render(*passes, c.x0 - 2, c.y0 - 2, c.w + 4, c.h + 4)),
            0.0f)
            << c.w << " × " << c.h;
    }
}

TEST(ProSharpenOnePass, SameValuesOnEveryThreadCountAndTileSize)
{
    auto one = sharpenOf(dttest::photoLikeImage(83, 45, 3, true), 1.13, 1.2)->outputImage();
    ASSERT_TRUE(one);
    dttest::expectSameOnEveryThreadCountAndTile(*one, 0, 0, 83, 45);
}

TEST(ProSharpenOnePass, AnExtentBetweenPixelsTakesTheSeparateKernels)
{
    auto image = dttest::photoLikeImage(20, 20, 1)->imageByApplyingTransform(fnd::affineMakeTranslation(0.5, 0));
    auto out = sharpenOf(image, 1.13, 1.2)->outputImage();
    ASSERT_TRUE(out);
    EXPECT_TRUE(dttest::applications(out, "proSharpenPassKernel").empty());
    EXPECT_EQ(dttest::applications(out, "sharpenCombine3Kernel").size(), 1u);
}

} // namespace
