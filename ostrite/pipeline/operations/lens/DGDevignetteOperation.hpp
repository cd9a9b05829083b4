#pragma once
// DGDevignetteOperation: lifts the lens fall-off of the uncropped image
// through the engine's vignette filter in its brightening type 2; it runs
// before the geometry, on the whole master.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined, as every operation.

#include "ci/Image.hpp"
#include "ostrite/pipeline/operations/DGUpgradeableOperation.hpp"

inline constexpr std::string_view kDGOperationDevignette_InputIntensity = "inputIntensity";
inline constexpr std::string_view kDGOperationDevignette_InputRadius = "inputRadius";

class DGDevignetteOperation : public DGUpgradeableOperation {
    FND_CLASS(DGDevignetteOperation, DGUpgradeableOperation)
    DGDevignetteOperation();
    static fnd::Ref<DGDevignetteOperation> create();
    /// False when the process has no vignette filter.
    bool init() override;

    fnd::Ref<fnd::Dictionary> attributes() const override;
    std::vector<fnd::String> inputKeys() const override;
    std::vector<fnd::String> outputKeys() const override { return { "outputImage" }; }
    fnd::String commandIdentifier() const override { return "addDevignetteFilter"; }
    fnd::String _stringsTableName() const override { return "DGDevignetteOperation"; }
    bool isMaskable() const override { return true; }
    bool needsInputImageWithoutGeometry() const override { return true; }

    /// The input and output keys go to the filter; any other key is undefined.
    fnd::Value valueForUndefinedKey(std::string_view key) const override;
    void setValueForUndefinedKey(const fnd::Value& value, std::string_view key) override;

    /// The filter over the options' "ProxySize" frame.
    fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;
    std::vector<ci::Filter*> _filters() const override { return { filter_.get() }; }
    fnd::Ref<fnd::Object> copy() const override;
    ci::Filter* filter() const noexcept { return filter_.get(); }

private:
    fnd::Ref<ci::Filter> filter_;
};
