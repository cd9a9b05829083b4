// Placeholder bodies until the editing operations are built.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"

#include "TavoloProducer/model/effects/TPEffect.hpp"

// Gives the controller's editing entry points bodies that change nothing: the document, its layers
// and its paths stay as they were, and the three that return a value give a fixed one.
void TPAuthoringController::moveSlidesFromIndicies(const fnd::IndexSet&, int64_t, TPDocument&, const fnd::Ref<fnd::Dictionary>&) { }
void TPAuthoringController::insertVideoPaths(const std::vector<fnd::String>&, int64_t, TPDocument&, const fnd::Ref<fnd::Dictionary>&) { }
void TPAuthoringController::removeSlidesAtIndicies(const fnd::IndexSet&, TPDocument&, const fnd::Ref<fnd::Dictionary>&) { }
void TPAuthoringController::reorderImagesInDocument(TPDocument&, const fnd::Dictionary*) { }
void TPAuthoringController::addVideoPathsToEndOfLayer(const std::vector<fnd::String>&, TPLayer&, TPDocument&, const fnd::Dictionary*) { }
// Null tells the container edits that no title effect was taken out, so they skip
// readdTitleEffect.
fnd::Ref<TPEffect> TPAuthoringController::grabAndRemoveTitleEffectFromDocument(TPDocument&, const fnd::Dictionary*) { return nullptr; }
void TPAuthoringController::readdTitleEffect(const fnd::Ref<TPEffect>&, TPDocument&, const fnd::Dictionary*) { }
void TPAuthoringController::checkForEmptyLayersInDocument(TPDocument&) { }
// In endGuard 0 reads as an outro without slides, so a layer with containers gets a guard of 1.
int64_t TPAuthoringController::numberOfSlidesForOutroInLayer(TPLayer&, const fnd::Dictionary*) { return 0; }
// With 0 the container edits use the caller's indexes unshifted.
int64_t TPAuthoringController::countOfEmptyContainersInIntroOfLayer(TPLayer&, const fnd::Dictionary*) { return 0; }
