#pragma once
// DGGammaOperation: a gamma adjustment through the platform's gamma filter.
// The power seen through the operation is the reciprocal of the filter's
// (single precision): a power of 2 puts 0.5 into the filter.
// Ownership: owns its filter; a copy gets its own copy.
// Threads: confined, as every operation.

#include "ostrite/pipeline/operations/DGOperation.hpp"

inline constexpr std::string_view kDGOperationGamma_InputPower = "inputPower";

class DGGammaOperation : public DGOperation {
    FND_CLASS(DGGammaOperation, DGOperation)
    DGGammaOperation();
    static fnd::Ref<DGGammaOperation> create();
    bool init() override;

    fnd::Ref<fnd::Dictionary> attributes() const override;
    std::vector<fnd::String> inputKeys() const override { return { fnd::String(kDGOperationGamma_InputPower) }; }
    std::vector<fnd::String> outputKeys() const override { return { "outputImage" }; }
    fnd::String _stringsTableName() const override { return "DGGammaOperation"; }
    bool isMaskable() const override { return true; }

    /// 1 / the filter's power.
    float inputPower() const;
    /// The filter's power becomes 1 / power (a zero or non-finite power is ignored).
    void setInputPower(float power);

    fnd::Ref<ci::Image> processImage(const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;
    fnd::Ref<fnd::Object> copy() const override;
    ci::Filter* filter() const noexcept { return filter_.get(); }

private:
    fnd::Ref<ci::Filter> filter_;
};
