// The twelve kernels of the edge sharpening filter, written as C++ bodies of
// the routines its kernel text declares (maths in MATHS.md beside this file).

#include "ci/KernelColor.hpp"
#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "ostrite/filters/detail/DGProSharpenPass.hpp"

#include <array>
#include <cmath>

namespace {

using ci::px4;
constexpr const char* kProSharpenLibrary = "DGProSharpenFilter";

std::array<std::array<float, 3>, 3> proSharpenInvert(const float m[3][3])
{
    double a[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            a[i][j] = m[i][j];
    double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])
        + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    std::array<std::array<float, 3>, 3> r {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            r[i][j] = float((a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1]) / det);
        }
    return r;
}

inline float proSharpenLuma(px4 p) { return DGProSharpenLuma(p); }
const std::array<std::array<float, 3>, 3>& proSharpenFromYIQ() { return DGProSharpenFromYIQ(); }

// Luma of the unpremultiplied colour, opaque: what the edge finder compares.
CI_POINT_KERNEL(kProSharpenLibrary, "edgesPrepKernel", (Sampler), [](const px4* s, const ci::KernelArguments&) {
    float l = proSharpenLuma(ci::kl::unpremultiply(s[0]));
    return px4 { l, l, l, 1.0f };
})

// Gradient of the prepared proSharpenLuma towards the right and upper neighbours, scaled by the edge number.
CI_TILE_KERNEL(kProSharpenLibrary, "findEdgesKernel", (Sampler, Float),
    [](const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a) {
        const float k = a.number(1);
        for (int64_t y = out.y0; y < out.y1; ++y)
            for (int64_t x = out.x0; x < out.x1; ++x) {
                float c = s.read(0, x, y)[0];
                float g = std::fabs(s.read(0, x + 1, y)[0] - c) + std::fabs(s.read(0, x, y + 1)[0] - c);
                float e = ci::kl::clamp(g * k, 0.0f, 1.0f);
                out.at(x, y) = px4 { e, e, e, 1.0f };
            }
    })

// The linear conversions work on premultiplied values directly; alpha passes through.
CI_POINT_KERNEL(kProSharpenLibrary, "convertFromRGBToYIQKernel", (Sampler), [](const px4* s, const ci::KernelArguments&) {
    return DGProSharpenToYIQ(s[0]);
})

CI_POINT_KERNEL(kProSharpenLibrary, "convertFromYIQToRGBKernel", (Sampler), [](const px4* s, const ci::KernelArguments&) {
    const auto& m = proSharpenFromYIQ();
    const px4 p = s[0];
    px4 r = p;
    for (int i = 0; i < 3; ++i)
        r[i] = m[i][0] * p[0] + m[i][1] * p[1] + m[i][2] * p[2];
    return r;
})

// A binomial (1, 2, 1)/4 blur whose outer taps lie `n` pixels away along one axis.
template <int N, bool Horizontal>
void proSharpenBlurTile(const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments&)
{
    const int64_t dx = Horizontal ? N : 0, dy = Horizontal ? 0 : N;
    for (int64_t y = out.y0; y < out.y1; ++y)
        for (int64_t x = out.x0; x < out.x1; ++x)
            out.at(x, y) = 0.5f * s.read(0, x, y) + 0.25f * (s.read(0, x - dx, y - dy) + s.read(0, x + dx, y + dy));
}

CI_TILE_KERNEL(kProSharpenLibrary, "horizBlur1Kernel", (Sampler), &proSharpenBlurTile<1, true>)
CI_TILE_KERNEL(kProSharpenLibrary, "vertBlur1Kernel", (Sampler), &proSharpenBlurTile<1, false>)
CI_TILE_KERNEL(kProSharpenLibrary, "horizBlur2Kernel", (Sampler), &proSharpenBlurTile<2, true>)
CI_TILE_KERNEL(kProSharpenLibrary, "vertBlur2Kernel", (Sampler), &proSharpenBlurTile<2, false>)
CI_TILE_KERNEL(kProSharpenLibrary, "horizBlur4Kernel", (Sampler), &proSharpenBlurTile<4, true>)
CI_TILE_KERNEL(kProSharpenLibrary, "vertBlur4Kernel", (Sampler), &proSharpenBlurTile<4, false>)

// Luma plus the weighted differences from the three blurs; chroma and alpha unchanged.
CI_POINT_KERNEL(kProSharpenLibrary, "sharpenCombine3Kernel", (Sampler, Sampler, Sampler, Sampler, Float, Float, Float),
    [](const px4* s, const ci::KernelArguments& a) {
        px4 r = s[0];
        const float y = s[0][0];
        r[0] = y + a.number(4) * (y - s[1][0]) + a.number(5) * (y - s[2][0]) + a.number(6) * (y - s[3][0]);
        return r;
    })

// The sharpened image over the source, as much as the edge image says.
CI_POINT_KERNEL(kProSharpenLibrary, "edgeSharpenOverlayKernel", (Sampler, Sampler, Sampler),
    [](const px4* s, const ci::KernelArguments&) {
        const float e = ci::kl::clamp(s[2][0], 0.0f, 1.0f);
        return s[0] + (s[1] - s[0]) * e;
    })

} // namespace

const std::array<std::array<float, 3>, 3>& DGProSharpenFromYIQ()
{
    static const auto m = proSharpenInvert(kDGProSharpenToYIQ);
    return m;
}
