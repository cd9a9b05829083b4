// Placeholder bodies until the reconfiguration steps are built.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"

void TPAuthoringController::configureTransitionsInDocument(TPDocument&, const fnd::Dictionary*) { }
void TPAuthoringController::configureFiltersInDocument(TPDocument&, const fnd::Dictionary*) { }
