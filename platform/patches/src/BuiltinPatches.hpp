#pragma once
// Registration of the runtime's own patches.
// Threads: called once, inside PatchManager::shared()'s initialisation.

namespace qc {
class PatchManager;
}

namespace qc::detail {

/// "QCPatch", "QCTime", "QCMultiplexer", "QCScreenInfo", "QCImageDimensions",
/// "QCImageCrop" and, through registerDrawingPatches, the OpenGL ones.
void registerBuiltinPatches(PatchManager& manager);
/// "QCClear", "QCFPSDisplay", "QCRenderInImage".
void registerDrawingPatches(PatchManager& manager);

} // namespace qc::detail
