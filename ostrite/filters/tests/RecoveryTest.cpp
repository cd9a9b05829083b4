// The highlight recovery cubics (records and coefficients of both curve
// shapes, end values and slopes) and the recovery filter (identity at EV 0,
// negative EV taken as 0, arguments handed to its kernel, the curve on
// pixels, registration).

#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/tests/EngineFilterTestSupport.hpp"
#include "ostrite/filters/tone/DGRecoveryCurves.hpp"
#include "ostrite/filters/tone/DGRecoveryFilter.hpp"

#include "fnd/Array.hpp"

#include <gtest/gtest.h>

namespace {

// Evaluates the ten-number curve record that the recovery maths fills, and compares the filter's
// graph and pixels with it. Slots 0 and 1 hold the start point, 2 its slope, 3 and 4 the end
// point, 5 its slope, and 6 to 9 the cubic from the highest power down; the two helpers read only
// the last four. The curve tests settle the record first, and the filter tests then use it as the
// expected value for kernel arguments and rendered pixels. A change to the slot order therefore
// breaks both groups at once.
double recoveryTestCubicAt(const double* c, double x) { return ((c[6] * x + c[7]) * x + c[8]) * x + c[9]; }
double recoveryTestSlopeAt(const double* c, double x) { return (3 * c[6] * x + 2 * c[7]) * x + c[8]; }

TEST(RecoveryCurves, WorkedRecordsOfBothShapes)
{
    struct Case {
        bool v1;
        float ev, breakpoint;
        double m0, m1, a3, a2, a1;
    };
    // The coefficients follow from the ends (0, 0) and (2, 1) and the two slopes. In the first row
    // a1 = m0 = 1, a3 = (1 + 1/3 - 1) / 4 = 0.0833 and a2 = (1.5 - 2 - 1/3) / 2 = -0.4167. In the
    // last row the slopes add up to 1, so the cubic term vanishes and a parabola is left.
    const Case cases[] = {
        { false, 1, 0, 1, 0.33333334f, 0.0833333, -0.4166667, 1 },
        { false, 1, 1, 0.8, 0.4, 0.05, -0.25, 0.8 },
        { true, 1, 0, 0.75, 0.25, 0, -0.125, 0.75 },
    };
    for (const auto& c : cases) {
        double r[10];
        (c.v1 ? calculateQuadraticViaCubic_V1 : calculateQuadraticViaCubic)(c.ev, c.breakpoint, r);
        SCOPED_TRACE(testing::Message() << "v1 " << c.v1 << " breakpoint " << c.breakpoint);
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(r[1], 0);
        EXPECT_NEAR(r[2], c.m0, 1e-7);
        EXPECT_EQ(r[3], 2);
        EXPECT_EQ(r[4], 1);
        EXPECT_NEAR(r[5], c.m1, 1e-7);
        EXPECT_NEAR(r[6], c.a3, 1e-6);
        EXPECT_NEAR(r[7], c.a2, 1e-6);
        EXPECT_NEAR(r[8], c.a1, 1e-6);
        EXPECT_NEAR(r[9], 0, 1e-12);
    }
    double r[10];
    calculateQuadraticViaCubic(1, 0, r);
    // The exact comparison matters: the float nearest to 1/3 is about 1e-8 away from the double
    // 1/3, so the 1e-7 tolerance used above would accept either precision.
    EXPECT_EQ(r[5], double(0.33333334f)) << "single-precision steps stored as doubles";
}

TEST(RecoveryCurves, EveryCurveRunsFromOriginToOneAtTwoToTheEVWithItsEndSlopes)
{
    for (bool v1 : { false, true })
        for (float ev : { 0.0f, 0.25f, 0.5f, 1.0f, 1.5f, 3.0f })
            for (float bp : { 0.0f, 0.3f, 1.0f }) {
                if (v1 && ev == 0)
                    continue; // the version-1 shape has no curve at EV 0
                double r[10];
                (v1 ? calculateQuadraticViaCubic_V1 : calculateQuadraticViaCubic)(ev, bp, r);
                SCOPED_TRACE(testing::Message() << "v1 " << v1 << " ev " << ev << " bp " << bp);
                EXPECT_NEAR(recoveryTestCubicAt(r, 0), 0, 1e-9);
                EXPECT_NEAR(recoveryTestCubicAt(r, r[3]), 1, 1e-9);
                EXPECT_NEAR(recoveryTestSlopeAt(r, 0), r[2], 1e-9);
                EXPECT_NEAR(recoveryTestSlopeAt(r, r[3]), r[5], 1e-9);
                if (!v1) {
                    double a3, a2, a1, a0;
                    // Exact equality holds the coefficient-only function to the same arithmetic as
                    // the full record, so neither may be rearranged alone.
                    computeRecoveryCubic(ev, bp, &a3, &a2, &a1, &a0);
                    EXPECT_EQ(a3, r[6]);
                    EXPECT_EQ(a2, r[7]);
                    EXPECT_EQ(a1, r[8]);
                    EXPECT_EQ(a0, r[9]);
                }
            }
}

// EV and breakpoint come in as fnd::Value so that a test can pass text or an empty value as well
// as a number. Defaults are not set here.
fnd::Ref<ci::Filter> recoveryTestFilter(const fnd::Ref<ci::Image>& image, fnd::Value ev, fnd::Value breakpoint)
{
    auto f = dgtest::make(kDGFilter_Recovery);
    f->setValue(fnd::Value(image), "inputImage");
    f->setValue(ev, kDGRecovery_InputRecoveryEV);
    f->setValue(breakpoint, kDGRecovery_InputRecoveryBreakpoint);
    return f;
}

TEST(RecoveryFilter, NoCurveAtEVZeroOrBelowOrWithoutANumber)
{
    auto image = dgtest::rowOf({ { 0.5f, 0.5f, 0.5f, 1 } });
    for (fnd::Value ev : { fnd::Value(0.0), fnd::Value(-1.0), fnd::Value(-0.5), fnd::Value("1"), fnd::Value() }) {
        auto f = recoveryTestFilter(image, ev, fnd::Value(0.7));
        // Comparing pointers shows that the input object itself comes back, with no kernel
        // applied. The text "1" counts as no number and is not parsed.
        EXPECT_EQ(f->outputImage().get(), image.get()) << ev.description().utf8();
    }
}

TEST(RecoveryFilter, KernelReceivesEVAndTheCubicAndMapsTwoToTheEVToOne)
{
    // With EV 1 the curve ends at x = 2. The values lie at 0, inside the curve, on its end, beyond
    // it and below 0, and one pixel has half alpha.
    const std::vector<dgtest::Pixel> pixels { { 0, 0, 0, 1 }, { 0.5f, 1, 2, 1 }, { 1, 0.25f, 4, 1 }, { 0.5f, 0.25f, 1, 0.5f },
        { -0.5f, 8, 1e6f, 1 } };
    auto f = recoveryTestFilter(dgtest::rowOf(pixels), fnd::Value(1.0), fnd::Value(0.0));
    auto out = f->outputImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(dgtest::kernelName(out), "recovery");
    double r[10];
    calculateQuadraticViaCubic(1, 0, r);
    EXPECT_EQ(dgtest::argument(out, 1)[0], 1.0f);
    // Arguments 2 to 5 carry a3, a2, a1 and a0 in that order, narrowed to float, so the expected
    // doubles are narrowed in the same way before the exact comparison.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(dgtest::argument(out, size_t(2 + i))[0], float(r[6 + i]));

    auto px = dgtest::renderRow(*out, int(pixels.size()));
    dgtest::expectPixelNear(px[0], { 0, 0, 0, 1 }, 1e-6f, "black");
    EXPECT_NEAR(px[1][2], 1, 1e-5) << "2^EV maps to 1";
    EXPECT_NEAR(px[1][0], recoveryTestCubicAt(r, 0.5), 1e-5);
    EXPECT_LT(px[1][0], px[1][1]);
    EXPECT_LT(px[1][1], px[1][2]);
    EXPECT_GT(px[2][2], 1) << "above 2^EV the curve goes on with its end slope";
    // The input 4 lies 2 beyond the end of the curve, so the result is 1 + 2 / 3, about 1.667.
    EXPECT_NEAR(px[2][2], 1 + r[5] * 2, 1e-5);
    // Dividing by alpha 0.5 turns the stored 0.5, 0.25, 1 into 1, 0.5, 2. The curve gives 0.6667,
    // 0.40625, 1, and multiplying by alpha gives 0.3333, 0.2031, 0.5.
    dgtest::expectPixelNear(px[3], { float(recoveryTestCubicAt(r, 1)) * 0.5f, float(recoveryTestCubicAt(r, 0.5)) * 0.5f, 0.5f, 0.5f }, 1e-5f,
        "unpremultiplied, curved, premultiplied; alpha kept");
    EXPECT_TRUE(dgtest::finite(px[4]));
    EXPECT_NEAR(px[4][0], -0.5, 1e-6) << "below 0 the slope at 0 (1) continues";
}

TEST(RecoveryFilter, StrongerRecoveryLowersEveryValueBelowTwoToTheEV)
{
    auto image = dgtest::rowOf({ { 0.25f, 0.5f, 0.75f, 1 }, { 1, 1.25f, 1.5f, 1 } });
    // The unfiltered row is the first reference, so EV 0.5 is compared with no recovery and each
    // later EV with the one before it. The small slack allows for float rounding.
    std::vector<dgtest::Pixel> last = dgtest::renderRow(*image, 2);
    for (double ev : { 0.5, 1.0, 1.5 }) {
        auto px = dgtest::renderRow(*recoveryTestFilter(image, fnd::Value(ev), fnd::Value(0.5))->outputImage(), 2);
        for (size_t i = 0; i < 2; ++i)
            for (size_t c = 0; c < 3; ++c)
                EXPECT_LE(px[i][c], last[i][c] + 1e-6f) << "ev " << ev;
        last = px;
    }
}

TEST(RecoveryFilter, DefaultsReadAndComputeInLinearAdobeRGB)
{
    auto f = dgtest::make("DGRecoveryFilter");
    f->setDefaults();
    f->setValue(fnd::Value(dgtest::rowOf({ { 0.5f, 0.5f, 0.5f, 1 } })), "inputImage");
    f->setValue(fnd::Value(1.0), "inputRecoveryEV");
    auto out = f->outputImage();
    auto* node = dgtest::application(out);
    ASSERT_TRUE(node);
    ASSERT_TRUE(node->options.colorSpace);
    ASSERT_EQ(node->samplers.size(), 1u);
    ASSERT_TRUE(node->samplers[0].space);
    // Both spaces have to match: one is the space the sampler delivers colours in, the other the
    // space the kernel computes in. They are compared by content, not by pointer.
    EXPECT_TRUE(node->samplers[0].space->isEqual(*DGLinearAdobeRGBSpace()));
    EXPECT_TRUE(node->options.colorSpace->isEqual(*DGLinearAdobeRGBSpace()));

    auto attrs = ci::classAttributesForFilterName("DGRecoveryFilter");
    ASSERT_TRUE(attrs);
    EXPECT_EQ(attrs->objectForKey(fnd::Value(ci::kCIAttributeFilterDisplayName)).asString().utf8(), "Recovery");
    EXPECT_EQ(attrs->objectForKey(fnd::Value(ci::kCIAttributeFilterCategories)).asArray()->count(), 5u);
    auto ev = f->customAttributes()->objectForKey(fnd::Value("inputRecoveryEV")).asDictionary();
    EXPECT_EQ(ev->objectForKey(fnd::Value(ci::kCIAttributeSliderMax)).doubleValue(), 1.5);
    EXPECT_EQ(ev->objectForKey(fnd::Value(ci::kCIAttributeMin)).doubleValue(), 0);
}

} // namespace
