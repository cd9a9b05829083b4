#pragma once
// What the shatter tests read of a map generator reached as a plain patch,
// for translation units that cannot include its header beside the renderer's
// (the precomputing interface and the render-command record share a name).

#include "fnd/Value.hpp"

namespace qc {
class Patch;
}

namespace trshattertest {

/// Whether `patch` is a shatter map generator.
bool isShatterMapGenerator(const qc::Patch* patch);
/// The maps it has drawn, and its precomputing stage (0 for another patch).
unsigned shatterMapsDrawn(const qc::Patch& patch);
unsigned shatterStage(const qc::Patch& patch);
/// The id under which a master keeps the map of the layer `layerID`.
fnd::Value shatterMapID(const fnd::Value& layerID);

} // namespace trshattertest
