// The one-pass Lab convolution against the passes' road it replaces: on
// photo-like pictures (opaque, with a transparent band, off the origin) at
// the noise filter's table radii and edge details, the largest difference of
// any component stays within 2e-5 (a two-hundredth of an 8-bit step; the
// exponential is Highway's polynomial and the cube root Newton steps, each an
// ulp or two from the C library's) and the PSNR above 100 dB; the same
// values on every thread count and tile size, and the same domain.

#include "ostrite/filters/detail/DGBilateralConvolution.hpp"
#include "ostrite/filters/detail/DGBilateralFilter.hpp"
#include "ostrite/filters/tests/DetailPhotoLikeImages.hpp"

namespace {

using dttest::Pixel;

fnd::Ref<DGBilateralConvolution> convolutionOf(const fnd::Ref<ci::Image>& image, float radius, double edgeDetail)
{
    const DGBilateralPlan plan = DGBilateralFilterPlan(radius);
    EXPECT_EQ(plan.kind, DGBilateralPlan::Kind::Table);
    std::vector<fnd::Value> points, weights;
    for (size_t k = 0; k < plan.points.size(); ++k) {
        points.push_back(dttest::vec({ plan.points[k].x, plan.points[k].y }));
        weights.emplace_back(double(plan.weights[k]));
    }
    auto f = fnd::make<DGBilateralConvolution>();
    f->setValue(fnd::Value(image), "inputImage");
    f->setValue(fnd::Value(fnd::Array::create(std::move(points))), "inputPoints");
    f->setValue(fnd::Value(fnd::Array::create(std::move(weights))), "inputWeights");
    f->setValue(fnd::Value(edgeDetail), "inputEdgeDetail");
    return f;
}

TEST(BilateralOnePass, StaysWithinItsBoundOfThePassesRoad)
{
    struct Case {
        float radius;
        double edgeDetail;
        bool transparentBand;
        int x0, y0;
    };
    const Case cases[] = { { 5, 1.5, false, 0, 0 }, { 5, 0.5, true, 0, 0 }, { 2.2f, 3, false, -7, 4 },
        { 3.5f, 1.5, true, 3, -2 } };
    for (const auto& c : cases) {
        const int w = 53, h = 41;
        auto image = dttest::photoLikeImage(w, h, 5, c.transparentBand, c.x0, c.y0);
        auto f = convolutionOf(image, c.radius, c.edgeDetail);
        auto one = f->outputImage();
        auto passes = f->passesImage();
        ASSERT_TRUE(one && passes);
        EXPECT_EQ(one->extent(), passes->extent()) << c.radius;
        // Over the image and the margin the domain adds around it.
        const cg::Rect e = one->extent();
        const int ex = int(e.origin.x), ey = int(e.origin.y), ew = int(e.size.width), eh = int(e.size.height);
        const auto d = dttest::differenceOf(dttest::render(*one, ex, ey, ew, eh), dttest::render(*passes, ex, ey, ew, eh));
        EXPECT_LE(d.largest, 2e-5f) << c.radius << " " << c.edgeDetail;
        EXPECT_GE(d.psnr, 100.0) << c.radius << " " << c.edgeDetail;
    }
}

TEST(BilateralOnePass, SameValuesOnEveryThreadCountAndTileSize)
{
    auto image = dttest::photoLikeImage(70, 45, 9, true);
    auto one = convolutionOf(image, 5, 1.5)->outputImage();
    ASSERT_TRUE(one);
    dttest::expectSameOnEveryThreadCountAndTile(*one, -3, -2, 76, 49);
}

TEST(BilateralOnePass, OffsetsOnOneSideAndBetweenPixels)
{
    // Fractional offsets fall in the pixel holding (x + ½, y + ½) + p; the
    // taps all lie below and to the left, so the apron is one-sided.
    std::vector<fnd::Value> points, weights;
    const double offsets[][2] = { { -0.4, -1.6 }, { -2.5, -0.2 }, { -1.0, -3.0 }, { -3.7, -2.49 } };
    for (const auto& o : offsets) {
        points.push_back(dttest::vec({ o[0], o[1] }));
        weights.emplace_back(0.3);
    }
    auto f = fnd::make<DGBilateralConvolution>();
    f->setValue(fnd::Value(dttest::photoLikeImage(33, 29, 2)), "inputImage");
    f->setValue(fnd::Value(fnd::Array::create(std::move(points))), "inputPoints");
    f->setValue(fnd::Value(fnd::Array::create(std::move(weights))), "inputWeights");
    f->setValue(fnd::Value(1.0), "inputEdgeDetail");
    auto one = f->outputImage();
    auto passes = f->passesImage();
    ASSERT_TRUE(one && passes);
    ASSERT_EQ(one->extent(), passes->extent());
    const cg::Rect e = one->extent();
    const auto d = dttest::differenceOf(
        dttest::render(*one, int(e.origin.x), int(e.origin.y), int(e.size.width), int(e.size.height)),
        dttest::render(*passes, int(e.origin.x), int(e.origin.y), int(e.size.width), int(e.size.height)));
    EXPECT_LE(d.largest, 2e-5f);
}

} // namespace
