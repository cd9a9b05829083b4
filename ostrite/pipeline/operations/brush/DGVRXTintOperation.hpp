#pragma once
// DGVRXTintOperation: a brushed hue rotation through the platform's hue
// filter. The angle is seen in degrees through the operation and kept in
// radians in the filter.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined, as every operation.

#include "ostrite/pipeline/operations/brush/DGBrushFilterOperation.hpp"

inline constexpr std::string_view kDGOperationTint_InputAngle = "inputAngle";

class DGVRXTintOperation : public DGBrushFilterOperation {
    FND_CLASS(DGVRXTintOperation, DGBrushFilterOperation)
    DGVRXTintOperation();
    static fnd::Ref<DGVRXTintOperation> create()
    {
        return dgMakeBrushOperation<DGVRXTintOperation>();
    }
    fnd::Ref<fnd::Dictionary> attributes() const override;

    /// The filter's angle in degrees.
    double inputAngle() const;
    /// The filter's angle becomes `degrees` in radians.
    void setInputAngle(double degrees);

protected:
    std::span<const DGBrushInput> brushInputs() const override;
};
