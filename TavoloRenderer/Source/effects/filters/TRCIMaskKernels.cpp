// The vignette and mask filters' kernel bodies.

#include "TavoloRenderer/Source/effects/filters/TRCIKernelTexts.hpp"

#include "ci/KernelColor.hpp"
#include "ci/KernelLibrary.hpp"

#include <algorithm>
#include <cmath>

using ci::KernelArguments;
using ci::px4;
using namespace tr_ci_kernels;

// Vignette: f = min(x^-drop, 1) of the squared elliptical distance beyond the
// inner rectangle; the pixel scaled by 1 + (colour - 0.5) 2 (1 - f).
CI_TILE_KERNEL(kVignetteLibrary, "multiplyEffect", (Sampler, Vec2, Vec2, Vec2, Float, Color),
    [](const ci::TileOutput& out, const ci::TileSamplers& s, const KernelArguments& a) {
        // Argument 0 is the sampler, so the parameters start at 1. Index 3 holds reciprocals of
        // the half-axes, which is why the distances below are multiplied by it.
        px4 center = a.vector(1), inner = a.vector(2), inverseRadius = a.vector(3), color = a.vector(5);
        float drop = a.number(4);
        px4 gain = (color - 0.5f) * 2.0f;
        // With centre 100, inner 40 and inverse radius 0.1, p = 160.5 gives (60.5 - 40) * 0.1 =
        // 2.05. Testing d > 0 first keeps an infinite inverse radius from turning 0 * inf into NaN
        // inside the rectangle.
        auto axis = [&](double p, int i) {
            double d = std::max(std::fabs(p - center[i]) - inner[i], 0.0);
            return d > 0 ? d * inverseRadius[i] : 0.0;
        };
        for (int64_t y = out.y0; y < out.y1; ++y) {
            double ey = axis(double(y) + 0.5, 1);
            for (int64_t x = out.x0; x < out.x1; ++x) {
                double ex = axis(double(x) + 0.5, 0);
                double x2 = ex * ex + ey * ey;
                // Up to distance 1 the pixel is unchanged, and pow never sees a base of 0. With
                // drop 1 and x2 = 4, f is 0.25, so a black colour channel scales by 1 - 0.75 =
                // 0.25.
                float f = x2 <= 1 ? 1.0f : float(std::min(std::pow(x2, -double(drop)), 1.0));
                out.at(x, y) = s.read(0, x, y) * (1.0f + gain * (1.0f - f));
            }
        }
    })

CI_POINT_KERNEL(kLuminosityLibrary, "TRLuminosityMap", (Sampler, Vec4, Vec3), [](const px4* s, const KernelArguments& a) {
    constexpr float kLevels[8] = { 0.016f, 0.049f, 0.123f, 0.226f, 0.355f, 0.509f, 0.688f, 0.890f };
    px4 first = a.vector(1), last = a.vector(2);
    const float thresholds[7] = { first[0], first[1], first[2], first[3], last[0], last[1], last[2] };
    float luma = ci::kl::luma601(s[0]);
    int level = 0;
    // Stops at the first threshold above luma, so the thresholds must ascend. A luma equal to a
    // threshold moves on to the next level.
    while (level < 7 && !(luma < thresholds[level]))
        ++level;
    float v = kLevels[level];
    return px4 { v, v, v, 1 };
})

CI_POINT_KERNEL(kDepixelateLibrary, "depixelate", (Sampler, Sampler), [](const px4* s, const KernelArguments&) {
    // The factor only selects, it does not blend: a red excess of 0.0005 gives 0.5, which already
    // takes the whole of s[1].
    float e = std::clamp((s[0][0] - s[1][0]) * 1000.0f, 0.0f, 1.0f);
    return e != 0 ? s[1] : s[0];
})

CI_POINT_KERNEL(kShadowLibrary, "shadowKernel", (Sampler), [](const px4* s, const KernelArguments&) {
    return s[0][3] == 0 ? px4 { 1, 1, 1, 0 } : px4 { 0, 0, 0, 1 };
})
