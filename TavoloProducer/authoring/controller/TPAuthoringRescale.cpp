// Recomputing an authored document's durations for its current soundtrack,
// and re-flowing its images.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/controller/TPAuthoringRunSupport.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/audio/TPAudioPlaylist.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include <mutex>

using U = TPAuthoringUtilities;

// Handles each layer on its own first, scaling and then aligning it, and afterwards passes all
// layers together to the match, fill and offset steps, in the same order as authorDocument.
void TPAuthoringController::scaleDurationsInDocument(
    TPDocument& document, const fnd::Ref<fnd::Dictionary>& options)
{
    std::lock_guard serialised(TPAuthoringLock());
    const auto given = tpcontroller::resolvedOptions(options, document);
    TPMontageLock montage(document.montage().get());
    // Declared after both locks, so the cleanup runs while they are still held.
    tpcontroller::CleanupOnExit cleanupOnExit(*this);
    setAuthoredDocument(&document);

    const auto playlist = document.audioPlaylist();
    auto work = tpcontroller::mutableOptions(given.get());
    // Replaces a duration already in the options, whereas authorDocument keeps one it finds.
    // Without a playlist the value is 0.
    work->setObject(
        fnd::Value(playlist ? playlist->duration() : 0.0), fnd::Value(kTPAuthoringAudioDuration));
    // W points at the same dictionary as `work`, so each layer index set in the loop is visible to
    // the calls that take W.
    const fnd::Dictionary* W = work.get();
    const bool align = U::alignToBeatsFromOptions(W);
    // No option cache: each layer's values come from the layer index in W.
    const std::vector<fnd::Ref<TPLayer>> layers = document.layers();
    for (const auto& layer : layers) {
        work->setObject(fnd::Value(layer->zIndex()), fnd::Value(kTPAuthoringLayerIndex));
        scaleDurationsInLayer(*layer, W);
        // Alignment comes after scaling, since scaling afterwards would move the durations off the
        // beats again.
        if (align && playlist && playlist->countOfSongs() > 0)
            if (const auto beats = beatsForAudioPlaylist(*playlist, W); beats && !beats->empty())
                beatAlignLayer(*layer, *beats, W);
    }
    matchDurationsForLayers(layers, W);
    fillDurationsForLayers(layers, W);
    checkForOffsetsForLayers(layers, W);
}

void TPAuthoringController::reconfigureImagesInDocument(
    TPDocument& document, const fnd::Ref<fnd::Dictionary>& options)
{
    std::lock_guard serialised(TPAuthoringLock());
    const auto given = tpcontroller::resolvedOptions(options, document);
    // The options are null here when neither the caller nor the document supplies a dictionary.
    reorderImagesInDocument(document, given.get());
}
