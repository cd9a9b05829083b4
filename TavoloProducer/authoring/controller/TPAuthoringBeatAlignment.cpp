// Beat alignment of given layers to the beats of a given playlist.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/controller/TPAuthoringRunSupport.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include <mutex>

void TPAuthoringController::beatAlignLayers(const std::vector<fnd::Ref<TPLayer>>& layers,
    TPAudioPlaylist& playlist, TPDocument& document, const fnd::Ref<fnd::Dictionary>& options)
{
    std::lock_guard serialised(TPAuthoringLock());
    const auto given = tpcontroller::resolvedOptions(options, document);
    const fnd::Dictionary* O = given.get();
    tpcontroller::CleanupOnExit cleanupOnExit(*this);
    setAuthoredDocument(&document);
    // The beats are read (waiting for a running analysis) before the model
    // is locked; the alignment then writes under the document's montage
    // lock, so a view never shows a half-aligned show.
    const auto beats = beatsForAudioPlaylist(playlist, O);
    if (!beats || beats->empty())
        return;
    TPMontageLock montage(document.montage().get());
    for (const auto& layer : layers)
        if (layer)
            beatAlignLayer(*layer, *beats, O);
}
