#pragma once
// DGVRXDodgeOperation: brushed dodging (lightening) through the engine's
// dodge filter, a new one for each render, which takes the brush mask
// itself. The operation keeps the exposure, a number that may be absent
// (the filter's own default then). Without a mask the dodge covers the whole
// image. Display names come from the operation registry.
// Ownership: owns no filter; a copy shares the exposure number.
// Threads: confined, as every operation.

#include "ostrite/pipeline/operations/brush/DGBrushFilterOperation.hpp"

inline constexpr std::string_view kDGOperationDodge_InputExposure = "inputExposure";

class DGVRXDodgeOperation : public DGBrushFilterOperation {
    FND_CLASS(DGVRXDodgeOperation, DGBrushFilterOperation)
    DGVRXDodgeOperation() = default;
    static fnd::Ref<DGVRXDodgeOperation> create()
    {
        return dgMakeBrushOperation<DGVRXDodgeOperation>();
    }
    fnd::Ref<fnd::Dictionary> attributes() const override;

    /// The exposure: a number, or nothing.
    fnd::Value inputExposure() const { return exposure_; }
    /// Keeps a number; anything else leaves no exposure.
    void setInputExposure(const fnd::Value& exposure);

    /// The dodge through a white mask of the input's extent.
    fnd::Ref<ci::Image> processImage(
        const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    /// The dodge where the mask is set; the input itself without a mask.
    fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image,
        const fnd::Ref<ci::Image>& mask, const fnd::Dictionary* options) override;

protected:
    std::span<const DGBrushInput> brushInputs() const override;
    bool needsFilter() const override { return false; }

private:
    fnd::Value exposure_;
};
