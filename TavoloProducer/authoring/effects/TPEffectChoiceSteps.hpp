#pragma once
// TPEffectChoiceSteps: authoring's effect choice: the layer's effect list
// drawn from the style's presets by the effect weighter, fitted to the images'
// shapes and clusters. The controller keeps one and hands these operations to
// it (TPAuthoringController.hpp, where each is described).
// Ownership: a plain reference to the controller that owns it.
// Threads: the controller's operation's; see TPAuthoringController.hpp.

#include "TavoloProducer/authoring/TPAuthoringController.hpp"

class TPEffectChoiceSteps {
public:
    explicit TPEffectChoiceSteps(TPAuthoringController& controller) noexcept
        : controller_(controller)
    {
    }
    TPEffectChoiceSteps(const TPEffectChoiceSteps&) = delete;
    TPEffectChoiceSteps& operator=(const TPEffectChoiceSteps&) = delete;

    fnd::Ref<fnd::Array> effectsForImages(
        const std::vector<fnd::String>& paths, const fnd::Dictionary* options);
    std::optional<fnd::String> findEffectIDInWeighter(TPWeighter& weighter,
        const std::vector<fnd::String>& paths, int64_t startingIndex, int64_t count,
        int64_t* triesToFind);
    size_t bestCountFromClusterForEffectWithImages(const std::vector<fnd::String>& paths,
        int64_t startIndex, TPWeighter& weighter, int64_t* usedIndex);
    void populateWeighterWithEffects(TPWeighter& weighter, const fnd::Array& effects);
    bool determineIfSlideDisplayesForTheWholeDurationForEffect(
        const fnd::String& effectID, const fnd::String& presetID, int64_t dropZoneIndex);

private:
    TPAuthoringController& controller_;
};
