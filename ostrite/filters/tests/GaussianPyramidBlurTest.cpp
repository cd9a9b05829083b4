// The Gaussian pyramid blur: pass parameters, plans, regions of interest and
// domains, accuracy against a direct Gaussian convolution, tiled renders.

#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/blur/DGGaussianPyramidBlur.hpp"
#include "ostrite/filters/tests/DetailFilterTestSupport.hpp"

namespace {

using dgpyramid::Pass;
using dttest::Pixel;

// Checks the pyramid blur from its numbers up to its pixels. The first tests compare sample
// offsets, weights and the list of passes chosen for a radius with fixed values. The next ones
// walk the image graph the filter builds and check the rectangles each pass declares and asks for.
// The last ones render, against a plain double-precision Gaussian and against the same image drawn
// in tiles. The graph and render tests build their filter through one helper, which sets defaults
// before the image and radius so that the defaults cannot overwrite them.
fnd::Ref<ci::Image> pyramid(const fnd::Ref<ci::Image>& image, double radius)
{
    auto f = ci::filterWithName(kDGFilter_GaussianPyramidBlur);
    EXPECT_TRUE(f);
    f->setDefaults();
    f->setValue(fnd::Value(image), "inputImage");
    f->setValue(fnd::Value(radius), "inputRadius");
    return f->outputImage();
}

TEST(GaussianPyramidBlur, DownsamplingParameters)
{
    // The flag selects the axis. A horizontal pass puts its offsets in x and leaves y at exactly
    // zero.
    auto p = dgpyramid::downsampleBlurParameters(true, 10.24f);
    const float offsets[3] = { 1.951326f, 3.903567f, 5.857567f };
    const float weights[4] = { 0.253425f, 0.209456f, 0.118246f, 0.045585f };
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(p.offsets[size_t(k)].x, offsets[k], 2e-6) << k;
        EXPECT_EQ(p.offsets[size_t(k)].y, 0);
    }
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(p.weights[size_t(k)], weights[k], 2e-6) << k;
    // The centre weight counts once and the other three twice, since each stands for a mirrored
    // pair: 0.253425 + 2 * 0.373287 is 1 within the tolerance. A sum off 1 would brighten or
    // darken the image with each pass.
    EXPECT_NEAR(p.weights[0] + 2 * (p.weights[1] + p.weights[2] + p.weights[3]), 1.0f, 1e-6f);
    auto v = dgpyramid::downsampleBlurParameters(false, 10.24f);
    EXPECT_EQ(v.offsets[2].x, 0);
    EXPECT_NEAR(v.offsets[2].y, 5.857567, 2e-6);
}

TEST(GaussianPyramidBlur, NarrowParameters)
{
    // d holds the distances of four mirrored sample pairs and S their weights. There is no centre
    // sample here, so the weights alone must add up to one half.
    struct Case {
        float variance;
        float d[4], S[4];
    };
    // As the variance falls, the outer pairs drop out and must come back as exact zeros in both
    // offset and weight: the fourth pair at variance 1, the third and fourth at 0.25.
    const Case cases[] = {
        { 12.25f, { 0.65754f, 2.44916f, 4.40918f, 6.37037f }, { 0.171837f, 0.181479f, 0.103678f, 0.043006f } },
        { 4.0f, { 0.63834f, 2.34865f, 4.24509f, 6.16452f }, { 0.275810f, 0.185772f, 0.035765f, 0.002653f } },
        { 1.0f, { 0.54814f, 2.07586f, 4.01099f, 0 }, { 0.441442f, 0.058423f, 0.000135f, 0 } },
        { 0.25f, { 0.21301f, 2.00005f, 0, 0 }, { 0.499736f, 0.000264f, 0, 0 } },
    };
    for (const auto& c : cases) {
        auto p = dgpyramid::narrowBlurParameters(false, c.variance);
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_NEAR(p.offsets[k].y, c.d[k], 1e-5) << c.variance << " d" << k;
            EXPECT_EQ(p.offsets[k].x, 0);
            EXPECT_NEAR(p.weights[k], c.S[k], 1e-6) << c.variance << " S" << k;
        }
        EXPECT_NEAR(2 * (p.weights[0] + p.weights[1] + p.weights[2] + p.weights[3]), 1.0f, 1e-4f);
    }
}

TEST(GaussianPyramidBlur, PlansOfRadii)
{
    struct Case {
        float radius;
        int downsamplings; // per direction
        int narrow;        // per direction
        float variance;    // of each narrow pass
        int halfWidth;
        float scale;
    };
    // The variances add up to the squared radius. A first downsampling adds 10.24, a second adds
    // four times that because it works at half size, and narrow passes count times the scale
    // squared. Radius 10: 10.24 + 40.96 + 16 * 3.05 = 100. Radius 10.1: 10.24 + 4 * 2 * 11.4713 =
    // 102.01. A negative radius plans like its positive twin, and 0.0005 is small enough for an
    // empty plan.
    const Case cases[] = {
        { 10, 2, 1, 3.05f, 7, 4 },
        { 20, 2, 2, 10.9f, 7, 4 },
        { 3.5f, 0, 1, 12.25f, 7, 1 },
        { 3.6f, 1, 1, 0.68f, 3, 2 },
        { 10.1f, 1, 2, 11.4713f, 7, 2 },
        { -10, 2, 1, 3.05f, 7, 4 },
        { 1, 0, 1, 1, 5, 1 },
        { 0.0005f, 0, 0, 0, 0, 1 },
        { 0, 0, 0, 0, 0, 1 },
    };
    for (const auto& c : cases) {
        auto plan = dgpyramid::planForRadius(c.radius);
        int down[2] = { 0, 0 }, narrow[2] = { 0, 0 };
        for (const auto& p : plan.passes) {
            (p.kind == Pass::Kind::Downsample ? down : narrow)[p.horizontal ? 0 : 1]++;
            // Rows that plan no narrow pass never reach these two checks, so their zero variance
            // and half width are placeholders.
            if (p.kind == Pass::Kind::Narrow) {
                EXPECT_NEAR(p.variance, c.variance, 2e-3f) << c.radius;
                EXPECT_EQ(p.halfWidth, c.halfWidth) << c.radius;
            }
        }
        EXPECT_EQ(down[0], c.downsamplings) << c.radius;
        EXPECT_EQ(down[1], c.downsamplings) << c.radius;
        EXPECT_EQ(narrow[0], c.narrow) << c.radius;
        EXPECT_EQ(narrow[1], c.narrow) << c.radius;
        EXPECT_EQ(plan.scaleX, c.scale) << c.radius;
        EXPECT_EQ(plan.scaleY, c.scale) << c.radius;
    }
    // Horizontal before vertical, downsampling passes in pairs first.
    auto plan = dgpyramid::planForRadius(10);
    // Two downsamplings and one narrow pass in each of two directions make six. The assertion
    // stops the test before the loop below could index past the end.
    ASSERT_EQ(plan.passes.size(), 6u);
    const bool horizontal[6] = { true, false, true, false, true, false };
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(plan.passes[i].horizontal, horizontal[i]);
}

TEST(GaussianPyramidBlur, RegionsOfInterestAndDomains)
{
    const cg::Rect d = fnd::makeRect(10, 20, 30, 40);
    // A value in the user info marks the horizontal pass, and an empty one the vertical. The blur
    // reaches seven pixels to each side along its own axis: x goes from 10 to 3 and the width from
    // 30 to 44.
    EXPECT_EQ(DGGaussianPyramidBlur::blurRegionOf(0, d, fnd::Value(true)), fnd::makeRect(3, 20, 44, 40));
    EXPECT_EQ(DGGaussianPyramidBlur::blurRegionOf(0, d, {}), fnd::makeRect(10, 13, 30, 54));
    // A downsampling pass reads from an image twice as large along its axis, plus six pixels a
    // side: x becomes 2 * 10 - 6 = 14 and the width 2 * 30 + 12 = 72.
    EXPECT_EQ(DGGaussianPyramidBlur::scaleRegionOf(0, d, fnd::Value(true)), fnd::makeRect(14, 20, 72, 40));
    EXPECT_EQ(DGGaussianPyramidBlur::scaleRegionOf(0, d, {}), fnd::makeRect(10, 34, 30, 92));

    auto image = dttest::noiseImage(100, 60);
    // With radius 0 the very same image object comes back, hence the pointer comparison.
    EXPECT_EQ(pyramid(image, 0).get(), image.get());
    auto out = pyramid(image, 3.6);
    ASSERT_TRUE(out);
    auto down = dttest::applications(out, "downsampleBlurPyramid");
    ASSERT_EQ(down.size(), 2u);
    // Outputs first: [vertical, horizontal].
    EXPECT_EQ(*down[1]->options.definition, fnd::makeRect(-2, 0, 54, 60));
    EXPECT_TRUE(down[1]->options.userInfo.hasValue());
    // The horizontal pass carries its factor of 2 in x, the vertical one below in y.
    EXPECT_EQ(dttest::argument(*down[1], 5)[0], 2.0f);
    // The vertical pass works on the output of the horizontal one, so x and width stay, while the
    // height of 60 halves to 30 and gains two pixels at each end.
    EXPECT_EQ(*down[0]->options.definition, fnd::makeRect(-2, -2, 54, 34));
    EXPECT_FALSE(down[0]->options.userInfo.hasValue());
    EXPECT_EQ(dttest::argument(*down[0], 5)[1], 2.0f);
    auto narrow = dttest::applications(out, "narrowBlur7pyramid");
    ASSERT_EQ(narrow.size(), 2u);
    // The last narrow pass comes first in the list. Its domain is the downsampled one grown by
    // three pixels on every side, and scaling that by 2 gives the final extent.
    EXPECT_EQ(*narrow[0]->options.definition, fnd::makeRect(-5, -5, 60, 40));
    EXPECT_EQ(out->extent(), fnd::makeRect(-10, -10, 120, 80));
}

// A separable Gaussian of σ with zero outside the image, in double precision,
// with taps out to 5σ or, when `taps` is given, normalised over ±taps pixels.
std::vector<double> directGaussian(const std::vector<Pixel>& src, int w, int h, double sigma, size_t channel, int reach = 0)
{
    // Without a given reach, sigma 2 yields 10 pixels to each side, so 21 taps.
    const int R = reach > 0 ? reach : int(std::ceil(5 * sigma));
    std::vector<double> taps(size_t(2 * R + 1));
    double sum = 0;
    for (int k = -R; k <= R; ++k)
        sum += taps[size_t(k + R)] = std::exp(-double(k * k) / (2 * sigma * sigma));
    // Dividing by the sum makes the taps total 1 however short the reach is, which matches a blur
    // that normalises over its own few taps.
    for (double& t : taps)
        t /= sum;
    std::vector<double> tmp(size_t(w * h)), out(size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Taps that fall outside the row are skipped without rescaling the rest, so values
            // fade towards the border as if zeros lay beyond it.
            double a = 0;
            for (int k = -R; k <= R; ++k)
                if (x + k >= 0 && x + k < w)
                    a += taps[size_t(k + R)] * src[size_t(y * w + x + k)][channel];
            tmp[size_t(y * w + x)] = a;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double a = 0;
            for (int k = -R; k <= R; ++k)
                if (y + k >= 0 && y + k < h)
                    a += taps[size_t(k + R)] * tmp[size_t((y + k) * w + x)];
            out[size_t(y * w + x)] = a;
        }
    return out;
}

TEST(GaussianPyramidBlur, AgreesWithADirectGaussianWithinItsBound)
{
    const int w = 160, h = 160;
    // A disc and a step: sharp edges are the hardest case for a resampled blur.
    auto image = dttest::imageOf(w, h, [](int x, int y) {
        // 900 is the squared radius, so the disc reaches 30 pixels around (60, 90).
        const float disc = (x - 60) * (x - 60) + (y - 90) * (y - 90) < 900 ? 1.0f : 0.0f;
        const float step = x > 100 ? 1.0f : 0.0f;
        // Alpha is 1 throughout, so its channel tests nothing but the fade at the image border.
        return Pixel { disc, step, 0.5f * (disc + step), 1 };
    });
    auto src = dttest::render(*image, 0, 0, w, h);
    // Up to σ = 3.5 one narrow pass a direction: exactly the Gaussian normalised
    // over its 15 taps. Above, the pyramid against the untruncated Gaussian.
    struct Case {
        double sigma, bound;
        int taps;
    };
    // Sigma 2 appears twice on purpose: against the 15-tap reference it must match to 1e-5,
    // against the wider one it may differ by the tails that the short pass cuts off.
    for (const Case& c : { Case { 1, 1e-5, 7 }, Case { 2, 1e-5, 7 }, Case { 3.5, 1e-5, 7 }, Case { 2, 2e-4, 0 },
             Case { 3.6, 0.05, 0 }, Case { 10, 0.05, 0 }, Case { 20, 0.05, 0 }, Case { 30, 0.05, 0 } }) {
        auto out = dttest::render(*pyramid(image, c.sigma), 0, 0, w, h);
        double worst = 0;
        for (size_t channel = 0; channel < 4; ++channel) {
            auto ref = directGaussian(src, w, h, c.sigma, channel, c.taps);
            for (size_t i = 0; i < ref.size(); ++i)
                worst = std::max(worst, std::fabs(double(out[i][channel]) - ref[i]));
        }
        EXPECT_LT(worst, c.bound) << "sigma " << c.sigma;
    }
}

TEST(GaussianPyramidBlur, TiledRendersEqualWholeRenders)
{
    auto noise = dttest::noiseImage(70, 52, 4);
    // The three radii cover a plan without downsampling, one with a single downsampling per
    // direction and one with two. The rendered area extends five pixels beyond the noise on every
    // side, so the blurred border is tiled too.
    for (double r : { 2.0, 3.6, 10.0 })
        dttest::expectTiledEqualsWhole(*pyramid(noise, r), -5, -5, 80, 62);
}

} // namespace
