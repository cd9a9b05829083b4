#pragma once
// DGColorMonochromeOperation: tints the photo toward one colour through the
// platform's colour monochrome filter, which holds the operation's two
// values (a platform colour and an intensity).
// Ownership: owns its filter; a copy gets its own copy of the filter.
// Threads: confined, as every operation.

#include "appkit/Color.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/pipeline/operations/DGUpgradeableOperation.hpp"

namespace ci {
class Filter;
}

inline constexpr std::string_view kDGOperationColorMonochrome_InputColor = "inputColor";
inline constexpr std::string_view kDGOperationColorMonochrome_InputIntensity = "inputIntensity";

class DGColorMonochromeOperation : public DGUpgradeableOperation {
    FND_CLASS(DGColorMonochromeOperation, DGUpgradeableOperation)
    /// Makes the "CIColorMonochrome" filter with its own defaults.
    DGColorMonochromeOperation();
    static fnd::Ref<DGColorMonochromeOperation> create();
    /// setDefaults.
    bool init() override;

    fnd::Ref<fnd::Dictionary> attributes() const override;
    std::vector<fnd::String> inputKeys() const override;
    std::vector<fnd::String> outputKeys() const override { return { "outputImage" }; }
    fnd::String commandIdentifier() const override { return "addColorMonochromeFilter"; }
    fnd::String _stringsTableName() const override { return "DGColorMonochromeOperation"; }
    bool isMaskable() const override { return true; }

    /// The filter's colour as a platform colour (calibrated RGB).
    fnd::Ref<appkit::Color> inputColor() const;
    void setInputColor(const fnd::Ref<appkit::Color>& colour);
    double inputIntensity() const;
    void setInputIntensity(double intensity);

    fnd::Ref<ci::Image> processImage(
        const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;
    std::vector<ci::Filter*> _filters() const override { return { filter_.get() }; }
    fnd::Ref<fnd::Object> copy() const override;

    ci::Filter* filter() const noexcept { return filter_.get(); }


private:
    fnd::Ref<ci::Filter> filter_;
};
