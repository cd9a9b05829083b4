#pragma once
// The image engine part of the demo host.

#include <string>

/// Builds the engine's caches, renders the photograph (from `photoFolder`,
/// else a generated one) and a synthetic DNG master, each before and after
/// its stack, into JPEG files in `folder`, then a contact sheet PNG of them,
/// printing each path with its size and time; false when a step fails.
bool runEngineRenderDemo(const std::string& folder, const std::string& photoFolder);
