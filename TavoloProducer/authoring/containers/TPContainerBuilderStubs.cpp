// Placeholder bodies until the container builder is built.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"

#include "TavoloProducer/model/audio/TPAudioPlaylist.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/frames/TPFrame.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

// Gives the controller's container-building methods bodies that ignore their arguments and return
// null, an empty list or no value, so a caller has to accept each of these results.
// TPContainerSteps has methods of the same names for the filters, frame, loop and export
// transitions, transition map, weighter and playlist, and those do read the options.
fnd::Ref<TPLayer> TPAuthoringController::createLayerWithImages(
    const std::vector<fnd::String>&, const fnd::Array&, const fnd::Dictionary*)
{
    return nullptr;
}
std::vector<fnd::Ref<TPEffectContainer>> TPAuthoringController::effectContainersWithImages(
    const std::vector<fnd::String>&, const fnd::Array&, const fnd::Dictionary*)
{
    return {};
}
std::vector<int64_t> TPAuthoringController::sortImagePathsToAspectRatiosInEffectPresetID(
    const std::vector<fnd::String>&, const fnd::String&, const fnd::Dictionary*)
{
    return {};
}
fnd::Ref<fnd::Dictionary> TPAuthoringController::createEffectToTransitionMapWithOptions(const fnd::Dictionary*)
{
    return nullptr;
}
fnd::Ref<TPTransition> TPAuthoringController::loopTransitionFromOptions(const fnd::Dictionary*) { return nullptr; }
fnd::Ref<TPTransition> TPAuthoringController::exportTransitionFromOptions(const fnd::Dictionary*) { return nullptr; }
std::vector<fnd::Ref<TPFilter>> TPAuthoringController::filtersForLayerFromOptions(const fnd::Dictionary*) { return {}; }
// No value is distinct from an empty list: in TPContainerSteps, an empty list can mean the draw
// chose no filter, and no value means it chose one but there were no presets.
std::optional<std::vector<fnd::Ref<TPFilter>>> TPAuthoringController::filtersForEffectFromOptions(const fnd::Dictionary*)
{
    return std::nullopt;
}
std::vector<fnd::Ref<TPFilter>> TPAuthoringController::filtersForSlideFromOptions(const fnd::Dictionary*) { return {}; }
fnd::Ref<TPFrame> TPAuthoringController::frameFromOptions(const fnd::Dictionary*) { return nullptr; }
fnd::Ref<TPAudioPlaylist> TPAuthoringController::createAudioPlayListFromAudioPaths(
    const std::vector<fnd::String>&, const fnd::Dictionary*)
{
    return nullptr;
}
// Leaves the weighter's items as they were, where the TPContainerSteps method clears them first.
void TPAuthoringController::populateWeighterWithTransitions(TPWeighter&, const fnd::Array&) { }
