#pragma once
// DGVRXBlurOperation: a brushed Gaussian blur. The user's intensity is the
// blur filter's radius; a render scales it to the image's width (an
// intensity at a 1024-pixel width), reads edge pixels beyond the image
// through a clamp and crops the blur back to the image's whole-pixel extent.
// Ownership: owns its blur, clamp and crop filters; a copy gets its own copies.
// Threads: confined; a render changes the blur radius while it runs.

#include "ostrite/pipeline/operations/brush/DGBrushFilterOperation.hpp"

inline constexpr std::string_view kDGOperationBlur_InputIntensity = "inputIntensity";

class DGVRXBlurOperation : public DGBrushFilterOperation {
    FND_CLASS(DGVRXBlurOperation, DGBrushFilterOperation)
    DGVRXBlurOperation();
    static fnd::Ref<DGVRXBlurOperation> create()
    {
        return dgMakeBrushOperation<DGVRXBlurOperation>();
    }
    /// False when the process lacks one of the three filters.
    bool init() override;
    fnd::Ref<fnd::Dictionary> attributes() const override;

    /// The radius a render of an image `width` pixels wide blurs with.
    static double renderRadius(double intensity, double width)
    {
        return 0.0009765625 * width * intensity;
    }

    fnd::Ref<ci::Image> processImage(
        const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options) override;
    using DGOperation::processImage;
    fnd::Ref<fnd::Object> copy() const override;

protected:
    std::span<const DGBrushInput> brushInputs() const override;
    /// The intensity is the blur filter's "inputRadius".
    std::string_view filterKeyFor(std::string_view key) const override;

private:
    fnd::Ref<ci::Filter> clamp_;
    fnd::Ref<ci::Filter> crop_;
};
