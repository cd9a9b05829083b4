// The brushed saturation operation.

#include "ostrite/pipeline/operations/brush/DGVRXSaturationOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"

namespace {

// Offers just the saturation of a platform filter that also has brightness and contrast. In that
// filter a saturation of 1 leaves the colours as they are and 0 gives grey. Rendering is left to
// the base class.
constexpr DGBrushInput kSaturationInputs[] = {
    { "inputSaturation", 1.5, 1.0, 0.0, 2.0 },
};

} // namespace

FND_DEFINE_CLASS(DGVRXSaturationOperation)

DGVRXSaturationOperation::DGVRXSaturationOperation()
    : DGBrushFilterOperation("CIColorControls")
{
}

fnd::Ref<fnd::Dictionary> DGVRXSaturationOperation::attributes() const
{
    static const fnd::Ref<fnd::Dictionary> all
        = brushAttributes(kDGVRXOperationClassName_Saturation,
            localizedStringFor(kDGVRXOperationClassName_Saturation));
    return all;
}

std::span<const DGBrushInput> DGVRXSaturationOperation::brushInputs() const
{
    return kSaturationInputs;
}
