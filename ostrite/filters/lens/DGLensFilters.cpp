// The pixelate and chromatic aberration filters: inputs, attributes, kernel
// set-up, their graphs and registrations.

#include "ostrite/filters/lens/DGLensFilters.hpp"

#include "ci/KernelLibrary.hpp"
#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"
#include "ostrite/filters/detail/DGClassKernelSlot.hpp"
#include "ostrite/filters/detail/DGDetailGeometry.hpp"

#include <cmath>

namespace {

// Builds the render graphs for two filters whose kernels run over a single input image. Each
// constructor compiles its kernel declaration into a slot belonging to the class, and
// `outputImage` later takes kernel 0 from that slot and applies it to a sampler of the image. The
// declarations here have empty bodies; the per-pixel code is registered in DGLensKernels.cpp under
// the same library and kernel names, so a rename must be made in both places. Arguments are passed
// by position and must follow the declared order.
constexpr const char* kPixelateText = "kernel vec4 pixelate_code(sampler src) {}\n";
constexpr const char* kChromaticAberrationText
    = "kernel vec4 chromaticAberration(sampler src, vec2 size, vec2 center, float redCyan, float blueYellow) {}\n";

void setupDGPixelateFilter(fnd::ClassBuilder<DGPixelateFilter>& b) { b.member("inputImage", &DGPixelateFilter::inputImage); }

// These names must stay equal to the keys in `customAttributes`, which describe the same inputs.
void setupDGChromaticAberrationFilter(fnd::ClassBuilder<DGChromaticAberrationFilter>& b)
{
    using F = DGChromaticAberrationFilter;
    b.member("inputImage", &F::inputImage);
    b.member("inputRedCyan", &F::inputRedCyan);
    b.member("inputBlueYellow", &F::inputBlueYellow);
}

} // namespace

// Both branches give 0 at v = 0 and mirror each other: 3 gives 7/1024 and −3 gives −7/1024.
float DGChromaticAberrationFactor(float v)
{
    const float f = v > 0 ? std::exp2(v) - 1 : 1 - std::exp2(-v);
    return f / 1024;
}

DGPixelateFilter::DGPixelateFilter()
{
    DGClassKernelSlot<DGPixelateFilter>().fill([] { return DGCompileKernels(kPixelateText, "DGPixelateFilter", 1); });
}

fnd::Ref<ci::Image> DGPixelateFilter::outputImage() const
{
    auto image = DGImageValue(inputImage);
    if (!image)
        return nullptr;
    auto sampler = DGSampler(image,
        { .filter = ci::SamplerFilter::Nearest, .definition = ci::FilterShape::shapeWithRect(image->extent()) });
    return DGApply(DGClassKernelSlot<DGPixelateFilter>().kernel(0), { fnd::Value(sampler) }, { .definition = sampler->definition() });
}

DGChromaticAberrationFilter::DGChromaticAberrationFilter()
{
    DGClassKernelSlot<DGChromaticAberrationFilter>().fill(
        [] { return DGCompileKernels(kChromaticAberrationText, "DGChromaticAberrationFilter", 1); });
}

// Grows by one pixel more than the largest shift the kernel makes: a destination at x = 100 of
// width 100 asks for x = 36, width 228.
cg::Rect DGChromaticAberrationFilter::chromaticAberrationROI(int, const cg::Rect& dest, const fnd::Value&)
{
    return DGGrowRect(dest, 64, 64);
}

fnd::Ref<ci::Image> DGChromaticAberrationFilter::outputImage() const
{
    auto image = DGImageValue(inputImage);
    // The slot is checked because the kernel is dereferenced below to set its region selector.
    if (!image || !DGClassKernelSlot<DGChromaticAberrationFilter>().isFilled())
        return nullptr;
    const cg::Rect E = image->extent();
    if (!std::isfinite(E.origin.x) || !std::isfinite(E.origin.y) || !std::isfinite(E.size.width)
        || !std::isfinite(E.size.height))
        return image; // no centre to move the channels about
    // Clamping makes channel samples that land past the edge repeat the edge pixels.
    auto sampler = DGSampler(image, { .wrap = ci::SamplerWrap::Clamp });
    const float kRC = DGChromaticAberrationFactor(float(DGNumber(inputRedCyan)));
    const float kBY = DGChromaticAberrationFactor(float(DGNumber(inputBlueYellow)));
    // The factor is scaled by the full diagonal, so the effect keeps its proportion at any image
    // size. A 4000 × 3000 image has D = 5000, and an input of 3 gives 5000 · 7/1024 ≈ 34 pixels at
    // the corners.
    const double D = std::hypot(E.size.width, E.size.height);
    auto kernel = DGClassKernelSlot<DGChromaticAberrationFilter>().kernel(0);
    ci::setROISelector(*kernel, ci::ROISelector(&DGChromaticAberrationFilter::chromaticAberrationROI));
    return DGApply(kernel,
        { fnd::Value(sampler), fnd::Value(ci::Vector::vectorWithXY(E.size.width, E.size.height)),
            fnd::Value(ci::Vector::vectorWithXY(E.origin.x + E.size.width / 2, E.origin.y + E.size.height / 2)),
            fnd::Value(double(kRC) * D), fnd::Value(double(kBY) * D) },
        { .definition = sampler->definition() });
}

// The identity 0 gives a factor of 0, for which the kernel leaves that channel unmoved.
fnd::Ref<fnd::Dictionary> DGChromaticAberrationFilter::customAttributes() const
{
    auto axis = [] {
        return fnd::Value(
            DGInputAttributes({ .identity = 0, .def = 0, .min = -5, .max = 5, .sliderMin = -3, .sliderMax = 3 }));
    };
    return DGAttributeDictionary({ { "inputRedCyan", axis() }, { "inputBlueYellow", axis() } });
}

FND_DEFINE_CLASS(DGPixelateFilter, setupDGPixelateFilter)
FND_DEFINE_CLASS(DGChromaticAberrationFilter, setupDGChromaticAberrationFilter)
DG_REGISTER_FILTER(DGPixelateFilter, kDGFilter_Pixelate, "DGPixelateFilter", "Pixelate", DGStandardCategories())
DG_REGISTER_FILTER(DGChromaticAberrationFilter, "ChromaticAberration", "DGChromaticAberrationFilter",
    "DGChromaticAberrationFilter", DGStandardAndRasterCategories())
