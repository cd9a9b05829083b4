#pragma once
// TRQCAttributedGlyphRangeRenderer: lays an attributed-text structure out in
// a box, scaled for the output resolution (lengths × resolution / 640; the
// box is in output pixels and not scaled), optionally shrinks the box to the
// text or shortens the text with "...", and renders the whole lines holding
// a glyph range into an image with the range's rectangle (layout
// coordinates, y down) and the image size.
// Inputs: "inputAttributedText", "inputIndex", "inputLength" (0 counts as
// 1), "inputContainerWidth", "inputContainerHeight" (0 or less, 32768 or
// more: unbounded), "inputResolution" (0 or less: 640), "inputTruncateToFit",
// "inputTruncateFromCenter", "inputCropToWidth", "inputCropToHeight",
// "inputIsEditing". Outputs: "outputImage", "outputOriginX", "outputOriginY",
// "outputPixelWidth", "outputPixelHeight", "outputTextWidth",
// "outputTextHeight".
// No text or an index past it: no image and zeros. NO only when a drawn
// picture could not become a composition image.
// Class answers: safe, processor (mode 3), no subpatches, time mode 2.
// Saved state: every input's value but "inputAttributedText".
// Errors: none raised: no text gives no image and zeros; NO only when drawing
// failed.
// Threads: the render thread.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "qc/Patch.hpp"

#include <memory>

class TRTextLayout;

class TR_EXPORT TRQCAttributedGlyphRangeRenderer final : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription = treffects::kEffectProcessorDescription;
    static fnd::Ref<TRQCAttributedGlyphRangeRenderer> createWithIdentifier(const fnd::Value& identifier = {});
    TRQCAttributedGlyphRangeRenderer();
    ~TRQCAttributedGlyphRangeRenderer() override;
    bool setup(qc::Context& context) override;
    void cleanup(qc::Context& context) override;
    /// Builds the text system when the patch runs without set-up.
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    void clearOutputs();
    qc::Port* mInputAttributedText = nullptr; // ports: owned by the patch
    qc::Port* mInputIndex = nullptr;
    qc::Port* mInputLength = nullptr;
    qc::Port* mInputContainerWidth = nullptr;
    qc::Port* mInputContainerHeight = nullptr;
    qc::Port* mInputResolution = nullptr;
    qc::Port* mInputTruncateToFit = nullptr;
    qc::Port* mInputTruncateFromCenter = nullptr;
    qc::Port* mInputCropToWidth = nullptr;
    qc::Port* mInputCropToHeight = nullptr;
    qc::Port* mInputIsEditing = nullptr;
    qc::Port* mOutputImage = nullptr;
    qc::Port* mOutputOriginX = nullptr;
    qc::Port* mOutputOriginY = nullptr;
    qc::Port* mOutputPixelWidth = nullptr;
    qc::Port* mOutputPixelHeight = nullptr;
    qc::Port* mOutputTextWidth = nullptr;
    qc::Port* mOutputTextHeight = nullptr;
    std::unique_ptr<TRTextLayout> mLayout; // from setup to cleanup
};

namespace trtext {
/// The reference output width at which texts are laid out unscaled.
inline constexpr double kReferenceWidth = 640;
/// The saved-state rule of the measuring patches: skipped as by default,
/// and "inputAttributedText".
TR_EXPORT bool skipsAttributedText(const qc::Port& port);
} // namespace trtext
