#pragma once
// DGWhiteBalanceOperation: the adjustment that sets a photo's white balance
// by colour temperature (kelvin) and tint. For a RAW master it changes
// nothing itself: the RAW decode stage reads its temperature and tint and
// moves the decoder's white point. For any other master it multiplies the
// colours by the 3 × 3 matrix tempTint_to_matrix builds, through the
// platform's colour matrix filter.
// It also keeps a second pair of defaults, set by the host for the current
// RAW decode method version: while the user has not touched temperature or
// tint ("inputIsDefaults" YES), new version-specific defaults move the
// values with them, without a report to the description.
// The host makes these operations (the engine's table does not hold them).
// Ownership: the operation owns its colour matrix filter.
// Threads: confined, as every operation.

#include "fnd/Dictionary.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/pipeline/operations/DGCustomViewController.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"

#include <string_view>
#include <vector>

namespace ci {
class Filter;
class Image;
}

inline constexpr std::string_view kDGOperationWhiteBalance_InputTemperature = "inputTemperature";
inline constexpr std::string_view kDGOperationWhiteBalance_InputTint = "inputTint";
inline constexpr std::string_view kDGOperationWhiteBalance_InputIsDefaults = "inputIsDefaults";

class DGWhiteBalanceOperation : public DGOperation {
    FND_CLASS(DGWhiteBalanceOperation, DGOperation)
    /// Makes the colour matrix filter (at 5000 K, tint 0).
    DGWhiteBalanceOperation();

    /// A new operation (factory and init).
    static fnd::Ref<DGWhiteBalanceOperation> create();
    /// setDefaults: 5000 K and tint 0 (or the version-specific defaults), "inputIsDefaults" YES.
    bool init() override;

    // Kind.
    int32_t rawOperationType() const override { return kDGRawOperationWhiteBalance; }
    fnd::String commandIdentifier() const override { return "addWhiteBalanceFilter"; }
    fnd::String _stringsTableName() const override { return "DGWhiteBalanceOperation"; }
    std::vector<fnd::String> inputKeys() const override;
    std::vector<fnd::String> outputKeys() const override { return { "outputImage" }; }
    /// Built once per process.
    fnd::Ref<fnd::Dictionary> attributes() const override;
    /// From the "DGWhiteBalanceOperation" table of the host's main bundle.
    fnd::String localizedStringFor(const fnd::String& key) const override;
    /// A new "DGWhiteBalanceController" (the host's class) when the process has one; else null.
    static fnd::Ref<DGCustomViewController> controllerForCustomViewIdentifier(
        const fnd::String& identifier);

    // Values.
    DGFloat inputTemperature() const noexcept { return temperature_; }
    DGFloat inputTint() const noexcept { return tint_; }
    bool inputIsDefaults() const noexcept { return isDefaults_; }
    /// Stores the value (a non-finite one is ignored), rebuilds the matrix
    /// and sets "inputIsDefaults" to NO.
    void setInputTemperature(DGFloat temperature);
    void setInputTint(DGFloat tint);
    void setInputIsDefaults(bool isDefaults) noexcept { isDefaults_ = isDefaults; }
    /// "inputIsDefaults" becomes NO; a nil temperature or tint leaves the value as it was.
    void setNilValueForKey(std::string_view key) override;

    /// The host's defaults for the current RAW decode method version.
    void setVersionSpecificDefaultTemperature(DGFloat temperature, DGFloat tint);
    /// The version-specific temperature or tint when set, else the attributes' default.
    fnd::Value defaultValueForInputKey(std::string_view key) const override;

    /// The current form through the base; the legacy form ("KMImageOperationIsEnabled",
    /// "KMWhiteBalanceTempKey", "KMWhiteBalanceTintKey") read here.
    void applySettingsDictionary(const fnd::Dictionary* dictionary) override;

    /// The input itself when the options' "MasterIsRaw" is true; else the colour matrix applied.
    fnd::Ref<ci::Image> processImage(
        const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;

    /// The base copy, its own matrix filter, the version-specific defaults shared.
    fnd::Ref<fnd::Object> copy() const override;

    /// The colour matrix filter (for inspection).
    ci::Filter* colorMatrixFilter() const noexcept { return filter_.get(); }

private:
    void updateFilter();

    fnd::Ref<ci::Filter> filter_;
    DGFloat temperature_ = 5000;
    DGFloat tint_ = 0;
    bool isDefaults_ = true;
    fnd::Value versionSpecificTemp_;
    fnd::Value versionSpecificTint_;
    bool settingVersionSpecificValues_ = false;
};
