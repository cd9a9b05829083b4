#pragma once
// DGVRXMultiplyOperation: the image multiplied by itself, brushed, mixed over the
// input by the intensity.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined, as every operation.

#include "ostrite/pipeline/operations/brush/DGBrushBlendModeOperation.hpp"

class DGVRXMultiplyOperation : public DGBrushBlendModeOperation {
    FND_CLASS(DGVRXMultiplyOperation, DGBrushBlendModeOperation)
    DGVRXMultiplyOperation();
    static fnd::Ref<DGVRXMultiplyOperation> create()
    {
        return dgMakeBrushOperation<DGVRXMultiplyOperation>();
    }
    fnd::Ref<fnd::Dictionary> attributes() const override;
};
