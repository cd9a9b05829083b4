// The edge sharpening filter: inputs, attributes, kernel set-up, the graph
// of its output and its registration.

#include "ostrite/filters/detail/DGProSharpenFilter.hpp"

#include "ci/FilterAttributes.hpp"
#include "ci/KernelLibrary.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"
#include "ostrite/filters/detail/DGClassKernelSlot.hpp"
#include "ostrite/filters/detail/DGDetailGeometry.hpp"

#include <cmath>

namespace {

// Builds the image graph that sharpens luma against three chained blurs and mixes the result over
// the source by edge strength. The constructor fills a kernel slot shared by the class, and both
// graph builders fetch kernels from it by index. outputImage() uses the single tiled kernel when
// the extent has whole-pixel bounds and otherwise hands over to passesImage(), which chains the
// separate kernels. Both take their weights and edge number from the same two helpers and crop to
// the input's extent, so a change to one route has to be matched in the other.
constexpr const char* kProSharpenText
    = "kernel vec4 edgesPrepKernel(sampler src) {}\n"
      "kernel vec4 findEdgesKernel(sampler prep, float edgeNumber) {}\n"
      "kernel vec4 edgeSharpenOverlayKernel(sampler src, sampler sharpened, sampler edges) {}\n"
      "kernel vec4 convertFromRGBToYIQKernel(sampler src) {}\n"
      "kernel vec4 convertFromYIQToRGBKernel(sampler src) {}\n"
      "kernel vec4 horizBlur1Kernel(sampler src) {}\n"
      "kernel vec4 vertBlur1Kernel(sampler src) {}\n"
      "kernel vec4 horizBlur2Kernel(sampler src) {}\n"
      "kernel vec4 vertBlur2Kernel(sampler src) {}\n"
      "kernel vec4 horizBlur4Kernel(sampler src) {}\n"
      "kernel vec4 vertBlur4Kernel(sampler src) {}\n"
      "kernel vec4 sharpenCombine3Kernel(sampler yiq, sampler b1, sampler b2, sampler b3,"
      " float w1, float w2, float w3) {}\n"
      "kernel vec4 proSharpenPassKernel(sampler src, float edgeNumber, float w1, float w2, float w3) {}\n";

// Follows the order of the declarations in kProSharpenText: edgesPrepKernel is 0,
// proSharpenPassKernel is 12, and the count handed to DGCompileKernels() is 13. Insert a new
// kernel at the same place in both.
enum ProSharpenKernel : size_t {
    kPSEdgesPrep,
    kPSFindEdges,
    kPSOverlay,
    kPSToYIQ,
    kPSFromYIQ,
    kPSHorizBlur1,
    kPSVertBlur1,
    kPSHorizBlur2,
    kPSVertBlur2,
    kPSHorizBlur4,
    kPSVertBlur4,
    kPSCombine3,
    kPSPass,
    kPSKernelCount
};

void setupDGProSharpenFilter(fnd::ClassBuilder<DGProSharpenFilter>& b)
{
    using F = DGProSharpenFilter;
    // These names are the keys by which inputs are set, and the last three must match the keys in
    // customAttributes().
    b.member("inputImage", &F::inputImage);
    b.member("inputFalloff", &F::inputFalloff);
    b.member("inputSharpness", &F::inputSharpness);
    b.member("inputEdgeScale", &F::inputEdgeScale);
}

fnd::Ref<ci::KernelSampler> proSharpenSampler(const fnd::Ref<ci::Image>& image)
{
    // Nearest filtering keeps pixel values unblended, and clamping repeats the border pixel for
    // taps outside the domain. proSharpenPass() imitates that clamping by hand, so the two have to
    // change together.
    return DGSampler(image, { .filter = ci::SamplerFilter::Nearest, .wrap = ci::SamplerWrap::Clamp });
}

// One blur pass of radius n: the horizontal kernel, then the vertical one.
fnd::Ref<ci::KernelSampler> proSharpenBlurPass(const fnd::Ref<ci::KernelSampler>& in, int n, size_t horizontal, size_t vertical)
{
    // Lets a failure run down the chain: a null B1 makes B2 and B3 null as well.
    if (!in)
        return nullptr;
    auto h = DGClassKernelSlot<DGProSharpenFilter>().kernel(horizontal);
    // Each radius has its own pair of kernels, so each selector can hold its own n.
    ci::setROISelector(*h, ci::ROISelectorWithoutUserInfo([n](int, const cg::Rect& d) {
        return DGProSharpenFilter::blurROI(n, true, d);
    }));
    // A pixel n columns outside the input still has one tap inside it, so the domain widens by n
    // on both sides: 100 columns become 102 for n = 1.
    auto hs = proSharpenSampler(DGApply(h, { fnd::Value(in) }, { .definition = DGGrowShape(in->definition(), n, 0) }));
    if (!hs)
        return nullptr;
    auto v = DGClassKernelSlot<DGProSharpenFilter>().kernel(vertical);
    ci::setROISelector(*v, ci::ROISelectorWithoutUserInfo([n](int, const cg::Rect& d) {
        return DGProSharpenFilter::blurROI(n, false, d);
    }));
    // Grows from the horizontal result, not from the input, so the pass ends up n larger along
    // both axes.
    return proSharpenSampler(DGApply(v, { fnd::Value(hs) }, { .definition = DGGrowShape(hs->definition(), 0, n) }));
}

} // namespace

// The three weights add up to s, so falloff only shares out the sharpening between the blurs: f =
// 0.5, s = 1.75 gives w = 1.75 / 1.75 and weights 1, 0.5, 0.25, narrowest blur first. With f = 0
// only the narrowest counts. The divisor is at least 0.75 for real f, so it cannot reach zero.
std::array<float, 3> DGProSharpenPassWeights(float f, float s)
{
    const float f2 = f * f;
    const float w = s / ((f + 1.0f) + f2);
    return { w, f * w, f2 * w };
}

double DGProSharpenEdgeNumber(double edgeScale) { return std::pow(10.0, edgeScale); }

DGProSharpenFilter::DGProSharpenFilter()
{
    DGClassKernelSlot<DGProSharpenFilter>().fill([] { return DGCompileKernels(kProSharpenText, "DGProSharpenFilter", kPSKernelCount); });
}

// findEdgesKernel reads the pixel itself, (x + 1, y) and (x, y + 1), so the origin stays and only
// the size grows.
cg::Rect DGProSharpenFilter::expandByOneROI(int, const cg::Rect& d)
{
    return fnd::makeRect(d.origin.x, d.origin.y, d.size.width + 1, d.size.height + 1);
}

cg::Rect DGProSharpenFilter::blurROI(int n, bool horizontal, const cg::Rect& d)
{
    return horizontal ? DGGrowRect(d, n, 0) : DGGrowRect(d, 0, n);
}

// Has to cover all that proSharpenPass() reads: up to 7 pixels on every side for the blurred luma,
// and 1 to the right and above for the edge luma. A 100 × 100 tile at the origin asks for (-7, -7,
// 115, 115), which ends at 108.
cg::Rect DGProSharpenFilter::passROI(int, const cg::Rect& d)
{
    // The blurs reach 1 + 2 + 4 pixels; the edge finder one more to the right and the top.
    return fnd::makeRect(d.origin.x - 7, d.origin.y - 7, d.size.width + 15, d.size.height + 15);
}

fnd::Ref<ci::Image> DGProSharpenFilter::outputImage() const
{
    auto image = DGImageValue(inputImage);
    auto& slot = DGClassKernelSlot<DGProSharpenFilter>();
    if (!image || !slot.isFilled())
        return nullptr;
    // The one pass clamps to whole-pixel domains; another extent takes the passes.
    const cg::Rect e = image->extent();
    // The pass kernel casts the extent to int64_t, which would cut off fractions and has no
    // defined result for infinities. Finiteness needs its own test because floor(infinity) equals
    // infinity; the 1e12 limits keep the casts well within range.
    const bool whole = std::isfinite(e.origin.x) && std::isfinite(e.origin.y) && std::isfinite(e.size.width)
        && std::isfinite(e.size.height) && e.origin.x == std::floor(e.origin.x) && e.origin.y == std::floor(e.origin.y)
        && e.size.width == std::floor(e.size.width) && e.size.height == std::floor(e.size.height)
        && std::fabs(e.origin.x) < 1e12 && std::fabs(e.origin.y) < 1e12 && e.size.width < 1e12 && e.size.height < 1e12;
    auto pass = slot.kernel(kPSPass);
    if (!whole || !pass)
        return passesImage();
    auto S = proSharpenSampler(image);
    if (!S)
        return nullptr;
    const auto w = DGProSharpenPassWeights(float(DGNumber(inputFalloff)), float(DGNumber(inputSharpness)));
    ci::setROISelector(*pass, ci::ROISelectorWithoutUserInfo(&DGProSharpenFilter::passROI));
    // The argument order is fixed by the kernel, which reads the edge number as number 1 and the
    // weights as numbers 2 to 4.
    auto result = DGApply(pass,
        { fnd::Value(S), fnd::Value(DGProSharpenEdgeNumber(DGNumber(inputEdgeScale))), fnd::Value(w[0]),
            fnd::Value(w[1]), fnd::Value(w[2]) },
        { .definition = S->definition() });
    return result ? result->imageByCroppingToRect(image->extent()) : nullptr;
}

fnd::Ref<ci::Image> DGProSharpenFilter::passesImage() const
{
    auto image = DGImageValue(inputImage);
    if (!image || !DGClassKernelSlot<DGProSharpenFilter>().isFilled())
        return nullptr;
    auto& slot = DGClassKernelSlot<DGProSharpenFilter>();
    auto S = proSharpenSampler(image);
    // Edges are found on unpremultiplied luma, so a change in alpha alone does not count as an
    // edge.
    auto P = proSharpenSampler(DGApply(slot.kernel(kPSEdgesPrep), { fnd::Value(S) }, { .definition = S->definition() }));
    if (!P)
        return nullptr;
    auto findEdges = slot.kernel(kPSFindEdges);
    ci::setROISelector(*findEdges, ci::ROISelectorWithoutUserInfo(&DGProSharpenFilter::expandByOneROI));
    // Keeps P's domain: in the last column and top row the missing neighbour clamps to the pixel
    // itself and adds no gradient.
    auto E = proSharpenSampler(DGApply(findEdges,
        { fnd::Value(P), fnd::Value(DGProSharpenEdgeNumber(DGNumber(inputEdgeScale))) },
        { .definition = P->definition() }));

    const auto w = DGProSharpenPassWeights(float(DGNumber(inputFalloff)), float(DGNumber(inputSharpness)));
    // Starts from S again, not from P, because chroma and alpha must survive to the conversion
    // back.
    auto Y = proSharpenSampler(DGApply(slot.kernel(kPSToYIQ), { fnd::Value(S) }, { .definition = S->definition() }));
    auto B1 = proSharpenBlurPass(Y, 1, kPSHorizBlur1, kPSVertBlur1);
    auto B2 = proSharpenBlurPass(B1, 2, kPSHorizBlur2, kPSVertBlur2);
    auto B3 = proSharpenBlurPass(B2, 4, kPSHorizBlur4, kPSVertBlur4);
    // Testing B3 covers B1 and B2 too, which are dereferenced just below.
    if (!E || !Y || !B3)
        return nullptr;
    auto combinedShape = Y->definition()->unionWith(*B1->definition())->unionWith(*B2->definition())->unionWith(
        *B3->definition());
    // w[0] belongs to B1, the narrowest blur, and w[2] to B3; swapping them would reverse the
    // falloff.
    auto C = proSharpenSampler(DGApply(slot.kernel(kPSCombine3),
        { fnd::Value(Y), fnd::Value(B1), fnd::Value(B2), fnd::Value(B3), fnd::Value(w[0]), fnd::Value(w[1]),
            fnd::Value(w[2]) },
        { .definition = combinedShape }));
    if (!C)
        return nullptr;
    auto R = proSharpenSampler(DGApply(slot.kernel(kPSFromYIQ), { fnd::Value(C) }, { .definition = C->definition() }));
    if (!R)
        return nullptr;
    auto resultShape = S->definition()->unionWith(*E->definition())->unionWith(*R->definition());
    // The overlay computes S + (R - S) · E, so where the edge image is 0 the source pixel comes
    // through unchanged.
    auto result = DGApply(
        slot.kernel(kPSOverlay), { fnd::Value(S), fnd::Value(R), fnd::Value(E) }, { .definition = resultShape });
    // The blurs have widened the domain by 1 + 2 + 4 = 7 pixels a side; this cuts that border off
    // again.
    return result ? result->imageByCroppingToRect(image->extent()) : nullptr;
}

fnd::Ref<fnd::Dictionary> DGProSharpenFilter::customAttributes() const
{
    // Sharpness has 0 as its identity because all three weights are then 0 and luma stays as it
    // was. Only the sliders get an upper end here; no maximum is set for the values themselves.
    return DGAttributeDictionary({
        { "inputFalloff",
            fnd::Value(DGInputAttributes({ .identity = 0.5, .def = 0.69, .min = 0, .sliderMin = 0, .sliderMax = 1 })) },
        { "inputSharpness",
            fnd::Value(DGInputAttributes({ .identity = 0, .def = 1.13, .min = 0, .sliderMin = 0, .sliderMax = 2 })) },
        { "inputEdgeScale",
            fnd::Value(DGInputAttributes({ .identity = 1.0, .def = 1.2, .min = 0, .sliderMin = 0, .sliderMax = 5.5 })) },
    });
}

FND_DEFINE_CLASS(DGProSharpenFilter, setupDGProSharpenFilter)
DG_REGISTER_FILTER(DGProSharpenFilter, kDGFilter_ProEdgeSharpen, "DGProSharpenFilter", "Pro Sharpen Edges",
    DGCategories({ ci::kCICategorySharpen, ci::kCICategoryVideo, ci::kCICategoryStillImage }))
