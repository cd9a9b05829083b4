#pragma once
// DGVRXSaturationOperation: brushed saturation through the platform's colour controls filter.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined, as every operation.

#include "ostrite/pipeline/operations/brush/DGBrushFilterOperation.hpp"

class DGVRXSaturationOperation : public DGBrushFilterOperation {
    FND_CLASS(DGVRXSaturationOperation, DGBrushFilterOperation)
    DGVRXSaturationOperation();
    static fnd::Ref<DGVRXSaturationOperation> create()
    {
        return dgMakeBrushOperation<DGVRXSaturationOperation>();
    }
    fnd::Ref<fnd::Dictionary> attributes() const override;

protected:
    std::span<const DGBrushInput> brushInputs() const override;
};
