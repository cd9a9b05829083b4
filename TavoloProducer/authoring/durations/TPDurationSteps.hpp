#pragma once
// TPDurationSteps: authoring's duration step. Each container lasts at least
// the style's duration per effect, its first effect's catalogue default, the
// trimmed length of every movie it shows, its two transitions and the largest
// minimum of its effects; transitions last the nominal duration; layers tied
// by the style are matched or filled to their targets; a lone layer loses
// its empty leading container. The controller keeps one and hands its
// duration operations to it (TPAuthoringController.hpp, Durations).
// Ownership: a plain reference to the controller that owns it.
// Threads: the controller's operation's; see TPAuthoringController.hpp.

#include "fnd/Dictionary.hpp"

#include <vector>

class TPAuthoringController;
class TPEffectContainer;
class TPLayer;

class TPDurationSteps {
public:
    explicit TPDurationSteps(TPAuthoringController& controller) noexcept
        : controller_(controller)
    {
    }
    TPDurationSteps(const TPDurationSteps&) = delete;
    TPDurationSteps& operator=(const TPDurationSteps&) = delete;

    void scaleDurationsInLayer(TPLayer& layer, const fnd::Dictionary* options);
    void scaleDurationsInEffectContainers(
        const std::vector<fnd::Ref<TPEffectContainer>>& containers, const fnd::Dictionary* options);
    void matchDurationsForLayers(
        const std::vector<fnd::Ref<TPLayer>>& layers, const fnd::Dictionary* options);
    void fillDurationsForLayers(
        const std::vector<fnd::Ref<TPLayer>>& layers, const fnd::Dictionary* options);
    void checkForOffsetsForLayers(
        const std::vector<fnd::Ref<TPLayer>>& layers, const fnd::Dictionary* options);

private:
    TPAuthoringController& controller_;
};
