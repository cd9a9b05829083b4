#pragma once
// The image engine part of the demo host.

#include <string>

/// Builds the engine's caches, writes a JPEG and a DNG master into `folder`,
/// renders both through the render cache and writes the results there as
/// JPEG files, printing their paths; false when a step fails.
bool runEngineRenderDemo(const std::string& folder);
