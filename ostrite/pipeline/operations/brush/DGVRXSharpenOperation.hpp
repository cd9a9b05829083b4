#pragma once
// DGVRXSharpenOperation: brushed luminance sharpening through the platform's filter. It
// renders at full resolution (no downsampled input).
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined, as every operation.

#include "ostrite/pipeline/operations/brush/DGBrushFilterOperation.hpp"

class DGVRXSharpenOperation : public DGBrushFilterOperation {
    FND_CLASS(DGVRXSharpenOperation, DGBrushFilterOperation)
    DGVRXSharpenOperation();
    static fnd::Ref<DGVRXSharpenOperation> create()
    {
        return dgMakeBrushOperation<DGVRXSharpenOperation>();
    }
    fnd::Ref<fnd::Dictionary> attributes() const override;
    bool allowDownsample() const override { return false; }

protected:
    std::span<const DGBrushInput> brushInputs() const override;
};
