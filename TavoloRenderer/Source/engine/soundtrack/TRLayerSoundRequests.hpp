#pragma once
// What a layer asks of the playback soundtrack, built on the render thread
// from the layer tree and the model alone: the add request of a layer with
// sound (its plug, its start in the show, the top-level plug's ID, priority,
// loops and duration) and the remove request of a layer leaving its window.
// The top-level layer is the one whose superlayer is the root of the tree
// (the renderer's top layer; the root is recognised by having no superlayer,
// so that the pass that dismantles a replaced tree still finds it).
// Errors: none: no request for a layer without sound.
// Threads: the render thread, inside the layer pass; reads the layer tree
// and the model through their accessors and touches no soundtrack table.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRPlaybackSoundtrack.hpp"

#include <optional>
#include <string>

class MediaManagementProtocol;
class TRLayer;

namespace trsoundtrack {

/// Whether `layer` has sound: its container's playlist has a song, or it is
/// an effect layer with a shown slide whose song or movie names a file.
TR_EXPORT bool layerHasSound(TRLayer& layer, MediaManagementProtocol* delegate);

/// The table key of a layer: its identity as a number.
TR_EXPORT std::string layerKey(const TRLayer& layer);

/// The add request of `layer`, or none (no sound, not under a top-level
/// plug, or the top-level plug has no ID). Priority: with the automatic
/// switch 0 for "backgroundAudio" and 1 for any other plug, else the
/// top-level plug's own.
TR_EXPORT std::optional<TRPlaybackSoundtrack::AddRequest> addRequestForLayer(
    TRLayer& layer, MediaManagementProtocol* delegate, bool updateVolumeOnly);

/// The remove request of `layer`, or none; the movie goes with it only when
/// the layer is the top-level layer and `canRemoveMovie`.
TR_EXPORT std::optional<TRPlaybackSoundtrack::RemoveRequest> removeRequestForLayer(
    TRLayer& layer, bool canRemoveMovie);

} // namespace trsoundtrack
