#pragma once
// DGVRXVibrancyOperation: brushed vibrance through the engine's vibrance filter.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined, as every operation.

#include "ostrite/pipeline/operations/brush/DGBrushFilterOperation.hpp"

class DGVRXVibrancyOperation : public DGBrushFilterOperation {
    FND_CLASS(DGVRXVibrancyOperation, DGBrushFilterOperation)
    DGVRXVibrancyOperation();
    static fnd::Ref<DGVRXVibrancyOperation> create()
    {
        return dgMakeBrushOperation<DGVRXVibrancyOperation>();
    }
    fnd::Ref<fnd::Dictionary> attributes() const override;

protected:
    std::span<const DGBrushInput> brushInputs() const override;
};
