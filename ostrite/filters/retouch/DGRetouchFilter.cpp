// The retouch filter: the healed region composited over the input image.

#include "ostrite/filters/retouch/DGRetouchFilter.hpp"

#include "ci/Vector.hpp"
#include "fnd/AffineTransform.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/retouch/DGCloneFilter.hpp"
#include "ostrite/filters/retouch/DGRetouchCIImageProvider.hpp"
#include "ostrite/filters/retouch/DGRetouchImageSupport.hpp"

#include <algorithm>
#include <cmath>

// Describes the filter's inputs and builds its output graph. The output method reads the loosely
// typed inputs, finds the area where mask and image overlap, and wraps a healing provider for that
// area in an image. That image is moved to its place and composited over the input. Wherever a
// piece is missing or cannot be made, the input image itself is returned, so the filter then acts
// as a pass-through.
fnd::Ref<fnd::Dictionary> DGRetouchFilter::customAttributes() const
{
    DGInputAttributeFields opacity;
    // The identity value agrees with outputImage, which returns the input untouched at opacity 0.
    opacity.identity = 0;
    opacity.def = 1;
    opacity.min = 0;
    opacity.max = 1;
    opacity.sliderMin = 0;
    opacity.sliderMax = 1;
    DGInputAttributeFields radius;
    radius.type = ci::kCIAttributeTypeDistance;
    radius.identity = 0;
    radius.def = 20;
    radius.min = 0;
    // The same constant limits the radius in outputImage, so the advertised range and the accepted
    // one stay together.
    radius.max = kMaxRadius;
    radius.sliderMin = 0;
    radius.sliderMax = kMaxRadius;
    auto detectEdges = ci::inputAttributes({ { ci::kCIAttributeType,
                                                 fnd::Value(ci::kCIAttributeTypeBoolean) },
        { ci::kCIAttributeDefault, fnd::Value(true) }, { ci::kCIAttributeMin, fnd::Value(false) },
        { ci::kCIAttributeMax, fnd::Value(true) }, { ci::kCIAttributeSliderMin, fnd::Value(false) },
        { ci::kCIAttributeSliderMax, fnd::Value(true) } });
    return DGAttributeDictionary({ { "inputOffset", fnd::Value(DGZeroOffsetInputAttributes()) },
        { "inputOpacity", fnd::Value(DGInputAttributes(opacity)) },
        { "inputRadius", fnd::Value(DGInputAttributes(radius)) },
        { "inputDetectEdges", fnd::Value(detectEdges) } });
}

fnd::Ref<ci::Image> DGRetouchFilter::_applyOpacity(DGFloat opacity, const fnd::Ref<ci::Image>& mask)
{
    return DGApplyOpacityToMaskImage(opacity, mask);
}

fnd::Ref<ci::Image> DGRetouchFilter::outputImage() const
{
    const fnd::Ref<ci::Image> image = DGImageValue(inputImage);
    fnd::Ref<ci::Image> mask = DGImageValue(inputMaskImage);
    fnd::Point offset { 0, 0 };
    // A value that is not a vector leaves the offset at zero, and the provider then searches for a
    // source by itself.
    if (auto vector = inputOffset.as<ci::Vector>())
        offset = vector->CGPointValue();
    // The opacity is not limited here. The provider leaves the mask unscaled for values of 1 or
    // more, and its mask scaling counts negative ones as 0.
    const float opacity = float(DGNumber(inputOpacity, 0));
    // The limit also bounds the brush diameter from which the provider derives its border: at most
    // 2 · 1000 + 1 = 2001.
    const float radius = float(std::clamp(DGNumber(inputRadius, 0), 0.0, kMaxRadius));
    const bool detectEdges = inputDetectEdges.boolValue();
    // With no input image the result is null.
    if (!image || !mask || opacity == 0)
        return image;

    const DGRect_st E = DGIntegralExtent(*image);
    const DGRect_st M = DGIntegralExtent(*mask);
    if (DGRectIsEmpty(E) || DGRectIsEmpty(M))
        return image;
    const DGRect_st R = DGIntersectionRect(E, M);
    if (DGRectIsEmpty(R))
        return image;
    // After the crop the mask's extent equals the region, so the destination computed in the
    // provider fills the region exactly. A mask already inside the image needs no extra crop.
    if (R != M)
        mask = DGCropImage(mask, R);

    fnd::Ref<DGColorSpace> space = workingColorSpace.as<DGColorSpace>();
    if (!space)
        space = DGColorSpace::newWorkingColorSpace();
    // The mask is tested again because the crop above can return null.
    if (!space || !mask)
        return image;

    auto provider = DGRetouchCIImageProvider::initWithInputImage(
        image, mask, space, R, offset, opacity, radius, detectEdges);
    // The format has to match the 16-byte float pixels the provider writes. provideImageData
    // returns no status, so a failed heal shows as transparent pixels and not as a null image
    // here.
    auto healed = ci::Image::imageWithImageProvider(provider, R.size.width, R.size.height,
        ci::kCIFormatRGBAf, fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()),
        fnd::Value());
    if (!healed)
        return image;
    // The provider's image starts at (0, 0). For a region at (30, 40) the translation puts its
    // corner back at (30, 40), over the pixels it was made from.
    healed = healed->imageByApplyingTransform(
        fnd::affineMakeTranslation(double(R.origin.x), double(R.origin.y)));
    auto out = DGCompositeImages("CISourceOverCompositing", healed, image);
    return out ? out : image;
}

namespace {
// Binds input names to members. The names described in customAttributes must be spelled the same
// here, or the description and the stored value would part.
void setupDGRetouchFilter(fnd::ClassBuilder<DGRetouchFilter>& b)
{
    b.member("inputImage", &DGRetouchFilter::inputImage);
    b.member("inputMaskImage", &DGRetouchFilter::inputMaskImage);
    b.member("inputOffset", &DGRetouchFilter::inputOffset);
    b.member("inputOpacity", &DGRetouchFilter::inputOpacity);
    b.member("inputRadius", &DGRetouchFilter::inputRadius);
    b.member("inputDetectEdges", &DGRetouchFilter::inputDetectEdges);
    b.member("workingColorSpace", &DGRetouchFilter::workingColorSpace);
}
} // namespace

FND_DEFINE_CLASS(DGRetouchFilter, setupDGRetouchFilter)
DG_REGISTER_FILTER(
    DGRetouchFilter, "DGRetouch", "DGRetouchFilter", "Retouch", DGStandardCategories())
