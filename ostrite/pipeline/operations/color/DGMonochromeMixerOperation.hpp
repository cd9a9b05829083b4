#pragma once
// DGMonochromeMixerOperation: a black-and-white conversion that mixes red,
// green and blue by weights, with colour-filter presets (types 0 to 5) and
// custom weights (type 6). The weights live in the operation (fractions;
// the inputs show them as percentages) and are written into the platform's
// colour matrix filter at every render. A value that matches no preset turns
// the type to custom; a type above 6 is taken as custom.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined, as every operation.

#include "ci/KernelColor.hpp"
#include "ostrite/pipeline/operations/DGUpgradeableOperation.hpp"

#include <cstdint>

inline constexpr std::string_view kDGOperationMonochromeMixer_InputType = "inputType";
inline constexpr std::string_view kDGOperationMonochromeMixer_InputRValue = "inputRValue";
inline constexpr std::string_view kDGOperationMonochromeMixer_InputGValue = "inputGValue";
inline constexpr std::string_view kDGOperationMonochromeMixer_InputBValue = "inputBValue";
inline constexpr uint32_t kDGMonochromeMixerCustomType = 6;

class DGMonochromeMixerOperation : public DGUpgradeableOperation {
    FND_CLASS(DGMonochromeMixerOperation, DGUpgradeableOperation)
    DGMonochromeMixerOperation();
    static fnd::Ref<DGMonochromeMixerOperation> create();
    bool init() override;

    fnd::Ref<fnd::Dictionary> attributes() const override;
    std::vector<fnd::String> inputKeys() const override;
    std::vector<fnd::String> outputKeys() const override { return { "outputImage" }; }
    fnd::String commandIdentifier() const override { return "addMonochromeMixerFilter"; }
    fnd::String _stringsTableName() const override { return "DGMonochromeMixerOperation"; }
    bool isMaskable() const override { return true; }

    uint32_t inputType() const noexcept { return type_; }
    /// One interactive change: the type, then a preset's three values.
    void setInputType(uint32_t type);
    float inputRValue() const noexcept { return 100.0f * weights_[0]; }
    float inputGValue() const noexcept { return 100.0f * weights_[1]; }
    float inputBValue() const noexcept { return 100.0f * weights_[2]; }
    void setInputRValue(float value) { setChannelValue(0, value); }
    void setInputGValue(float value) { setChannelValue(1, value); }
    void setInputBValue(float value) { setChannelValue(2, value); }

    /// Type 0, the enabled state kept.
    void setDefaults() override;
    fnd::String summary() const override;
    /// The current form through the base; legacy "parameterA/B/C" or the matrix filter's archive.
    void applySettingsDictionary(const fnd::Dictionary* dictionary) override;

    fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;
    std::vector<ci::Filter*> _filters() const override { return { filter_.get() }; }
    fnd::Ref<fnd::Object> copy() const override;
    ci::Filter* filter() const noexcept { return filter_.get(); }

private:
    void setChannelValue(int channel, float value);

    fnd::Ref<ci::Filter> filter_;
    uint32_t type_ = 0;
    float weights_[3] = { ci::kl::kLuma601R, ci::kl::kLuma601G, ci::kl::kLuma601B };
};
