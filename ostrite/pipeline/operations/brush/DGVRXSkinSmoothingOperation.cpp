// The brushed skin smoothing operation.

#include "ostrite/pipeline/operations/brush/DGVRXSkinSmoothingOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"

namespace {

// Describes three inputs of the skin smoothing filter and leaves rendering to the base class. The
// table is constant and shared by all instances, so a change to a row affects each of them. The
// display name is looked up once, when attributes() is first called, and then kept.
constexpr DGBrushInput kSkinSmoothingInputs[] = {
    { "inputRadius", 10.0, 0.0, 0.0, 100.0, std::nullopt, 20.0 },
    { "inputEdgeDetail", 0.75, 0.0, 0.0, 1.0 },
    { "inputIntensity", 0.5, 0.0, 0.0, 1.0 },
};

} // namespace

FND_DEFINE_CLASS(DGVRXSkinSmoothingOperation)

DGVRXSkinSmoothingOperation::DGVRXSkinSmoothingOperation()
    : DGBrushFilterOperation(kDGFilter_SkinSmoothing)
{
}

fnd::Ref<fnd::Dictionary> DGVRXSkinSmoothingOperation::attributes() const
{
    static const fnd::Ref<fnd::Dictionary> all
        = brushAttributes(kDGVRXOperationClassName_SkinSmoothing,
            localizedStringFor(kDGVRXOperationClassName_SkinSmoothing));
    return all;
}

std::span<const DGBrushInput> DGVRXSkinSmoothingOperation::brushInputs() const
{
    return kSkinSmoothingInputs;
}
