#pragma once
// DGVRXSkinSmoothingOperation: brushed skin smoothing through the engine's skin smoothing filter.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined, as every operation.

#include "ostrite/pipeline/operations/brush/DGBrushFilterOperation.hpp"

class DGVRXSkinSmoothingOperation : public DGBrushFilterOperation {
    FND_CLASS(DGVRXSkinSmoothingOperation, DGBrushFilterOperation)
    DGVRXSkinSmoothingOperation();
    static fnd::Ref<DGVRXSkinSmoothingOperation> create()
    {
        return dgMakeBrushOperation<DGVRXSkinSmoothingOperation>();
    }
    fnd::Ref<fnd::Dictionary> attributes() const override;

protected:
    std::span<const DGBrushInput> brushInputs() const override;
};
