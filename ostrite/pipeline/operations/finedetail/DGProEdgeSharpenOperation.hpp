#pragma once
// DGProEdgeSharpenOperation: edge sharpening through the engine's edge
// sharpen filter (made by name). Sharpness and edge scale are mapped between
// the sliders' 0 to 1 and the filter's scale (sharpness through the tone
// taper of base 10, doubled; edge scale times 5.5); the falloff passes
// through. The sharpness is scaled by the render's resolution for the
// render only.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined; a render changes the filter's sharpness while it runs.

#include "ci/Image.hpp"
#include "ostrite/pipeline/operations/DGUpgradeableOperation.hpp"

inline constexpr std::string_view kDGOperationProEdgeSharpen_InputSharpness = "inputSharpness";
inline constexpr std::string_view kDGOperationProEdgeSharpen_InputEdgeScale = "inputEdgeScale";
inline constexpr std::string_view kDGOperationProEdgeSharpen_InputFalloff = "inputFalloff";

class DGProEdgeSharpenOperation : public DGUpgradeableOperation {
    FND_CLASS(DGProEdgeSharpenOperation, DGUpgradeableOperation)
    DGProEdgeSharpenOperation();
    static fnd::Ref<DGProEdgeSharpenOperation> create();
    /// False when the process has no edge sharpen filter.
    bool init() override;

    fnd::Ref<fnd::Dictionary> attributes() const override;
    std::vector<fnd::String> inputKeys() const override;
    std::vector<fnd::String> outputKeys() const override { return { "outputImage" }; }
    fnd::String commandIdentifier() const override { return "addEdgeSharpenFilter"; }
    fnd::String _stringsTableName() const override { return "DGProEdgeSharpenOperation"; }
    bool isMaskable() const override { return true; }
    bool allowDownsample() const override { return false; }

    float inputSharpness() const;
    void setInputSharpness(float sharpness);
    float inputEdgeScale() const;
    void setInputEdgeScale(float scale);
    /// The falloff and "outputImage" go to the filter; any other key is undefined.
    fnd::Value valueForUndefinedKey(std::string_view key) const override;
    void setValueForUndefinedKey(const fnd::Value& value, std::string_view key) override;

    fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;
    std::vector<ci::Filter*> _filters() const override { return { filter_.get() }; }
    fnd::Ref<fnd::Object> copy() const override;
    ci::Filter* filter() const noexcept { return filter_.get(); }

private:
    fnd::Ref<ci::Filter> filter_;
};
