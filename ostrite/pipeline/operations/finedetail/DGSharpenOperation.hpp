#pragma once
// DGSharpenOperation: unsharp masking through the platform's filter. The
// radius is scaled by the render's resolution (never below 0.2) for the
// render only.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined; a render changes the filter's radius while it runs.

#include "ci/Image.hpp"
#include "ostrite/pipeline/operations/DGUpgradeableOperation.hpp"

inline constexpr std::string_view kDGOperationSharpen_InputIntensity = "inputIntensity";
inline constexpr std::string_view kDGOperationSharpen_InputRadius = "inputRadius";

class DGSharpenOperation : public DGUpgradeableOperation {
    FND_CLASS(DGSharpenOperation, DGUpgradeableOperation)
    DGSharpenOperation();
    static fnd::Ref<DGSharpenOperation> create();
    bool init() override;

    fnd::Ref<fnd::Dictionary> attributes() const override;
    std::vector<fnd::String> inputKeys() const override;
    std::vector<fnd::String> outputKeys() const override { return { "outputImage" }; }
    fnd::String commandIdentifier() const override { return "addSharpenFilter"; }
    fnd::String _stringsTableName() const override { return "DGSharpenOperation"; }
    bool isMaskable() const override { return true; }
    bool allowDownsample() const override { return false; }

    double inputIntensity() const;
    void setInputIntensity(double intensity);
    double inputRadius() const;
    void setInputRadius(double radius);
    /// The radius a render at `factor` of the master's width uses.
    static double renderRadius(double radius, double factor) { return std::max(factor * radius, 0.2); }

    fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;
    std::vector<ci::Filter*> _filters() const override { return { filter_.get() }; }
    fnd::Ref<fnd::Object> copy() const override;
    ci::Filter* filter() const noexcept { return filter_.get(); }

private:
    fnd::Ref<ci::Filter> filter_;
};
