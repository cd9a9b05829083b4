// The brushed vibrancy operation.

#include "ostrite/pipeline/operations/brush/DGVRXVibrancyOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"

namespace {

// Offers the vibrance filter's amount as the one input, from -1 to 1, and leaves rendering to the
// base class. The constructor picks the filter by name, and the attributes are built on the first
// call and shared from then on.
constexpr DGBrushInput kVibrancyInputs[] = {
    { "inputAmount", 0.75, 0.0, -1.0, 1.0 },
};

} // namespace

FND_DEFINE_CLASS(DGVRXVibrancyOperation)

DGVRXVibrancyOperation::DGVRXVibrancyOperation()
    : DGBrushFilterOperation(kDGFilter_Vibrance)
{
}

fnd::Ref<fnd::Dictionary> DGVRXVibrancyOperation::attributes() const
{
    static const fnd::Ref<fnd::Dictionary> all = brushAttributes(
        kDGVRXOperationClassName_Vibrancy, localizedStringFor(kDGVRXOperationClassName_Vibrancy));
    return all;
}

std::span<const DGBrushInput> DGVRXVibrancyOperation::brushInputs() const
{
    return kVibrancyInputs;
}
