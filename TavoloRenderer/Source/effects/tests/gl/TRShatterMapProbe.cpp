/*
 * Casts a plain patch down to the shatter map generator and reads its counters, so that callers
 * need only the patch type.
 */
#include "TavoloRenderer/Source/effects/tests/gl/TRShatterMapProbe.hpp"

#include "TavoloRenderer/Source/effects/shatter/TRQCShatterMapGenerator.hpp"

namespace trshattertest {

// A null patch gives false, as dynamic_cast passes null through.
bool isShatterMapGenerator(const qc::Patch* patch) { return dynamic_cast<const TRQCShatterMapGenerator*>(patch); }

// Another kind of patch gives 0, just like a generator that has drawn nothing.
unsigned shatterMapsDrawn(const qc::Patch& patch)
{
    auto* maps = dynamic_cast<const TRQCShatterMapGenerator*>(&patch);
    return maps ? maps->drawnMapCount() : 0;
}

unsigned shatterStage(const qc::Patch& patch)
{
    auto* maps = dynamic_cast<const TRQCShatterMapGenerator*>(&patch);
    return maps ? maps->stage() : 0;
}

fnd::Value shatterMapID(const fnd::Value& layerID) { return TRQCShatterMapGenerator::mapIDForLayerID(layerID); }

} // namespace trshattertest
