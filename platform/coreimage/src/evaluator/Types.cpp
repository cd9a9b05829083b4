// Formats, rectangle helpers and the kernel descriptor.

#include "ci/Image.hpp"
#include "ci/Kernel.hpp"
#include "ci/Types.hpp"

#include "fnd/ClassInfo.hpp"
#include "pixfmt/PixelFormat.hpp"
#include "platform/coreimage/src/evaluator/ColorMatrixPasses.hpp"

#include <algorithm>
#include <cmath>

// Supplies the value-level groundwork for images and kernels: pixel layouts looked up by format,
// rectangle algebra that copes with null and infinite rectangles, and the construction of kernels
// and their arguments. A kernel is filled in by one of the create functions, which return null
// when the given functions or kinds don't fit. The colour matrix kernel is a point kernel
// underneath, with its matrix function kept beside it. Of the kernel's state, the
// region-of-interest function can be replaced later, so it is read and written under a lock.
FND_DEFINE_CLASS_NAMED(ci::Kernel, "CIKernel", nullptr)

namespace ci {

// Searches the table from the top and returns the first entry with this format; a format without a
// row gives nullopt, so callers must test the result.
std::optional<pixfmt::Layout> layoutForFormat(Format format) noexcept
{
    using pixfmt::Model;
    struct Entry {
        Format format;
        Model model;
        int bpc, bpp;
        uint32_t info;
    };
    // The byte order flag works together with the alpha position: BGRA8 is declared alpha first in
    // a little-endian 32-bit word, so A, R, G, B from the top byte down lie in memory as B, G, R,
    // A.
    static constexpr Entry kFormats[] = {
        { kCIFormatARGB8, Model::RGB, 8, 32, pixfmt::kAlphaPremultipliedFirst },
        { kCIFormatBGRA8, Model::RGB, 8, 32, pixfmt::kAlphaPremultipliedFirst | pixfmt::kByteOrder32Little },
        { kCIFormatRGBA8, Model::RGB, 8, 32, pixfmt::kAlphaPremultipliedLast },
        { kCIFormatRGBA16, Model::RGB, 16, 64, pixfmt::kAlphaPremultipliedLast | pixfmt::kByteOrder16Little },
        { kCIFormatRGBAh, Model::RGB, 16, 64,
            pixfmt::kAlphaPremultipliedLast | pixfmt::kFloatComponents | pixfmt::kByteOrder16Little },
        { kCIFormatRGBAf, Model::RGB, 32, 128,
            pixfmt::kAlphaPremultipliedLast | pixfmt::kFloatComponents | pixfmt::kByteOrder32Little },
        { kCIFormatI8, Model::Gray, 8, 8, pixfmt::kAlphaNone },
        { kCIFormatI16, Model::Gray, 16, 16, pixfmt::kAlphaNone | pixfmt::kByteOrder16Little },
        { kCIFormatIh, Model::Gray, 16, 16, pixfmt::kFloatComponents | pixfmt::kByteOrder16Little },
        { kCIFormatIf, Model::Gray, 32, 32, pixfmt::kFloatComponents | pixfmt::kByteOrder32Little },
        { kCIFormatRGB8, Model::RGB, 8, 24, pixfmt::kAlphaNone },
        { kCIFormatRGB16, Model::RGB, 16, 48, pixfmt::kAlphaNone | pixfmt::kByteOrder16Little },
        { kCIFormatRGBh, Model::RGB, 16, 48, pixfmt::kFloatComponents | pixfmt::kByteOrder16Little },
        { kCIFormatRGBf, Model::RGB, 32, 96, pixfmt::kFloatComponents | pixfmt::kByteOrder32Little },
        { kCIFormatXRGB8, Model::RGB, 8, 32, pixfmt::kAlphaNoneSkipFirst },
        { kCIFormatBGRX8, Model::RGB, 8, 32, pixfmt::kAlphaNoneSkipFirst | pixfmt::kByteOrder32Little },
    };
    for (const auto& e : kFormats)
        if (e.format == format)
            return pixfmt::Layout::describe(e.model, e.bpc, e.bpp, e.info);
    return std::nullopt;
}

cg::Rect rectUnion(const cg::Rect& a, const cg::Rect& b) noexcept
{
    // Empty rectangles must be dropped before the corner arithmetic, or their origins would
    // stretch the result. Two empty ones give the null rectangle, whatever their origins.
    if (cg::rectIsEmpty(a))
        return cg::rectIsEmpty(b) ? cg::kRectNull : b;
    if (cg::rectIsEmpty(b))
        return a;
    // The infinite rectangle is passed on as the exact constant, because sums on its corners could
    // yield a rectangle that rectIsInfinite no longer recognises.
    if (rectIsInfinite(a) || rectIsInfinite(b))
        return kRectInfinite;
    // Example: origin (0, 0) size 10 × 10 with origin (5, -5) size 10 × 10 gives corners (0, -5)
    // and (15, 10), so origin (0, -5) and size 15 × 15.
    double x0 = std::min(a.origin.x, b.origin.x), y0 = std::min(a.origin.y, b.origin.y);
    double x1 = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
    double y1 = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return fnd::makeRect(x0, y0, x1 - x0, y1 - y0);
}

cg::Rect rectIntersect(const cg::Rect& a, const cg::Rect& b) noexcept
{
    // Null is tested ahead of infinite, so null with infinite stays null.
    if (cg::rectIsNull(a) || cg::rectIsNull(b))
        return cg::kRectNull;
    if (rectIsInfinite(a))
        return b;
    if (rectIsInfinite(b))
        return a;
    return cg::rectIntersection(a, b);
}

cg::Rect rectIntegral(const cg::Rect& r) noexcept
{
    // Rounding outward has no meaning for these two special rectangles, so they come back
    // unchanged.
    if (cg::rectIsNull(r) || rectIsInfinite(r))
        return r;
    return cg::rectIntegral(r);
}

KernelArgument KernelArgument::fromSampler(Sampler s)
{
    KernelArgument a;
    a.kind = KernelArgumentKind::Sampler;
    a.sampler = std::move(s);
    return a;
}

KernelArgument KernelArgument::fromImage(fnd::Ref<Image> image)
{
    Sampler s;
    s.image = std::move(image);
    return fromSampler(std::move(s));
}

KernelArgument KernelArgument::number(float v)
{
    KernelArgument a;
    a.kind = KernelArgumentKind::Number;
    // The value fills all four components while count stays 1, so reading any component finds the
    // number.
    a.values = { v, v, v, v };
    a.count = 1;
    return a;
}

KernelArgument KernelArgument::vector(std::initializer_list<float> v)
{
    KernelArgument a;
    a.kind = KernelArgumentKind::Vector;
    size_t i = 0;
    // Values past the fourth are dropped, and count records how many were stored: { 1, 2, 3, 4, 5
    // } keeps 1 to 4 with count 4, and { 7, 8 } gives count 2.
    for (float f : v)
        if (i < 4)
            a.values[i++] = f;
    a.count = i;
    return a;
}

KernelArgument KernelArgument::color(float r, float g, float b, float alpha)
{
    KernelArgument a;
    a.kind = KernelArgumentKind::Color;
    a.values = { r, g, b, alpha };
    a.count = 4;
    return a;
}

fnd::Ref<Kernel> Kernel::createPointKernel(fnd::String name, std::vector<KernelArgumentKind> kinds,
    PointFunction body, KernelFlags flags)
{
    if (!body)
        return nullptr;
    auto k = fnd::Ref<Kernel>::adopt(new Kernel());
    k->name_ = std::move(name);
    k->kinds_ = std::move(kinds);
    k->point_ = std::move(body);
    k->flags_ = flags;
    return k;
}

fnd::Ref<Kernel> Kernel::createColorMatrixKernel(fnd::String name, std::vector<KernelArgumentKind> kinds,
    ColorMatrixFunction matrix, KernelFlags flags)
{
    size_t samplers = 0;
    for (auto kind : kinds)
        samplers += kind == KernelArgumentKind::Sampler;
    // The body below reads samples[0] alone, so exactly one sampler argument is required.
    if (!matrix || samplers != 1)
        return nullptr;
    const bool keepAlpha = flags.preservesOpacity;
    // The lambda takes its own copy of matrix, which leaves the original intact for the move into
    // matrix_ further down. Moving it earlier would leave the body with an empty function.
    auto k = createPointKernel(std::move(name), std::move(kinds),
        [matrix, keepAlpha](const PointSpan& span, const KernelArguments& args) {
            // The matrix is computed once per span from the arguments, then applied to the span's
            // pixels as a single stage.
            const detail::ColorMatrixStage stage { matrix(args), keepAlpha };
            detail::applyColorMatrices(span.samples[0], span.out, span.count, &stage, 1);
        },
        flags);
    k->matrix_ = std::move(matrix);
    return k;
}

fnd::Ref<Kernel> Kernel::createTileKernel(fnd::String name, std::vector<KernelArgumentKind> kinds, TileFunction body,
    KernelFlags flags)
{
    if (!body)
        return nullptr;
    auto k = fnd::Ref<Kernel>::adopt(new Kernel());
    k->name_ = std::move(name);
    k->kinds_ = std::move(kinds);
    k->tile_ = std::move(body);
    k->flags_ = flags;
    return k;
}

void Kernel::setROIFunction(ROIFunction roi)
{
    std::lock_guard lock(roiLock_);
    roi_ = std::move(roi);
}

ROIFunction Kernel::roiFunction() const
{
    // Returns a copy made under the lock, so the caller can run the function after the lock is
    // released while another thread sets a new one.
    std::lock_guard lock(roiLock_);
    return roi_;
}

} // namespace ci
