// Placeholder bodies until the duration steps are built.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"

// Gives the controller's duration steps empty bodies: a call returns at once, reads none of its
// arguments and leaves the layers, containers and their durations as they were.
void TPAuthoringController::scaleDurationsInLayer(TPLayer&, const fnd::Dictionary*) { }
void TPAuthoringController::scaleDurationsInEffectContainers(
    const std::vector<fnd::Ref<TPEffectContainer>>&, const fnd::Dictionary*)
{
}
void TPAuthoringController::matchDurationsForLayers(const std::vector<fnd::Ref<TPLayer>>&, const fnd::Dictionary*) { }
void TPAuthoringController::fillDurationsForLayers(const std::vector<fnd::Ref<TPLayer>>&, const fnd::Dictionary*) { }
void TPAuthoringController::checkForOffsetsForLayers(const std::vector<fnd::Ref<TPLayer>>&, const fnd::Dictionary*) { }
