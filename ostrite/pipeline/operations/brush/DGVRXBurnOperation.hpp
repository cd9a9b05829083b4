#pragma once
// DGVRXBurnOperation: brushed burning (darkening) through the engine's burn
// filter, which takes the brush mask itself. Without a mask the burn covers
// the whole image. Display names come from the operation registry.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined; the filter's image and mask are set and cleared within one render.

#include "ostrite/pipeline/operations/brush/DGBrushFilterOperation.hpp"

inline constexpr std::string_view kDGOperationBurn_InputExposure = "inputExposure";

class DGVRXBurnOperation : public DGBrushFilterOperation {
    FND_CLASS(DGVRXBurnOperation, DGBrushFilterOperation)
    DGVRXBurnOperation();
    static fnd::Ref<DGVRXBurnOperation> create()
    {
        return dgMakeBrushOperation<DGVRXBurnOperation>();
    }
    fnd::Ref<fnd::Dictionary> attributes() const override;

    /// The burn through a white mask of the input's extent.
    fnd::Ref<ci::Image> processImage(
        const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    /// The burn where the mask is set; the input itself without a mask or a filter.
    fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image,
        const fnd::Ref<ci::Image>& mask, const fnd::Dictionary* options) override;

protected:
    std::span<const DGBrushInput> brushInputs() const override;
};
