// The brushed dodge operation.

#include "ostrite/pipeline/operations/brush/DGVRXDodgeOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/detail/FilterBackedInputs.hpp"

namespace {

// Dodges through a filter made anew for each masked render, so the exposure lives in the operation
// and no filter values need restoring. The unmasked processImage() makes a mask for the whole
// image and calls the masked one, which holds the actual work.
constexpr DGBrushInput kDodgeInputs[] = {
    { kDGOperationDodge_InputExposure, 0.4, 0.0, 0.0, 1.0 },
};

void setUpDGVRXDodgeOperationClass(fnd::ClassBuilder<DGVRXDodgeOperation>& builder)
{
    builder.property(std::string(kDGOperationDodge_InputExposure),
        &DGVRXDodgeOperation::inputExposure, &DGVRXDodgeOperation::setInputExposure);
}

} // namespace

FND_DEFINE_CLASS(DGVRXDodgeOperation, setUpDGVRXDodgeOperationClass)

fnd::Ref<fnd::Dictionary> DGVRXDodgeOperation::attributes() const
{
    static const fnd::Ref<fnd::Dictionary> all
        = brushAttributesNamedByRegistry(kDGOperationIdentifier_Dodge);
    return all;
}

std::span<const DGBrushInput> DGVRXDodgeOperation::brushInputs() const { return kDodgeInputs; }

void DGVRXDodgeOperation::setInputExposure(const fnd::Value& exposure)
{
    // A value that is no number clears the exposure instead of keeping the old one: after 0.4, a
    // string leaves nothing.
    exposure_ = exposure.isNumber() ? exposure : fnd::Value();
}

fnd::Ref<ci::Image> DGVRXDodgeOperation::processImage(
    const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options)
{
    return processImage(image, dgBrushWholeImageMask(image), options);
}

fnd::Ref<ci::Image> DGVRXDodgeOperation::processImage(
    const fnd::Ref<ci::Image>& image, const fnd::Ref<ci::Image>& mask, const fnd::Dictionary*)
{
    // A missing mask, like a missing filter below, gives back the input unchanged and not null.
    if (!mask)
        return image;
    fnd::Ref<ci::Filter> dodge = dgMakeOperationFilter("DGDodgeFilter", "DGVRXDodgeOperation");
    if (!dodge)
        return image;
    // Without a number the key is left unset, so the new filter keeps its own exposure.
    if (exposure_.isNumber())
        dodge->setValue(exposure_, kDGOperationDodge_InputExposure);
    return dgImageThroughMaskedFilter(dodge.get(), image, mask);
}
