// Placeholder bodies until the fitting steps are built.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"

// Leaves layers and containers untouched: the four bodies are empty, so these fitting operations
// return without reading the beats or options they are given.
void TPAuthoringController::scaleLayerToMatchAudio(TPLayer&, const fnd::Dictionary*) { }
void TPAuthoringController::scaleLayerToMatchAudioWithBeats(TPLayer&, const std::vector<double>&, const fnd::Dictionary*) { }
void TPAuthoringController::beatAlignLayer(TPLayer&, const std::vector<double>&, const fnd::Dictionary*) { }
void TPAuthoringController::beatAlignEffectContainers(
    const std::vector<fnd::Ref<TPEffectContainer>>&, const std::vector<double>&, const fnd::Dictionary*)
{
}
