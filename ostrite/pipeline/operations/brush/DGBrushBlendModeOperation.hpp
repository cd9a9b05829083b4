#pragma once
// DGBrushBlendModeOperation: what the brushed multiply and overlay share.
// The image is blended with itself through the member's blend mode filter,
// and the result mixed over the input by the operation's intensity through
// the engine's image composite filter (made per render). The intensity is a
// number the operation keeps itself; it may be absent, which acts as 1.
// Ownership: owns its filter; a copy gets its own filter.
// Threads: confined, as every operation.

#include "ostrite/pipeline/operations/brush/DGBrushFilterOperation.hpp"

inline constexpr std::string_view kDGOperationBlendMode_InputIntensity = "inputIntensity";

class DGBrushBlendModeOperation : public DGBrushFilterOperation {
    FND_CLASS(DGBrushBlendModeOperation, DGBrushFilterOperation)
    /// The intensity: a number, or nothing.
    fnd::Value inputIntensity() const { return intensity_; }
    /// Keeps a number; anything else leaves no intensity.
    void setInputIntensity(const fnd::Value& intensity);

    /// The input at intensity 0; the self blend at 1 or without an
    /// intensity; the self blend over the input at that opacity otherwise.
    fnd::Ref<ci::Image> processImage(
        const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;

protected:
    DGBrushBlendModeOperation() = default;
    using DGBrushFilterOperation::DGBrushFilterOperation;

    std::span<const DGBrushInput> brushInputs() const override;

private:
    fnd::Value intensity_;
};
