// The four kernels of the Gaussian pyramid blur, written as C++ bodies of
// the routines its kernel text declares (maths in MATHS.md beside this file).

#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"

namespace {

using ci::px4;
constexpr const char* kPyramidLibrary = "DGGaussianPyramidBlur";

inline cg::Point pyramidShift(cg::Point p, const px4& o, float sign)
{
    return { p.x + double(sign * o[0]), p.y + double(sign * o[1]) };
}

// Σ S_k (s(p + d_k) + s(p − d_k)) over the first `Pairs` pairs, linear samples.
template <int Pairs>
void pyramidNarrow(const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a)
{
    px4 o[4];
    for (int k = 0; k < 4; ++k)
        o[k] = a.vector(size_t(1 + k));
    const px4 w = a.vector(5);
    for (int64_t y = out.y0; y < out.y1; ++y)
        for (int64_t x = out.x0; x < out.x1; ++x) {
            const cg::Point p { double(x) + 0.5, double(y) + 0.5 };
            px4 acc { 0, 0, 0, 0 };
            for (int k = 0; k < Pairs; ++k)
                acc += w[k] * (s.sample(0, pyramidShift(p, o[k], 1)) + s.sample(0, pyramidShift(p, o[k], -1)));
            out.at(x, y) = acc;
        }
}

// W0 s(q) + Σ W_k (s(q + d_k) + s(q − d_k)), q the output pixel's centre scaled into the input.
void pyramidDownsample(const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a)
{
    const px4 o[3] = { a.vector(1), a.vector(2), a.vector(3) };
    const px4 w = a.vector(4);
    const px4 scale = a.vector(5);
    for (int64_t y = out.y0; y < out.y1; ++y)
        for (int64_t x = out.x0; x < out.x1; ++x) {
            const cg::Point q { (double(x) + 0.5) * double(scale[0]), (double(y) + 0.5) * double(scale[1]) };
            px4 acc = w[0] * s.sample(0, q);
            for (int k = 0; k < 3; ++k)
                acc += w[k + 1] * (s.sample(0, pyramidShift(q, o[k], 1)) + s.sample(0, pyramidShift(q, o[k], -1)));
            out.at(x, y) = acc;
        }
}

CI_TILE_KERNEL(kPyramidLibrary, "downsampleBlurPyramid", (Sampler, Vec2, Vec2, Vec2, Vec4, Vec2), &pyramidDownsample)
CI_TILE_KERNEL(kPyramidLibrary, "narrowBlur7pyramid", (Sampler, Vec2, Vec2, Vec2, Vec2, Vec4), &pyramidNarrow<2>)
CI_TILE_KERNEL(kPyramidLibrary, "narrowBlur11pyramid", (Sampler, Vec2, Vec2, Vec2, Vec2, Vec4), &pyramidNarrow<3>)
CI_TILE_KERNEL(kPyramidLibrary, "narrowBlur15pyramid", (Sampler, Vec2, Vec2, Vec2, Vec2, Vec4), &pyramidNarrow<4>)

} // namespace
