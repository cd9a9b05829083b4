// The kernels of the slice convolution and the skin smoothing filter,
// written as C++ bodies of the routines their kernel texts declare (maths in
// MATHS.md beside this file).

#include "ci/KernelColor.hpp"
#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"

#include <cmath>

namespace {

using ci::px4;
constexpr const char* kSliceLibrary = "DGBilateralSliceConvolution";
constexpr const char* kSkinLibrary = "DGSkinSmoothingFilter";
constexpr int kSliceCount = 8;

inline float sliceIntensity(px4 unpremultiplied)
{
    return ci::kl::clamp(ci::kl::luma601(unpremultiplied), 0.0f, 1.0f);
}

// The tone curve: each colour component to the power p (odd-symmetric), on unpremultiplied colour.
CI_POINT_KERNEL(kSliceLibrary, "magicCurveKernel", (Sampler, Float), [](const px4* s, const ci::KernelArguments& a) {
    const float p = a.number(1);
    px4 c = ci::kl::unpremultiply(s[0]);
    for (int i = 0; i < 3; ++i)
        c[i] = std::copysign(std::pow(std::fabs(c[i]), p), c[i]);
    return ci::kl::premultiply(c);
})

// One slice: the pixel weighted by the hat function of its intensity around
// the level (premultiplied colour and alpha both scaled by the weight).
CI_POINT_KERNEL(kSliceLibrary, "bilateralSliceKernel", (Sampler, Float, Float),
    [](const px4* s, const ci::KernelArguments& a) {
        const float level = a.number(1), width = a.number(2);
        const float i = sliceIntensity(ci::kl::unpremultiply(s[0]));
        const float w = ci::kl::max(0.0f, 1.0f - std::fabs(i - level) / width);
        return s[0] * w;
    })

// Every pixel takes the blurred slices whose levels lie within p of its own
// intensity, weighted by closeness; alpha is the curved image's.
CI_TILE_KERNEL(kSliceLibrary, "bilateralConcat8Kernel",
    (Sampler, Sampler, Sampler, Sampler, Sampler, Sampler, Sampler, Sampler, Sampler, Float),
    [](const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a) {
        const float p = a.number(9);
        for (int64_t y = out.y0; y < out.y1; ++y)
            for (int64_t x = out.x0; x < out.x1; ++x) {
                const px4 m = s.read(0, x, y);
                const px4 u = ci::kl::unpremultiply(m);
                const float i = sliceIntensity(u);
                px4 acc { 0, 0, 0, 0 };
                float total = 0;
                for (int k = 0; k < kSliceCount; ++k) {
                    const px4 slice = s.read(size_t(1 + k), x, y);
                    if (!(slice[3] > 1e-6f))
                        continue;
                    const float w = ci::kl::max(0.0f, 1.0f - std::fabs(i - float(k) / 7.0f) / p);
                    acc += (slice / slice[3]) * w;
                    total += w;
                }
                px4 c = total > 0 ? acc / total : u;
                c[3] = m[3];
                out.at(x, y) = ci::kl::premultiply(c);
            }
    })

CI_POINT_KERNEL(kSkinLibrary, "intensityKernel", (Sampler, Sampler, Float), [](const px4* s, const ci::KernelArguments& a) {
    return s[1] + (s[0] - s[1]) * a.number(2);
})

} // namespace
