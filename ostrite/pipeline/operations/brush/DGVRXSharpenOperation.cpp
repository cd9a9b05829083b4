// The brushed sharpen operation.

#include "ostrite/pipeline/operations/brush/DGVRXSharpenOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"

namespace {

// Names the platform's luminance sharpening filter and lists its sharpness as the one input; the
// base class renders. The table has static storage, so the span from brushInputs() stays valid
// after the call and outlives the operation.
constexpr DGBrushInput kSharpenInputs[] = {
    { "inputSharpness", 1.0, 0.0, 0.0, 2.0 },
};

} // namespace

FND_DEFINE_CLASS(DGVRXSharpenOperation)

DGVRXSharpenOperation::DGVRXSharpenOperation()
    : DGBrushFilterOperation("CISharpenLuminance")
{
}

fnd::Ref<fnd::Dictionary> DGVRXSharpenOperation::attributes() const
{
    static const fnd::Ref<fnd::Dictionary> all = brushAttributes(
        kDGOperationClassName_SharpenBrush, localizedStringFor(kDGOperationClassName_SharpenBrush));
    return all;
}

std::span<const DGBrushInput> DGVRXSharpenOperation::brushInputs() const { return kSharpenInputs; }
