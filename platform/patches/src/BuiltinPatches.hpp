#pragma once
// Registration of the runtime's own patches, and the image-filter patches
// made on demand from the Core Image filter registry.
// Threads: the registrations are called once, inside PatchManager::shared()'s
// initialisation; the filter-patch functions from any thread.

#include "fnd/Ref.hpp"
#include "qc/PatchDescription.hpp"

#include <string_view>

namespace qc {
class PatchManager;
class Patch;
}

namespace qc::detail {

/// "QCPatch", "QCTime", "QCMultiplexer", "QCScreenInfo", "QCImageDimensions",
/// "QCImageCrop" and, through registerDrawingPatches, the OpenGL ones.
void registerBuiltinPatches(PatchManager& manager);
/// "QCClear", "QCFPSDisplay", "QCRenderInImage".
void registerDrawingPatches(PatchManager& manager);

/// The prefix of image-filter patch names ("QCImageFilter:<filter name>").
inline constexpr std::string_view kImageFilterPatchPrefix = "QCImageFilter:";
/// Whether `filterName` names a filter the Core Image registry makes.
bool isImageFilterName(std::string_view filterName);
/// A new, uninitialised image-filter patch for `filterName` (its ports are
/// made by initWithIdentifier, which fails for an unknown filter).
fnd::Ref<Patch> makeImageFilterPatch(std::string_view filterName);
/// The description of processors without subpatches (the image-filter
/// patches and several built-ins).
inline constexpr PatchDescription kLeafProcessorDescription {
    .executionMode = ExecutionMode::Processor, .allowsSubpatches = false };

} // namespace qc::detail
