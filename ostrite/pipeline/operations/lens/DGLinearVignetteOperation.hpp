#pragma once
// DGLinearVignetteOperation: a graduated darkening along an angle through the
// engine's linear vignette filter (made by name), which holds the values. It
// runs in stack order; the filter's extent is the frame of the image it
// receives (the options' "ProxySize").
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined, as every operation.

#include "ci/Image.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"

inline constexpr std::string_view kDGOperationLinearVignette_InputIntensity = "inputIntensity";
inline constexpr std::string_view kDGOperationLinearVignette_InputAngle = "inputAngle";

class DGLinearVignetteOperation : public DGOperation {
    FND_CLASS(DGLinearVignetteOperation, DGOperation)
    DGLinearVignetteOperation();
    static fnd::Ref<DGLinearVignetteOperation> create();
    /// False when the process has no linear vignette filter.
    bool init() override;

    fnd::Ref<fnd::Dictionary> attributes() const override;
    std::vector<fnd::String> inputKeys() const override;
    std::vector<fnd::String> outputKeys() const override { return { "outputImage" }; }
    fnd::String _stringsTableName() const override { return "DGLinearVignetteOperation"; }
    bool isMaskable() const override { return true; }

    /// The input keys go to the filter; any other key is undefined.
    fnd::Value valueForUndefinedKey(std::string_view key) const override;
    void setValueForUndefinedKey(const fnd::Value& value, std::string_view key) override;

    fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;
    fnd::Ref<fnd::Object> copy() const override;
    ci::Filter* filter() const noexcept { return filter_.get(); }

private:
    fnd::Ref<ci::Filter> filter_;
};
