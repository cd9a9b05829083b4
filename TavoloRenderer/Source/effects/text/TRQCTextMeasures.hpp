#pragma once
// The two measuring patches.
// - TRQCRenderedTextGlyphExtractor: where glyph "inputIndex" sits inside the
//   image the text renderer made, from its special structure
//   {"attributedText", "width", "height"} on "inputSpecial": "outputOriginX",
//   "outputOriginY" (bottom-left origin, y up), "outputPixelWidth",
//   "outputPixelHeight". The text is laid out in a container of the image's
//   size (padding 0); when a rounded-down size leaves the glyph out, the
//   container grows a point in each dimension until it is laid out, up to
//   32768 points (then zeros and one log line). Saved state: "index".
// - TRQCAttributedTextSize: the pixels a text needs in a box at an output
//   resolution ("inputAttributedText", "inputIndex", "inputLength" (0
//   counts as 1), "inputContainerWidth", "inputContainerHeight",
//   "inputResolution", "inputCropToWidth", "inputCropToHeight"), as
//   "outputPixelWidth" and "outputPixelHeight". Padding 0; crops compare the
//   natural size strictly; never truncates; measures from "inputIndex".
//   Saved state: every input but "inputAttributedText".
// A glyph or index past the text gives zeros.
// Class answers: safe, processor (mode 3), no subpatches, time mode 2.
// Errors: none raised: sizes out of range give zeros and one log line.
// Threads: the render thread.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "fnd/Geometry.hpp"
#include "qc/Patch.hpp"

#include <memory>

class TRTextLayout;

class TR_EXPORT TRQCRenderedTextGlyphExtractor final : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription = treffects::kEffectProcessorDescription;
    /// The largest container the glyph search grows to.
    static constexpr double kLargestContainer = 32768;
    static fnd::Ref<TRQCRenderedTextGlyphExtractor> createWithIdentifier(const fnd::Value& identifier = {});
    TRQCRenderedTextGlyphExtractor();
    ~TRQCRenderedTextGlyphExtractor() override;
    bool setup(qc::Context& context) override;
    void cleanup(qc::Context& context) override;
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    /// The glyph's rectangle, y up from the container's bottom; zero when
    /// the glyph is past the text or never laid out.
    fnd::Rect rectForGlyphAtIndex(size_t glyph);
    qc::Port* mInputSpecial = nullptr; // ports: owned by the patch
    qc::Port* mInputIndex = nullptr;
    qc::Port* mOutputOriginX = nullptr;
    qc::Port* mOutputOriginY = nullptr;
    qc::Port* mOutputPixelWidth = nullptr;
    qc::Port* mOutputPixelHeight = nullptr;
    std::unique_ptr<TRTextLayout> mLayout;
};

class TR_EXPORT TRQCAttributedTextSize final : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription = treffects::kEffectProcessorDescription;
    static fnd::Ref<TRQCAttributedTextSize> createWithIdentifier(const fnd::Value& identifier = {});
    TRQCAttributedTextSize();
    ~TRQCAttributedTextSize() override;
    bool setup(qc::Context& context) override;
    void cleanup(qc::Context& context) override;
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    qc::Port* mInputAttributedText = nullptr;
    qc::Port* mInputIndex = nullptr;
    qc::Port* mInputLength = nullptr;
    qc::Port* mInputContainerWidth = nullptr;
    qc::Port* mInputContainerHeight = nullptr;
    qc::Port* mInputResolution = nullptr;
    qc::Port* mInputCropToWidth = nullptr;
    qc::Port* mInputCropToHeight = nullptr;
    qc::Port* mOutputPixelWidth = nullptr;
    qc::Port* mOutputPixelHeight = nullptr;
    std::unique_ptr<TRTextLayout> mLayout;
};
