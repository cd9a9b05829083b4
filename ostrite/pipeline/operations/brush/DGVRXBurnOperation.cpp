// The brushed burn operation.

#include "ostrite/pipeline/operations/brush/DGVRXBurnOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"

namespace {

// Burns a photo through a filter that takes the brush mask as an input, so the mask shapes the
// effect inside the filter. A render without a mask makes a white one and goes on through the
// masked overload.
constexpr DGBrushInput kBurnInputs[] = {
    { kDGOperationBurn_InputExposure, 0.4, 0.0, 0.0, 1.0 },
};

} // namespace

FND_DEFINE_CLASS(DGVRXBurnOperation)

DGVRXBurnOperation::DGVRXBurnOperation()
    : DGBrushFilterOperation("DGBurnFilter")
{
}

fnd::Ref<fnd::Dictionary> DGVRXBurnOperation::attributes() const
{
    static const fnd::Ref<fnd::Dictionary> all
        = brushAttributesNamedByRegistry(kDGOperationIdentifier_Burn);
    return all;
}

std::span<const DGBrushInput> DGVRXBurnOperation::brushInputs() const { return kBurnInputs; }

fnd::Ref<ci::Image> DGVRXBurnOperation::processImage(
    const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options)
{
    return processImage(image, dgBrushWholeImageMask(image), options);
}

fnd::Ref<ci::Image> DGVRXBurnOperation::processImage(
    const fnd::Ref<ci::Image>& image, const fnd::Ref<ci::Image>& mask, const fnd::Dictionary*)
{
    // A null image also ends here on the unmasked path, because its whole-image mask is null; the
    // caller gets the null image back.
    if (!mask || !filter_)
        return image;
    return dgImageThroughMaskedFilter(filter_.get(), image, mask);
}
