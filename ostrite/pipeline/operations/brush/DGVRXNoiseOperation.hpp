#pragma once
// DGVRXNoiseOperation: brushed noise reduction through the engine's
// bilateral filter. The operation keeps the radius and edge detail itself
// and hands them to the filter unscaled with each render; it renders at full
// resolution. The noise level is kept (a tenth of the value given) but is no
// input and never reaches the filter.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined; a render sets the filter's values while it runs.

#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/pipeline/operations/brush/DGBrushFilterOperation.hpp"

inline constexpr std::string_view kDGOperationNoise_InputRadius = "inputRadius";
inline constexpr std::string_view kDGOperationNoise_InputEdgeDetail = "inputEdgeDetail";
inline constexpr std::string_view kDGOperationNoise_InputNoiseLevel = "inputNoiseLevel";

class DGVRXNoiseOperation : public DGBrushFilterOperation {
    FND_CLASS(DGVRXNoiseOperation, DGBrushFilterOperation)
    DGVRXNoiseOperation();
    static fnd::Ref<DGVRXNoiseOperation> create()
    {
        return dgMakeBrushOperation<DGVRXNoiseOperation>();
    }
    fnd::Ref<fnd::Dictionary> attributes() const override;
    bool allowDownsample() const override { return false; }

    DGFloat inputRadius() const noexcept { return radius_; }
    void setInputRadius(DGFloat radius) noexcept { radius_ = radius; }
    DGFloat inputEdgeDetail() const noexcept { return edgeDetail_; }
    void setInputEdgeDetail(DGFloat edgeDetail) noexcept { edgeDetail_ = edgeDetail; }
    /// Ten times the stored level.
    DGFloat inputNoiseLevel() const noexcept { return 10 * noiseLevel_; }
    /// Stores a tenth of `level`.
    void setInputNoiseLevel(DGFloat level) noexcept { noiseLevel_ = level / 10; }

    /// The input through the filter with the radius and edge detail.
    fnd::Ref<ci::Image> processImage(
        const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;

protected:
    std::span<const DGBrushInput> brushInputs() const override;

private:
    DGFloat noiseLevel_ = 0.2;
    DGFloat radius_ = 0;
    DGFloat edgeDetail_ = 0;
};
