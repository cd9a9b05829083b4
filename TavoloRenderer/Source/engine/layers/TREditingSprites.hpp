#pragma once
// The sprites of a layer's graph as in-place editing sees them: gathered
// from a macro patch (the CollectSprites section of the patch class: every
// consumer subpatch, entering enabled macros, keeping the patches that
// answer the sprite hit test), hit tested at a point in pixels from the
// viewport's centre, and asked for an element's corners in window pixels.
// The cropping sprite answers these; so does any patch that speaks
// TREditingSprite.
// Errors: none: an empty list when nothing is drawn.
// Threads: the sprites' hit-test records are their own (locked); the walk
// reads the graph, so callers hold the layer's tweaking lock for it.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"

#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <optional>
#include <vector>

namespace qc {
class Patch;
}

/// What a sprite patch other than the cropping sprite answers to editing.
class TR_EXPORT TREditingSprite {
public:
    virtual ~TREditingSprite() = default;
    virtual std::optional<fnd::String> tavoloHitTestAt(TRFloatPoint point, TRFloatPoint* localPositionAtHitPoint,
        float* zAtHitPoint) const = 0;
    virtual bool getVerticesCoordinates(float vertices[8], const fnd::String& elementID) const = 0;
};

/// collectSprites: appends the sprites below `root` in drawing order.
TR_EXPORT void TRCollectSprites(qc::Patch& root, std::vector<fnd::Ref<qc::Patch>>& sprites);
/// Whether `patch` is a sprite editing can ask.
TR_EXPORT bool TRIsEditingSprite(const qc::Patch& patch);
TR_EXPORT std::optional<fnd::String> TRSpriteHitTest(const qc::Patch& sprite, TRFloatPoint point, TRFloatPoint* local, float* z);
TR_EXPORT bool TRSpriteVertices(const qc::Patch& sprite, float vertices[8], const fnd::String& elementID);
