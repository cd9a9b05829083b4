// The slice convolution and the skin smoothing filter: inputs, attributes,
// kernel set-up, their graphs and registrations.

#include "ostrite/filters/detail/DGSkinSmoothingFilter.hpp"

#include "ci/FilterRegistry.hpp"
#include "ci/KernelLibrary.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"
#include "ostrite/filters/detail/DGClassKernelSlot.hpp"
#include "ostrite/filters/detail/DGDetailApply.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Smooths an image by cutting a half-resolution copy into eight tonal slices, blurring each with
// the same Gaussian, and recombining them at full size under the guidance of the source.
// DGBilateralSliceConvolution::outputImage() folds the curve, the scaling and the mix into two
// kernels around the blurs, while passesImage() runs them as separate steps. DGSkinSmoothingFilter
// runs the convolution as a sub-filter and blends its result with the source by intensity. Each
// class compiles its own kernel text into a slot shared by its instances, and a failed step makes
// the graph null.
constexpr const char* kSliceConvolutionText
    = "kernel vec4 magicCurveKernel(sampler src, float power) {}\n"
      "kernel vec4 bilateralSliceKernel(sampler half, float level, float width) {}\n"
      "kernel vec4 bilateralConcat8Kernel(sampler curved, sampler s0, sampler s1, sampler s2, sampler s3,"
      " sampler s4, sampler s5, sampler s6, sampler s7, float edge) {}\n"
      "kernel vec4 sliceHalfKernel(sampler src) {}\n"
      "kernel vec4 sliceConcatUpKernel(sampler src, sampler s0, sampler s1, sampler s2, sampler s3,"
      " sampler s4, sampler s5, sampler s6, sampler s7, float edge) {}\n";
// The smoothed image comes first and the source second; the call in
// DGSkinSmoothingFilter::outputImage() relies on that order.
constexpr const char* kIntensityText = "kernel vec4 intensityKernel(sampler smooth, sampler src, float intensity) {}\n";

// Follows the declaration order in kSliceConvolutionText, from magicCurveKernel at 0 to
// sliceConcatUpKernel at 4, so the count is 5.
enum SliceKernel : size_t { kSliceMagicCurve, kSliceSlice, kSliceConcat8, kSliceHalf, kSliceConcatUp, kSliceKernelCount };

// A sampler with the default filtering and its image's own domain as its definition.
fnd::Ref<ci::KernelSampler> sliceSampler(const fnd::Ref<ci::Image>& image)
{
    // Passing null on lets callers wrap the result of an apply directly and test only the sampler.
    if (!image)
        return nullptr;
    return DGSampler(image, { .definition = ci::FilterShape::shapeWithRect(image->extent()) });
}

void setupDGBilateralSliceConvolution(fnd::ClassBuilder<DGBilateralSliceConvolution>& b)
{
    using F = DGBilateralSliceConvolution;
    // DGSkinSmoothingFilter passes its radius and edge detail on by these names, so renaming one
    // means changing the setValue() calls there.
    b.member("inputImage", &F::inputImage);
    b.member("inputRadius", &F::inputRadius);
    b.member("inputEdgeDetail", &F::inputEdgeDetail);
}

void setupDGSkinSmoothingFilter(fnd::ClassBuilder<DGSkinSmoothingFilter>& b)
{
    using F = DGSkinSmoothingFilter;
    b.member("inputImage", &F::inputImage);
    b.member("inputRadius", &F::inputRadius);
    b.member("inputEdgeDetail", &F::inputEdgeDetail);
    b.member("inputIntensity", &F::inputIntensity);
    b.member("inputVersion", &F::inputVersion);
}

} // namespace

// Scales the radius with the full image width, so a large picture and its reduced copy are
// smoothed in proportion: width 2048 and R = 10 give 2 · 10 · 0.5 = 10, width 1024 gives 5. The
// result is applied to the half-resolution slices.
float DGSliceBlurRadius(double width, const fnd::Value& radius)
{
    const float R = float(DGNumber(radius, 16));
    const float b = float(width) * (1.0f / 1024.0f) * R * 0.5f;
    // Written as a negation so that NaN, for instance from an infinite width times a zero radius,
    // also ends at 1.
    if (!(b >= 1))
        return 1;
    // An infinite width with a positive radius lands here too and is held at 100.
    return std::min(b, 100.0f);
}

// Runs against the input, so more edge detail gives a smaller number: 0 gives 0.5714, 0.5 gives
// 0.3571 and 1 gives 0.1428. Nothing is clamped, so values outside 0..1 continue along the line.
float DGSliceEdgeNumber(const fnd::Value& edgeDetail)
{
    const float e = float(DGNumber(edgeDetail, 0.5));
    return (1 - e) * 0.4286f + 0.1428f;
}

// ---- DGBilateralSliceConvolution ----

DGBilateralSliceConvolution::DGBilateralSliceConvolution()
{
    DGClassKernelSlot<DGBilateralSliceConvolution>().fill(
        [] { return DGCompileKernels(kSliceConvolutionText, "DGBilateralSliceConvolution", kSliceKernelCount); });
}

cg::Rect DGBilateralSliceConvolution::scaleRegionOf(int, const cg::Rect& d, const fnd::Value&)
{
    return fnd::makeRect(2 * d.origin.x - 5, 2 * d.origin.y - 5, 2 * d.size.width + 10, 2 * d.size.height + 10);
}

// Each half-resolution pixel maps to its own 2 × 2 block of the source with no margin, so (10, 0,
// 32, 32) asks for (20, 0, 64, 64). A half kernel with wider taps would need a larger region here.
cg::Rect DGBilateralSliceConvolution::halfRegionOf(int, const cg::Rect& d, const fnd::Value&)
{
    return fnd::makeRect(2 * d.origin.x, 2 * d.origin.y, 2 * d.size.width, 2 * d.size.height);
}

cg::Rect DGBilateralSliceConvolution::concatRegionOf(int sampler, const cg::Rect& d, const fnd::Value&)
{
    // Sampler 0 is the source, already at output resolution; the others are the blurred slices at
    // half of it.
    if (sampler == 0)
        return d;
    // The half-resolution pixels the doubling's bilinear taps reach.
    const double x0 = std::floor((d.origin.x - 1) / 2), y0 = std::floor((d.origin.y - 1) / 2);
    // The last pixel's lower tap is floor((last - 1) / 2); the + 2 adds the upper tap and makes
    // the end exclusive. For x = 0 and width 8 the span is [-1, 5): pixel 0 blends columns -1 and
    // 0, pixel 7 blends 3 and 4. floor() instead of truncation keeps this right for negative
    // coordinates.
    const double x1 = std::floor((d.origin.x + d.size.width - 2) / 2) + 2;
    const double y1 = std::floor((d.origin.y + d.size.height - 2) / 2) + 2;
    return fnd::makeRect(x0, y0, x1 - x0, y1 - y0);
}

fnd::Ref<ci::Image> DGBilateralSliceConvolution::outputImage() const
{
    auto image = DGImageValue(inputImage);
    auto& slot = DGClassKernelSlot<DGBilateralSliceConvolution>();
    if (!image || !slot.isFilled())
        return nullptr;
    const float b = DGSliceBlurRadius(image->extent().size.width, inputRadius);
    const float p = DGSliceEdgeNumber(inputEdgeDetail);

    // The curved image at half resolution, made from the source in one pass,
    // over the domain the resampling by ½ gives it.
    auto S = sliceSampler(image);
    auto half = slot.kernel(kSliceHalf);
    auto concat = slot.kernel(kSliceConcatUp);
    auto blur = ci::filterWithName("CIGaussianBlur");
    if (!S || !half || !concat || !blur)
        return nullptr;
    ci::setROISelector(*half, ci::ROISelector(&DGBilateralSliceConvolution::halfRegionOf));
    const cg::Rect halfExtent = fnd::affineTransformRect(fnd::affineMakeScale(0.5, 0.5), image->extent());
    auto H = sliceSampler(DGApplyPreservingFormat(half, { fnd::Value(S) }, ci::FilterShape::shapeWithRect(halfExtent)));
    if (!H)
        return nullptr;
    // One blur instance serves all eight slices, so the radius is set once, before the loop.
    blur->setValue(fnd::Value(double(b)), "inputRadius");
    std::vector<fnd::Value> args { fnd::Value(S) };
    // Levels run from 0 to 1 with both ends included, which is why eight slices are spaced by 1/7.
    // Each is appended in turn, so slice k sits at argument k + 1, as the kernel's s0 to s7
    // expect.
    for (int k = 0; k <= 7; ++k) {
        auto slice = DGApplyPreservingFormat(slot.kernel(kSliceSlice),
            { fnd::Value(H), fnd::Value(double(k) / 7.0), fnd::Value(1.0 / 7.0) }, H->definition());
        auto blurred = slice ? sliceSampler(runSubFilter(*blur, slice)) : nullptr;
        // The recombining kernel takes all eight slices, so a single failure gives up the whole
        // image.
        if (!blurred)
            return nullptr;
        args.emplace_back(blurred);
    }
    // Must follow the slices: the kernel text declares edge as its last parameter.
    args.emplace_back(p);
    // Doubling, mix and the curve back in one pass over the source's domain.
    ci::setROISelector(*concat, ci::ROISelector(&DGBilateralSliceConvolution::concatRegionOf));
    // The source's definition brings the output back to full size and drops what the blurs spread
    // beyond it.
    return DGApplyPreservingFormat(concat, args, S->definition());
}

fnd::Ref<ci::Image> DGBilateralSliceConvolution::passesImage() const
{
    auto image = DGImageValue(inputImage);
    auto& slot = DGClassKernelSlot<DGBilateralSliceConvolution>();
    if (!image || !slot.isFilled())
        return nullptr;
    const float b = DGSliceBlurRadius(image->extent().size.width, inputRadius);
    const float p = DGSliceEdgeNumber(inputEdgeDetail);

    auto S = sliceSampler(image);
    // The power 0.25 here and 4.0 in the last step are reciprocals; change one and the other has
    // to follow, or the overall tone shifts.
    auto curved = DGApplyPreservingFormat(slot.kernel(kSliceMagicCurve), { fnd::Value(S), fnd::Value(0.25) },
        S->definition());
    auto M = sliceSampler(curved);
    // M is null whenever curved is, so this test also covers the dereference of curved that
    // follows.
    if (!M)
        return nullptr;
    auto H = sliceSampler(curved->imageByApplyingTransform(fnd::affineMakeScale(0.5, 0.5)));
    auto blur = ci::filterWithName("CIGaussianBlur");
    if (!H || !blur)
        return nullptr;
    blur->setValue(fnd::Value(double(b)), "inputRadius");
    std::vector<fnd::Value> args { fnd::Value(M) };
    for (int k = 0; k <= 7; ++k) {
        auto slice = DGApplyPreservingFormat(slot.kernel(kSliceSlice),
            { fnd::Value(H), fnd::Value(double(k) / 7.0), fnd::Value(1.0 / 7.0) }, H->definition());
        auto blurred = slice ? runSubFilter(*blur, slice) : nullptr;
        // Here the slices are doubled by a transform before the mix, because
        // bilateralConcat8Kernel reads them alongside the full-size M.
        auto up = blurred ? sliceSampler(blurred->imageByApplyingTransform(fnd::affineMakeScale(2, 2))) : nullptr;
        if (!up)
            return nullptr;
        args.emplace_back(up);
    }
    args.emplace_back(p);
    auto C = sliceSampler(DGApplyPreservingFormat(slot.kernel(kSliceConcat8), args, M->definition()));
    if (!C)
        return nullptr;
    return DGApplyPreservingFormat(slot.kernel(kSliceMagicCurve), { fnd::Value(C), fnd::Value(4.0) }, C->definition());
}

fnd::Ref<fnd::Dictionary> DGBilateralSliceConvolution::customAttributes() const
{
    // Keeping edge detail within 0..1 keeps the number from DGSliceEdgeNumber() between 0.1428 and
    // 0.5714.
    return DGAttributeDictionary({
        { "inputRadius",
            fnd::Value(DGInputAttributes({ .def = 10, .min = 0, .max = 100, .sliderMin = 0, .sliderMax = 20 })) },
        { "inputEdgeDetail", fnd::Value(DGInputAttributes({ .def = 0.5, .min = 0, .max = 1 })) },
    });
}

// ---- DGSkinSmoothingFilter ----

DGSkinSmoothingFilter::DGSkinSmoothingFilter()
{
    DGClassKernelSlot<DGSkinSmoothingFilter>().fill([] { return DGCompileKernels(kIntensityText, "DGSkinSmoothingFilter", 1); });
}

fnd::Ref<ci::Image> DGSkinSmoothingFilter::outputImage() const
{
    const float i = float(DGNumber(inputIntensity));
    // Zero intensity hands back the input image itself, without building the slices or needing a
    // kernel.
    if (i == 0)
        return DGImageValue(inputImage);
    auto image = DGImageValue(inputImage);
    if (!image)
        return nullptr;
    // The inputs go over as they are, so the fallbacks and limits stay in DGSliceBlurRadius() and
    // DGSliceEdgeNumber().
    auto slices = fnd::make<DGBilateralSliceConvolution>();
    slices->setValue(inputRadius, "inputRadius");
    slices->setValue(inputEdgeDetail, "inputEdgeDetail");
    auto smooth = runSubFilter(*slices, image);
    // Full intensity needs no blend. A failed convolution returns null here too, rather than the
    // unsmoothed source.
    if (i == 1 || !smooth)
        return smooth;
    auto S = sliceSampler(image);
    auto T = sliceSampler(smooth);
    // Other intensities, including those outside 0..1, reach the kernel unclamped; the domain is
    // held to the input's extent.
    return DGApplyPreservingFormat(DGClassKernelSlot<DGSkinSmoothingFilter>().kernel(0), { fnd::Value(T), fnd::Value(S), inputIntensity },
        ci::FilterShape::shapeWithRect(image->extent()));
}

FND_DEFINE_CLASS(DGBilateralSliceConvolution, setupDGBilateralSliceConvolution)
FND_DEFINE_CLASS(DGSkinSmoothingFilter, setupDGSkinSmoothingFilter)
DG_REGISTER_FILTER(DGBilateralSliceConvolution, "DGBilateralSliceConvolution", "DGBilateralSliceConvolution",
    "Bilateral Slice Convolution", DGStandardCategories())
DG_REGISTER_FILTER(DGSkinSmoothingFilter, kDGFilter_SkinSmoothing, "DGSkinSmoothingFilter", "Skin Smoothing Filter",
    DGStandardCategories())
