#pragma once
// TRQCDroplet: the source drawn as a disc of 40 concentric rings over the
// target ripples as if a drop had fallen into it: a radial sin(k)/k wave runs
// out from the centre, displacing the rings in or out and shading them by its
// slope, while the disc fades out. Draws in its parent's space, centred on
// the origin. Leaves GL_BLEND on with (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA).
// Where the phase is exactly 0 the displacement is its limit, the amplitude.
// Ports: "inputLighting" and "inputBlending" (neither read), "inputAmplitude"
// (0.95), size, "inputTime", "inputColor" (its alpha scales the disc),
// "inputImage", "inputTargetImage", "inputZBuffer".
// Class answers: safe, consumer, no subpatches, time mode 1; no saved state.
// Errors: none raised: a missing image draws nothing for its side.
// Threads: the render thread, inside the context.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "qc/Patch.hpp"

#include <array>
#include <vector>

class TRQCLayer;

class TR_EXPORT TRQCDroplet final : public qc::Patch {
public:
    static constexpr int kRings = 40;
    static constexpr int kSegments = 150;
    static constexpr int kRingVertices = 2 * (kSegments + 1);
    /// The wave of a frame.
    struct Wave {
        float rho = 1;        // hw / hh
        float R = 1;          // half diagonal in half heights
        float m = 1;          // one radius unit in model space
        float amplitude = 0;  // w, ramped in while e < 0.1
        float alpha = 1;      // the disc's opacity
        double eased = 0;     // e
    };
    static Wave waveFor(double time, float amplitude, float colourAlpha, float hw, float hh);
    /// One ring strip: positions, texture coordinates, colours.
    struct Ring {
        std::array<float, 2 * kRingVertices> positions {};
        std::array<float, 2 * kRingVertices> texCoords {};
        std::array<float, 4 * kRingVertices> colours {};
    };
    static void ringFor(const Wave& wave, int ring, Ring& out);

    TRQCDroplet() = default;
    ~TRQCDroplet() override;
    static constexpr qc::PatchDescription kDescription = treffects::kEffectSpriteDescription;
    static fnd::Ref<TRQCDroplet> createWithIdentifier(const fnd::Value& identifier = {});

    void enable(qc::Context& context) override;
    void disable(qc::Context& context) override;
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    qc::Port* mInputLighting = nullptr; // ports: owned by the patch
    qc::Port* mInputAmplitude = nullptr;
    qc::Port* mInputWidth = nullptr;
    qc::Port* mInputHeight = nullptr;
    qc::Port* mInputTime = nullptr;
    qc::Port* mInputColor = nullptr;
    qc::Port* mInputSourceImage = nullptr;
    qc::Port* mInputTargetImage = nullptr;
    qc::Port* mInputBlending = nullptr;
    qc::Port* mInputZBuffer = nullptr;
    TRQCLayer* mParentLayer = nullptr; // not owned; from enable to disable
    std::unique_ptr<Ring> mRing;       // reused ring by ring, frame after frame
};
