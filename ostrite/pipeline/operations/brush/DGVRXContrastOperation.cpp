// The brushed contrast operation.

#include "ostrite/pipeline/operations/brush/DGVRXContrastOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/detail/FilterBackedInputs.hpp"

namespace {

// Adjusts contrast with one filter-held input and leaves the render to the base class. Values run
// from -1 to 1 with 0 as the identity, while the slider covers the middle half, -0.5 to 0.5.
constexpr DGBrushInput kContrastInputs[] = {
    { "inputContrast", 0.25, 0.0, -1.0, 1.0, -0.5, 0.5 },
};

} // namespace

FND_DEFINE_CLASS(DGVRXContrastOperation)

DGVRXContrastOperation::DGVRXContrastOperation()
    : DGBrushFilterOperation(kDGFilter_BrightnessContrast)
{
}

fnd::Ref<fnd::Dictionary> DGVRXContrastOperation::attributes() const
{
    // The display name is that of the identifier (the same string as the class name).
    static const fnd::Ref<fnd::Dictionary> all = brushAttributes(
        kDGVRXOperationClassName_Contrast, localizedStringFor(kDGOperationIdentifier_Contrast));
    return all;
}

std::span<const DGBrushInput> DGVRXContrastOperation::brushInputs() const
{
    return kContrastInputs;
}

bool DGVRXContrastOperation::forwardsKeyToFilter(std::string_view key) const
{
    // Narrower than the base rule: the output key is not forwarded, so asking for it by key ends
    // in DGOperation's handling of undefined keys.
    return dgContainsKey(inputKeys(), key);
}
