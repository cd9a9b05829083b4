#pragma once
// TPFittingSteps: authoring's fit to the soundtrack. A layer is fitted to the
// audio duration in proportion or by whole beat intervals, and its
// containers' phases and transitions are aligned to the closest beats. The
// controller keeps one and hands its fitting operations to it
// (TPAuthoringController.hpp, Fitting); the beat searches are the
// controller's (beats/).
// Ownership: a plain reference to the controller that owns it.
// Threads: the controller's operation's; the caller holds the montage lock.

#include "fnd/Dictionary.hpp"

#include <vector>

class TPAuthoringController;
class TPEffectContainer;
class TPLayer;

class TPFittingSteps {
public:
    explicit TPFittingSteps(TPAuthoringController& controller) noexcept
        : controller_(controller)
    {
    }
    TPFittingSteps(const TPFittingSteps&) = delete;
    TPFittingSteps& operator=(const TPFittingSteps&) = delete;

    void scaleLayerToMatchAudio(TPLayer& layer, const fnd::Dictionary* options);
    void scaleLayerToMatchAudioWithBeats(
        TPLayer& layer, const std::vector<double>& beats, const fnd::Dictionary* options);
    void beatAlignLayer(
        TPLayer& layer, const std::vector<double>& beats, const fnd::Dictionary* options);
    void beatAlignEffectContainers(const std::vector<fnd::Ref<TPEffectContainer>>& containers,
        const std::vector<double>& beats, const fnd::Dictionary* options);

private:
    TPAuthoringController& controller_;
};
