// The brushed definition operation.

#include "ostrite/pipeline/operations/brush/DGVRXDefinitionOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/pipeline/operations/DGFilterImage.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"

#include <algorithm>

namespace {

// Renders by briefly rewriting the values held in the filter: processImage() saves radius and
// intensity, sets the adjusted ones, takes the output image and puts the saved ones back. The
// table lists the two keys the operation offers, and attributes() builds its dictionary on the
// first call and returns that same object afterwards.
constexpr DGBrushInput kDefinitionInputs[] = {
    { kDGOperationDefinition_InputRadius, 30.0, 1.0, 1.0, 100.0 },
    { kDGOperationDefinition_InputIntensity, 0.75, 0.0, 0.0, 2.0, std::nullopt, 1.0 },
};

} // namespace

FND_DEFINE_CLASS(DGVRXDefinitionOperation)

DGVRXDefinitionOperation::DGVRXDefinitionOperation()
    : DGBrushFilterOperation(kDGFilter_Definition)
{
}

fnd::Ref<fnd::Dictionary> DGVRXDefinitionOperation::attributes() const
{
    static const fnd::Ref<fnd::Dictionary> all
        = brushAttributes(kDGVRXOperationClassName_Definition,
            localizedStringFor(kDGVRXOperationClassName_Definition));
    return all;
}

std::span<const DGBrushInput> DGVRXDefinitionOperation::brushInputs() const
{
    return kDefinitionInputs;
}

double DGVRXDefinitionOperation::_computeRadiusForExtent(const cg::Rect& extent)
{
    // A 3000 × 2000 extent gives 50 × 2000 / 3000, about 33.3; a shorter side of 3000 or more
    // gives 50.
    const double radius = 50 * std::min(extent.size.width, extent.size.height) / 3000;
    return std::clamp(radius, 0.0, 50.0);
}

fnd::Ref<ci::Image> DGVRXDefinitionOperation::processImage(
    const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options)
{
    if (!filter_)
        return nullptr;
    const double factor = scalingFactorFromOptions(options);
    const fnd::Value radius = filter_->valueForKey(kDGOperationDefinition_InputRadius);
    const fnd::Value intensity = filter_->valueForKey(kDGOperationDefinition_InputIntensity);
    // With a factor of 0.5, a stored radius of 30 renders as 15, and a stored intensity of 0.75 as
    // 0.375.
    filter_->setValue(
        fnd::Value(factor * radius.doubleValue()), kDGOperationDefinition_InputRadius);
    filter_->setValue(
        fnd::Value(intensity.doubleValue() * 0.5), kDGOperationDefinition_InputIntensity);
    filter_->setValue(fnd::Value(0), "inputClampv0");
    fnd::Ref<ci::Image> out = dgImageThroughFilter(filter_.get(), image);
    // Without this step each render would start from the last one's values, and 0.75 would fall to
    // 0.375, then 0.1875.
    filter_->setValue(radius, kDGOperationDefinition_InputRadius);
    filter_->setValue(intensity, kDGOperationDefinition_InputIntensity);
    return out;
}
