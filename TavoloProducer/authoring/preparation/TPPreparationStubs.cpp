// Placeholder bodies until export and playback preparation are built.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"

bool TPAuthoringController::prepareDocumentForExport(TPDocument&, const fnd::Ref<fnd::Dictionary>&) { return false; }
void TPAuthoringController::prepareDocumentForPlayback(TPDocument&, const fnd::Ref<fnd::Dictionary>&) { }
