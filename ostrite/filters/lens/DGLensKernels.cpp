// The kernels of the pixelate and chromatic aberration filters (the latter's
// maths in MATHS.md beside this file).

#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"

#include <cmath>

namespace {

using ci::px4;

// The sample at the current coordinate.
CI_POINT_KERNEL("DGPixelateFilter", "pixelate_code", (Sampler),
    [](const px4* s, const ci::KernelArguments&) { return s[0]; })

constexpr float kLensMaxShift = 63; // within the 64-pixel region of interest, with the linear tap

// Green and alpha stay in place while red and blue are read from a point further along the ray
// from the centre. A positive shift reads outwards, so that channel's content appears pulled
// towards the centre.
CI_TILE_KERNEL("DGChromaticAberrationFilter", "chromaticAberration", (Sampler, Vec2, Vec2, Float, Float),
    [](const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a) {
        const px4 size = a.vector(1), centre = a.vector(2);
        const float redCyan = a.number(3), blueYellow = a.number(4);
        const float halfDiagonal = 0.5f * std::hypot(size[0], size[1]);
        for (int64_t y = out.y0; y < out.y1; ++y)
            for (int64_t x = out.x0; x < out.x1; ++x) {
                const float vx = float(x) + 0.5f - centre[0], vy = float(y) + 0.5f - centre[1];
                const float radius = std::hypot(vx, vy);
                const px4 here = s.read(0, x, y);
                // The centre pixel has no direction and would divide 0 by 0. The negated tests
                // also catch non-numbers.
                if (!(radius > 0) || !(halfDiagonal > 0)) {
                    out.at(x, y) = here;
                    continue;
                }
                const float reach = radius / halfDiagonal;
                auto shifted = [&](float shift) {
                    // With a shift of 34 pixels, a point halfway to the corner moves by 17. A
                    // shift of 151 is held at 63 at the corner.
                    const float d = ci::kl::clamp(shift * reach, -kLensMaxShift, kLensMaxShift);
                    return s.sample(0, { double(x) + 0.5 + double(vx / radius * d),
                                           double(y) + 0.5 + double(vy / radius * d) });
                };
                // A zero shift reuses the pixel already read, which avoids a second, interpolated
                // read.
                const px4 red = redCyan != 0 ? shifted(redCyan) : here;
                const px4 blue = blueYellow != 0 ? shifted(blueYellow) : here;
                out.at(x, y) = px4 { red[0], here[1], blue[2], here[3] };
            }
    })

} // namespace
