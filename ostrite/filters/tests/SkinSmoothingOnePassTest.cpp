// The slice convolution's one-pass road against the passes' road it
// replaces: on photo-like pictures (even and odd sizes, a transparent band,
// off the origin, so that the half-resolution grid falls between pixels) at
// several radii and edge details, the largest difference of any component
// stays within 4e-6 (a thousandth of an 8-bit step; measured 6e-7: only the
// curve's powers are computed otherwise, in double precision rounded once,
// an ulp at most from std::pow) and the PSNR above 130 dB (measured 147); the
// same values on every thread count and tile size. The curve has to be that
// close: the mix drops a slice whose blurred alpha is at most 1e-6, so a
// coarser power (square roots in single precision) moved a few pixels of
// photographs by a third of the range.

#include "ostrite/filters/detail/DGSkinSmoothingFilter.hpp"
#include "ostrite/filters/tests/DetailPhotoLikeImages.hpp"


namespace {

fnd::Ref<DGBilateralSliceConvolution> slicesOf(const fnd::Ref<ci::Image>& image, double radius, double edgeDetail)
{
    auto f = fnd::make<DGBilateralSliceConvolution>();
    f->setValue(fnd::Value(image), "inputImage");
    f->setValue(fnd::Value(radius), "inputRadius");
    f->setValue(fnd::Value(edgeDetail), "inputEdgeDetail");
    return f;
}

TEST(SkinSmoothingOnePass, StaysWithinItsBoundOfThePassesRoad)
{
    struct Case {
        int w, h;
        double radius, edgeDetail;
        bool transparentBand;
        int x0, y0;
    };
    const Case cases[] = { { 64, 48, 10, 0.5, false, 0, 0 }, { 61, 47, 40, 0, true, 0, 0 },
        { 57, 40, 10, 1, false, -5, 3 }, { 40, 33, 1, 0.5, true, 3, -4 } };
    for (const auto& c : cases) {
        auto f = slicesOf(dttest::photoLikeImage(c.w, c.h, 4, c.transparentBand, c.x0, c.y0), c.radius, c.edgeDetail);
        auto one = f->outputImage();
        auto passes = f->passesImage();
        ASSERT_TRUE(one && passes);
        EXPECT_EQ(one->extent(), passes->extent());
        const auto d = dttest::differenceOf(
            dttest::render(*one, c.x0, c.y0, c.w, c.h), dttest::render(*passes, c.x0, c.y0, c.w, c.h));
        EXPECT_LE(d.largest, 4e-6f) << c.w << " × " << c.h;
        EXPECT_GE(d.psnr, 130.0) << c.w << " × " << c.h;
    }
}

TEST(SkinSmoothingOnePass, SameValuesOnEveryThreadCountAndTileSize)
{
    auto one = slicesOf(dttest::photoLikeImage(71, 45, 8, true), 10, 0.5)->outputImage();
    ASSERT_TRUE(one);
    dttest::expectSameOnEveryThreadCountAndTile(*one, 0, 0, 71, 45);
}

} // namespace
