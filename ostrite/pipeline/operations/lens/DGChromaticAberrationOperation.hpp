#pragma once
// DGChromaticAberrationOperation: shifts the red/cyan and blue/yellow planes
// radially through the engine's chromatic aberration filter (made by name),
// which holds the values; it runs before the geometry, on the whole master.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined, as every operation.

#include "ci/Image.hpp"
#include "ostrite/pipeline/operations/DGUpgradeableOperation.hpp"

inline constexpr std::string_view kDGOperationChromaticAberration_InputRedCyan = "inputRedCyan";
inline constexpr std::string_view kDGOperationChromaticAberration_InputBlueYellow = "inputBlueYellow";

// A plain operation that reads the legacy form of its one filter as the
// upgradeable operations do (through their shared reader).
class DGChromaticAberrationOperation : public DGOperation {
    FND_CLASS(DGChromaticAberrationOperation, DGOperation)
    DGChromaticAberrationOperation();
    static fnd::Ref<DGChromaticAberrationOperation> create();
    /// False when the process has no chromatic aberration filter.
    bool init() override;

    fnd::Ref<fnd::Dictionary> attributes() const override;
    std::vector<fnd::String> inputKeys() const override;
    std::vector<fnd::String> outputKeys() const override { return { "outputImage" }; }
    fnd::String _stringsTableName() const override { return "DGChromaticAberrationOperation"; }
    bool isMaskable() const override { return true; }
    bool needsInputImageWithoutGeometry() const override { return true; }

    /// The input and output keys go to the filter; any other key is undefined.
    fnd::Value valueForUndefinedKey(std::string_view key) const override;
    void setValueForUndefinedKey(const fnd::Value& value, std::string_view key) override;

    /// The current form through the base; the legacy form: the enabled flag
    /// and the filter's archived settings.
    void applySettingsDictionary(const fnd::Dictionary* dictionary) override;

    fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;
    fnd::Ref<fnd::Object> copy() const override;
    ci::Filter* filter() const noexcept { return filter_.get(); }

private:
    fnd::Ref<ci::Filter> filter_;
};
