#pragma once
// TRQCTilingSprite: fills its rectangle with its image repeated rx times
// across and ry times up, every other column mirrored left to right and
// every other row top to bottom so that copies meet without a seam; a
// fractional count ends with a partial copy. One triangle strip of
// 2 × (C + 1) × R vertices (C, R the counts rounded up), rows bottom up,
// snaking. A count of 0 is derived: across from the image's proportions and
// the count up, or, with both 0, one image pixel per frame pixel; up from the
// proportions. Non-positive or non-finite counts draw nothing; counts above
// 4096 are held at 4096 and the rows so that there are at most 2^20 cells
// (logged once per patch).
// Ports: the sprite placement and size, "inputXReps" (4), "inputYReps" (3),
// "inputColor", "inputImage", "inputBlending", "inputZBuffer",
// "inputCulling". State: input snapshot without "inputImage".
// Class answers: safe, consumer, no subpatches, time mode 1.
// Errors: none raised: counts that cannot be drawn draw nothing (logged once
// per patch).
// Threads: the render thread, inside the context.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/effects/sprites/TRSpriteSupport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "qc/Patch.hpp"

#include <vector>

class TR_EXPORT TRQCTilingSprite final : public qc::Patch {
public:
    /// The largest count per axis, and of cells (columns + 1) × rows, so
    /// that a strip stays within 32 MB.
    static constexpr float kMaximumRepetitions = 4096;
    static constexpr float kMaximumCells = 1 << 20;

    struct Strip {
        std::vector<float> positions; // x, y pairs
        std::vector<float> texCoords; // s, t pairs
        size_t vertexCount() const { return positions.size() / 2; }
    };
    /// The strip for half extents and counts (both above 0 and finite).
    static Strip stripFor(float hw, float hh, float rx, float ry);
    /// Derives counts of 0 as the frame does (image iw × ih pixels, frame
    /// frameWidth pixels across); false when a count cannot be drawn.
    static bool repetitionsFor(float hw, float hh, float iw, float ih, double frameWidth, float* rx, float* ry);

    TRQCTilingSprite() = default;
    ~TRQCTilingSprite() override;
    static constexpr qc::PatchDescription kDescription = treffects::kEffectSpriteDescription;
    static fnd::Ref<TRQCTilingSprite> createWithIdentifier(const fnd::Value& identifier = {});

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
    qc::Port* mInputXRepetitions = nullptr;
    qc::Port* mInputYRepetitions = nullptr;
    qc::Port* mInputColor = nullptr;
    qc::Port* mInputImage = nullptr;
    qc::Port* mInputBlending = nullptr;
    qc::Port* mInputZBuffer = nullptr;
    qc::Port* mInputCulling = nullptr;
    bool mLoggedBound = false;
};
