#pragma once
// DGVRXOverlayBlendOperation: the image overlaid on itself, brushed, mixed over the
// input by the intensity.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined, as every operation.

#include "ostrite/pipeline/operations/brush/DGBrushBlendModeOperation.hpp"

class DGVRXOverlayBlendOperation : public DGBrushBlendModeOperation {
    FND_CLASS(DGVRXOverlayBlendOperation, DGBrushBlendModeOperation)
    DGVRXOverlayBlendOperation();
    static fnd::Ref<DGVRXOverlayBlendOperation> create()
    {
        return dgMakeBrushOperation<DGVRXOverlayBlendOperation>();
    }
    fnd::Ref<fnd::Dictionary> attributes() const override;
};
