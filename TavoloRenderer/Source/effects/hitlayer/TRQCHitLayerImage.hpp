#pragma once
// TRQCHitLayerImage: the highlight image of a hit layer, a soft-edged
// rectangle of "pixelWidth" × "pixelHeight" pixels from (-10, -10) covered
// with yellow and black stripes whose phase runs through one cycle a second.
// A new filter recipe is built at every execution; nothing is rendered here.
// Class answers: safe, processor, no subpatches, executed every pass; no state.
// Errors: none raised: each execution builds a new recipe; what cannot be built
// gives no image.
// Threads: the render thread.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "qc/Patch.hpp"

class TR_EXPORT TRQCHitLayerImage final : public qc::Patch {
public:
    TRQCHitLayerImage() = default;
    ~TRQCHitLayerImage() override;
    static constexpr qc::PatchDescription kDescription { .executionMode = qc::ExecutionMode::Processor,
        .timeMode = qc::TimeMode::EveryPass, .allowsSubpatches = false, .isSafe = true };
    static fnd::Ref<TRQCHitLayerImage> createWithIdentifier(const fnd::Value& identifier = {});
    /// Always YES.
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;

    /// The stripes' phase at `time` seconds: (2 f - 1) 10 + 0.5 of its fractional part f.
    static float phaseAtTime(double time);

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    qc::Port* mPixelWidth = nullptr; // ports: owned by the patch
    qc::Port* mPixelHeight = nullptr;
    qc::Port* mOutputImage = nullptr;
};
