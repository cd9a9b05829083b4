// Placeholder bodies until the crops are built.
#include "TavoloProducer/authoring/crops/TPCropController.hpp"

#include "TavoloProducer/document/document/TPDocument.hpp"

// Hands out one shared controller, created on the first call, whose crop operations have empty
// bodies and leave slides and document untouched.
TPCropController& TPCropController::sharedController()
{
    // The object is never deleted, so references to it stay valid even during static destruction.
    static TPCropController* controller = new TPCropController;
    return *controller;
}
TPCropController::TPCropController() = default;
TPCropController::~TPCropController() = default;
void TPCropController::cropSlidesInDocument(TPDocument&, const fnd::Dictionary*) { }
void TPCropController::applyCropToSlidesInEffectContainers(
    const std::vector<fnd::Ref<TPEffectContainer>>&, TPDocument&, const fnd::Dictionary*)
{
}
void TPCropController::applyCropToSlide(TPSlide&, TPDocument&, const fnd::Dictionary*) { }
