// Preparing a show's main layer for playback after an export: the export
// container goes, the saved durations come back and the last container gets
// the loop transition (or the host's, through the delegate).
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/preparation/TPPreparationSteps.hpp"
#include "TavoloProducer/authoring/controller/TPAuthoringRunSupport.hpp"
#include "TavoloProducer/authoring/options/TPDelegateAnswers.hpp"
#include "TavoloProducer/authoring/preparation/TPPreparationSupport.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include <cmath>
#include <mutex>

using U = TPAuthoringUtilities;
using namespace tppreparation;

void TPPreparationSteps::prepareDocumentForPlayback(
    TPDocument& document, const fnd::Ref<fnd::Dictionary>& options)
{
    std::lock_guard serialised(TPAuthoringLock());
    const auto given = tpcontroller::resolvedOptions(options, document);
    const fnd::Dictionary* O = given.get();
    const MainLayer mainLayer = mainLayerOf(document, O);
    if (mainLayer.index < 0)
        return;
    const fnd::Dictionary* W = mainLayer.options.get();

    TPMontageLock montage(document.montage().get());
    const fnd::Ref<TPLayer> layer = document.objectInLayersAtIndex(mainLayer.index);
    if (layer->effectContainers().empty())
        return;
    const fnd::Ref<TPEffectContainer> last = layer->effectContainers().back();
    const bool removesExportContainer
        = U::exportTransitionIDFromOptions(W).has_value() && isPreparedForExport(document);
    // The export container alone in the layer has no container before it to
    // restore: the document is left as it is.
    if (removesExportContainer && last->index() < 1)
        return;

    if (const fnd::Value saved = document.documentAttributeForKey(kExportLoopingModeKey);
        saved.hasValue()) {
        if (saved.isNumber())
            document.setLoopingMode(saved.intValue());
        document.setDocumentAttribute(fnd::Value(), kExportLoopingModeKey);
    }

    const bool loop = U::shouldComputeLoopTransitionFromOptions(W);
    const bool hasExportTransition = U::exportTransitionIDFromOptions(W).has_value();
    if (hasExportTransition || last->countOfEffects() == 0 || loop) {
        fnd::Ref<TPEffectContainer> target = last;
        if (removesExportContainer) {
            const int64_t index = last->index();
            target = layer->effectContainers()[size_t(index - 1)];
            layer->removeEffectContainersAtIndices(fnd::IndexSet(size_t(index)));
        }
        // The host decides first; not answering counts as "use the default".
        fnd::Ref<TPTransition> transition;
        const std::optional<bool> useDefault = controller_.delegate()
            ? controller_.delegate()->shouldUseDefaultTransitionForEffectContainer(
                document, *target, target->index(), mainLayer.index)
            : std::nullopt;
        if (!useDefault.value_or(true)) {
            if (auto answer = controller_.delegate()->needsTransitionForEffectContainer(
                    document, *target, target->index(), mainLayer.index))
                transition = TPTransitionForContainer(*answer, *target);
        } else if (loop) {
            transition = controller_.loopTransitionFromOptions(W);
            // A length that is no length keeps the transition's own.
            if (const double duration = U::transitionDurationFromOptions(W);
                transition && std::isfinite(duration) && duration >= 0)
                transition->setDuration(duration);
        }
        // The export transition goes before the saved duration comes back:
        // under safe timing it would hold the container at its export length.
        if (transition || target->transition()) {
            target->setTransition(nullptr);
            restoreSavedExportDuration(*target);
            if (transition)
                target->setTransition(transition);
        }
        if (U::audioScalingModeFromOptions(O) == 1)
            controller_.scaleDurationsInDocument(document, mainLayer.options);
        controller_.matchDurationsForLayers(document.layers(), W);
        controller_.fillDurationsForLayers(document.layers(), W);
    }
    document.setDocumentAttribute(fnd::Value(false), kTPDocumentPreparedForExport);
}
