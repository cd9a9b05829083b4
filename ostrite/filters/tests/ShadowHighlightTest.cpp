// Shadow and highlight: the tone table (tuned records kept, completed
// records inside the stated ranges), interpolation and its mended range
// handling, the blur plan, the parameters handed to the kernel, and the
// effect on pixels (direction, monotonicity, finite output, inert inputs);
// the blend kernel against its per-level scalar form with the C library's
// exp2 (the road it was before it took the three levels in one vector); the
// blend over spans, many pixels a vector, against its pixel form bit for bit.

#include "ostrite/filters/base/DGFilter.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/tests/EngineFilterTestSupport.hpp"
#include "ostrite/filters/tone/DGShadowHighlightBlend.hpp"
#include "ostrite/filters/tone/DGShadowHighlightSettings.hpp"

#include "ci/Vector.hpp"
#include "fnd/Log.hpp"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

// Follows the shadow and highlight effect from its table of tone settings to the pixels. The
// settings tests read records directly; the filter tests build a filter over a small scene of one
// dark and one bright half, then either inspect the kernel's arguments in the unrendered image or
// render it. The blend is checked twice, against a scalar model written out here and then span
// against pixel. Some tests replace the process-wide log sink or the vector target, and they
// restore it at the end so that later tests are unaffected.
void expectSetting(const DGToneSetting& s, const float (&r)[5], const std::string& what)
{
    // The expected numbers are floats widened to DGFloat, so equality holds only if the table's
    // values also come from floats.
    EXPECT_EQ(s.strength, DGFloat(r[0])) << what;
    EXPECT_EQ(s.falloff, DGFloat(r[1])) << what;
    EXPECT_EQ(s.rampStart, DGFloat(r[2])) << what;
    EXPECT_EQ(s.rampEnd, DGFloat(r[3])) << what;
    EXPECT_EQ(s.rampShape, DGFloat(r[4])) << what;
}

TEST(ShadowHighlightSettings, TunedRecordsAreKeptAndReadAtTheirBreakpoints)
{
    struct Case {
        int width, amount;
        float record[5];
    };
    const Case cases[] = {
        { 0, 0, { 8.300836f, 16.16156f, 0.046358f, 0.298013f, 0 } },
        { 0, 100, { 9.006411f, 16.5f, 0, 0.298013f, 0 } },
        { 40, 50, { 6.76282f, 6.375f, 0.046358f, 1, 0.5f } },
        { 40, 90, { 7.674095f, 8.038998f, 0.072848f, 1, -0.07947f } },
        { 50, 100, { 7.367688f, 6.986073f, 0.119205f, 1, -0.768212f } },
        { 100, 0, { 8.732591f, 3.075209f, 0.152318f, 1, -3.072848f } },
        { 100, 100, { 6.858974f, 4.990385f, 0.112583f, 1, -3.337748f } },
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.width) + "/" + std::to_string(c.amount);
        // Width and amount run from 0 to 100 in steps of 10, so 40/50 is record (4, 5). Both the
        // table and the interpolating lookup must return it exactly, so weights of 0 and 1 may
        // leave no rounding behind.
        expectSetting(DGShadowHighlightTableRecord(c.width / 10, c.amount / 10), c.record, "record " + what);
        expectSetting(DGShadowHighlightSettings(c.width, c.amount), c.record, "settings " + what);
    }
}

TEST(ShadowHighlightSettings, CompletedTableKeepsTheStatedRanges)
{
    for (int i = 0; i <= 10; ++i)
        for (int j = 0; j <= 10; ++j) {
            const DGToneSetting s = DGShadowHighlightTableRecord(i, j);
            SCOPED_TRACE(testing::Message() << "width " << i * 10 << " amount " << j * 10);
            EXPECT_GE(s.strength, 6.3);
            EXPECT_LE(s.strength, 11);
            EXPECT_GE(s.rampShape, -3.58);
            EXPECT_LE(s.rampShape, 2);
            // The filter divides by rampEnd - rampStart, so an empty ramp would make its
            // coefficients infinite or NaN.
            EXPECT_LT(s.rampStart, s.rampEnd);
            // The end of the ramp depends on the width: fixed at width 0 and at 20, within a
            // narrow band at 10, and 1 from 30 upwards.
            if (i == 0)
                EXPECT_EQ(s.rampEnd, DGFloat(0.298013f));
            else if (i == 1) {
                EXPECT_GE(s.rampEnd, DGFloat(0.423841f));
                EXPECT_LE(s.rampEnd, DGFloat(0.463576f));
            } else if (i == 2)
                EXPECT_EQ(s.rampEnd, DGFloat(0.503311f));
            else
                EXPECT_EQ(s.rampEnd, 1);
            if (i == 0) {
                EXPECT_GE(s.falloff, 16);
                EXPECT_LE(s.falloff, 17.2);
            }
            if (i == 10) {
                EXPECT_GE(s.falloff, 2);
                EXPECT_LE(s.falloff, 5);
            }
            // Compares each width with the one before at the same amount; the 1e-6 lets neighbours
            // be equal.
            if (i > 0)
                EXPECT_LT(s.falloff, DGShadowHighlightTableRecord(i - 1, j).falloff + 1e-6) << "falloff falls with width";
        }
}

TEST(ShadowHighlightSettings, InterpolatesBilinearlyAndMendsOutOfRangeValues)
{
    const DGToneSetting a = DGShadowHighlightTableRecord(4, 2), b = DGShadowHighlightTableRecord(4, 3),
                        c = DGShadowHighlightTableRecord(5, 2), d = DGShadowHighlightTableRecord(5, 3);
    // 45 and 25 lie halfway between breakpoints on both axes, so each of the four surrounding
    // records has weight 1/4.
    const DGToneSetting m = DGShadowHighlightSettings(45, 25);
    EXPECT_NEAR(m.strength, (a.strength + b.strength + c.strength + d.strength) / 4, 1e-12);
    EXPECT_NEAR(m.falloff, (a.falloff + b.falloff + c.falloff + d.falloff) / 4, 1e-12);

    std::vector<std::string> lines;
    auto previous = fnd::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
    struct Case {
        DGFloat width, amount, asWidth, asAmount;
    };
    // Values outside 0 to 100 go to the nearer end, and NaN becomes 0. The third case mends both
    // arguments at once, -5 to 0 and 250 to 100.
    const Case cases[] = {
        { 100.5, 30, 100, 30 },
        { std::nan(""), 30, 0, 30 },
        { -5, 250, 0, 100 },
        { 40, std::nan(""), 40, 0 },
    };
    for (const auto& k : cases) {
        // Emptied for each case, so a message left from the one before cannot satisfy the check
        // below.
        lines.clear();
        const DGToneSetting got = DGShadowHighlightSettings(k.width, k.amount);
        const DGToneSetting want = DGShadowHighlightSettings(k.asWidth, k.asAmount);
        EXPECT_EQ(got.strength, want.strength);
        EXPECT_EQ(got.rampShape, want.rampShape);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].find("is out of table range"), std::string::npos) << lines[0];
    }
    fnd::setLogSinkForTesting(previous);
    EXPECT_EQ(DGShadowHighlightSettings(10, 50).falloff, DGShadowHighlightTableRecord(1, 5).falloff)
        << "10 lies in the first interval with weight 1";
}

TEST(ShadowHighlightSettings, BlurPlanForTheDefaultAndTinyRadii)
{
    const DGShadowHighlightBlurPlan p = DGShadowHighlightBlurs(200);
    EXPECT_EQ(p.size[0], 2);
    EXPECT_EQ(p.size[1], 49);
    EXPECT_EQ(p.size[2], 95);
    // Each level's σ is half its size, and the second blur works on the first one's output.
    // Variances of Gaussian blurs add, so the step from σ 1 to 24.5 needs √(24.5² - 1), about
    // 24.48, and the step to 47.5 needs √(47.5² - 24.5²), about 40.69.
    EXPECT_DOUBLE_EQ(p.sigma1, std::sqrt(24.5 * 24.5 - 1));
    EXPECT_EQ(p.d1, 2);
    EXPECT_DOUBLE_EQ(p.sigma2, std::sqrt(47.5 * 47.5 - 24.5 * 24.5));
    EXPECT_EQ(p.d2, 4);
    const DGShadowHighlightBlurPlan small = DGShadowHighlightBlurs(2);
    // Equal sizes leave a variance difference of 0, hence no second blur to do.
    EXPECT_EQ(small.size[1], small.size[2]);
    EXPECT_EQ(small.d2, 0) << "a level of σ 0 passes its image through";
    const DGShadowHighlightBlurPlan tiny = DGShadowHighlightBlurs(1);
    EXPECT_EQ(tiny.d1, 0);
}

// Sets a radius of 12 to suit the 16 × 16 scene and leaves both amounts at their defaults, so the
// result is the input object until a test sets one of them.
fnd::Ref<ci::Filter> shadowHighlightOver(const fnd::Ref<ci::Image>& image)
{
    auto f = dgtest::make(kDGFilter_ShadowHighlight);
    f->setDefaults();
    f->setValue(fnd::Value(image), "inputImage");
    f->setValue(fnd::Value(12.0), "inputRadius");
    return f;
}

// Columns 0 to 7 run from 0.03 to 0.06 and columns 8 to 15 from 0.75 to 0.90, rising with the row.
// Green and blue are slightly lower than red, so the pixels carry some colour as well as tone.
fnd::Ref<ci::Image> shadowHighlightScene()
{
    std::vector<dgtest::Pixel> pixels;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const float v = x < 8 ? 0.03f + 0.002f * float(y) : 0.75f + 0.01f * float(y);
            pixels.push_back({ v, v * 0.9f, v * 0.8f, 1 });
        }
    return dgtest::imageOf(16, 16, pixels);
}

// The Rec. 601 luma weights, which sum to 1.
float shadowHighlightLuma(const dgtest::Pixel& p) { return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]; }

TEST(ShadowHighlightFilter, BothAmountsZeroReturnTheInputObject)
{
    auto image = shadowHighlightScene();
    auto f = shadowHighlightOver(image);
    // A colour correction or a radius alone must not start any work while both amounts are 0.
    f->setValue(fnd::Value(-100.0), "inputColorCorrection");
    f->setValue(fnd::Value(3.0), "inputRadius");
    EXPECT_EQ(f->outputImage().get(), image.get());
}

TEST(ShadowHighlightFilter, KernelReceivesCoefficientsFromTheSettingsAndK)
{
    struct Case {
        double correction;
        float kw;
    };
    // The correction maps from -100...100 to 0...1 as (c + 100) / 200.
    for (const Case c : { Case { -100, 0 }, Case { 0, 0.5f }, Case { 100, 1 } }) {
        auto f = shadowHighlightOver(shadowHighlightScene());
        f->setValue(fnd::Value(50.0), "inputShadowAmount");
        f->setValue(fnd::Value(30.0), "inputHighlightAmount");
        f->setValue(fnd::Value(50.0), "inputMidtoneContrast");
        f->setValue(fnd::Value(c.correction), "inputColorCorrection");
        auto out = f->outputImage();
        ASSERT_EQ(dgtest::kernelName(out), "convertFromYIQToRGB");
        // The output is the conversion back to RGB, and its first input is the blend. Both are
        // read from the image's recipe, so nothing is rendered here.
        auto sh = dgtest::application(out)->inputs[0];
        ASSERT_EQ(dgtest::kernelName(sh), "shadowHighlight3");
        // The tonal widths are not set above, so 40 is the default being checked; the amounts are
        // the 50 and 30 just given.
        const DGToneSetting S = DGShadowHighlightSettings(40, 50), H = DGShadowHighlightSettings(40, 30);
        const auto k = dgtest::argument(sh, 9);
        // Strength counts in proportion to the amount: with 6.76282 for width 40 and amount 50 the
        // gain is 1 + 0.5 × 6.76282, about 4.38.
        EXPECT_EQ(k[0], float(1 + 50 * 0.01 * S.strength));
        EXPECT_EQ(k[1], float(1 + 30 * 0.01 * H.strength));
        EXPECT_EQ(k[2], 1.5f);
        EXPECT_EQ(k[3], c.kw);
        // 0.693147 is ln 2, so the kernel's exp2(base × this) equals e^(-falloff × base). In these
        // pairs the first component belongs to the shadows and the second to the highlights.
        EXPECT_EQ(dgtest::argument(sh, 3)[0], float(S.falloff / -0.693147));
        // The offset that makes the ramp 0 where the tone equals rampStart.
        EXPECT_EQ(dgtest::argument(sh, 4)[1], float(-H.rampStart / (H.rampEnd - H.rampStart)));
        // Together with 2 + shape this gives 1 + g²(-(shape + 3) + (2 + shape)g), which is 1 at g
        // = 0 and 0 at g = 1 whatever the shape, so the shape bends the fade without moving its
        // ends.
        EXPECT_EQ(dgtest::argument(sh, 5)[0], float(-(S.rampShape + 3)));
        EXPECT_EQ(dgtest::argument(sh, 8)[1], float(2 + H.rampShape));
    }
}

TEST(ShadowHighlightFilter, ShadowAmountLiftsDarkAreasAndHighlightAmountLowersBrightOnes)
{
    auto image = shadowHighlightScene();
    const auto before = dgtest::render(*image, 0, 0, 16, 16);
    // Index 8 × 16 + 2 is column 2 of row 8, in the dark half; column 13, used below, is in the
    // bright half.
    float lastDark = shadowHighlightLuma(before[8 * 16 + 2]);
    for (double amount : { 20.0, 50.0, 100.0 }) {
        auto f = shadowHighlightOver(image);
        f->setValue(fnd::Value(amount), "inputShadowAmount");
        const auto px = dgtest::render(*f->outputImage(), 0, 0, 16, 16);
        const float dark = shadowHighlightLuma(px[8 * 16 + 2]);
        EXPECT_GT(dark, lastDark) << "shadow amount " << amount;
        // Each amount is measured against the one before, so the lift has to grow at every step
        // and not merely exceed the input.
        lastDark = dark;
        for (const auto& p : px) {
            EXPECT_TRUE(dgtest::finite(p));
            EXPECT_EQ(p[3], 1.0f);
        }
    }
    auto f = shadowHighlightOver(image);
    f->setValue(fnd::Value(60.0), "inputHighlightAmount");
    const auto px = dgtest::render(*f->outputImage(), 0, 0, 16, 16);
    EXPECT_LT(shadowHighlightLuma(px[8 * 16 + 13]), shadowHighlightLuma(before[8 * 16 + 13]));
}

TEST(ShadowHighlightFilter, ClipsAndVersionAreInertAndOddInputsStayDefined)
{
    auto image = shadowHighlightScene();
    auto plain = shadowHighlightOver(image);
    plain->setValue(fnd::Value(40.0), "inputShadowAmount");
    const auto want = dgtest::render(*plain->outputImage(), 0, 0, 16, 16);
    auto inert = shadowHighlightOver(image);
    inert->setValue(fnd::Value(40.0), "inputShadowAmount");
    inert->setValue(fnd::Value(30.0), "inputBlackClip");
    inert->setValue(fnd::Value(70.0), "inputWhiteClip");
    inert->setValue(fnd::Value(int64_t(2)), "inputVersion");
    const auto got = dgtest::render(*inert->outputImage(), 0, 0, 16, 16);
    // Exact equality: these keys may not disturb even the last bit.
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(got[i], want[i]);

    struct Case {
        const char* key;
        fnd::Value value;
    };
    // The NaN and 400 widths exercise the mended table lookup; the radii are small or negative,
    // where blur levels can collapse to nothing.
    const Case odd[] = { { "inputShadowTonalWidth", fnd::Value(std::nan("")) }, { "inputShadowTonalWidth", fnd::Value(400.0) },
        { "inputRadius", fnd::Value(2.0) }, { "inputRadius", fnd::Value(-5.0) }, { "inputRadius", fnd::Value(0.5) } };
    // Widths out of range are logged, and those lines are expected here, so they are dropped.
    auto previous = fnd::setLogSinkForTesting([](std::string_view) {});
    for (const auto& c : odd) {
        auto f = shadowHighlightOver(image);
        f->setValue(fnd::Value(40.0), "inputShadowAmount");
        f->setValue(c.value, c.key);
        auto out = f->outputImage();
        ASSERT_TRUE(out) << c.key << " " << c.value.description().utf8();
        for (const auto& p : dgtest::render(*out, 0, 0, 16, 16))
            EXPECT_TRUE(dgtest::finite(p)) << c.key << " " << c.value.description().utf8();
    }
    fnd::setLogSinkForTesting(previous);
}

// The blend kernel's per-level scalar form: each of the three blur levels on
// its own, the C library's exp2, the levels summed in order.
dgtest::Pixel shadowHighlightReference(const dgtest::Pixel& p, const dgtest::Pixel& lum, const std::array<float, 4> (&c)[8],
    const std::array<float, 4>& k)
{
    // NaN fails both comparisons and passes through unchanged.
    auto clamp01 = [](float v) { return v < 0 ? 0.0f : (v > 1 ? 1.0f : v); };
    auto mix = [](float a, float b, float t) { return a + (b - a) * t; };
    float sum[3] = { 0, 0, 0 };
    for (int n = 0; n < 3; ++n) {
        // The shadow tone is the blurred level itself. The highlight tone is 1 minus the mean of
        // the pixel and the level, so it is near 0 in bright areas, just as the shadow tone is
        // near 0 in dark ones.
        const float base[2] = { clamp01(lum[size_t(n)]), clamp01(1 - (p[0] + lum[size_t(n)]) * 0.5f) };
        float e[2];
        for (size_t j = 0; j < 2; ++j) {
            const float att = std::exp2(base[j] * c[2][j]) * c[1][j] + c[5][j];
            const float gg = clamp01(base[j] * c[6][j] + c[3][j]);
            // The weight decays exponentially from the tone's extreme and is then faded out along
            // the ramp, so it is strongest where base is near 0.
            e[j] = att * (1 + gg * gg * (c[4][j] + c[7][j] * gg));
        }
        float o[3];
        for (size_t i = 0; i < 3; ++i)
            o[i] = p[i] + (p[i] * k[0] - p[i]) * e[0];
        // Scales the distance from white: with o[0] = 0.9 and a gain of 3 the result is 1 - 0.1 ×
        // 3 = 0.7, so a gain above 1 darkens.
        const float h = mix(1.0f, o[0], k[1]);
        const float t = mix(o[0], h, e[1]);
        // Contrast pivots on 0.5: a tone of 0.7 at a factor of 1.5 becomes 0.8.
        const float m = mix(0.5f, t, k[2]);
        // Starts at 1 because only the two colour components are mixed here: k[3] = 0 keeps the
        // pixel's own, 1 takes those scaled with the shadows.
        for (size_t i = 1; i < 3; ++i)
            o[i] = mix(p[i], o[i], k[3]);
        // Contrast shows where the two weights are small, in the midtones; where they add up to 1
        // the tone passes without it.
        o[0] = mix(m, t, e[0] + e[1]);
        for (size_t i = 0; i < 3; ++i)
            sum[i] += o[i];
    }
    return { sum[0] * 0.33333333f, sum[1] * 0.33333333f, sum[2] * 0.33333333f, p[3] };
}

// The kernel with the coefficients the filter hands it at the tuned corners
// and the middle of the table, over every pairing of tone and level values:
// within 2e-6 of the scalar form (the vector exp2's relative error is below
// 4e-7, the coefficients reach about 25 in size).
TEST(ShadowHighlightFilter, BlendKernelMatchesItsScalarFormOverTheToneRange)
{
    const int w = 33, h = 27;
    std::vector<dgtest::Pixel> tone, levels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // u and v each cover 0 to 1, endpoints included, so the grid pairs 33 pixel tones with
            // 27 values of the first level.
            const float u = float(x) / float(w - 1), v = float(y) / float(h - 1);
            tone.push_back({ u, 0.3f * v - 0.15f, 0.2f - 0.4f * u * v, 1 });
            levels.push_back({ v, 0.5f * (u + v), 1 - u, 1 });
        }
    const struct {
        double shadow, shadowWidth, highlight, highlightWidth, contrast, correction;
    } cases[] = {
        { 30, 40, 20, 40, 0, 0 }, { 100, 0, 100, 100, 50, -100 }, { 50, 50, 0, 40, -40, 100 }, { 0, 100, 60, 10, 100, 30 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "shadow " << c.shadow << " highlight " << c.highlight);
        auto f = shadowHighlightOver(shadowHighlightScene());
        f->setValue(fnd::Value(c.shadow), "inputShadowAmount");
        f->setValue(fnd::Value(c.shadowWidth), "inputShadowTonalWidth");
        f->setValue(fnd::Value(c.highlight), "inputHighlightAmount");
        f->setValue(fnd::Value(c.highlightWidth), "inputHighlightTonalWidth");
        f->setValue(fnd::Value(c.contrast), "inputMidtoneContrast");
        f->setValue(fnd::Value(c.correction), "inputColorCorrection");
        // The filter is built for its kernel and coefficients only; its scene is replaced below by
        // the grids of tone and level values.
        auto sh = dgtest::application(f->outputImage())->inputs[0];
        ASSERT_EQ(dgtest::kernelName(sh), "shadowHighlight3");
        std::array<float, 4> coeff[8] {};
        std::vector<fnd::Value> args { fnd::Value(DGSampler(dgtest::imageOf(w, h, tone))),
            fnd::Value(DGSampler(dgtest::imageOf(w, h, levels))) };
        // Coefficient i is kernel argument i + 1, because the first arguments are images. Slot 0
        // stays unused, so the indices agree with those in the reference function.
        for (size_t i = 1; i <= 7; ++i) {
            coeff[i] = dgtest::argument(sh, i + 1);
            args.push_back(fnd::Value(ci::Vector::vectorWithXY(coeff[i][0], coeff[i][1])));
        }
        const auto k = dgtest::argument(sh, 9);
        args.push_back(fnd::Value(ci::Vector::vectorWithXYZW(k[0], k[1], k[2], k[3])));
        auto out = DGApply(dgtest::application(sh)->kernel, args, {});
        ASSERT_TRUE(out);
        const auto px = dgtest::render(*out, 0, 0, w, h);
        float worst = 0;
        for (size_t i = 0; i < px.size(); ++i) {
            const auto want = shadowHighlightReference(tone[i], levels[i], coeff, k);
            for (size_t ch = 0; ch < 4; ++ch)
                worst = std::max(worst, std::fabs(px[i][ch] - want[ch]));
        }
        EXPECT_LT(worst, 2e-6f);
    }
}

// The blend over spans (whole vectors, then the pixel form for the rest)
// gives the pixel form's bits for every pixel, at every span length up to
// past two vectors of the widest target, for tone and level values in and
// out of range, the specials, and coefficients that drive the exponent
// past both of its clamps; NaN stays NaN. On every vector target.
TEST(ShadowHighlightFilter, BlendSpanIsThePixelFormBitForBit)
{
    const float specials[] = { 0.0f, -0.0f, 1.0f, 0.5f, -0.25f, 1.75f, 1e-30f, 3e30f, -3e30f, __builtin_inff(), -__builtin_inff(),
        __builtin_nanf("") };
    constexpr size_t kMax = 70;
    std::vector<float> tone(kMax * 4), levels(kMax * 4);
    uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // 24 bits fit a float exactly, so the sequence is the same on each run; the values lie
        // from -0.5 up to just below 1.5, on both sides of the clamped range.
        return float(seed >> 8) / float(1 << 24) * 2.0f - 0.5f;
    };
    for (size_t i = 0; i < kMax * 4; ++i) {
        // Steps of 9 and 7 share no factor with the four channels, so special values reach each
        // channel in turn, and the two arrays seldom have them in the same place.
        tone[i] = i % 9 == 4 ? specials[(i / 9) % std::size(specials)] : next();
        levels[i] = i % 7 == 2 ? specials[(i / 7) % std::size(specials)] : next();
    }
    for (size_t i = 0; i < kMax; i += 5)
        tone[i * 4 + 3] = float(i % 3) * 0.5f; // alpha 0, 0.5 and 1 among the pixels
    struct Coefficients {
        const char* label;
        float c[8][2];
        float k[4];
    };
    const Coefficients sets[] = {
        { "the filter's middle of the table",
            { {}, { 1.002f, 1.05f }, { -23.4f, -7.2f }, { -0.1f, -0.4f }, { -3.5f, -2.9f }, { -0.002f, -0.05f }, { 2.3f, 1.9f },
                { 1.5f, 0.9f } },
            { 3.1f, 2.6f, 1.2f, 0.7f } },
        { "exponents past both clamps",
            { {}, { 0.5f, 2.0f }, { -400.0f, 300.0f }, { 0.2f, -1.5f }, { 4.0f, -6.0f }, { 0.1f, -0.3f }, { -8.0f, 12.0f },
                { -2.0f, 3.0f } },
            { -1.5f, 40.0f, -2.0f, 1.0f } },
    };
    auto at = [](const std::vector<float>& v, size_t n) { return ci::px4 { v[n], v[n + 1], v[n + 2], v[n + 3] }; };
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        // Makes the dispatched span code run on this one target, so narrower versions are tested
        // as well on a machine that would pick the widest.
        hwy::SetSupportedTargetsForTest(target);
        for (const Coefficients& s : sets) {
            SCOPED_TRACE(testing::Message() << hwy::TargetName(target) << ", " << s.label);
            ci::px4 c[8] {};
            for (size_t i = 1; i < 8; ++i)
                c[i] = ci::px4 { s.c[i][0], s.c[i][1], 0, 0 };
            const ci::px4 k { s.k[0], s.k[1], s.k[2], s.k[3] };
            // Starting at 0 covers the empty span, and going up one pixel at a time gives each
            // possible remainder after the whole vectors.
            for (size_t count = 0; count <= kMax; ++count) {
                // One pixel more than the span needs, filled with a marker that shows a write past
                // the end.
                std::vector<float> out(count * 4 + 4, 12345.0f);
                DGShadowHighlightBlendSpan(tone.data(), levels.data(), out.data(), count, c, k);
                for (size_t i = 0; i < count; ++i) {
                    const ci::px4 want = DGShadowHighlightBlendPixel(at(tone, i * 4), at(levels, i * 4), c, k);
                    for (size_t ch = 0; ch < 4; ++ch) {
                        const float got = out[i * 4 + ch];
                        // A NaN's sign and payload may differ between vector and scalar
                        // arithmetic, so only its being NaN is compared.
                        if (std::isnan(want[ch]))
                            EXPECT_TRUE(std::isnan(got)) << "count " << count << " pixel " << i << " channel " << ch;
                        else
                            EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want[ch]))
                                << "count " << count << " pixel " << i << " channel " << ch << ": " << got << " vs " << want[ch];
                    }
                }
                EXPECT_EQ(out[count * 4], 12345.0f) << "count " << count << ": written past the span";
            }
        }
    }
    // Zero lifts the restriction, so tests that follow dispatch to the machine's own best target
    // again.
    hwy::SetSupportedTargetsForTest(0);
}

} // namespace
