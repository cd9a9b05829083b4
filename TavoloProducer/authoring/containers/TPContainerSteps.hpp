#pragma once
// TPContainerSteps: authoring's layers and effect containers: the containers
// built for the images and the effect list, their drop zones matched to the
// images' shapes, the transitions, filters, frames and the soundtrack the
// options name. The controller keeps one and hands these operations to it
// (TPAuthoringController.hpp, where each is described).
// Ownership: a plain reference to the controller that owns it.
// Threads: the controller's operation's; see TPAuthoringController.hpp.

#include "TavoloProducer/authoring/TPAuthoringController.hpp"

class TPContainerSteps {
public:
    explicit TPContainerSteps(TPAuthoringController& controller) noexcept
        : controller_(controller)
    {
    }
    TPContainerSteps(const TPContainerSteps&) = delete;
    TPContainerSteps& operator=(const TPContainerSteps&) = delete;

    std::vector<fnd::Ref<TPFilter>> filtersForLayerFromOptions(const fnd::Dictionary* options);
    std::optional<std::vector<fnd::Ref<TPFilter>>> filtersForEffectFromOptions(
        const fnd::Dictionary* options);
    std::vector<fnd::Ref<TPFilter>> filtersForSlideFromOptions(const fnd::Dictionary* options);
    fnd::Ref<TPFrame> frameFromOptions(const fnd::Dictionary* options);
    fnd::Ref<TPTransition> loopTransitionFromOptions(const fnd::Dictionary* options);
    fnd::Ref<TPTransition> exportTransitionFromOptions(const fnd::Dictionary* options);
    fnd::Ref<fnd::Dictionary> createEffectToTransitionMapWithOptions(
        const fnd::Dictionary* options);
    void populateWeighterWithTransitions(TPWeighter& weighter, const fnd::Array& transitions);
    fnd::Ref<TPAudioPlaylist> createAudioPlayListFromAudioPaths(
        const std::vector<fnd::String>& audioPaths, const fnd::Dictionary* options);
    std::vector<int64_t> sortImagePathsToAspectRatiosInEffectPresetID(
        const std::vector<fnd::String>& paths, const fnd::String& presetID,
        const fnd::Dictionary* options);
    std::vector<fnd::Ref<TPEffectContainer>> effectContainersWithImages(
        const std::vector<fnd::String>& paths, const fnd::Array& effects,
        const fnd::Dictionary* options);
    fnd::Ref<TPLayer> createLayerWithImages(const std::vector<fnd::String>& paths,
        const fnd::Array& effects, const fnd::Dictionary* options);

private:
    TPAuthoringController& controller_;
};
