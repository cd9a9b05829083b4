// The brushed tint operation.

#include "ostrite/pipeline/operations/brush/DGVRXTintOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"

namespace {

// Turns the hue by an angle that has no field of its own: the setter writes it to the filter in
// radians and the getter converts it back to degrees. The input table is in degrees as well, and
// rendering is left to the base class.
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kDegreesPerRadian = 57.29577951308232;

constexpr DGBrushInput kTintInputs[] = {
    { kDGOperationTint_InputAngle, 45.0, 0.0, -180.0, 180.0 },
};

void setUpDGVRXTintOperationClass(fnd::ClassBuilder<DGVRXTintOperation>& builder)
{
    // The key is bound to the converting accessors, so an angle set through this property is taken
    // as degrees.
    builder.property(std::string(kDGOperationTint_InputAngle), &DGVRXTintOperation::inputAngle,
        &DGVRXTintOperation::setInputAngle);
}

} // namespace

FND_DEFINE_CLASS(DGVRXTintOperation, setUpDGVRXTintOperationClass)

DGVRXTintOperation::DGVRXTintOperation()
    : DGBrushFilterOperation("CIHueAdjust")
{
}

fnd::Ref<fnd::Dictionary> DGVRXTintOperation::attributes() const
{
    // The angle's text comes from a plain number formatter.
    static const fnd::Ref<fnd::Dictionary> all = brushAttributes(kDGVRXOperationClassName_Tint,
        localizedStringFor(kDGVRXOperationClassName_Tint), std::nullopt,
        fnd::NumberFormatter::create());
    return all;
}

std::span<const DGBrushInput> DGVRXTintOperation::brushInputs() const { return kTintInputs; }

double DGVRXTintOperation::inputAngle() const
{
    // A filter angle of about 0.785 reads as 45; without a filter the angle reads as 0.
    return filter_
        ? filter_->valueForKey(kDGOperationTint_InputAngle).doubleValue() * kDegreesPerRadian
        : 0;
}

void DGVRXTintOperation::setInputAngle(double degrees)
{
    // The angle isn't limited to the table's range here: 270 is stored as about 4.712. Without a
    // filter it is dropped.
    if (filter_)
        filter_->setValue(fnd::Value(degrees * kRadiansPerDegree), kDGOperationTint_InputAngle);
}
