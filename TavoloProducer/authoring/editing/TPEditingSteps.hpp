#pragma once
// TPEditingSteps: the edits of an authored document: slides moved, inserted
// and removed, the re-flow of the images, the title effect taken out and put
// back, and the intro and outro counted. The controller keeps one and hands
// these operations to it (TPAuthoringController.hpp, where each is described).
// Ownership: a plain reference to the controller that owns it.
// Threads: the controller's operation's; see TPAuthoringController.hpp.

#include "TavoloProducer/authoring/TPAuthoringController.hpp"

class TPEditingSteps {
public:
    explicit TPEditingSteps(TPAuthoringController& controller) noexcept
        : controller_(controller)
    {
    }
    TPEditingSteps(const TPEditingSteps&) = delete;
    TPEditingSteps& operator=(const TPEditingSteps&) = delete;

    void moveSlidesFromIndicies(const fnd::IndexSet& indexes, int64_t toIndex, TPDocument& document,
        const fnd::Ref<fnd::Dictionary>& options);
    void insertVideoPaths(const std::vector<fnd::String>& paths, int64_t atIndex,
        TPDocument& document, const fnd::Ref<fnd::Dictionary>& options);
    void removeSlidesAtIndicies(const fnd::IndexSet& indexes, TPDocument& document,
        const fnd::Ref<fnd::Dictionary>& options);
    int64_t numberOfSlidesForOutroInLayer(TPLayer& layer, const fnd::Dictionary* options);
    int64_t countOfEmptyContainersInIntroOfLayer(TPLayer& layer, const fnd::Dictionary* options);
    void checkForEmptyLayersInDocument(TPDocument& document);
    void addVideoPathsToEndOfLayer(const std::vector<fnd::String>& paths, TPLayer& layer,
        TPDocument& document, const fnd::Dictionary* options);
    void reorderImagesInDocument(TPDocument& document, const fnd::Dictionary* options);
    fnd::Ref<TPEffect> grabAndRemoveTitleEffectFromDocument(
        TPDocument& document, const fnd::Dictionary* options);
    void readdTitleEffect(
        const fnd::Ref<TPEffect>& effect, TPDocument& document, const fnd::Dictionary* options);

private:
    TPAuthoringController& controller_;
};
