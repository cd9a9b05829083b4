#pragma once
// TRQCTiler: re-frames an image for one cell of a grid laid over its
// pan-and-zoom framing ("TRGlidezoom": centerX, centerY, scale,
// rotationAngle; none reads as centre 0, scale 1, no turn). The output is a
// new image over the same content whose framing is centred on the cell, at
// the input's scale times the number of columns; a sprite binding it shows
// that cell. The cell offsets turn with the framing's rotation, read in
// degrees as the binding reads it. A count of 0, a target ratio of 0 or an
// image without height leaves the framing as it was (no division by zero).
// Ports: "inputImage", "outputImage", "inputCol", "inputRow",
// "inputNumOfCols", "inputNumOfRows", "inputTargetAspectRatio".
// Class answers: safe, processor, no subpatches, time mode 2; no state.
// Errors: none raised: without an image the output is empty; an image without
// height keeps the framing.
// Threads: the render thread.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "qc/Patch.hpp"

class TR_EXPORT TRQCTiler final : public qc::Patch {
public:
    TRQCTiler() = default;
    ~TRQCTiler() override;
    static constexpr qc::PatchDescription kDescription = treffects::kEffectProcessorDescription;
    static fnd::Ref<TRQCTiler> createWithIdentifier(const fnd::Value& identifier = {});
    /// Always YES.
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    qc::Port* mInputImage = nullptr; // ports: owned by the patch
    qc::Port* mOutputImage = nullptr;
    qc::Port* mInputX = nullptr;
    qc::Port* mInputY = nullptr;
    qc::Port* mInputWidth = nullptr;
    qc::Port* mInputHeight = nullptr;
    qc::Port* mInputTargetAspectRatio = nullptr;
};
