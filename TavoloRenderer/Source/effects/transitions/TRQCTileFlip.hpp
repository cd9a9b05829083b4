#pragma once
// TRQCTileFlip: the picture cut into a grid of tiles, each turned over about
// its centre line from the source (on its back) to the target (on its
// front). Tiles start in a sweep across the grid, by rows or columns, shuffled
// locally at random (every pick among the first five left, drawn from the
// C library's random() sequence reproduced per patch); consecutive flips
// overlap in time by "inputTileFlipOverlap". With lighting a tile darkens to
// half while edge-on. Draws in its parent's space, centred on the origin.
// Directions: 0 rows bottom up about the horizontal line, 1 columns left to
// right about the vertical line, 2 rows top down, 3 (and above) columns right
// to left. Counts below 1 count as 1; above 1024 per axis they are held at
// 1024 (logged once). The order is kept while counts and direction stay.
// Ports: "inputLighting", "inputTilesX", "inputTilesY",
// "inputTileFlipOverlap", size, "inputTime", "inputDirection", "inputColor",
// "inputImage", "inputTargetImage", "inputBlending", "inputZBuffer".
// Class answers: safe, consumer, no subpatches, time mode 1; no saved state.
// Errors: none raised: a missing image draws nothing for its side; counts above
// the limit are clamped (logged once).
// Threads: the render thread, inside the context.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "fnd/AdditiveRandom.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "qc/Patch.hpp"

#include <functional>
#include <vector>

class TRQCLayer;

class TR_EXPORT TRQCTileFlip final : public qc::Patch {
public:
    static constexpr int32_t kMaximumTilesPerAxis = 1024;
    /// The tile order for the grid and direction (0 to 3): entry p is the
    /// time slot of tile p. `random` answers the picks' pseudo-random integers.
    static std::vector<uint32_t> tileOrder(int32_t tilesX, int32_t tilesY, int32_t direction,
        const std::function<uint32_t()>& random);
    /// Progress (0 to 1) of the tile in `slot` of `count` at clamped time `t`.
    static float tileProgress(float t, uint32_t slot, uint32_t count, float overlap);
    /// The half-height factor for the renderer identifier of the pixel format.
    static float halfHeightFactor(int rendererID);

    TRQCTileFlip() = default;
    ~TRQCTileFlip() override;
    static constexpr qc::PatchDescription kDescription = treffects::kEffectSpriteDescription;
    static fnd::Ref<TRQCTileFlip> createWithIdentifier(const fnd::Value& identifier = {});

    void enable(qc::Context& context) override;
    void disable(qc::Context& context) override;
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    /// Seeds the shuffle; a fresh patch draws the C library's unseeded
    /// random() sequence (seed 1) from a generator of its own.
    void seedShuffle(uint32_t seed) { mRandom.seed(seed); }
    const std::vector<uint32_t>& sortedTiles() const noexcept { return mSortedTiles; }

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    void drawPass(int pass, float hw, float hh, int32_t tx, int32_t ty, int32_t direction, float t, float overlap,
        bool lighting, const qc::Color& colour) const;

    std::vector<uint32_t> mSortedTiles;
    int32_t mNumOfTilesX = 0, mNumOfTilesY = 0, mDirection = 0;
    fnd::AdditiveRandom mRandom;
    bool mLoggedBound = false;
    qc::Port* mInputLighting = nullptr; // ports: owned by the patch
    qc::Port* mInputTilesX = nullptr;
    qc::Port* mInputTilesY = nullptr;
    qc::Port* mInputTileFlipOverlap = nullptr;
    qc::Port* mInputWidth = nullptr;
    qc::Port* mInputHeight = nullptr;
    qc::Port* mInputDirection = nullptr;
    qc::Port* mInputTime = nullptr;
    qc::Port* mInputColor = nullptr;
    qc::Port* mInputSourceImage = nullptr;
    qc::Port* mInputTargetImage = nullptr;
    qc::Port* mInputBlending = nullptr;
    qc::Port* mInputZBuffer = nullptr;
    TRQCLayer* mParentLayer = nullptr; // not owned; from enable to disable
};
