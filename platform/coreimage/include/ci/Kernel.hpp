#pragma once
// The kernel model the evaluator runs: a kernel is a C++ body plus a
// descriptor (name, argument kinds, flags, region-of-interest function).
//   Point kernels read every sampler only at the destination pixel; the
//   evaluator calls the body over spans of up to 256 pixels and fuses chains
//   of point kernels and colour conversions. Colour-matrix kernels are
//   point kernels declared as an affine map of one sampler's pixel; a chain
//   of them runs as one vector loop with the bits of its kernels one by one.
//   Tile kernels read their samplers anywhere inside the rectangles their ROI
//   function asked for; reading outside them asserts in debug builds and
//   gives transparent black in release builds.
// Pixels are working pixels: float premultiplied R, G, B, A. Sampler and
// destination coordinates are the image's own; a pixel's centre is
// (x + 0.5, y + 0.5).
// Ownership: kernels are reference counted; samplers hold their image.
// Threads: a kernel is immutable except its ROI function, which is swapped
// under a lock; applying a kernel copies the current function into the image.

#include "cg/ColorSpace.hpp"
#include "ci/Types.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ci {

class Image;

enum class KernelArgumentKind { Sampler, Number, Vector, Color };
enum class SamplerFilter { Linear, Nearest };
/// Black: transparent outside the image's extent; Clamp: edge pixels extended.
enum class SamplerWrap { Black, Clamp };

/// An image as a kernel argument. A colour space delivers the samples
/// converted from the working space into it.
struct Sampler {
    fnd::Ref<Image> image;
    SamplerFilter filter = SamplerFilter::Linear;
    SamplerWrap wrap = SamplerWrap::Black;
    fnd::Ref<cg::ColorSpace> colorSpace;
};

/// One argument of an application, in declaration order.
struct KernelArgument {
    KernelArgumentKind kind = KernelArgumentKind::Number;
    Sampler sampler;
    std::array<float, 4> values {};
    size_t count = 0; ///< components of a number (1) or vector (2-4); colours 4

    static KernelArgument fromSampler(Sampler s);
    static KernelArgument fromImage(fnd::Ref<Image> image);
    static KernelArgument number(float v);
    static KernelArgument vector(std::initializer_list<float> v);
    static KernelArgument color(float r, float g, float b, float a);
};

/// What a body sees of its non-sampler arguments (indexed by argument position).
class KernelArguments {
public:
    float number(size_t index) const noexcept { return values_[index][0]; }
    px4 vector(size_t index) const noexcept
    {
        const auto& v = values_[index];
        return px4 { v[0], v[1], v[2], v[3] };
    }
    const fnd::Value& userInfo() const noexcept { return userInfo_; }
    /// Internal: built by the evaluator from the application.
    KernelArguments(std::vector<std::array<float, 4>> values, fnd::Value userInfo)
        : values_(std::move(values)), userInfo_(std::move(userInfo)) { }

private:
    std::vector<std::array<float, 4>> values_;
    fnd::Value userInfo_;
};

/// A span of a point kernel: `count` pixels starting at (x, y); `samples[i]`
/// holds the span of the i-th sampler argument (count × 4 floats).
struct PointSpan {
    float* out;
    const float* const* samples;
    size_t count;
    int64_t x, y;
};
using PointFunction = std::function<void(const PointSpan& span, const KernelArguments& args)>;

/// The output tile of a tile kernel: pixels [x0, x1) × [y0, y1).
class TileOutput {
public:
    int64_t x0, y0, x1, y1;
    px4& at(int64_t x, int64_t y) const noexcept { return *reinterpret_cast<px4*>(data_ + ((y - y0) * stride_ + (x - x0)) * 4); }
    /// Internal: over `data` with `stride` pixels per row.
    TileOutput(int64_t ax0, int64_t ay0, int64_t ax1, int64_t ay1, float* data, size_t stride) noexcept
        : x0(ax0), y0(ay0), x1(ax1), y1(ay1), data_(data), stride_(stride) { }

private:
    float* data_;
    size_t stride_;
};

namespace detail {
struct SamplerPlane;
}

/// The samplers of a tile kernel (indexed by sampler order, 0 = first sampler argument).
class TileSamplers {
public:
    /// Linear or nearest sample at `p` (image coordinates; pixel centres at + 0.5).
    px4 sample(size_t i, cg::Point p) const noexcept;
    /// The pixel (x, y).
    px4 read(size_t i, int64_t x, int64_t y) const noexcept;
    /// Pixels [x, x + count) of row y (count × 4 floats): a pointer into the
    /// sampler's plane, or into `scratch` (count × 4 floats) when they are not all in it.
    const float* row(size_t i, int64_t x, int64_t y, size_t count, float* scratch) const noexcept;
    /// The sampler image's extent.
    cg::Rect extent(size_t i) const noexcept;
    /// Internal: over the evaluator's planes.
    explicit TileSamplers(const detail::SamplerPlane* planes) noexcept : planes_(planes) { }

private:
    const detail::SamplerPlane* planes_;
};
using TileFunction = std::function<void(const TileOutput& out, const TileSamplers& samplers, const KernelArguments& args)>;

/// The region of sampler `sampler` a destination rectangle needs.
using ROIFunction = std::function<cg::Rect(int sampler, const cg::Rect& destination, const fnd::Value& userInfo)>;

/// An affine map of one working pixel p = (R, G, B, A), premultiplied:
/// output channel r is (((m[r][0] R + m[r][1] G) + m[r][2] B) + m[r][3] A) + m[r][4],
/// each product and sum rounded to float in that order.
struct ColorMatrix {
    float m[4][5] {};
};
/// The matrix of one application of a colour-matrix kernel, from its arguments.
using ColorMatrixFunction = std::function<ColorMatrix(const KernelArguments& args)>;

struct KernelFlags {
    bool preservesOpacity = false; ///< the result keeps the first sampler's alpha
    bool noMergeSample = false;    ///< recorded; evaluation is the same
};

class Kernel final : public fnd::Object {
    FND_CLASS(Kernel, fnd::Object)
    /// A point kernel over spans.
    static fnd::Ref<Kernel> createPointKernel(fnd::String name, std::vector<KernelArgumentKind> kinds,
        PointFunction body, KernelFlags flags = {});
    /// A point kernel written per pixel: `f(const px4* samples, const KernelArguments&)` → px4.
    template<class F>
    static fnd::Ref<Kernel> createPixelKernel(fnd::String name, std::vector<KernelArgumentKind> kinds, F f,
        KernelFlags flags = {})
    {
        size_t samplers = 0;
        for (auto k : kinds)
            samplers += k == KernelArgumentKind::Sampler;
        return createPointKernel(std::move(name), std::move(kinds),
            [f, samplers](const PointSpan& span, const KernelArguments& args) {
                px4 s[8];
                for (size_t i = 0; i < span.count; ++i) {
                    for (size_t k = 0; k < samplers && k < 8; ++k)
                        __builtin_memcpy(&s[k], span.samples[k] + i * 4, sizeof(px4));
                    px4 r = f(static_cast<const px4*>(s), args);
                    __builtin_memcpy(span.out + i * 4, &r, sizeof(px4));
                }
            },
            flags);
    }
    /// A point kernel of one sampler that is an affine map of its pixel: the
    /// evaluator runs a chain of such kernels as one vector loop, each pixel
    /// kept in registers through the chain, with the bits the kernels give one
    /// by one. `matrix` is called once per span with the application's
    /// arguments, on the evaluator's threads, several at once.
    static fnd::Ref<Kernel> createColorMatrixKernel(fnd::String name, std::vector<KernelArgumentKind> kinds,
        ColorMatrixFunction matrix, KernelFlags flags = {});
    /// A tile kernel; its ROI function starts as the destination rectangle.
    static fnd::Ref<Kernel> createTileKernel(fnd::String name, std::vector<KernelArgumentKind> kinds,
        TileFunction body, KernelFlags flags = {});

    const fnd::String& name() const noexcept { return name_; }
    bool isPointWise() const noexcept { return static_cast<bool>(point_); }
    const KernelFlags& flags() const noexcept { return flags_; }
    const std::vector<KernelArgumentKind>& argumentKinds() const noexcept { return kinds_; }
    /// Replaces the ROI function (null restores the destination rectangle).
    void setROIFunction(ROIFunction roi);
    /// A copy of the current ROI function.
    ROIFunction roiFunction() const;
    const PointFunction& pointBody() const noexcept { return point_; }
    const TileFunction& tileBody() const noexcept { return tile_; }
    /// The matrix function of a colour-matrix kernel; empty for other kernels.
    const ColorMatrixFunction& colorMatrix() const noexcept { return matrix_; }

private:
    Kernel() = default;
    fnd::String name_;
    std::vector<KernelArgumentKind> kinds_;
    PointFunction point_;
    TileFunction tile_;
    ColorMatrixFunction matrix_;
    KernelFlags flags_;
    mutable std::mutex roiLock_;
    ROIFunction roi_;
};

/// Options of an application.
struct ApplyOptions {
    /// The output's domain; none: unbounded.
    std::optional<cg::Rect> definition;
    fnd::Value userInfo;
    /// Samplers without their own space deliver in it; the result is converted back.
    fnd::Ref<cg::ColorSpace> colorSpace;
    /// Take the result as working values (no conversion at all).
    bool noColorMatching = false;
};

} // namespace ci
