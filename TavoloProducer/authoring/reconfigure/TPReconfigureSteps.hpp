#pragma once
// TPReconfigureSteps: the transitions and filters of an authored document set
// again from the options, asking the host's delegate as the controller's
// operations do. The controller keeps one and hands these operations to it
// (TPAuthoringController.hpp, where each is described).
// Ownership: a plain reference to the controller that owns it.
// Threads: the controller's operation's; see TPAuthoringController.hpp.

#include "TavoloProducer/authoring/TPAuthoringController.hpp"

class TPReconfigureSteps {
public:
    explicit TPReconfigureSteps(TPAuthoringController& controller) noexcept
        : controller_(controller)
    {
    }
    TPReconfigureSteps(const TPReconfigureSteps&) = delete;
    TPReconfigureSteps& operator=(const TPReconfigureSteps&) = delete;

    void configureFiltersInDocument(TPDocument& document, const fnd::Dictionary* options);
    void configureTransitionsInDocument(TPDocument& document, const fnd::Dictionary* options);

private:
    TPAuthoringController& controller_;
};
