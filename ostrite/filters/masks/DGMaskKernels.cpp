// The kernels of the gradient, tone mask and composite filters: the plain
// kernels whose maths is fixed, and the selective gradient's kernels that
// its "GaussianPen" resource declares (maths in MATHS.md beside this file).

#include "ci/KernelColor.hpp"
#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"

#include <cmath>

namespace {

using ci::px4;
// Must equal the library name the selective gradient's constructor compiles with. Four kernels are
// registered under it, and it keeps this library's `gaussianPen`, which takes a sampler first,
// apart from the generator's kernel of the same name.
constexpr const char* kSelectiveLibrary = "DGSelectiveRadialGradient";

// Measures from the pixel's centre: pixel (10, 10) is at distance 0 from the point (10.5, 10.5).
inline float maskDistance(int64_t x, int64_t y, const px4& c)
{
    return std::hypot(float(x) + 0.5f - c[0], float(y) + 0.5f - c[1]);
}

// t = clamp((1 − d/r)/s, 0, 1), smoothed; a non-number (r or s of 0 at the rim) counts as 0.
inline float penCoverage(float d, float invRadius, float invSoftness)
{
    // With r = 10 and s = 0.25, a distance of 9 gives (1 − 0.9) · 4 = 0.4, smoothed to 0.352.
    // Anything within 7.5 has full coverage.
    const float raw = (1 - d * invRadius) * invSoftness;
    if (std::isnan(raw))
        return 0;
    const float t = ci::kl::clamp(raw, 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// Mixes premultiplied colours, so a fully transparent end adds no colour of its own: opaque red
// over clear at t = 0.5 gives (0.5, 0, 0, 0.5).
inline px4 penColour(const px4& inner, const px4& outer, float t)
{
    const px4 i = ci::kl::premultiply(inner), o = ci::kl::premultiply(outer);
    return o + (i - o) * t;
}

// Closeness of two colours: 1 − sensitivity · (distance of the unpremultiplied colours / √3), at least 0.
inline float maskSimilarity(const px4& a, const px4& b, float sensitivity)
{
    // Dividing alpha out first lets the same colour match at different opacities. The √3 scales
    // the distance from black to white to 1, so white against a grey of 0.5 gives 0.5 at
    // sensitivity 1 and 0 at sensitivity 2.
    const px4 ua = ci::kl::unpremultiply(a), ub = ci::kl::unpremultiply(b);
    const float d = std::sqrt((ua[0] - ub[0]) * (ua[0] - ub[0]) + (ua[1] - ub[1]) * (ua[1] - ub[1])
                        + (ua[2] - ub[2]) * (ua[2] - ub[2]))
        / std::sqrt(3.0f);
    return ci::kl::max(0.0f, 1.0f - sensitivity * d);
}

// Clamping before the root keeps negative values from giving a non-number and holds values above 1
// at 1. A grey of 0.25 gives 0.5.
inline float toneLevel(const px4& s)
{
    return std::sqrt(ci::kl::clamp(ci::kl::grayOf(s), 0.0f, 1.0f));
}

CI_TILE_KERNEL("DGGaussianRadialGradient", "gaussianPen", (Vec2, Color, Color, Float, Float),
    [](const ci::TileOutput& out, const ci::TileSamplers&, const ci::KernelArguments& a) {
        const px4 c = a.vector(0), inner = a.vector(1), outer = a.vector(2);
        const float invRadius = a.number(3), invSoftness = a.number(4);
        for (int64_t y = out.y0; y < out.y1; ++y)
            for (int64_t x = out.x0; x < out.x1; ++x)
                out.at(x, y) = penColour(inner, outer, penCoverage(maskDistance(x, y, c), invRadius, invSoftness));
    })

CI_TILE_KERNEL(kSelectiveLibrary, "gaussianPen", (Sampler, Vec2, Color, Color, Float, Float),
    [](const ci::TileOutput& out, const ci::TileSamplers&, const ci::KernelArguments& a) {
        // Argument 0 is the sampler, so every index is one higher than in the generator's kernel.
        const px4 c = a.vector(1), inner = a.vector(2), outer = a.vector(3);
        for (int64_t y = out.y0; y < out.y1; ++y)
            for (int64_t x = out.x0; x < out.x1; ++x)
                out.at(x, y)
                    = penColour(inner, outer, penCoverage(maskDistance(x, y, c), a.number(4), a.number(5)));
    })

CI_TILE_KERNEL(kSelectiveLibrary, "gaussianMagicPen", (Sampler, Vec2, Color, Color, Float, Float, Float),
    [](const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a) {
        const px4 c = a.vector(1), inner = a.vector(2), outer = a.vector(3);
        for (int64_t y = out.y0; y < out.y1; ++y)
            for (int64_t x = out.x0; x < out.x1; ++x) {
                // Scaling by the image's alpha makes its transparent parts take the outer colour
                // even inside the disc.
                const float t = penCoverage(maskDistance(x, y, c), a.number(4), a.number(5)) * s.read(0, x, y)[3];
                out.at(x, y) = penColour(inner, outer, t);
            }
    })

CI_TILE_KERNEL(kSelectiveLibrary, "gaussianMagicSamplePen", (Sampler, Vec2, Vec2, Color, Color, Float, Float, Float),
    [](const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a) {
        const px4 c = a.vector(1), point = a.vector(2), inner = a.vector(3), outer = a.vector(4);
        // Read once per tile, outside the loops. It relies on the region selector set in
        // `outputImage`, because the point may lie far outside this tile.
        const px4 sample = s.sample(0, { double(point[0]), double(point[1]) });
        for (int64_t y = out.y0; y < out.y1; ++y)
            for (int64_t x = out.x0; x < out.x1; ++x) {
                // A pixel needs both factors: one outside the disc or too unlike the sample gets
                // the outer colour.
                const float t = penCoverage(maskDistance(x, y, c), a.number(5), a.number(6))
                    * maskSimilarity(s.read(0, x, y), sample, a.number(7));
                out.at(x, y) = penColour(inner, outer, t);
            }
    })

CI_TILE_KERNEL(kSelectiveLibrary, "similarityMask", (Sampler, Vec2, Color, Color, Float),
    [](const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a) {
        const px4 seed = a.vector(1), inner = a.vector(2), outer = a.vector(3);
        // The seed is the sample point or, when that is unset, the centre; distance from it plays
        // no part in the result.
        const px4 sample = s.sample(0, { double(seed[0]), double(seed[1]) });
        for (int64_t y = out.y0; y < out.y1; ++y)
            for (int64_t x = out.x0; x < out.x1; ++x)
                out.at(x, y) = penColour(inner, outer, maskSimilarity(s.read(0, x, y), sample, a.number(4)));
    })

CI_POINT_KERNEL("DGCreateHighlightMask", "highlights", (Sampler), [](const px4* s, const ci::KernelArguments&) {
    const float g = toneLevel(s[0]);
    return px4 { g, g, g, 1 };
})

CI_POINT_KERNEL("DGCreateMidtoneMask", "midtones", (Sampler), [](const px4* s, const ci::KernelArguments&) {
    // Peaks at 1 for a level of 0.5 and falls to 0 at both ends; a level of 0.8 gives 0.4.
    const float g = 1 - 2 * std::fabs(toneLevel(s[0]) - 0.5f);
    return px4 { g, g, g, 1 };
})

CI_POINT_KERNEL("DGCreateShadowMask", "shadows", (Sampler), [](const px4* s, const ci::KernelArguments&) {
    const float g = 1 - toneLevel(s[0]);
    return px4 { g, g, g, 1 };
})

CI_POINT_KERNEL("DGImageCompositeFilter", "image_composite", (Sampler, Sampler, Float),
    [](const px4* s, const ci::KernelArguments& a) {
        // Opacity scales alpha along with colour, so an opacity of 0 leaves the background
        // unchanged.
        const px4 src = s[0] * a.number(2), dst = s[1];
        px4 out = dst * (1 - src[3]) + src * src[3];
        // The result keeps the background's alpha, whatever the source covers.
        out[3] = dst[3];
        return out;
    })

} // namespace
