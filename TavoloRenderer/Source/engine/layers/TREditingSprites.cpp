// Sprites gathered from a graph, and the two questions editing asks them.

#include "TavoloRenderer/Source/engine/layers/TREditingSprites.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRQCCroppingSprite.hpp"

#include "qc/Patch.hpp"
#include "qc/Port.hpp"

// Gathers the sprite patches below a macro and forwards editing's questions to whichever of two
// interfaces a sprite implements. This test and the two forwarding functions name the same pair of
// classes, so a new kind of sprite must be added to all three, or it would be collected and then
// answer nothing.
bool TRIsEditingSprite(const qc::Patch& patch)
{
    return dynamic_cast<const TRQCCroppingSprite*>(&patch) || dynamic_cast<const TREditingSprite*>(&patch);
}

void TRCollectSprites(qc::Patch& root, std::vector<fnd::Ref<qc::Patch>>& sprites)
{
    // The walk is depth first, so a nested macro's sprites land between those of its neighbours;
    // the list is appended to and not cleared.
    for (qc::Patch* consumer : root.consumerSubpatches()) {
        // A patch without an "_enable" port counts as enabled.
        qc::Port* enable = consumer->portForKey("_enable");
        const bool enabled = !enable || enable->booleanValue();
        if (consumer->allowsSubpatches()) {
            if (enabled) // a disabled macro is not entered
                TRCollectSprites(*consumer, sprites);
        } else if (TRIsEditingSprite(*consumer)) {
            sprites.push_back(fnd::Ref<qc::Patch>::retain(consumer)); // disabled sprites too
        }
    }
}

std::optional<fnd::String> TRSpriteHitTest(const qc::Patch& sprite, TRFloatPoint point, TRFloatPoint* local, float* z)
{
    if (auto* cropping = dynamic_cast<const TRQCCroppingSprite*>(&sprite))
        return cropping->tavoloHitTestAt(point, local, z);
    if (auto* other = dynamic_cast<const TREditingSprite*>(&sprite))
        return other->tavoloHitTestAt(point, local, z);
    return std::nullopt;
}

bool TRSpriteVertices(const qc::Patch& sprite, float vertices[8], const fnd::String& elementID)
{
    if (auto* cropping = dynamic_cast<const TRQCCroppingSprite*>(&sprite))
        return cropping->getVerticesCoordinates(vertices, elementID);
    if (auto* other = dynamic_cast<const TREditingSprite*>(&sprite))
        return other->getVerticesCoordinates(vertices, elementID);
    // A patch of neither kind leaves the vertices untouched.
    return false;
}
