#pragma once
// The GLSL sources of the renderer's programs by shader identifier: 25
// texts, "#version 120" with rectangle-texture samplers. "Vertex" is a vertex
// shader; every other is a fragment shader that runs with the fixed-function
// vertex stage (texture coordinates are each unit's texture matrix times its
// coordinates, the colour is the current colour). The two "IntelGPU" texts
// compute what their base identifiers do with the smooth step written out.
// Errors: none: null for an unknown identifier.
// Threads: the table is built once and read-only afterwards.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

#include <string>
#include <vector>

namespace treffects {

/// The source stored under `shaderID`, or null.
TR_EXPORT const std::string* shaderSourceForID(const std::string& shaderID);
/// Every stored identifier, in table order.
TR_EXPORT std::vector<std::string> shaderSourceIDs();

} // namespace treffects
