#pragma once
// TRQCCrossWipe: the cross-wipe transition, one rectangle centred on the
// current origin drawn through the "CrossWipeTransition" program: a
// horizontal bar ("moveVertically"), a vertical bar ("moveHorizontalle", the
// composition's key for the uniform "moveHorizontally") or both sweep across
// the picture, the target taking the source's place behind them. The program
// runs on the execution time, not "inputTime". Source on unit 0, target on
// units 1 and 2 (plain binding); blending fixed to (ONE, ONE_MINUS_SRC_ALPHA).
// Without a target image nothing is drawn (its size normalises the bars).
// Without the program the rectangle is drawn with the images alone.
// Class answers: safe, consumer, no subpatches, time mode 1; no saved state.
// Errors: none raised: a missing image draws nothing for its side.
// Threads: the render thread, inside the context.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "qc/Patch.hpp"

class TR_EXPORT TRQCCrossWipe final : public qc::Patch {
public:
    static constexpr float kBarWidth = 0.1f;
    static constexpr float kBarHeight = 0.25f;

    TRQCCrossWipe() = default;
    ~TRQCCrossWipe() override;
    static constexpr qc::PatchDescription kDescription = treffects::kEffectSpriteDescription;
    static fnd::Ref<TRQCCrossWipe> createWithIdentifier(const fnd::Value& identifier = {});

    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    void setUniforms(unsigned program, float time, double targetWidth, double targetHeight) const;

    qc::Port* mMoveVertically = nullptr; // ports: owned by the patch
    qc::Port* mMoveHorizontally = nullptr;
    qc::Port* mAmbientSource = nullptr;
    qc::Port* mAmbientTarget = nullptr;
    qc::Port* mBarLuminance = nullptr;
    qc::Port* mInputWidth = nullptr;
    qc::Port* mInputHeight = nullptr;
    qc::Port* mInputTime = nullptr;
    qc::Port* mInputColor = nullptr;
    qc::Port* mInputSourceImage = nullptr;
    qc::Port* mInputTargetImage = nullptr;
    qc::Port* mInputBlending = nullptr;
    qc::Port* mInputZBuffer = nullptr;
};
