#pragma once
// TRQCPageFlip: the source image, the page, curls away from one corner over
// a cylinder and uncovers the target beneath; the turned part shows the back
// image (or the source again), lit by one directional light. The page is a
// 64 × 32 mesh made in setup, reshaped every frame and drawn twice with face
// culling (the unturned front unlit, the turned back lit). Directions: 0 top
// left, 1 top right, 2 bottom left, 3 and above bottom right. A size of 0 or
// less draws nothing and answers YES.
// Ports: the sprite placement and size, "inputTime", "inputDirection",
// "inputColor", "inputImage", "inputTargetImage", "inputBackImage",
// "inputBlending", "inputZBuffer". State: input snapshot without images.
// Class answers: safe, consumer, no subpatches, time mode 1.
// Errors: none raised: a missing image draws nothing for its side.
// Threads: the render thread, inside the context.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/effects/sprites/TRSpriteSupport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "qc/Patch.hpp"

#include <array>
#include <vector>

class TRQCLayer;

class TR_EXPORT TRQCPageFlip final : public qc::Patch {
public:
    static constexpr int kTRMeshWidth = 64;
    static constexpr int kTRMeshHeight = 32;
    /// One mesh record: position, normal, texture coordinates.
    struct Vertex {
        float x, y, z, nx, ny, nz, s, t;
    };
    /// The curl of a frame.
    struct Curl {
        float p = 0, alpha = 0, r = 0, theta = 0, D = 0, d = 0;
        bool mirrored = false; // directions 0 and 2
    };
    static Curl curlFor(double time, uint32_t direction, float hw, float hh);
    /// The flat mesh of setup.
    static std::vector<Vertex> flatMesh();
    /// Reshapes `mesh` (64 × 32 records) for the curl.
    static void reshape(const Curl& curl, float hw, float hh, std::vector<Vertex>& mesh);

    TRQCPageFlip() = default;
    ~TRQCPageFlip() override;
    static constexpr qc::PatchDescription kDescription = treffects::kEffectSpriteDescription;
    static fnd::Ref<TRQCPageFlip> createWithIdentifier(const fnd::Value& identifier = {});

    bool setup(qc::Context& context) override;
    void cleanup(qc::Context& context) override;
    void enable(qc::Context& context) override;
    void disable(qc::Context& context) override;
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;
    TRQCLayer* parentLayer() const noexcept { return mParentLayer; }

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    void drawMesh() const;

    treffects::SpritePlacementPorts mPlacement;
    qc::Port* mInputWidth = nullptr; // ports: owned by the patch
    qc::Port* mInputHeight = nullptr;
    qc::Port* mInputTime = nullptr;
    qc::Port* mInputDirection = nullptr;
    qc::Port* mInputColor = nullptr;
    qc::Port* mInputSourceImage = nullptr;
    qc::Port* mInputTargetImage = nullptr;
    qc::Port* mInputBackImage = nullptr;
    qc::Port* mInputBlending = nullptr;
    qc::Port* mInputZBuffer = nullptr;
    std::vector<Vertex> mMesh; // from setup to cleanup
    TRQCLayer* mParentLayer = nullptr; // not owned; from enable to disable
};
