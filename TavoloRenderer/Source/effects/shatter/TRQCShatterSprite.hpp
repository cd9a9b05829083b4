#pragma once
// TRQCShatterSprite: one piece of the shatter transition, a rectangle
// textured with "inputImage" of which "ShatterShader<n>" ("inputShader" 1-3)
// keeps one luminosity layer: shader 2 the pixels whose level in
// "inputPosterized" (the shatter map, unit 1) lies in ["inputMin",
// "inputMax"), shader 3 a faint shadow of layer "inputLayerIndex" of
// "inputLayerCount". Shader 0, or no such program, draws the plain
// rectangle. Pixels of alpha 0 are dropped (alpha test). The anchor point
// says which point of the rectangle ("inputAnchorPointX/Y", fractions of its
// size) sits at the position.
// In precomputing mode nothing is drawn: the image inputs are pulled (the
// posterized one only with shader 2), so that the map generator runs in the
// renderer's precompute pass.
// Class answers: safe, consumer, no subpatches, every pass; saved state the
// input snapshot without "inputImage".
// Errors: none raised: a missing program draws the plain texture.
// Threads: the render thread with the context current.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "TavoloRenderer/Source/effects/sprites/TRSpriteSupport.hpp"
#include "qc/Patch.hpp"

class TR_EXPORT TRQCShatterSprite final : public qc::Patch {
public:
    TRQCShatterSprite() = default;
    ~TRQCShatterSprite() override;
    static constexpr qc::PatchDescription kDescription = treffects::kEffectSpriteDescription;
    static fnd::Ref<TRQCShatterSprite> createWithIdentifier(const fnd::Value& identifier = {});

    bool setup(qc::Context& context) override;
    /// YES in precomputing mode, else the OpenGL error check's answer.
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

    /// The sprite's matrix with the anchor point: the translation moved by
    /// hw (1 - 2 ax), hh (1 - 2 ay).
    void matrix(float hw, float hh, double out[16]) const;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    treffects::SpritePlacementPorts mPlacement; // ports: owned by the patch
    qc::Port* mInputWidth = nullptr;
    qc::Port* mInputHeight = nullptr;
    qc::Port* mInputAnchorPointX = nullptr;
    qc::Port* mInputAnchorPointY = nullptr;
    qc::Port* mInputZBuffer = nullptr;
    qc::Port* mInputImage = nullptr;
    qc::Port* mInputIsPrecomputing = nullptr;
    qc::Port* mInputShader = nullptr;
    qc::Port* mInputLayerIndex = nullptr;
    qc::Port* mInputLayerCount = nullptr;
    qc::Port* mInputPosterized = nullptr;
    qc::Port* mInputMin = nullptr;
    qc::Port* mInputMax = nullptr;
};
