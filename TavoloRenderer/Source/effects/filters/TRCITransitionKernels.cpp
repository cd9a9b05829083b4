// The transition filters' kernel bodies: Palmtree (a per-pixel switch
// ordered by brightness), Circles (rings from the centre, the target zoomed)
// and Equalizer (bars rising from the bottom).

#include "TavoloRenderer/Source/effects/filters/TRCIKernelTexts.hpp"

#include "ci/KernelLibrary.hpp"

#include <algorithm>
#include <cmath>

using ci::KernelArguments;
using ci::px4;
using namespace tr_ci_kernels;

CI_POINT_KERNEL(kPalmtreeLibrary, "popupTransition", (Sampler, Sampler, Float), [](const px4* s, const KernelArguments& a) {
    float t = a.number(2);
    float bright = std::max({ s[0][0], s[0][1], s[0][2] });
    float target = std::max({ s[1][0], s[1][1], s[1][2] });
    float n = std::clamp(std::max(target, 1 - bright), 0.0f, 1.0f);
    float opacity = std::clamp(10 * t - 9 * n, 0.0f, 1.0f);
    return s[0] * (1 - opacity) + s[1] * opacity;
})

// Circles: ring i = floor(5 r / t²) of the distance r from the source's
// centre in half diagonals; the target is sampled scaled about the centre by
// 0.8 + (1 - t) i 0.2. The caller passes only t > 0 (t ≤ 0 is the source).
CI_TILE_KERNEL(kCirclesLibrary, "circles1Transition", (Sampler, Sampler, Float),
    [](const ci::TileOutput& out, const ci::TileSamplers& s, const KernelArguments& a) {
        constexpr float kFactor[5] = { 1.8f, 1.5f, 1.3f, 1.1f, 1.0f };
        float t = a.number(2);
        cg::Rect e = s.extent(0);
        double halfDiagonal = std::hypot(e.size.width, e.size.height) / 2;
        cg::Point c { e.size.width / 2, e.size.height / 2 };
        for (int64_t y = out.y0; y < out.y1; ++y)
            for (int64_t x = out.x0; x < out.x1; ++x) {
                cg::Point p { double(x) + 0.5, double(y) + 0.5 };
                px4 source = s.read(0, x, y);
                double r = halfDiagonal > 0 ? std::hypot(p.x - c.x, p.y - c.y) / halfDiagonal : 0;
                double ring = std::floor(5 * r / (double(t) * t));
                if (!(ring >= 0 && ring <= 4)) {
                    out.at(x, y) = source;
                    continue;
                }
                int i = int(ring);
                float opacity = std::min(std::sqrt(kFactor[i] * t), 1.0f);
                double scale = 0.8 + (1 - t) * i * 0.2;
                px4 target = s.sample(1, { (p.x - c.x) * scale + c.x, (p.y - c.y) * scale + c.y });
                out.at(x, y) = source * (1 - opacity) + target * opacity;
            }
    })

// Equalizer: bands H / 3 wide; the target shows below h = 0.6 W t + 0.125 W v.
CI_TILE_KERNEL(kEqualizerLibrary, "equalizerTransition", (Sampler, Sampler, Float, Float, Float, Float, Float, Float),
    [](const ci::TileOutput& out, const ci::TileSamplers& s, const KernelArguments& a) {
        cg::Rect e = s.extent(0);
        double bandWidth = e.size.height / 3;
        float t = a.number(7);
        for (int64_t x = out.x0; x < out.x1; ++x) {
            double X = double(x) + 0.5;
            double k = bandWidth > 0 ? std::floor(X / bandWidth) : -1;
            float v = (k >= 0 && k <= 3) ? a.number(2 + size_t(k)) : a.number(6);
            double h = 0.6 * e.size.width * t + 0.125 * e.size.width * v;
            for (int64_t y = out.y0; y < out.y1; ++y)
                out.at(x, y) = (double(y) + 0.5) > h ? s.read(0, x, y) : s.read(1, x, y);
        }
    })
