#pragma once
// TRQCShatterMegaSprite: every piece of the shatter transition in one
// execution. Piece i is the "width" × "height" rectangle moved, innermost
// first, by its own rotation (Y, X, Z) and position, its 3D rotation (X, Y,
// Z) about its 3D origin and its 3D translation, then the global rotation
// about the global origin and the global translation; textured with the
// source or the target image ("images" member i) and its map, of which
// "ShatterShader2" keeps the levels in [L / count, (L + 1) / count) for the
// piece's layer L ("indices" member i, count "inputCount"). Without the
// program the pieces are drawn fixed-function, without the layer test.
// The image pair is bound again only when the choice changes from one piece
// to the next. "iterationCount" is limited to the members of every
// per-piece structure, so no member past a structure's end is read.
// Class answers: safe, consumer, no subpatches, every pass; saved state the
// input snapshot without the image ports.
// Errors: none raised: short structures draw the pieces they describe.
// Threads: the render thread with the context current.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "qc/Patch.hpp"

#include <functional>

class TR_EXPORT TRQCShatterMegaSprite final : public qc::Patch {
public:
    TRQCShatterMegaSprite() = default;
    ~TRQCShatterMegaSprite() override;
    static constexpr qc::PatchDescription kDescription = treffects::kEffectSpriteDescription;
    static fnd::Ref<TRQCShatterMegaSprite> createWithIdentifier(const fnd::Value& identifier = {});

    /// The OpenGL error check's answer.
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

    /// The pieces drawn: "iterationCount" limited to the shortest per-piece structure.
    uint32_t drawablePieceCount() const;
    /// The layer range [inMin, inMax) of piece i.
    std::pair<float, float> levelRange(uint32_t piece) const;
    /// Test hook: called with (piece, target?) at every change of the bound image pair.
    std::function<void(uint32_t, bool)> onBind;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    double member(const char* key, uint32_t index) const;
};
