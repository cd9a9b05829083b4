// The tone stack's point kernels over spans against their pixel forms, bit
// for bit, on every vector target the build has and the processor runs: at
// every span length past two vectors of the widest target (whole vectors,
// then the pixel form for the rest), over colours in and out of range,
// alpha 0, ±0, 1 and between, and the specials; NaN stays NaN. In place too.

#include "ostrite/filters/tone/DGToneSpans.hpp"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

constexpr size_t kMaxSpan = 70;

std::vector<float> spanPixels()
{
    const float specials[] = { 0.0f, -0.0f, 1.0f, 0.5f, -0.25f, 1.75f, 4.5f, 1e-30f, 3e30f, -3e30f, __builtin_inff(),
        -__builtin_inff(), __builtin_nanf("") };
    std::vector<float> v(kMaxSpan * 4);
    uint32_t seed = 11;
    for (size_t i = 0; i < v.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = i % 11 == 6 ? specials[(i / 11) % std::size(specials)] : float(seed >> 8) / float(1 << 24) * 1.6f - 0.3f;
    }
    // Alphas: mostly opaque, as photos are, with 0, -0, between and out of range among them.
    const float alphas[] = { 1, 1, 1, 0, 0.5f, 1, -0.0f, 0.25f, 1, 1.5f, 1, __builtin_nanf("") };
    for (size_t i = 0; i < kMaxSpan; ++i)
        v[i * 4 + 3] = alphas[i % std::size(alphas)];
    return v;
}

// Opaque colours in and a little out of range, no specials: whole vectors of
// the tables' range, as photographs give.
std::vector<float> plainPixels()
{
    std::vector<float> v(kMaxSpan * 4);
    uint32_t seed = 5;
    for (size_t i = 0; i < v.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = i % 4 == 3 ? 1.0f : float(seed >> 8) / float(1 << 24) * 1.2f - 0.1f;
    }
    return v;
}

struct SpanCase {
    const char* label;
    std::function<void(const float*, float*, size_t)> span;
    std::function<ci::px4(ci::px4, size_t)> pixel; ///< the pixel form at index i of the span
};

void expectSameBits(const SpanCase& c, const std::vector<float>& in, const std::vector<float>& out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const ci::px4 want = c.pixel(ci::px4 { in[i * 4], in[i * 4 + 1], in[i * 4 + 2], in[i * 4 + 3] }, i);
        for (size_t ch = 0; ch < 4; ++ch) {
            const float got = out[i * 4 + ch];
            if (std::isnan(want[ch]))
                EXPECT_TRUE(std::isnan(got)) << "count " << count << " pixel " << i << " channel " << ch;
            else
                EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want[ch]))
                    << "count " << count << " pixel " << i << " channel " << ch << ": " << got << " vs " << want[ch];
        }
    }
}

TEST(ToneSpans, EachSpanIsItsPixelFormBitForBit)
{
    const std::vector<float> in = spanPixels(), plain = plainPixels();
    auto at = [](const std::vector<float>& v, size_t i) { return ci::px4 { v[i * 4], v[i * 4 + 1], v[i * 4 + 2], v[i * 4 + 3] }; };
    const ci::px4 rows[3] = { { 1.1f, -0.05f, -0.05f, 0 }, { -0.1f, 0.9f, 0.2f, 0.05f }, { 0.02f, -0.3f, 1.4f, -0.1f } };
    const ci::px4 cubic { 0.3f, -0.9f, 1.6f, 0.01f };
    // The blurred pixels the local contrast reads: the span's own, shifted by two pixels.
    std::vector<float> blurred(in.begin() + 8, in.end());
    blurred.insert(blurred.end(), in.begin(), in.begin() + 8);
    std::vector<float> third(plain.rbegin(), plain.rend());
    // The radial vignette's spans at origins left of, inside and far along the
    // picture (the last beyond 2^24, where not every coordinate is a float),
    // with the centre near them, ramping and not, type 0 and 1.
    const DGVignetteShape ramp { 20.5f, 7.0f, 30.0f, 6.0f, 1.5f, 0 }, flat { 3.0f, -2.0f, 5.0f, 5.0f, 2.0f, 0 };
    const DGVignetteShape typed { 20.5f, 7.0f, 30.0f, 6.0f, 1.5f, 1 }, far { 16777300.0f, 9.0f, 400.0f, 100.0f, 1.0f, 0 };
    struct VignetteCase {
        const char* label;
        const DGVignetteShape* shape;
        int64_t x, y;
    };
    const VignetteCase vignettes[] = { { "vignette ramp at (-9, 3)", &ramp, -9, 3 }, { "vignette ramp at (5, -40)", &ramp, 5, -40 },
        { "vignette without a ramp", &flat, 0, 0 }, { "vignette type 1", &typed, 2, 4 },
        { "vignette past 2^24", &far, 16777200, 11 } };
    // Levels curves and curves-filter curves with kinks and steps, so that
    // an index off by one or a wrong end road changes the value.
    std::vector<float> levelCurves(3 * 1024), curveValues(4 * 1280);
    for (size_t i = 0; i < levelCurves.size(); ++i)
        levelCurves[i] = float(i % 1024) / 300.0f - 0.8f + 0.05f * float((i * 7) % 13) + 0.3f * float(i / 1024);
    for (size_t i = 0; i < curveValues.size(); ++i)
        curveValues[i] = float(i % 1280) / 256.0f + 0.02f * float((i * 5) % 11) - 0.1f * float(i / 1280);
    const float* const levelTables[3] = { levelCurves.data(), levelCurves.data() + 1024, levelCurves.data() + 2048 };
    const DGCurveSet curveSet { 1280.0f / 5.0f, 5.0f / 1280.0f, 1280,
        { curveValues.data(), curveValues.data() + 1280, curveValues.data() + 2560, curveValues.data() + 3840 } };
    const DGPowerTable brighter(std::exp(-0.2f)), darker(std::exp(1.0f)), gentle(std::exp(-1.0f));
    std::vector<SpanCase> cases = {
        { "levels", [&](const float* i, float* o, size_t n) { DGLevelsSpan(i, o, n, levelTables, 1024); },
            [&](ci::px4 p, size_t) { return DGLevelsPixel(p, levelTables, 1024); } },
        { "brightness power e^-0.2", [&](const float* i, float* o, size_t n) { DGGammaSpan(i, o, n, brighter); },
            [&](ci::px4 p, size_t) { return DGGammaPixel(p, brighter); } },
        { "brightness power e", [&](const float* i, float* o, size_t n) { DGGammaSpan(i, o, n, darker); },
            [&](ci::px4 p, size_t) { return DGGammaPixel(p, darker); } },
        { "brightness power e^-1", [&](const float* i, float* o, size_t n) { DGGammaSpan(i, o, n, gentle); },
            [&](ci::px4 p, size_t) { return DGGammaPixel(p, gentle); } },
        { "colour matrix with recovery", [&](const float* i, float* o, size_t n) { DGMatrixRecoverySpan(i, o, n, rows, cubic); },
            [&](ci::px4 p, size_t) { return DGMatrixRecoveryPixel(p, rows, cubic); } },
        { "local contrast 0.5", [&](const float* i, float* o, size_t n) { DGClaritySpan(i, blurred.data(), o, n, 0.5f); },
            [&](ci::px4 p, size_t i) { return DGClarityPixel(p, at(blurred, i), 0.5f); } },
        { "local contrast -0.8", [&](const float* i, float* o, size_t n) { DGClaritySpan(i, blurred.data(), o, n, -0.8f); },
            [&](ci::px4 p, size_t i) { return DGClarityPixel(p, at(blurred, i), -0.8f); } },
        { "vibrance 0.3", [](const float* i, float* o, size_t n) { DGVibranceSpan(i, o, n, 0.3f); },
            [](ci::px4 p, size_t) { return DGVibrancePixel(p, 0.3f); } },
        { "vibrance -0.6", [](const float* i, float* o, size_t n) { DGVibranceSpan(i, o, n, -0.6f); },
            [](ci::px4 p, size_t) { return DGVibrancePixel(p, -0.6f); } },
        { "contrast 0.2 about 0.6", [](const float* i, float* o, size_t n) { DGContrastUnclampedSpan(i, o, n, 0.0f, 0.2f, 0.6f); },
            [](ci::px4 p, size_t) { return DGContrastUnclampedPixel(p, 0.0f, 0.2f, 0.6f); } },
        { "contrast -0.7, brightness 0.1",
            [](const float* i, float* o, size_t n) { DGContrastUnclampedSpan(i, o, n, 0.1f, -0.7f, 0.4f); },
            [](ci::px4 p, size_t) { return DGContrastUnclampedPixel(p, 0.1f, -0.7f, 0.4f); } },
        { "tones of three levels",
            [&](const float* i, float* o, size_t n) { DGLuminizeSpan(i, blurred.data(), third.data(), o, n); },
            [&](ci::px4 p, size_t i) { return DGLuminizePixel(p, at(blurred, i), at(third, i)); } },
        { "into the tone space", [](const float* i, float* o, size_t n) { DGToneYIQSpan(i, o, n); },
            [](ci::px4 p, size_t) { return DGToneYIQPixel(p); } },
        { "back from the tone space", [](const float* i, float* o, size_t n) { DGToneRGBSpan(i, o, n); },
            [](ci::px4 p, size_t) { return DGToneRGBPixel(p); } },
    };
    for (const bool combined : { false, true })
        for (const bool channels : { false, true })
            cases.push_back({ combined ? (channels ? "curves, combined then channels" : "curves, combined") : (channels ? "curves, channels" : "curves, none"),
                [&, combined, channels](const float* i, float* o, size_t n) { DGCurvesSpan(i, o, n, curveSet, combined, channels); },
                [&, combined, channels](ci::px4 p, size_t) { return DGCurvesPixel(p, curveSet, combined, channels); } });
    for (const VignetteCase& v : vignettes)
        cases.push_back({ v.label, [v](const float* i, float* o, size_t n) { DGVignetteSpan(i, o, n, v.x, v.y, *v.shape); },
            [v](ci::px4 p, size_t i) {
                const float g = DGVignetteGain(*v.shape, float(v.x + int64_t(i)) + 0.5f, float(v.y) + 0.5f);
                return DGScaledColourPixel(p, g);
            } });
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        for (const SpanCase& c : cases) {
            SCOPED_TRACE(testing::Message() << hwy::TargetName(target) << ", " << c.label);
            for (const std::vector<float>* pixels : { &in, &plain }) {
                for (size_t count = 0; count <= kMaxSpan; ++count) {
                    std::vector<float> out(count * 4 + 4, 12345.0f);
                    c.span(pixels->data(), out.data(), count);
                    expectSameBits(c, *pixels, out, count);
                    EXPECT_EQ(out[count * 4], 12345.0f) << "count " << count << ": written past the span";
                }
                // In place: the evaluator may hand a span its own input.
                std::vector<float> inPlace = *pixels;
                c.span(inPlace.data(), inPlace.data(), kMaxSpan);
                expectSameBits(c, *pixels, inPlace, kMaxSpan);
            }
        }
    }
    hwy::SetSupportedTargetsForTest(0);
}

} // namespace
