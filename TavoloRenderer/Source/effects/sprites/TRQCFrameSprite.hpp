#pragma once
// TRQCFrameSprite: the ring between the sprite's rectangle and an inner one
// set in by four edge widths (fractions of the full height for top and
// bottom, of the full width for left and right), one ten-vertex triangle
// strip textured with "inputImage" across the whole rectangle and, when
// "inputMask" holds an image, masked by it on unit 1. Edge widths are not
// clamped: all 0.5 covers the whole rectangle, L + R above 1 folds.
// Ports: the sprite placement and size, "inputTopEdgeWidth",
// "inputBottomEdgeWidth", "inputLeftEdgeWidth", "inputRightEdgeWidth",
// "inputColor", "inputImage", "inputMask", "inputBlending", "inputZBuffer",
// "inputCulling". State: input snapshot without the images.
// Class answers: safe, consumer, no subpatches, time mode 1.
// Errors: none raised: an empty size draws nothing.
// Threads: the render thread, inside the context.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/effects/sprites/TRSpriteSupport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "qc/Patch.hpp"

#include <array>

class TR_EXPORT TRQCFrameSprite final : public qc::Patch {
public:
    struct Ring {
        std::array<float, 20> positions;
        std::array<float, 20> texCoords;
    };
    /// The ring's strip for half extents and edge widths.
    static Ring ringFor(float hw, float hh, double top, double bottom, double left, double right);

    TRQCFrameSprite() = default;
    ~TRQCFrameSprite() override;
    static constexpr qc::PatchDescription kDescription = treffects::kEffectSpriteDescription;
    static fnd::Ref<TRQCFrameSprite> createWithIdentifier(const fnd::Value& identifier = {});

    bool setup(qc::Context& context) override;
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    treffects::SpritePlacementPorts mPlacement;
    qc::Port* mInputWidth = nullptr; // ports: owned by the patch
    qc::Port* mInputHeight = nullptr;
    qc::Port* mInputTopEdgeWidth = nullptr;
    qc::Port* mInputBottomEdgeWidth = nullptr;
    qc::Port* mInputLeftEdgeWidth = nullptr;
    qc::Port* mInputRightEdgeWidth = nullptr;
    qc::Port* mInputColor = nullptr;
    qc::Port* mInputImage = nullptr;
    qc::Port* mInputMask = nullptr;
    qc::Port* mInputBlending = nullptr;
    qc::Port* mInputZBuffer = nullptr;
    qc::Port* mInputCulling = nullptr;
};
