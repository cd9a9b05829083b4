#pragma once
// DGNoiseReductionOperation: edge-preserving smoothing through the engine's
// bilateral filter (made by name). The radius is scaled by the render's
// resolution for the render only.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined; a render changes the filter's radius while it runs.

#include "ci/Image.hpp"
#include "ostrite/pipeline/operations/DGUpgradeableOperation.hpp"

inline constexpr std::string_view kDGOperationNoiseReduction_InputEdgeDetail = "inputEdgeDetail";
inline constexpr std::string_view kDGOperationNoiseReduction_InputRadius = "inputRadius";

class DGNoiseReductionOperation : public DGUpgradeableOperation {
    FND_CLASS(DGNoiseReductionOperation, DGUpgradeableOperation)
    DGNoiseReductionOperation();
    static fnd::Ref<DGNoiseReductionOperation> create();
    /// False when the process has no bilateral filter.
    bool init() override;

    fnd::Ref<fnd::Dictionary> attributes() const override;
    std::vector<fnd::String> inputKeys() const override;
    std::vector<fnd::String> outputKeys() const override { return { "outputImage" }; }
    fnd::String commandIdentifier() const override { return "addNoiseReductionFilter"; }
    fnd::String _stringsTableName() const override { return "DGNoiseReductionOperation"; }
    bool isMaskable() const override { return true; }
    bool allowDownsample() const override { return false; }

    double inputEdgeDetail() const;
    void setInputEdgeDetail(double detail);
    double inputRadius() const;
    void setInputRadius(double radius);

    fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;
    std::vector<ci::Filter*> _filters() const override { return { filter_.get() }; }
    fnd::Ref<fnd::Object> copy() const override;
    ci::Filter* filter() const noexcept { return filter_.get(); }

private:
    fnd::Ref<ci::Filter> filter_;
};
