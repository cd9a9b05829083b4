// The tone filters' kernel bodies: sepia and black and white in square-root
// space, warm and cool colour correction, the black and white point stretch,
// and the five saturation routines.

#include "TavoloRenderer/Source/effects/filters/TRCIKernelTexts.hpp"

#include "ci/KernelLibrary.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using ci::KernelArguments;
using ci::px4;

px4 clamp01(px4 v)
{
    for (int i = 0; i < 4; ++i)
        v[i] = std::clamp(v[i], 0.0f, 1.0f);
    return v;
}

float toneLuminance(const px4& s, px4* q)
{
    for (int i = 0; i < 3; ++i)
        (*q)[i] = std::sqrt(std::max(s[i], 0.0f));
    return 0.2988f * (*q)[0] + 0.5869f * (*q)[1] + 0.114f * (*q)[2];
}

// The sepia ramp of a grey level w, per channel; each boundary belongs to the upper piece.
px4 sepiaRamp(float w)
{
    constexpr float a = 20.0f / 255, b = 60.0f / 255;
    constexpr float d[3] = { 200.0f / 255, 200.0f / 255, 210.0f / 255 };
    constexpr float e[3] = { 220.0f / 255, 220.0f / 255, 230.0f / 255 };
    constexpr float m[3] = { 20.0f / 255, -10.0f / 255, -70.0f / 255 };
    constexpr float n[3] = { 1.0f / 255, -5.0f / 255, -40.0f / 255 };
    constexpr float slope[3] = { 0.0496198f, 1.2501f, 2.5f };
    constexpr float offset[3] = { 0.823857f, -0.23538f, -1.5104f };
    px4 out { w, w, w, 1 };
    for (int c = 0; c < 3; ++c) {
        if (w < a)
            out[c] = w;
        else if (w < b)
            out[c] = std::max(w + (w - a) * m[c] / 0.15686f, 0.0f);
        else if (w < d[c])
            out[c] = std::max(w + m[c], 0.0f);
        else if (w < e[c])
            out[c] = slope[c] * w + offset[c];
        else
            out[c] = w + n[c];
    }
    return out;
}

// Rebalance towards warm (warm = true) or cool: the far channel raised by a
// power, the near one lowered, both corrected by λ p t (1 - t²) / (p + 1)².
px4 rebalance(px4 t, float p, float lambda, bool warm)
{
    float p1 = p + 1;
    auto term = [&](float x) { return lambda * p * x * (1 - x * x) / (p1 * p1); };
    int raised = warm ? 2 : 0, lowered = warm ? 0 : 2;
    px4 out = t;
    out[raised] = std::pow(t[raised], p1) + term(t[raised]);
    out[lowered] = 1 - std::pow(1 - t[lowered], p1) - term(t[lowered]);
    return out;
}

// White reduction: the offset between the least channel and its rebalanced
// value taken from every channel; the offset rides along as alpha.
px4 whiteReduction(px4 t, float p)
{
    constexpr float lambda = 0.6f;
    float m = std::min({ t[0], t[1], t[2] });
    float p1 = p + 1;
    float term = lambda * p * m * (1 - m * m) / (p1 * p1);
    float offset = m - (std::pow(m, p1) + term);
    return px4 { t[0] - offset, t[1] - offset, t[2] - offset, offset };
}

// Saturation ceiling: how far each channel may stretch from the mean before
// leaving 0..1, limited to k, applied with the factor c.
px4 saturationCeiling(px4 t, float k, float c)
{
    float w = (t[0] + t[1] + t[2]) / 3;
    float x = k;
    px4 h;
    for (int i = 0; i < 3; ++i) {
        h[i] = t[i] - w;
        float stretch = 0;
        if (h[i] >= 0.01f)
            stretch += (1 - w) / h[i];
        if (h[i] <= -0.01f)
            stretch += -w / h[i];
        if (std::fabs(h[i]) <= 0.01f)
            stretch += 2500;
        x = std::min(x, stretch);
    }
    return px4 { w + c * x * h[0], w + c * x * h[1], w + c * x * h[2], x };
}

px4 oversaturateWithCeiling(px4 s, float p, float ceiling)
{
    px4 v = whiteReduction(s, p);
    px4 m = saturationCeiling(v, 1.5f, ceiling);
    px4 r = v + p * (m - v);
    r[3] = s[3];
    return clamp01(r);
}

} // namespace

using namespace tr_ci_kernels;

CI_POINT_KERNEL(kSepiaLibrary, "recalibrate", (Sampler, Float), [](const px4* s, const KernelArguments& a) {
    px4 q;
    px4 u = sepiaRamp(toneLuminance(s[0], &q));
    u = u * u;
    u[3] = s[0][3];
    return s[0] + a.number(1) * (clamp01(u) - s[0]);
})

CI_POINT_KERNEL(kBlackAndWhiteLibrary, "recalibrate", (Sampler, Float), [](const px4* s, const KernelArguments& a) {
    px4 q;
    float l = toneLuminance(s[0], &q);
    px4 u { l * l, l * l, l * l, s[0][3] };
    return s[0] + a.number(1) * (u - s[0]);
})

CI_POINT_KERNEL(kColorCorrectionLibrary, "correctWarmer", (Sampler, Float),
    [](const px4* s, const KernelArguments& a) { return rebalance(clamp01(s[0]), a.number(1), 0.6f, true); })

CI_POINT_KERNEL(kColorCorrectionLibrary, "correctCooler", (Sampler, Float),
    [](const px4* s, const KernelArguments& a) { return rebalance(clamp01(s[0]), a.number(1), 0.6f, false); })

CI_POINT_KERNEL(kPointsLibrary, "linearAdjust", (Sampler, Float, Float), [](const px4* s, const KernelArguments& a) {
    float slope = a.number(1), intercept = a.number(2);
    px4 q;
    toneLuminance(s[0], &q);
    px4 out;
    for (int i = 0; i < 3; ++i) {
        float v;
        if (slope >= std::numeric_limits<float>::max()) // the step form: the intercept is the black point
            v = q[i] > intercept ? 1.0f : 0.0f;
        else
            v = std::max(slope * q[i] + intercept, 0.0f);
        out[i] = v * v;
    }
    out[3] = s[0][3];
    return out;
})

CI_POINT_KERNEL(kSaturationLibrary, "desaturate", (Sampler, Float), [](const px4* s, const KernelArguments& a) {
    float v = a.number(1);
    float g = 0.33333f * (s[0][0] + s[0][1] + s[0][2]);
    px4 out = s[0];
    for (int i = 0; i < 3; ++i)
        out[i] = g + (1 + v) * (s[0][i] - g);
    return out;
})

CI_POINT_KERNEL(kSaturationLibrary, "oversaturate0", (Sampler, Float), [](const px4* s, const KernelArguments& a) {
    px4 v = whiteReduction(clamp01(s[0]), a.number(1));
    v[3] = s[0][3];
    return v;
})

CI_POINT_KERNEL(kSaturationLibrary, "oversaturate1", (Sampler, Float), [](const px4* s, const KernelArguments& a) {
    px4 t = s[0];
    for (int i = 0; i < 4; ++i)
        t[i] = std::max(t[i], 0.0f);
    return oversaturateWithCeiling(t, a.number(1), 0.95f);
})

CI_POINT_KERNEL(kSaturationLibrary, "oversaturate2", (Sampler, Float),
    [](const px4* s, const KernelArguments& a) { return oversaturateWithCeiling(s[0], a.number(1), 0.93f); })

CI_POINT_KERNEL(kSaturationLibrary, "oversaturate3", (Sampler, Float), [](const px4* s, const KernelArguments& a) {
    float mu = (s[0][0] + s[0][1] + s[0][2]) / 3;
    px4 d { s[0][0] - mu, s[0][1] - mu, s[0][2] - mu, 0 };
    float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A grey pixel has no direction away from its mean: it keeps its colour.
    if (!(length > 1e-7f))
        return s[0];
    d = d / length;
    px4 v = whiteReduction(s[0], a.number(1));
    px4 out = v + 0.33f * v[3] * d;
    out[3] = s[0][3];
    return clamp01(out);
})
