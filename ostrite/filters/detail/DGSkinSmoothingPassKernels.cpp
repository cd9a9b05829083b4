// The slice convolution's two one-pass kernels (maths in MATHS.md beside
// this file): the half-resolution curved image straight from the source,
// and the final pass that takes the eight blurred half-resolution slices,
// interpolates them to full resolution, mixes them and undoes the curve, all
// per tile. Both compute what the chain of curve, resampling, mix and curve
// kernels computes, operation for operation, except the curve's powers,
// which are square roots and squares in double precision rounded once (the
// correctly rounded power, as std::pow gives it but for a rare ulp).

#include "ci/KernelColor.hpp"
#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

using ci::px4;
constexpr const char* kSlicePassLibrary = "DGBilateralSliceConvolution";
constexpr int kSlicePassCount = 8;
// A worker keeps its buffers for the next tile, unless a huge tile made them
// larger than this many pixels (16 MiB).
constexpr size_t kSlicePassKeptPixels = size_t(1) << 20;

inline float slicePassIntensity(px4 unpremultiplied)
{
    return ci::kl::clamp(ci::kl::luma601(unpremultiplied), 0.0f, 1.0f);
}

// magicCurveKernel at p = 0.25 and p = 4.
inline px4 slicePassCurve(px4 premultiplied, bool forward)
{
    px4 c = ci::kl::unpremultiply(premultiplied);
    for (int i = 0; i < 3; ++i) {
        // In double precision, rounded once to single: the correctly rounded
        // power, which is what std::pow gives for these two exponents.
        const double m = std::fabs(double(c[i]));
        const double squared = m * m;
        c[i] = std::copysign(float(forward ? std::sqrt(std::sqrt(m)) : squared * squared), c[i]);
    }
    return ci::kl::premultiply(c);
}

// The half-resolution pixel (i, j) as the evaluator's resampling by ½ gives
// it: the bilinear sample at (2i + 1, 2j + 1), an even mix of four pixels.
void slicePassHalf(const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments&)
{
    const size_t span = size_t(2 * (out.x1 - out.x0));
    thread_local std::vector<px4> rows;
    rows.resize(2 * span);
    std::vector<float> scratch(span * 4);
    for (int64_t y = out.y0; y < out.y1; ++y) {
        for (int r = 0; r < 2; ++r) {
            const float* row = s.row(0, 2 * out.x0, 2 * y + r, span, scratch.data());
            for (size_t i = 0; i < span; ++i)
                rows[size_t(r) * span + i] = slicePassCurve(px4 { row[i * 4], row[i * 4 + 1], row[i * 4 + 2], row[i * 4 + 3] }, true);
        }
        for (int64_t x = out.x0; x < out.x1; ++x) {
            const size_t i = size_t(2 * (x - out.x0));
            const px4 top = rows[i] * 0.5f + rows[i + 1] * 0.5f;
            const px4 bottom = rows[span + i] * 0.5f + rows[span + i + 1] * 0.5f;
            out.at(x, y) = top * 0.5f + bottom * 0.5f;
        }
    }
    if (rows.capacity() > kSlicePassKeptPixels)
        std::vector<px4>().swap(rows);
}

CI_TILE_KERNEL(kSlicePassLibrary, "sliceHalfKernel", (Sampler), &slicePassHalf)

// Full resolution: for each of the eight blurred slices, the bilinear sample
// of the doubling at the pixel centre ((x + ½)/2 − ½ in the half image:
// weights ¾ and ¼), then bilateralConcat8Kernel's mix and the curve back.
void slicePassConcat(const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a)
{
    const float p = a.number(kSlicePassCount + 1);
    const int64_t hx0 = (out.x0 - 1) >> 1, hx1 = ((out.x1 - 2) >> 1) + 2;
    const int64_t hy0 = (out.y0 - 1) >> 1, hy1 = ((out.y1 - 2) >> 1) + 2;
    const size_t hw = size_t(hx1 - hx0), hh = size_t(hy1 - hy0);
    thread_local std::vector<px4> half;
    half.resize(size_t(kSlicePassCount) * hw * hh);
    std::vector<float> scratch(std::max<size_t>(hw, size_t(out.x1 - out.x0)) * 4);
    for (int k = 0; k < kSlicePassCount; ++k)
        for (size_t r = 0; r < hh; ++r) {
            const float* row = s.row(size_t(1 + k), hx0, hy0 + int64_t(r), hw, scratch.data());
            px4* to = half.data() + (size_t(k) * hh + r) * hw;
            for (size_t i = 0; i < hw; ++i)
                to[i] = px4 { row[i * 4], row[i * 4 + 1], row[i * 4 + 2], row[i * 4 + 3] };
        }
    for (int64_t y = out.y0; y < out.y1; ++y) {
        // (y + ½)/2 − ½ = j0 + fy with fy ¾ for even y, ¼ for odd y.
        const int64_t j0 = (y - 1) >> 1;
        const float fy = (y & 1) ? 0.25f : 0.75f;
        const size_t r0 = size_t(j0 - hy0);
        const float* src = s.row(0, out.x0, y, size_t(out.x1 - out.x0), scratch.data());
        for (int64_t x = out.x0; x < out.x1; ++x) {
            const size_t xi = size_t(x - out.x0);
            const px4 m = slicePassCurve(px4 { src[xi * 4], src[xi * 4 + 1], src[xi * 4 + 2], src[xi * 4 + 3] }, true);
            const px4 u = ci::kl::unpremultiply(m);
            const float intensity = slicePassIntensity(u);
            const int64_t i0 = (x - 1) >> 1;
            const float fx = (x & 1) ? 0.25f : 0.75f;
            const size_t c0 = size_t(i0 - hx0);
            px4 acc { 0, 0, 0, 0 };
            float total = 0;
            for (int k = 0; k < kSlicePassCount; ++k) {
                // A level out of reach adds nothing (a zero weight times a finite mean).
                const float w = ci::kl::max(0.0f, 1.0f - std::fabs(intensity - float(k) / 7.0f) / p);
                if (!(w > 0))
                    continue;
                const px4* h = half.data() + (size_t(k) * hh + r0) * hw + c0;
                const px4 top = h[0] * (1 - fx) + h[1] * fx;
                const px4 bottom = h[hw] * (1 - fx) + h[hw + 1] * fx;
                const px4 slice = top * (1 - fy) + bottom * fy;
                if (!(slice[3] > 1e-6f))
                    continue;
                acc += (slice / slice[3]) * w;
                total += w;
            }
            px4 c = total > 0 ? acc / total : u;
            c[3] = m[3];
            out.at(x, y) = slicePassCurve(ci::kl::premultiply(c), false);
        }
    }
    if (half.capacity() > kSlicePassKeptPixels)
        std::vector<px4>().swap(half);
}

CI_TILE_KERNEL(kSlicePassLibrary, "sliceConcatUpKernel",
    (Sampler, Sampler, Sampler, Sampler, Sampler, Sampler, Sampler, Sampler, Sampler, Float), &slicePassConcat)

} // namespace
