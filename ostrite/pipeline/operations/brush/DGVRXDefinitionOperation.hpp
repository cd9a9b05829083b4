#pragma once
// DGVRXDefinitionOperation: brushed local contrast through the engine's
// definition filter, which holds the values. A render scales the radius by
// the render's resolution and always halves the intensity, for the render
// only; it renders at full resolution.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined; a render changes the filter's values while it runs.

#include "ostrite/pipeline/operations/brush/DGBrushFilterOperation.hpp"

inline constexpr std::string_view kDGOperationDefinition_InputRadius = "inputRadius";
inline constexpr std::string_view kDGOperationDefinition_InputIntensity = "inputIntensity";

class DGVRXDefinitionOperation : public DGBrushFilterOperation {
    FND_CLASS(DGVRXDefinitionOperation, DGBrushFilterOperation)
    DGVRXDefinitionOperation();
    static fnd::Ref<DGVRXDefinitionOperation> create()
    {
        return dgMakeBrushOperation<DGVRXDefinitionOperation>();
    }
    fnd::Ref<fnd::Dictionary> attributes() const override;
    bool allowDownsample() const override { return false; }

    /// 50 × the shorter side / 3000, within 0 to 50.
    static double _computeRadiusForExtent(const cg::Rect& extent);

    fnd::Ref<ci::Image> processImage(
        const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;

protected:
    std::span<const DGBrushInput> brushInputs() const override;
};
