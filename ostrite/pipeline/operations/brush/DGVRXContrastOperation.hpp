#pragma once
// DGVRXContrastOperation: brushed contrast through the engine's brightness
// and contrast filter, whose brightness, mean and clamp stay at their
// defaults. Only its input key reaches the filter by key.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined, as every operation.

#include "ostrite/pipeline/operations/brush/DGBrushFilterOperation.hpp"

class DGVRXContrastOperation : public DGBrushFilterOperation {
    FND_CLASS(DGVRXContrastOperation, DGBrushFilterOperation)
    DGVRXContrastOperation();
    static fnd::Ref<DGVRXContrastOperation> create()
    {
        return dgMakeBrushOperation<DGVRXContrastOperation>();
    }
    fnd::Ref<fnd::Dictionary> attributes() const override;

protected:
    std::span<const DGBrushInput> brushInputs() const override;
    bool forwardsKeyToFilter(std::string_view key) const override;
};
