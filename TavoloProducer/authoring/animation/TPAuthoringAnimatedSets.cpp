#include "TavoloProducer/authoring/TPAuthoringController.hpp"

void TPAuthoringController::createAnimatedSetsInLayer(TPLayer&, const fnd::Ref<fnd::Dictionary>&) { }
