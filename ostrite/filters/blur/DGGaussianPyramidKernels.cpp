// The four kernels of the Gaussian pyramid blur, written as C++ bodies of
// the routines its kernel text declares (maths in MATHS.md beside this file).
// Each pass's linear samples sit at the same distances from every output
// pixel, so the kernels expand them once per tile into the equivalent taps on
// whole pixels and run them over row pointers.

#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"

#include <array>
#include <cmath>
#include <vector>

namespace {

using ci::px4;
constexpr const char* kPyramidLibrary = "DGGaussianPyramidBlur";

// Taps on whole pixels at offsets −8…8 from a base pixel.
struct PyramidTaps {
    std::array<float, 17> w {};
    int first = 8, last = -8;

    // A linear sample whose position lies `u` pixels past the base pixel's centre, with weight `weight`.
    void addSample(float u, float weight)
    {
        const float f = std::floor(u), frac = u - f;
        add(int(f), weight * (1 - frac));
        if (frac != 0)
            add(int(f) + 1, weight * frac);
    }
    void add(int offset, float weight)
    {
        if (offset < -8 || offset > 8 || weight == 0)
            return;
        w[size_t(offset + 8)] += weight;
        first = std::min(first, offset);
        last = std::max(last, offset);
    }
    float at(int offset) const { return w[size_t(offset + 8)]; }
};

// Sums taps along the pass: output (x, y) reads base + t for base = scale · x (or y).
void pyramidRun(const ci::TileOutput& out, const ci::TileSamplers& s, const PyramidTaps& taps, bool horizontal, int scale)
{
    if (taps.first > taps.last) {
        for (int64_t y = out.y0; y < out.y1; ++y)
            for (int64_t x = out.x0; x < out.x1; ++x)
                out.at(x, y) = px4 { 0, 0, 0, 0 };
        return;
    }
    thread_local std::vector<float> scratch;
    thread_local std::vector<px4> acc;
    const size_t width = size_t(out.x1 - out.x0);
    if (horizontal) {
        const int64_t in0 = scale * out.x0 + taps.first, in1 = scale * (out.x1 - 1) + taps.last + 1;
        scratch.resize(size_t(in1 - in0) * 4);
        for (int64_t y = out.y0; y < out.y1; ++y) {
            const float* row = s.row(0, in0, y, size_t(in1 - in0), scratch.data());
            for (int64_t x = out.x0; x < out.x1; ++x) {
                const float* p = row + (scale * x - in0) * 4;
                px4 sum { 0, 0, 0, 0 };
                for (int t = taps.first; t <= taps.last; ++t) {
                    px4 v;
                    __builtin_memcpy(&v, p + t * 4, sizeof v);
                    sum += taps.at(t) * v;
                }
                out.at(x, y) = sum;
            }
        }
        return;
    }
    scratch.resize(width * 4);
    acc.resize(width);
    for (int64_t y = out.y0; y < out.y1; ++y) {
        std::fill(acc.begin(), acc.end(), px4 { 0, 0, 0, 0 });
        for (int t = taps.first; t <= taps.last; ++t) {
            const float weight = taps.at(t);
            if (weight == 0)
                continue;
            const float* row = s.row(0, out.x0, scale * y + t, width, scratch.data());
            for (size_t i = 0; i < width; ++i) {
                px4 v;
                __builtin_memcpy(&v, row + i * 4, sizeof v);
                acc[i] += weight * v;
            }
        }
        for (size_t i = 0; i < width; ++i)
            out.at(out.x0 + int64_t(i), y) = acc[i];
    }
}

// Σ S_k (s(p + d_k) + s(p − d_k)) over the first `Pairs` pairs, linear samples.
template <int Pairs>
void pyramidNarrow(const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a)
{
    const px4 w = a.vector(5);
    const bool horizontal = a.vector(1)[1] == 0 && a.vector(2)[1] == 0 && a.vector(3)[1] == 0 && a.vector(4)[1] == 0;
    PyramidTaps taps;
    for (int k = 0; k < Pairs; ++k) {
        const px4 o = a.vector(size_t(1 + k));
        const float d = horizontal ? o[0] : o[1];
        taps.addSample(d, w[k]);
        taps.addSample(-d, w[k]);
    }
    pyramidRun(out, s, taps, horizontal, 1);
}

// W0 s(q) + Σ W_k (s(q + d_k) + s(q − d_k)), q the output pixel's centre
// scaled into the input: half a pixel past the centre of input pixel 2x.
void pyramidDownsample(const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a)
{
    const px4 w = a.vector(4);
    const bool horizontal = a.vector(5)[0] == 2;
    PyramidTaps taps;
    taps.addSample(0.5f, w[0]);
    for (int k = 0; k < 3; ++k) {
        const px4 o = a.vector(size_t(1 + k));
        const float d = horizontal ? o[0] : o[1];
        taps.addSample(0.5f + d, w[k + 1]);
        taps.addSample(0.5f - d, w[k + 1]);
    }
    pyramidRun(out, s, taps, horizontal, 2);
}

CI_TILE_KERNEL(kPyramidLibrary, "downsampleBlurPyramid", (Sampler, Vec2, Vec2, Vec2, Vec4, Vec2), &pyramidDownsample)
CI_TILE_KERNEL(kPyramidLibrary, "narrowBlur7pyramid", (Sampler, Vec2, Vec2, Vec2, Vec2, Vec4), &pyramidNarrow<2>)
CI_TILE_KERNEL(kPyramidLibrary, "narrowBlur11pyramid", (Sampler, Vec2, Vec2, Vec2, Vec2, Vec4), &pyramidNarrow<3>)
CI_TILE_KERNEL(kPyramidLibrary, "narrowBlur15pyramid", (Sampler, Vec2, Vec2, Vec2, Vec2, Vec4), &pyramidNarrow<4>)

} // namespace
