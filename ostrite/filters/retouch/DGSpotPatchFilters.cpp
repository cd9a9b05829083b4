// The spot and patch filters: inputs, attributes, kernel set-up, their
// graphs and their class-name entries.

#include "ostrite/filters/retouch/DGSpotPatchFilters.hpp"

#include "ci/FilterRegistry.hpp"
#include "ci/KernelLibrary.hpp"
#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/base/DGKernelSlot.hpp"
#include "ostrite/filters/detail/DGClassKernelSlot.hpp"
#include "ostrite/filters/detail/DGDetailGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Reads the boxed inputs of both filters, turns percentages into fractions and joins kernels and
// blurs into an image limited to a square around the spot. Each constructor fills its class's
// kernel slot, and outputImage takes kernels from it by index, so the order of the declarations in
// the kernel texts matters. The spot filter makes an image of the rim colour, blurs it and the
// source, and hands both to its main kernel. The patch filter moves the whole image first, then
// picks one of two kernels by the detail. Both share the radius check and the edge width from
// DGRetouchBlurArgument.
constexpr const char* kSpotText = "kernel vec4 spot(sampler src, sampler blurredSrc, sampler blurredEdge, vec2 center,"
                                  " float radius, float opacity, float blur, float detail) {}\n"
                                  "kernel vec4 edgeColor(sampler src, vec2 center, float radius) {}\n";
// Signatures only; the C++ bodies are in DGSpotPatchKernels.cpp and read their arguments by
// position. A changed parameter order has to be repeated there and in the argument lists of
// outputImage. Here patch is kernel 0 and texturePatch kernel 1.
constexpr const char* kPatchText
    = "kernel vec4 patch(sampler moved, float radius, float opacity, float blur, vec2 center) {}\n"
      "kernel vec4 texturePatch(sampler src, sampler moved, sampler blurredSrc, sampler blurredMoved,"
      " float radius, float opacity, float blur, float detail, vec2 center) {}\n";
// Equals the largest radius declared in both customAttributes, so the two have to change together.
constexpr double kRetouchMaxRadius = 50;

// A radius input clamped to the declared range; nothing when not finite.
std::optional<float> retouchRadius(const fnd::Value& v)
{
    // A value that is not a number counts as radius 0, whereas an infinite or NaN one is refused
    // before the clamp, which would let NaN through. So 80 becomes 50 and −3 becomes 0.
    const double r = v.isNumber() ? v.doubleValue() : 0;
    if (!std::isfinite(r))
        return std::nullopt;
    return float(std::clamp(r, 0.0, kRetouchMaxRadius));
}

fnd::Value retouchPointVector(cg::Point p) { return fnd::Value(ci::Vector::vectorWithXY(p.x, p.y)); }

// Asks for the blur through a sampler option, where blurredBy runs a filter; the black wrap
// matches the unblurred samplers that the patch filter pairs it with.
fnd::Ref<ci::KernelSampler> blurredSampler(const fnd::Ref<ci::Image>& image)
{
    auto options = fnd::Dictionary::createMutable();
    options->setObject(fnd::Value(ci::kCISamplerWrapBlack), fnd::Value(ci::kCISamplerWrapMode));
    options->setObject(fnd::Value(8.0), fnd::Value(ci::kCISamplerBlur));
    return ci::KernelSampler::samplerWithImage(image, fnd::Value(options));
}

fnd::Ref<ci::Image> blurredBy(const fnd::Ref<ci::Image>& image, double radius)
{
    auto blur = ci::filterWithName("CIGaussianBlur", 0);
    if (!blur || !image)
        return nullptr;
    blur->setValue(fnd::Value(radius), "inputRadius");
    blur->setValue(fnd::Value(image), "inputImage");
    auto out = blur->outputImage();
    // The output has to be taken before this, as clearing the input leaves the filter with no
    // image to work from.
    blur->setValue(fnd::Value(), "inputImage");
    return out;
}

fnd::Value retouchPositionAttributes()
{
    auto d = DGInputAttributes({ .type = ci::kCIAttributeTypePosition });
    d->setObject(fnd::Value(ci::Vector::vectorWithXY(200, 200)), fnd::Value(ci::kCIAttributeDefault));
    return fnd::Value(d);
}

// The slider limit comes before the hard limit: the radius passes 5, 5, 20, 50, so its slider ends
// at 20 while values up to 50 are declared valid.
fnd::Value retouchDistanceAttributes(double identity, double def, double sliderMax, double max)
{
    return fnd::Value(DGInputAttributes({ .type = ci::kCIAttributeTypeDistance,
        .identity = identity,
        .def = def,
        .min = 0,
        .max = max,
        .sliderMin = 0,
        .sliderMax = sliderMax }));
}

void setupDGSpotFilter(fnd::ClassBuilder<DGSpotFilter>& b)
{
    using F = DGSpotFilter;
    b.member("inputImage", &F::inputImage);
    b.member("inputCenter", &F::inputCenter);
    b.member("inputRadius", &F::inputRadius);
    b.member("inputOpacity", &F::inputOpacity);
    b.member("inputSoftness", &F::inputSoftness);
    b.member("inputDetail", &F::inputDetail);
}

void setupDGPatchFilter(fnd::ClassBuilder<DGPatchFilter>& b)
{
    using F = DGPatchFilter;
    b.member("inputImage", &F::inputImage);
    b.member("inputCenter", &F::inputCenter);
    b.member("inputRadius", &F::inputRadius);
    b.member("inputPatch", &F::inputPatch);
    b.member("inputOpacity", &F::inputOpacity);
    b.member("inputSoftness", &F::inputSoftness);
    b.member("inputAngle", &F::inputAngle);
    b.member("inputDetail", &F::inputDetail);
}

} // namespace

// The result is the width in pixels of the fade just inside the radius, and a larger s narrows it.
// With r = 20, s = 0.5 gives min(2, 10) = 2 and s = 0.05 gives min(20, 10) = 10. The test for s >
// 0 keeps zero out of the division.
float DGRetouchBlurArgument(float s, float r)
{
    if (s > 0) {
        const float inverse = 1 / s;
        return r / 2 <= inverse ? r / 2 : inverse;
    }
    return r / 2;
}

// ---- DGSpotFilter ----

DGSpotFilter::DGSpotFilter()
{
    DGClassKernelSlot<DGSpotFilter>().fill([] { return DGCompileKernels(kSpotText, "DGSpotFilter", 2); });
}

cg::Rect DGSpotFilter::regionOf(int, const cg::Rect& dest, const fnd::Value& userInfo)
{
    // Each output pixel samples a point on the rim, which can lie far from that pixel, so the area
    // needed is the whole spot square and not `dest`.
    auto shape = userInfo.as<ci::FilterShape>();
    return shape ? shape->extent() : dest;
}

fnd::Ref<ci::Image> DGSpotFilter::outputImage() const
{
    auto image = DGImageValue(inputImage);
    if (!image || !DGClassKernelSlot<DGSpotFilter>().isFilled())
        return image;
    // Divided by 200 here but by 100 in the patch filter: softness 100 gives s = 0.5 and a fade of
    // at most 2 pixels here, against s = 1 and at most 1 pixel there.
    const float s = float(DGNumber(inputSoftness)) / 200;
    const float opacity = float(DGNumber(inputOpacity));
    const float detail = float(DGNumber(inputDetail));
    const auto r = retouchRadius(inputRadius);
    const cg::Point c = DGPointValue(inputCenter).value_or(cg::Point {});
    // An unset centre means (0, 0); one that is set but cannot be read as a point returns the
    // source.
    if (!r || (inputCenter.hasValue() && !DGPointValue(inputCenter)))
        return image;
    // The extra pixel leaves room for the neighbours that linear sampling reads at the rim: radius
    // 4.2 gives m = 6 and a square of side 12.
    const double m = std::ceil(double(*r)) + 1;
    auto square = ci::FilterShape::shapeWithRect(fnd::makeRect(c.x - m, c.y - m, 2 * m, 2 * m));

    auto edgeKernel = DGClassKernelSlot<DGSpotFilter>().kernel(1);
    ci::setROISelector(*edgeKernel, ci::ROISelector(&DGSpotFilter::regionOf));
    // Clamping lets a rim point outside the image take the colour of the image's border instead of
    // black.
    auto sampler = DGSampler(image, { .filter = ci::SamplerFilter::Linear, .wrap = ci::SamplerWrap::Clamp });
    const float b = DGRetouchBlurArgument(s, *r);
    const double H = image->extent().size.height;
    auto edge = DGApply(edgeKernel, { fnd::Value(sampler), retouchPointVector(c), fnd::Value(*r) },
        { .userInfo = fnd::Value(square) });
    // Both blur radii follow the image height: 2000 rows give 6 for the source and 10 for the rim
    // colour.
    auto blurredInput = DGSampler(blurredBy(image, 0.003 * H));
    auto blurredEdge = DGSampler(blurredBy(edge, 0.005 * H));
    if (!blurredInput || !blurredEdge)
        return nullptr;
    auto domain = ci::FilterShape::shapeWithRect(image->extent())->intersectWith(*square);
    // Past the radius the coverage is 0 and the kernel returns the source pixel, so the corners of
    // the square equal the image.
    return DGApply(DGClassKernelSlot<DGSpotFilter>().kernel(0),
        { fnd::Value(sampler), fnd::Value(blurredInput), fnd::Value(blurredEdge), retouchPointVector(c),
            fnd::Value(*r), fnd::Value(opacity / 100), fnd::Value(b), fnd::Value(detail / 100) },
        { .definition = domain });
}

fnd::Ref<fnd::Dictionary> DGSpotFilter::customAttributes() const
{
    return DGAttributeDictionary({
        { "inputCenter", retouchPositionAttributes() },
        { "inputRadius", retouchDistanceAttributes(5, 5, 20, 50) },
        { "inputOpacity", retouchDistanceAttributes(100, 100, 100, 100) },
        { "inputSoftness", retouchDistanceAttributes(100, 0, 100, 100) },
        { "inputDetail", retouchDistanceAttributes(100, 100, 100, 100) },
    });
}

// ---- DGPatchFilter ----

DGPatchFilter::DGPatchFilter()
{
    DGClassKernelSlot<DGPatchFilter>().fill([] { return DGCompileKernels(kPatchText, "DGPatchFilter", 2); });
}

fnd::Ref<ci::Image> DGPatchFilter::movedImage(const fnd::Ref<ci::Image>& image, cg::Point c, cg::Point p, double angle)
{
    // Maps the centre to the patch, and the image is then moved by the inverse. With c = (10, 10),
    // p = (50, 30) and angle 0 this adds (40, 20), so the image shifts by (−40, −20) and what was
    // at (50, 30) appears at (10, 10).
    auto toPatch = fnd::affineConcatenate(
        fnd::affineConcatenate(fnd::affineMakeTranslation(-c.x, -c.y), fnd::affineMakeRotation(angle * 2 * M_PI / 360)),
        fnd::affineMakeTranslation(p.x, p.y));
    auto inverse = fnd::affineInverted(toPatch);
    return inverse ? image->imageByApplyingTransform(*inverse) : nullptr;
}

fnd::Ref<ci::Image> DGPatchFilter::outputImage() const
{
    auto image = DGImageValue(inputImage);
    if (!image)
        return nullptr;
    const auto c = DGPointValue(inputCenter).value_or(cg::Point {});
    const auto p = DGPointValue(inputPatch).value_or(cg::Point {});
    const auto r = retouchRadius(inputRadius);
    if (!r || (inputCenter.hasValue() && !DGPointValue(inputCenter))
        || (inputPatch.hasValue() && !DGPointValue(inputPatch)))
        return image;
    const double angle = DGNumber(inputAngle);
    const float s = float(DGNumber(inputSoftness)) / 100;
    const float o = float(DGNumber(inputOpacity)) / 100;
    const float d = float(DGNumber(inputDetail)) / 100;
    const float b = DGRetouchBlurArgument(s, *r);
    // No spare pixel is needed around this square, since the patch kernels read at the output
    // pixel itself.
    auto domain = ci::FilterShape::shapeWithRect(image->extent())
                      ->intersectWithRect(fnd::makeRect(c.x - *r, c.y - *r, 2 * double(*r), 2 * double(*r)));
    auto moved = movedImage(image, c, p, angle);
    if (!moved)
        return image;
    const DGSamplerFields exact { .filter = ci::SamplerFilter::Linear, .wrap = ci::SamplerWrap::Black };
    // At detail 1 texturePatch reduces to the moved pixel, so the plain kernel gives the same
    // result without the blurred samplers. It also stands in when kernel 1 is not available.
    if (d < 1 && DGClassKernelSlot<DGPatchFilter>().kernel(1)) {
        return DGApply(DGClassKernelSlot<DGPatchFilter>().kernel(1),
            { fnd::Value(DGSampler(image, exact)), fnd::Value(DGSampler(moved, exact)),
                fnd::Value(blurredSampler(image)), fnd::Value(blurredSampler(moved)), fnd::Value(*r), fnd::Value(o),
                fnd::Value(b), fnd::Value(d), retouchPointVector(c) },
            { .definition = domain });
    }
    if (DGClassKernelSlot<DGPatchFilter>().kernel(0)) {
        // The result is a layer: the moved pixel scaled by opacity and coverage, 0 past the
        // radius, with no source mixed in.
        return DGApply(DGClassKernelSlot<DGPatchFilter>().kernel(0),
            { fnd::Value(DGSampler(moved, exact)), fnd::Value(double(*r)), fnd::Value(double(o)),
                fnd::Value(double(b)), retouchPointVector(c) },
            { .definition = domain });
    }
    return image;
}

fnd::Ref<fnd::Dictionary> DGPatchFilter::customAttributes() const
{
    // Of these ranges outputImage enforces only the radius; a detail of 150 is used as 1.5 and
    // takes the plain kernel.
    return DGAttributeDictionary({
        { "inputCenter", retouchPositionAttributes() },
        { "inputPatch", retouchPositionAttributes() },
        { "inputRadius", retouchDistanceAttributes(5, 5, 20, 50) },
        { "inputOpacity", retouchDistanceAttributes(100, 100, 100, 100) },
        { "inputSoftness", retouchDistanceAttributes(100, 0, 100, 100) },
        { "inputAngle", retouchDistanceAttributes(100, 0, 100, 100) },
        { "inputDetail", retouchDistanceAttributes(100, 100, 100, 100) },
    });
}

FND_DEFINE_CLASS(DGSpotFilter, setupDGSpotFilter)
FND_DEFINE_CLASS(DGPatchFilter, setupDGPatchFilter)
DG_REGISTER_UNLISTED_FILTER(DGSpotFilter, kDGFilter_Spot)
DG_REGISTER_UNLISTED_FILTER(DGPatchFilter, kDGFilter_Patch)
