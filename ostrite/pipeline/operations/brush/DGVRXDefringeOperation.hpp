#pragma once
// DGVRXDefringeOperation: brushed removal of colour fringes through the engine's defringe filter,
// which has no settings.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined, as every operation.

#include "ostrite/pipeline/operations/brush/DGBrushFilterOperation.hpp"

class DGVRXDefringeOperation : public DGBrushFilterOperation {
    FND_CLASS(DGVRXDefringeOperation, DGBrushFilterOperation)
    DGVRXDefringeOperation();
    static fnd::Ref<DGVRXDefringeOperation> create()
    {
        return dgMakeBrushOperation<DGVRXDefringeOperation>();
    }
    fnd::Ref<fnd::Dictionary> attributes() const override;
};
