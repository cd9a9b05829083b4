#pragma once
// DGVignetteOperation: darkens the corners of the finished, cropped photo
// through the engine's vignette filter (made by name), which holds the
// operation's values; it runs after the geometry, on the cropped frame.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined, as every operation.

#include "ci/Image.hpp"
#include "ostrite/pipeline/operations/DGUpgradeableOperation.hpp"

inline constexpr std::string_view kDGOperationVignette_InputType = "inputType";
inline constexpr std::string_view kDGOperationVignette_InputIntensity = "inputIntensity";
inline constexpr std::string_view kDGOperationVignette_InputRadius = "inputRadius";

class DGVignetteOperation : public DGUpgradeableOperation {
    FND_CLASS(DGVignetteOperation, DGUpgradeableOperation)
    DGVignetteOperation();
    static fnd::Ref<DGVignetteOperation> create();
    /// False when the process has no vignette filter.
    bool init() override;

    fnd::Ref<fnd::Dictionary> attributes() const override;
    std::vector<fnd::String> inputKeys() const override;
    std::vector<fnd::String> outputKeys() const override { return { "outputImage" }; }
    fnd::String commandIdentifier() const override { return "addVignetteFilter"; }
    fnd::String _stringsTableName() const override { return "DGVignetteOperation"; }
    bool isMaskable() const override { return true; }
    bool isPostGeometryOperation() const override { return true; }

    /// The input keys go to the filter; any other key is undefined.
    fnd::Value valueForUndefinedKey(std::string_view key) const override;
    void setValueForUndefinedKey(const fnd::Value& value, std::string_view key) override;

    /// The brushing text when masked, then every input key.
    fnd::String summary() const override;
    /// For "inputType": the localised menu label of the current type.
    fnd::String summaryForInputKey(const fnd::String& key) const override;

    /// The filter over the options' "PostCropSize" frame.
    fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;
    std::vector<ci::Filter*> _filters() const override { return { filter_.get() }; }
    fnd::Ref<fnd::Object> copy() const override;
    ci::Filter* filter() const noexcept { return filter_.get(); }

private:
    fnd::Ref<ci::Filter> filter_;
};
