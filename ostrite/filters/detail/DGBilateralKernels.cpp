// The kernels of the two bilateral convolutions, written as C++ bodies of
// the routines their kernel texts declare (maths in MATHS.md beside this file).

#include "ostrite/filters/detail/DGBilateralDisc.hpp"
#include "ostrite/filters/detail/DGBilateralPatterns.hpp"

#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "fnd/Data.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using ci::px4;
constexpr const char* kBilateralLabLibrary = "DGBilateralConvolution";
constexpr const char* kBilateralPatternLibrary = "DGBWBilateralConvolution";

// CIE L*a*b* (D65 white) of linear RGB with sRGB primaries, each component divided by 100.
constexpr float kLabDelta = 6.0f / 29.0f;
constexpr float kLabWhite[3] = { 0.95047f, 1.0f, 1.08883f };

inline float bilateralLabF(float t)
{
    return t > kLabDelta * kLabDelta * kLabDelta ? std::cbrt(t) : t / (3 * kLabDelta * kLabDelta) + 4.0f / 29.0f;
}
inline float bilateralLabFInverse(float f) { return f > kLabDelta ? f * f * f : 3 * kLabDelta * kLabDelta * (f - 4.0f / 29.0f); }

px4 bilateralRGBToLab(px4 c)
{
    const float X = (0.4124564f * c[0] + 0.3575761f * c[1] + 0.1804375f * c[2]) / kLabWhite[0];
    const float Y = (0.2126729f * c[0] + 0.7151522f * c[1] + 0.0721750f * c[2]) / kLabWhite[1];
    const float Z = (0.0193339f * c[0] + 0.1191920f * c[1] + 0.9503041f * c[2]) / kLabWhite[2];
    const float fx = bilateralLabF(X), fy = bilateralLabF(Y), fz = bilateralLabF(Z);
    return px4 { (116 * fy - 16) / 100, 5 * (fx - fy), 2 * (fy - fz), c[3] };
}

px4 bilateralLabToRGB(px4 lab)
{
    const float fy = (lab[0] * 100 + 16) / 116, fx = fy + lab[1] / 5, fz = fy - lab[2] / 2;
    const float X = bilateralLabFInverse(fx) * kLabWhite[0], Y = bilateralLabFInverse(fy) * kLabWhite[1], Z = bilateralLabFInverse(fz) * kLabWhite[2];
    return px4 { 3.2404542f * X - 1.5371385f * Y - 0.4985314f * Z, -0.9692660f * X + 1.8760108f * Y + 0.0415560f * Z,
        0.0556434f * X - 0.2040259f * Y + 1.0572252f * Z, lab[3] };
}

inline float bilateralColourDistance(px4 a, px4 b)
{
    const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

// The most floats a worker keeps between tiles (16 MiB).
constexpr size_t kBilateralKeptFloats = size_t(4) << 20;

inline bool bilateralInside(const cg::Rect& r, int64_t x, int64_t y)
{
    return double(x) >= r.origin.x && double(y) >= r.origin.y && double(x) < r.origin.x + r.size.width
        && double(y) < r.origin.y + r.size.height;
}

CI_POINT_KERNEL(kBilateralLabLibrary, "RGBToLabKernel", (Sampler),
    [](const px4* s, const ci::KernelArguments&) { return bilateralRGBToLab(ci::kl::unpremultiply(s[0])); })

// Lab back to RGB, premultiplied by the source's alpha.
CI_POINT_KERNEL(kBilateralLabLibrary, "LabToRGBKernel", (Sampler, Sampler), [](const px4* s, const ci::KernelArguments&) {
    px4 c = bilateralLabToRGB(s[0]);
    c[3] = s[1][3];
    return ci::kl::premultiply(c);
})

// Sums (Σ w L, Σ w a, Σ w b, Σ w) → the weighted mean (alpha 1; the source's alpha comes back later).
CI_POINT_KERNEL(kBilateralLabLibrary, "bilateralFinalizeKernel", (Sampler), [](const px4* s, const ci::KernelArguments&) {
    const float w = s[0][3];
    if (!(w > 0))
        return px4 { 0, 0, 0, 0 };
    return px4 { s[0][0] / w, s[0][1] / w, s[0][2] / w, 1.0f };
})

// Adds N samples of the Lab image at the pass's offsets to the running sums.
// Arguments: lab, sums, slope, N offsets, the weights (in groups of four), flag.
template <int N>
void bilateralAdd(const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a)
{
    const float slope = a.number(2);
    float dx[N], dy[N], w[N];
    for (int k = 0; k < N; ++k) {
        const px4 p = a.vector(size_t(3 + k));
        dx[k] = p[0];
        dy[k] = p[1];
        w[k] = a.vector(size_t(3 + N + k / 4))[k % 4];
    }
    const bool addSums = a.number(size_t(3 + N + (N + 3) / 4)) != 0;
    const cg::Rect labExtent = s.extent(0);
    for (int64_t y = out.y0; y < out.y1; ++y)
        for (int64_t x = out.x0; x < out.x1; ++x) {
            px4 acc = addSums ? s.read(1, x, y) : px4 { 0, 0, 0, 0 };
            const px4 c = s.read(0, x, y);
            for (int k = 0; k < N; ++k) {
                const int64_t qx = int64_t(std::floor(double(x) + 0.5 + double(dx[k])));
                const int64_t qy = int64_t(std::floor(double(y) + 0.5 + double(dy[k])));
                if (!bilateralInside(labExtent, qx, qy))
                    continue;
                const px4 q = s.read(0, qx, qy);
                const float weight = w[k] * q[3] * std::exp(slope * bilateralColourDistance(q, c));
                acc += px4 { q[0] * weight, q[1] * weight, q[2] * weight, weight };
            }
            out.at(x, y) = acc;
        }
}

#define DG_BILATERAL_ADD(n, ...)                                                                   \
    CI_TILE_KERNEL(kBilateralLabLibrary, "bilateralAdd" #n "Kernel", (Sampler, Sampler, Float, __VA_ARGS__, Float), &bilateralAdd<n>)
DG_BILATERAL_ADD(1, Vec2, Float)
DG_BILATERAL_ADD(2, Vec2, Vec2, Vec2)
DG_BILATERAL_ADD(3, Vec2, Vec2, Vec2, Vec3)
DG_BILATERAL_ADD(4, Vec2, Vec2, Vec2, Vec2, Vec4)
DG_BILATERAL_ADD(5, Vec2, Vec2, Vec2, Vec2, Vec2, Vec4, Float)
DG_BILATERAL_ADD(6, Vec2, Vec2, Vec2, Vec2, Vec2, Vec2, Vec4, Vec2)
DG_BILATERAL_ADD(7, Vec2, Vec2, Vec2, Vec2, Vec2, Vec2, Vec2, Vec4, Vec3)
DG_BILATERAL_ADD(8, Vec2, Vec2, Vec2, Vec2, Vec2, Vec2, Vec2, Vec2, Vec4, Vec4)
DG_BILATERAL_ADD(9, Vec2, Vec2, Vec2, Vec2, Vec2, Vec2, Vec2, Vec2, Vec2, Vec4, Vec4, Float)
#undef DG_BILATERAL_ADD

// Every offset of the Lab convolution in one pass: the tile's pixels and
// their apron are converted to Lab once into planar buffers (zero, so weightless,
// outside the Lab image's extent, where the passes skip the sample), the sums
// are taken in offset order, and each pixel is finished and converted back
// as the finalisation and LabToRGBKernel do. The taps (DGBilateralDiscTap)
// travel in the user info.
void bilateralDisc(const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a)
{
    const float slope = a.number(1);
    const auto taps = DGBilateralDiscTaps(a.userInfo());
    const DGBilateralDiscBounds b = DGBilateralDiscTapBounds(taps);
    const size_t lanes = DGBilateralDiscLanes();
    const size_t tw = size_t(out.x1 - out.x0), th = size_t(out.y1 - out.y0);
    const size_t width = (tw + lanes - 1) / lanes * lanes;
    const size_t stride = width + size_t(b.x1 - b.x0);
    const size_t rows = th + size_t(b.y1 - b.y0);
    const cg::Rect extent = s.extent(0);

    // Reused by the thread's later tiles: a tile's buffers are a few hundred kilobytes.
    thread_local std::vector<float> buffer;
    const size_t planeSize = rows * stride, sumsSize = th * width;
    buffer.assign(4 * planeSize + 4 * sumsSize + stride * 4, 0.0f);
    float* planes[4];
    for (size_t i = 0; i < 4; ++i)
        planes[i] = buffer.data() + i * planeSize;
    float* scratch = buffer.data() + 4 * planeSize + 4 * sumsSize;
    const int64_t left = out.x0 + b.x0, span = int64_t(tw) + (b.x1 - b.x0);
    for (size_t r = 0; r < rows; ++r) {
        const int64_t y = out.y0 + b.y0 + int64_t(r);
        const size_t at = r * stride;
        DGBilateralDiscLab(s.row(0, left, y, size_t(span), scratch), size_t(span), planes[0] + at, planes[1] + at,
            planes[2] + at, planes[3] + at);
        for (int64_t i = 0; i < span; ++i)
            if (!bilateralInside(extent, left + i, y))
                for (size_t c = 0; c < 4; ++c)
                    planes[c][at + size_t(i)] = 0;
    }
    std::vector<ptrdiff_t> shifts(taps.size());
    std::vector<float> weights(taps.size());
    for (size_t k = 0; k < taps.size(); ++k) {
        shifts[k] = ptrdiff_t(taps[k].dy) * ptrdiff_t(stride) + taps[k].dx;
        weights[k] = taps[k].weight;
    }
    DGBilateralDiscJob job {};
    for (size_t i = 0; i < 4; ++i) {
        job.planes[i] = planes[i];
        job.sums[i] = buffer.data() + 4 * planeSize + i * sumsSize;
    }
    job.planeStride = stride;
    job.centre = size_t(-b.y0) * stride + size_t(-b.x0);
    job.rows = th;
    job.width = width;
    job.shifts = shifts.data();
    job.weights = weights.data();
    job.count = taps.size();
    job.slope = slope;
    DGBilateralDiscSums(job);

    for (size_t r = 0; r < th; ++r)
        for (size_t i = 0; i < tw; ++i) {
            const size_t at = r * width + i;
            const float w = job.sums[3][at];
            const px4 mean = w > 0 ? px4 { job.sums[0][at] / w, job.sums[1][at] / w, job.sums[2][at] / w, 1.0f }
                                   : px4 { 0, 0, 0, 0 };
            px4 c = bilateralLabToRGB(mean);
            c[3] = planes[3][job.centre + r * stride + i];
            out.at(out.x0 + int64_t(i), out.y0 + int64_t(r)) = ci::kl::premultiply(c);
        }
    // A worker keeps its buffers for the next tile, unless a huge tile made them huge.
    if (buffer.capacity() > kBilateralKeptFloats)
        std::vector<float>().swap(buffer);
}

CI_TILE_KERNEL(kBilateralLabLibrary, "bilateralDiscKernel", (Sampler, Float), &bilateralDisc)

// A whole small pattern in one kernel: the centre with weight 1 and, per
// vector, its two offsets and their negatives with the vector's weight.
// The colour term of a pixel pair is the same seen from either pixel, so it
// is worked out once per pair: for each of the pattern's base offsets o, over
// the tile and the pixels o away from it, before the sums are taken in
// pattern order.
template <size_t Vectors>
void bilateralLoop(const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a)
{
    const float slope = a.number(1);
    float w[Vectors];
    for (size_t k = 0; k < Vectors; ++k) {
        const size_t slot = DGBilateralPatternWeightSlot(Vectors, k);
        w[k] = a.vector(2 + slot / 4)[slot % 4];
    }
    const auto& pattern = DGBilateralPattern();
    const cg::Rect extent = s.extent(0);

    // The tile's rows and the pattern's border around them: in the sampler's
    // plane where they lie in it, else copied (transparent outside).
    const int64_t border = DGBilateralPatternBorder(Vectors);
    const int64_t left = out.x0 - border, bottom = out.y0 - border;
    const size_t span = size_t(out.x1 - left + border);
    const size_t rowCount = size_t(out.y1 - bottom + border);
    std::vector<float> scratch(rowCount * span * 4);
    std::vector<const float*> rows(rowCount);
    for (size_t r = 0; r < rowCount; ++r)
        rows[r] = s.row(0, left, bottom + int64_t(r), span, scratch.data() + r * span * 4);
    const auto pixel = [&](int64_t x, int64_t y) {
        px4 v;
        std::memcpy(&v, rows[size_t(y - bottom)] + (x - left) * 4, sizeof v);
        return v;
    };

    // terms[j](x, y) = exp(-slope · |p(x + o) − p(x)|) for base offset j, over
    // the tile grown by −o (where the negative offset finds it).
    constexpr size_t kBases = 2 * Vectors;
    struct Terms {
        int dx, dy;
        int64_t x0, y0, width;
        std::vector<float> values;
        float at(int64_t x, int64_t y) const { return values[size_t((y - y0) * width + (x - x0))]; }
    };
    std::array<Terms, kBases> terms;
    for (size_t j = 0; j < kBases; ++j) {
        Terms& t = terms[j];
        const auto& v = pattern[j / 2];
        t.dx = v[(j % 2) * 2];
        t.dy = v[(j % 2) * 2 + 1];
        t.x0 = out.x0 - std::max(t.dx, 0);
        t.y0 = out.y0 - std::max(t.dy, 0);
        t.width = out.x1 - std::min(t.dx, 0) - t.x0;
        const int64_t y1 = out.y1 - std::min(t.dy, 0);
        t.values.resize(size_t(t.width * (y1 - t.y0)));
        float* e = t.values.data();
        for (int64_t y = t.y0; y < y1; ++y)
            for (int64_t x = t.x0; x < t.x0 + t.width; ++x)
                *e++ = std::exp(-slope * bilateralColourDistance(pixel(x + t.dx, y + t.dy), pixel(x, y)));
    }

    // When the tile and its border lie in the image, every sample does.
    const bool allInside = bilateralInside(extent, left, bottom)
        && bilateralInside(extent, left + int64_t(span) - 1, bottom + int64_t(rowCount) - 1);
    for (int64_t y = out.y0; y < out.y1; ++y)
        for (int64_t x = out.x0; x < out.x1; ++x) {
            const px4 c = pixel(x, y);
            px4 acc = c;
            float total = 1.0f;
            for (size_t k = 0; k < Vectors; ++k)
                for (size_t i = 0; i < 4; ++i) {
                    // Offsets o0, o1, −o0, −o1 of vector k.
                    const Terms& t = terms[2 * k + i % 2];
                    const int dx = i < 2 ? t.dx : -t.dx, dy = i < 2 ? t.dy : -t.dy;
                    if (!allInside && !bilateralInside(extent, x + dx, y + dy))
                        continue;
                    const px4 q = pixel(x + dx, y + dy);
                    const float weight = w[k] * (i < 2 ? t.at(x, y) : t.at(x + dx, y + dy));
                    acc += q * weight;
                    total += weight;
                }
            out.at(x, y) = acc / total;
        }
}

CI_TILE_KERNEL(kBilateralPatternLibrary, "bilateralLoop2Kernel", (Sampler, Float, Vec2), &bilateralLoop<2>)
CI_TILE_KERNEL(kBilateralPatternLibrary, "bilateralLoop5Kernel", (Sampler, Float, Vec4), &bilateralLoop<5>)
CI_TILE_KERNEL(kBilateralPatternLibrary, "bilateralLoop11Kernel", (Sampler, Float, Vec4, Vec4), &bilateralLoop<11>)

} // namespace
