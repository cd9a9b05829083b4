#include "TavoloProducer/authoring/TPAuthoringController.hpp"

#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"

uint64_t TPAuthoringController::authorDocument(TPDocument& document, const fnd::Ref<fnd::Dictionary>&)
{
    TPMontageLock lock(document.montage().get());
    return 0;
}

void TPAuthoringController::upgradeDocument(TPDocument& document, const fnd::Ref<fnd::Dictionary>&)
{
    TPMontageLock lock(document.montage().get());
}

// Placeholder bodies until the controller's public operations are built.
std::vector<fnd::Ref<TPEffectContainer>> TPAuthoringController::effectContainersWithPaths(
    const std::vector<fnd::String>&, TPDocument&, const fnd::Ref<fnd::Dictionary>&)
{
    return {};
}
fnd::Ref<TPTransition> TPAuthoringController::transitionFromOptions(const fnd::Dictionary*) { return nullptr; }
void TPAuthoringController::beatAlignLayers(
    const std::vector<fnd::Ref<TPLayer>>&, TPAudioPlaylist&, TPDocument&, const fnd::Ref<fnd::Dictionary>&)
{
}
void TPAuthoringController::scaleDurationsInDocument(TPDocument&, const fnd::Ref<fnd::Dictionary>&) { }
void TPAuthoringController::reconfigureImagesInDocument(TPDocument&, const fnd::Ref<fnd::Dictionary>&) { }
void TPAuthoringController::reconfigureTitleEffectInDocument(TPDocument&, const fnd::Ref<fnd::Dictionary>&) { }
void TPAuthoringController::reconfigureColorSchemeInDocument(TPDocument&, const fnd::Ref<fnd::Dictionary>&) { }
bool TPAuthoringController::canDocumentFitToAudio(TPDocument&, const fnd::Ref<fnd::Dictionary>&, double*) { return false; }
bool TPAuthoringController::canScaleToAudioInDocument(TPDocument&, const fnd::Ref<fnd::Dictionary>&) { return false; }
fnd::Ref<fnd::Dictionary> TPAuthoringController::collectVersionInformationFromStyle(const fnd::String&) { return nullptr; }
void TPAuthoringController::setTitleTextToColor(const fnd::Ref<appkit::Color>&, TPDocument&, const fnd::Dictionary*) { }
