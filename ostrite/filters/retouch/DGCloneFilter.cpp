// The clone filter: the shifted image blended over the input under the mask.

#include "ostrite/filters/retouch/DGCloneFilter.hpp"

#include "ci/Vector.hpp"
#include "fnd/AffineTransform.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/retouch/DGRetouchImageSupport.hpp"

#include <cmath>

// Blends a moved copy of the input image over the input itself, as a graph of Core Image steps.
// outputImage reads the inputs, narrows the work to the area that image, mask and moved copy
// share, scales the mask by the opacity and blends. Wherever there is nothing to blend or a step
// fails, it hands back the input image unchanged. The attribute functions describe the offset and
// opacity inputs to the host.
fnd::Ref<fnd::Dictionary> DGZeroOffsetInputAttributes()
{
    const fnd::Value zero(ci::Vector::vectorWithXY(0, 0));
    return ci::inputAttributes({ { ci::kCIAttributeType, fnd::Value(ci::kCIAttributeTypeOffset) },
        { ci::kCIAttributeDefault, zero }, { ci::kCIAttributeMin, zero },
        { ci::kCIAttributeSliderMin, zero }, { ci::kCIAttributeSliderMax, zero } });
}

fnd::Ref<fnd::Dictionary> DGCloneFilter::customAttributes() const
{
    DGInputAttributeFields opacity;
    opacity.identity = 0;
    opacity.def = 1;
    opacity.min = 0;
    opacity.sliderMin = 0;
    opacity.sliderMax = 1;
    return DGAttributeDictionary({ { "inputOffset", fnd::Value(DGZeroOffsetInputAttributes()) },
        { "inputOpacity", fnd::Value(DGInputAttributes(opacity)) } });
}

fnd::Ref<ci::Image> DGCloneFilter::_applyOpacity(DGFloat opacity, const fnd::Ref<ci::Image>& mask)
{
    return DGApplyOpacityToMaskImage(opacity, mask);
}

fnd::Ref<ci::Image> DGCloneFilter::outputImage() const
{
    const fnd::Ref<ci::Image> image = DGImageValue(inputImage);
    const fnd::Ref<ci::Image> mask = DGImageValue(inputMaskImage);
    cg::Point offset { 0, 0 };
    if (auto vector = inputOffset.as<ci::Vector>())
        offset = vector->CGPointValue();
    // Anything that is not a number counts as 0, which returns the input as it is.
    const DGFloat opacity
        = inputOpacity.isReal() || inputOpacity.isInteger() ? inputOpacity.doubleValue() : 0;
    // With a zero offset each pixel would only be blended with itself, so no graph is built.
    if (!image || !mask || (offset.x == 0 && offset.y == 0) || opacity == 0)
        return image;
    if (!std::isfinite(offset.x) || !std::isfinite(offset.y))
        return image;

    const DGRect_st E = DGIntegralExtent(*image);
    const DGRect_st M = DGIntegralExtent(*mask);
    if (DGRectIsEmpty(E) || DGRectIsEmpty(M))
        return image;
    const DGRect_st I = DGIntersectionRect(E, M);
    if (DGRectIsEmpty(I))
        return image;
    fnd::Ref<ci::Image> croppedMask = I == M ? mask : DGCropImage(mask, I);

    // The offset points from destination to source, so the image moves the opposite way: with
    // offset (30, 0) the pixel at x = 130 lands on x = 100.
    auto shifted
        = image->imageByApplyingTransform(fnd::affineMakeTranslation(-offset.x, -offset.y));
    if (!shifted)
        return image;
    // The moved image may not reach the whole mask. An image spanning x 0 to 200 with offset 30
    // covers −30 to 170 after the move, so mask beyond 170 has no source and is cut off, leaving
    // the input visible there.
    const DGRect_st J = DGIntersectionRect(I, DGIntegralExtent(*shifted));
    if (DGRectIsEmpty(J))
        return image;
    auto source = DGCropImage(shifted, J);
    croppedMask = DGCropImage(croppedMask, J);
    auto blendMask = _applyOpacity(opacity, croppedMask);
    auto out = DGBlendImagesWithMask(source, image, blendMask);
    return out ? out : image;
}

namespace {
void setupDGCloneFilter(fnd::ClassBuilder<DGCloneFilter>& b)
{
    // The offset and opacity names are also the keys in customAttributes; a rename has to change
    // both.
    b.member("inputImage", &DGCloneFilter::inputImage);
    b.member("inputMaskImage", &DGCloneFilter::inputMaskImage);
    b.member("inputOffset", &DGCloneFilter::inputOffset);
    b.member("inputOpacity", &DGCloneFilter::inputOpacity);
}
} // namespace

FND_DEFINE_CLASS(DGCloneFilter, setupDGCloneFilter)
DG_REGISTER_FILTER(DGCloneFilter, "DGClone", "DGCloneFilter", "Clone", DGStandardCategories())
