// The kernels of the spot and patch filters, written as C++ bodies of the
// routines their kernel texts declare (maths in MATHS.md beside this file).

#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"

#include <cmath>

namespace {

using ci::px4;
constexpr const char* kSpotLibrary = "DGSpotFilter";
constexpr const char* kPatchLibrary = "DGPatchFilter";

// Coverage of the spot at distance d: 1 inside r − b, a smooth step to 0 at r.
inline float retouchCoverage(float d, float r, float b)
{
    if (!(b > 0))
        return d < r ? 1.0f : 0.0f;
    const float t = ci::kl::clamp((r - d) / b, 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

inline float retouchDistance(int64_t x, int64_t y, const px4& c)
{
    return std::hypot(float(x) + 0.5f - c[0], float(y) + 0.5f - c[1]);
}

// The rim colour in the direction of each pixel from the centre.
CI_TILE_KERNEL(kSpotLibrary, "edgeColor", (Sampler, Vec2, Float),
    [](const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a) {
        const px4 c = a.vector(1);
        const float r = a.number(2);
        for (int64_t y = out.y0; y < out.y1; ++y)
            for (int64_t x = out.x0; x < out.x1; ++x) {
                float vx = float(x) + 0.5f - c[0], vy = float(y) + 0.5f - c[1];
                const float len = std::hypot(vx, vy);
                if (len > 1e-6f) {
                    vx /= len;
                    vy /= len;
                } else {
                    vx = 1;
                    vy = 0;
                }
                out.at(x, y) = s.sample(0, { double(c[0] + r * vx), double(c[1] + r * vy) });
            }
    })

// The blurred rim plus the source's fine detail, mixed over the source.
CI_TILE_KERNEL(kSpotLibrary, "spot", (Sampler, Sampler, Sampler, Vec2, Float, Float, Float, Float),
    [](const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a) {
        const px4 c = a.vector(3);
        const float r = a.number(4), opacity = a.number(5), b = a.number(6), detail = a.number(7);
        for (int64_t y = out.y0; y < out.y1; ++y)
            for (int64_t x = out.x0; x < out.x1; ++x) {
                const px4 src = s.read(0, x, y);
                const px4 repaired = s.read(2, x, y) + detail * (src - s.read(1, x, y));
                const float k = opacity * retouchCoverage(retouchDistance(x, y, c), r, b);
                out.at(x, y) = src + (repaired - src) * k;
            }
    })

// The moved image as a layer over the spot.
CI_TILE_KERNEL(kPatchLibrary, "patch", (Sampler, Float, Float, Float, Vec2),
    [](const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a) {
        const float r = a.number(1), opacity = a.number(2), b = a.number(3);
        const px4 c = a.vector(4);
        for (int64_t y = out.y0; y < out.y1; ++y)
            for (int64_t x = out.x0; x < out.x1; ++x)
                out.at(x, y) = s.read(0, x, y) * (opacity * retouchCoverage(retouchDistance(x, y, c), r, b));
    })

// The patch's texture over the spot's own tone, towards a plain copy as the detail grows.
CI_TILE_KERNEL(kPatchLibrary, "texturePatch", (Sampler, Sampler, Sampler, Sampler, Float, Float, Float, Float, Vec2),
    [](const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a) {
        const float r = a.number(4), opacity = a.number(5), b = a.number(6), detail = a.number(7);
        const px4 c = a.vector(8);
        for (int64_t y = out.y0; y < out.y1; ++y)
            for (int64_t x = out.x0; x < out.x1; ++x) {
                const px4 moved = s.read(1, x, y);
                const px4 healed = s.read(2, x, y) + (moved - s.read(3, x, y));
                const px4 colour = healed + (moved - healed) * detail;
                out.at(x, y) = colour * (opacity * retouchCoverage(retouchDistance(x, y, c), r, b));
            }
    })

} // namespace
