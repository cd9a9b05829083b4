#pragma once
// TRQCPolygon: a flat polygon in the sprite's plane. With a structure on
// "inputPolygon" (members "0", "1", ... each {"x", "y"} in half extents and
// optional "red", "green", "blue", "alpha" factors on the colour port's
// components) it draws the points filled or as a closed outline; an empty
// structure draws nothing, a missing member draws a vertex at the centre in
// the port's colour. Without one it draws the sprite's rectangle: filled, as
// a one-pixel outline set in by half a pixel (line width 1 or less; 0 or less
// counts as 1), or as a thicker anti-aliased outline by the "BorderFrame"
// program on a quad one pixel larger each way (without the program, that
// quad is filled in the current colour).
// Ports: "inputPolygon", "inputFill", "inputLineWidth", the sprite
// placement and size, "inputColor", "inputBlending", "inputZBuffer",
// "inputCulling". State: input snapshot, "_" keys included.
// Class answers: safe, consumer, no subpatches, time mode 2.
// Errors: none raised: an empty structure draws nothing.
// Threads: the render thread, inside the context.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/effects/sprites/TRSpriteSupport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "qc/Patch.hpp"

class TR_EXPORT TRQCPolygon final : public qc::Patch {
public:
    TRQCPolygon() = default;
    ~TRQCPolygon() override;
    static constexpr qc::PatchDescription kDescription = treffects::kEffectShapeDescription;
    static fnd::Ref<TRQCPolygon> createWithIdentifier(const fnd::Value& identifier = {});

    bool setup(qc::Context& context) override;
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    void drawThickOutline(qc::OpenGLContext& context, float hw, float hh, float lw, const qc::Color& color);

    qc::Port* mInputPolygon = nullptr; // ports: owned by the patch
    qc::Port* mInputFill = nullptr;
    qc::Port* mInputLineWidth = nullptr;
    treffects::SpritePlacementPorts mPlacement;
    qc::Port* mInputWidth = nullptr;
    qc::Port* mInputHeight = nullptr;
    qc::Port* mInputColor = nullptr;
    qc::Port* mInputBlending = nullptr;
    qc::Port* mInputZBuffer = nullptr;
    qc::Port* mInputCulling = nullptr;
};
