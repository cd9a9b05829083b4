#pragma once
// Photo-like test pictures for the one-pass roads of the detail filters:
// smooth gradients, hard edges (a disc, stripes), fine grain, and optionally a
// soft transparent band; plus the comparison figures the bounds are stated in
// (largest difference and PSNR over the colour and alpha components, peak 1).

#include "ostrite/filters/tests/DetailFilterTestSupport.hpp"

#include "ci/RenderSettings.hpp"

#include <cmath>
#include <limits>

namespace dttest {

inline fnd::Ref<ci::Image> photoLikeImage(int w, int h, unsigned seed, bool transparentBand = false, int x0 = 0,
    int y0 = 0)
{
    return imageOf(
        w, h,
        [=](int x, int y) {
            unsigned v = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u ^ seed * 97u;
            v ^= v >> 15;
            v *= 0x2c1b3c6du;
            v ^= v >> 12;
            const float grain = (float(v % 1024u) / 1023.0f - 0.5f) * 0.06f;
            const float fx = float(x - x0) / float(w), fy = float(y - y0) / float(h);
            const float dx = fx - 0.5f, dy = fy - 0.45f;
            const bool disc = dx * dx + dy * dy < 0.06f;
            const bool stripe = ((x - x0) / 7) % 2 == 0 && fy > 0.7f;
            float r = 0.15f + 0.6f * fx + (disc ? 0.25f : 0.0f) + grain;
            float g = 0.2f + 0.5f * fy + (stripe ? 0.3f : 0.0f) + grain;
            float b = 0.45f + 0.3f * std::sin(float(x + y) * 0.11f) + grain * 0.5f;
            float a = 1.0f;
            if (transparentBand)
                a = std::clamp(std::fabs(fx - 0.8f) * 6.0f, 0.0f, 1.0f);
            r = std::clamp(r, 0.0f, 1.0f) * a;
            g = std::clamp(g, 0.0f, 1.0f) * a;
            b = std::clamp(b, 0.0f, 1.0f) * a;
            return Pixel { r, g, b, a };
        },
        x0, y0);
}

struct Difference {
    float largest = 0;
    double psnr = std::numeric_limits<double>::infinity();
};

inline Difference differenceOf(const std::vector<Pixel>& a, const std::vector<Pixel>& b)
{
    Difference d;
    if (a.size() != b.size() || a.empty())
        return { 1e9f, 0 };
    double squares = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t c = 0; c < 4; ++c) {
            const double e = double(a[i][c]) - double(b[i][c]);
            if (!std::isfinite(e))
                return { 1e9f, 0 };
            squares += e * e;
            d.largest = std::max(d.largest, float(std::fabs(e)));
        }
    if (squares > 0)
        d.psnr = 10 * std::log10(1.0 / (squares / double(a.size() * 4)));
    return d;
}

/// Renders `image` over the rectangle at each of several thread counts and
/// tile sizes and expects the same values every time; returns the first render.
inline std::vector<Pixel> expectSameOnEveryThreadCountAndTile(const ci::Image& image, int x0, int y0, int w, int h)
{
    struct Setting {
        size_t threads, tileW, tileH;
    };
    const Setting settings[] = { { 1, 0, 0 }, { 8, 0, 0 }, { 2, 16, 16 }, { 3, 37, 5 }, { 8, 300, 3 } };
    std::vector<Pixel> first;
    for (const auto& s : settings) {
        ci::setRenderThreadCount(s.threads);
        ci::setRenderTileSize(s.tileW, s.tileH);
        auto pixels = render(image, x0, y0, w, h);
        if (first.empty())
            first = pixels;
        else
            EXPECT_EQ(maxDifference(first, pixels), 0.0f) << s.threads << " threads, tiles " << s.tileW << "x" << s.tileH;
    }
    ci::setRenderThreadCount(0);
    ci::setRenderTileSize(0, 0);
    return first;
}

} // namespace dttest
