#pragma once
// TPAnimatedSetSteps: authoring's animated sets: the animated-set layer's sets
// built from the style, drawing from a generator of their own seeded with 3.
// The controller keeps one and hands these operations to it
// (TPAuthoringController.hpp, where each is described).
// Ownership: a plain reference to the controller that owns it.
// Threads: the controller's operation's; see TPAuthoringController.hpp.

#include "TavoloProducer/authoring/TPAuthoringController.hpp"

class TPAnimatedSetSteps {
public:
    explicit TPAnimatedSetSteps(TPAuthoringController& controller) noexcept
        : controller_(controller)
    {
    }
    TPAnimatedSetSteps(const TPAnimatedSetSteps&) = delete;
    TPAnimatedSetSteps& operator=(const TPAnimatedSetSteps&) = delete;

    void createAnimatedSetsInLayer(TPLayer& layer, const fnd::Ref<fnd::Dictionary>& options);

private:
    TPAuthoringController& controller_;
};
