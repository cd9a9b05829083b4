#pragma once
// TPPreparationSteps: export and playback preparation: the end of the main
// layer made ready for a movie export, and undone for playback with the loop
// transition restored. The controller keeps one and hands these operations to
// it (TPAuthoringController.hpp, where each is described).
// Ownership: a plain reference to the controller that owns it.
// Threads: the controller's operation's; see TPAuthoringController.hpp.

#include "TavoloProducer/authoring/TPAuthoringController.hpp"

class TPPreparationSteps {
public:
    explicit TPPreparationSteps(TPAuthoringController& controller) noexcept
        : controller_(controller)
    {
    }
    TPPreparationSteps(const TPPreparationSteps&) = delete;
    TPPreparationSteps& operator=(const TPPreparationSteps&) = delete;

    bool prepareDocumentForExport(TPDocument& document, const fnd::Ref<fnd::Dictionary>& options);
    void prepareDocumentForPlayback(TPDocument& document, const fnd::Ref<fnd::Dictionary>& options);

private:
    TPAuthoringController& controller_;
};
