#pragma once
// What export and playback preparation share: the style's main layer of a
// document and the options that describe it, and the saved-duration marker.
// Threads: the caller's (the operations hold the authoring lock).

#include "fnd/Dictionary.hpp"

#include <cstdint>
#include <string_view>

class TPDocument;
class TPEffectContainer;

namespace tppreparation {

/// The user-info key of a container's duration before export preparation
/// changed it (-1.0: its duration was kept).
inline constexpr std::string_view kSavedExportDurationKey = "savedExportDuration";
/// The document attribute of the looping mode saved by export preparation.
inline constexpr std::string_view kExportLoopingModeKey = "exportLoopingMode";

struct MainLayer {
    int64_t index = -1; ///< -1 when the document has no layers
    fnd::Ref<fnd::Dictionary> options; ///< a mutable copy of the options naming the layer
};

/// The style's main layer (`indexOfMainLayerForStyleID:` of the options'
/// style, lowered to the last layer), with the options for it.
MainLayer mainLayerOf(const TPDocument& document, const fnd::Dictionary* options);

/// Whether the document is marked prepared for export.
bool isPreparedForExport(const TPDocument& document);

/// Gives `container` back the duration export preparation saved on it,
/// when that is a positive, finite number.
void restoreSavedExportDuration(TPEffectContainer& container);

} // namespace tppreparation
