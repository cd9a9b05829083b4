// The noise reduction filter: its plans by radius (patterns, weights,
// tables, limits), the messages of its failures, and its images.

#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/detail/DGBilateralFilter.hpp"
#include "ostrite/filters/tests/DetailFilterTestSupport.hpp"

#include "fnd/Log.hpp"

#include <numeric>

namespace {

using dttest::Pixel;
using Kind = DGBilateralPlan::Kind;

TEST(BilateralFilter, PatternsAndWeightsOfSmallRadii)
{
    struct Case {
        float radius;
        size_t vectors;
        std::vector<float> weights;
    };
    // The weights follow 1 - 3t² + 2t³ with t = d / (2 · radius), and 0 once t reaches 1. At
    // radius 1.5 and distance 1, t = 1/3 gives 1 - 1/3 + 2/27 = 0.7407. At radius 0.6 the diagonal
    // has t = 1.18, hence the 0. The vectors' distances are 1, √2, 2, √5, √5, √8, 3, √10, √10,
    // √13, √13, which is why some weights repeat.
    const Case cases[] = {
        { 0.6f, 2, { 0.0740741f, 0.0f } },
        { 1.0f, 2, { 0.5f, 0.2071068f } },
        { 1.5f, 5, { 0.7407407f, 0.5428464f, 0.2592592f, 0.1615067f, 0.1615067f } },
        { 2.0f, 11,
            { 0.84375f, 0.713388f, 0.5f, 0.411886f, 0.411886f, 0.207107f, 0.15625f, 0.113212f, 0.113212f, 0.027255f,
                0.027255f } },
    };
    for (const auto& c : cases) {
        auto plan = DGBilateralFilterPlan(c.radius);
        ASSERT_EQ(plan.kind, Kind::Pattern) << c.radius;
        EXPECT_EQ(plan.patternVectors, c.vectors) << c.radius;
        ASSERT_EQ(plan.weights.size(), c.weights.size());
        for (size_t k = 0; k < c.weights.size(); ++k)
            EXPECT_NEAR(plan.weights[k], c.weights[k], 1e-6f) << c.radius << " " << k;
    }
    // Radii a little above 1 and 2 keep the smaller plan: 1.05 still has two vectors, and 2.1 is
    // still a pattern where 2.2 is a table.
    EXPECT_EQ(DGBilateralFilterPlan(1.05f).patternVectors, 2u);
    EXPECT_EQ(DGBilateralFilterPlan(2.1f).patternVectors, 11u);
}

TEST(BilateralFilter, TablesOfLargerRadii)
{
    auto plan = DGBilateralFilterPlan(2.2f);
    ASSERT_EQ(plan.kind, Kind::Table);
    // The table holds the whole-pixel offsets closer than 2 · 2.2 = 4.4, that is x² + y² < 19.36,
    // which makes 61 with the centre included.
    ASSERT_EQ(plan.points.size(), 61u);
    // Table weights are divided by their sum, unlike the pattern weights above. The centre's raw
    // weight is 1, so its 0.0548618 below means a raw sum of about 18.23.
    EXPECT_NEAR(std::accumulate(plan.weights.begin(), plan.weights.end(), 0.0), 1.0, 1e-5);
    // The order is row by row from the lowest y, with x rising inside a row. Row -4 has only three
    // points because (±2, -4) lies at √20 = 4.47, beyond 4.4.
    const std::vector<cg::Point> head { { -1, -4 }, { 0, -4 }, { 1, -4 }, { -3, -3 }, { -2, -3 } };
    const std::vector<cg::Point> tail { { -1, 4 }, { 0, 4 }, { 1, 4 } };
    EXPECT_TRUE(std::equal(head.begin(), head.end(), plan.points.begin()));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), plan.points.end() - 3));
    auto centre = std::find(plan.points.begin(), plan.points.end(), cg::Point { 0, 0 });
    ASSERT_NE(centre, plan.points.end());
    EXPECT_NEAR(plan.weights[size_t(centre - plan.points.begin())], 0.0548618f, 1e-6f);

    // The limit is strict. A disc of radius 10 holds 317 whole-pixel points with its rim, and the
    // 12 on the rim, such as (6, 8), would weigh 0 and are left out: 305.
    EXPECT_EQ(DGBilateralFilterPlan(5).points.size(), 305u);
    EXPECT_EQ(DGBilateralFilterPlan(50).points.size(), 31397u);
}

TEST(BilateralFilter, RadiiThatReturnTheInputOrNilAndTheirMessages)
{
    std::vector<std::string> lines;
    // The sink writes into the local vector by reference, so the previous one has to be put back
    // before this test ends. The loop uses EXPECT, which does not return early, so the restoring
    // line is reached even after a failure.
    auto previous = fnd::setLogSinkForTesting([&](std::string_view l) { lines.emplace_back(l); });
    struct Case {
        float radius;
        Kind kind;
    };
    // Zero, small, negative and non-finite radii all mean the input unchanged, infinity included,
    // whereas a finite radius above the limit means nil. Only the two nil cases log, hence two
    // lines.
    const Case cases[] = { { 0, Kind::Input }, { 0.5f, Kind::Input }, { -3, Kind::Input }, { NAN, Kind::Input },
        { INFINITY, Kind::Input }, { 50.1f, Kind::Nil }, { 1e30f, Kind::Nil } };
    for (const auto& c : cases)
        EXPECT_EQ(DGBilateralFilterPlan(c.radius).kind, c.kind) << c.radius;
    fnd::setLogSinkForTesting(previous);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("ridiculously large radius for bilateral filter"), std::string::npos);

    auto image = dttest::noiseImage(8, 8);
    auto f = ci::filterWithName(kDGFilter_Bilateral);
    ASSERT_TRUE(f);
    f->setValue(fnd::Value(image), "inputImage");
    f->setValue(fnd::Value(0.4), "inputRadius");
    // The same object has to come back, not merely an equal picture.
    EXPECT_EQ(f->outputImage().get(), image.get());
    f->setValue(fnd::Value(60.0), "inputRadius");
    EXPECT_FALSE(f->outputImage());
}

TEST(BilateralFilter, HandsItsPlanToTheRightConvolution)
{
    ASSERT_TRUE(ci::filterWithName("DGBilateralConvolution"));
    ASSERT_TRUE(ci::filterWithName("DGBWBilateralConvolution"));
    auto f = ci::filterWithName(kDGFilter_Bilateral);
    f->setDefaults();
    f->setValue(fnd::Value(dttest::noiseImage(12, 12)), "inputImage");
    struct Case {
        double radius;
        const char* kernel;
        size_t count;
    };
    // One filter object serves all the cases, so a new radius must lead to a new plan. Between 2.0
    // and 2.2 the kernel changes from the 11-vector pattern to the table's disc, which stays a
    // single application however many points it has.
    const Case cases[] = { { 0.6, "bilateralLoop2Kernel", 1 }, { 1.5, "bilateralLoop5Kernel", 1 },
        { 2.0, "bilateralLoop11Kernel", 1 }, { 2.2, "bilateralDiscKernel", 1 }, { 5.0, "bilateralDiscKernel", 1 } };
    for (const auto& c : cases) {
        f->setValue(fnd::Value(c.radius), "inputRadius");
        auto out = f->outputImage();
        ASSERT_TRUE(out) << c.radius;
        EXPECT_EQ(dttest::applications(out, c.kernel).size(), c.count) << c.radius << " " << c.kernel;
    }
    f->setValue(fnd::Value(1.5), "inputRadius");
    // The image stays in a variable because loop is a plain pointer obtained from it and is read
    // afterwards.
    auto held = f->outputImage();
    auto* loop = dttest::application(held, "bilateralLoop5Kernel");
    ASSERT_TRUE(loop);
    EXPECT_NEAR(dttest::argument(*loop, 2)[0], 0.7407407f, 1e-6f);
    EXPECT_NEAR(dttest::argument(*loop, 1)[0], 6.324555f, 1e-4f) << "the default edge detail";
}

TEST(BilateralFilter, NoiseIsReducedWithinTheNeighbourhoodsRangeAndTiledRendersAgree)
{
    const int w = 24, h = 20;
    auto noise = dttest::noiseImage(w, h, 11);
    auto source = dttest::render(*noise, 0, 0, w, h);
    auto f = ci::filterWithName(kDGFilter_Bilateral);
    f->setDefaults();
    f->setValue(fnd::Value(noise), "inputImage");
    f->setValue(fnd::Value(0.5), "inputEdgeDetail");
    // Radius 1 runs as a pattern and radius 3 as a table, so both kinds of plan are rendered.
    for (double radius : { 1.0, 3.0 }) {
        f->setValue(fnd::Value(radius), "inputRadius");
        auto out = f->outputImage();
        ASSERT_TRUE(out);
        auto pixels = dttest::render(*out, 0, 0, w, h);
        // Weights reach 0 at twice the radius, so no tap lies further away than that: 2 pixels for
        // radius 1 and 6 for radius 3.
        const int reach = int(std::ceil(2 * radius));
        EXPECT_LT(dttest::expectWithinNeighbourhoodRange(source, pixels, w, h, reach, 1e-4f), 0.7) << radius;
        dttest::expectTiledEqualsWhole(*out, 0, 0, w, h);
    }
}

} // namespace
