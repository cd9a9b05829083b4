#pragma once
// DGShadowHighlightOperation: lifts shadows and tames highlights through the
// engine's shadows and highlights filter (made by name), which holds every
// value. The radius is scaled by the render's resolution for the render only.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined; a render changes the filter's radius while it runs.

#include "ci/Image.hpp"
#include "ostrite/pipeline/operations/DGUpgradeableOperation.hpp"

class DGShadowHighlightOperation : public DGUpgradeableOperation {
    FND_CLASS(DGShadowHighlightOperation, DGUpgradeableOperation)
    DGShadowHighlightOperation();
    static fnd::Ref<DGShadowHighlightOperation> create();
    /// False when the process has no shadows and highlights filter.
    bool init() override;

    fnd::Ref<fnd::Dictionary> attributes() const override;
    std::vector<fnd::String> inputKeys() const override;
    std::vector<fnd::String> outputKeys() const override { return { "outputImage" }; }
    fnd::String commandIdentifier() const override { return "addHighlightsAndShadowsFilter"; }
    fnd::String _stringsTableName() const override { return "DGShadowHighlightOperation"; }
    bool isMaskable() const override { return true; }

    /// The input and output keys go to the filter; any other key is undefined.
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
