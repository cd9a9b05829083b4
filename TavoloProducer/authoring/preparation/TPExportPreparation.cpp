// Preparing a show's main layer for a movie export: the loop transition at
// its end is taken off, or the style's export transition is put on and
// followed by an empty container of its own; the looping mode is switched
// off for a show fitted to its soundtrack. Markers let playback preparation
// undo it. A document already prepared is left as it is, so no second
// export container is ever appended.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/preparation/TPPreparationSteps.hpp"
#include "TavoloProducer/authoring/controller/TPAuthoringRunSupport.hpp"
#include "TavoloProducer/authoring/preparation/TPPreparationSupport.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

using U = TPAuthoringUtilities;
using namespace tppreparation;

namespace {

void saveExportDuration(TPEffectContainer& container, double seconds)
{
    container.setUserInfoAttributeForKey(fnd::Value(seconds), fnd::String(kSavedExportDurationKey));
}

} // namespace

bool TPPreparationSteps::prepareDocumentForExport(
    TPDocument& document, const fnd::Ref<fnd::Dictionary>& options)
{
    std::lock_guard serialised(TPAuthoringLock());
    const auto given = tpcontroller::resolvedOptions(options, document);
    const fnd::Dictionary* O = given.get();
    const MainLayer mainLayer = mainLayerOf(document, O);
    if (mainLayer.index < 0)
        return false;
    const fnd::Dictionary* W = mainLayer.options.get();

    TPMontageLock montage(document.montage().get());
    if (isPreparedForExport(document))
        return false;
    bool changed = false;
    const fnd::Ref<TPLayer> layer = document.objectInLayersAtIndex(mainLayer.index);
    const fnd::Ref<TPEffectContainer> last
        = layer->effectContainers().empty() ? nullptr : layer->effectContainers().back();

    if (!U::exportTransitionIDFromOptions(W)) {
        if (last && last->countOfEffects() == 0 && last->transition()) {
            // An empty closing container exists only for the loop: it shrinks away.
            changed = true;
            const double before = last->duration();
            last->setTransition(nullptr);
            saveExportDuration(*last, last->duration());
            last->setDuration(std::max(0.0, last->duration() - before));
        } else if (last && last->transition()) {
            changed = true;
            last->setTransition(nullptr);
        }
    } else {
        const fnd::Ref<TPTransition> transition = controller_.exportTransitionFromOptions(W);
        // A style's length that is no length gives an export container of none.
        const double styled = U::exportTransitionDurationFromOptions(W);
        const double duration = std::isfinite(styled) && styled > 0 ? styled : 0.0;
        if (transition)
            transition->setDuration(duration);
        auto exportContainer = TPEffectContainer::effectContainer();
        exportContainer->setDuration(duration);
        layer->addEffectContainer(exportContainer);
        if (last) {
            // The last container must outlast the transition into the export container.
            if (last->duration() - last->introTransitionDuration() < duration) {
                saveExportDuration(*last, last->duration());
                last->setDuration(last->introTransitionDuration() + duration);
            } else {
                saveExportDuration(*last, -1.0);
            }
            last->setTransition(transition);
        }
        changed = true;
    }

    if (changed) {
        if (U::audioScalingModeFromOptions(O) == 1) {
            document.setDocumentAttribute(
                fnd::Value(int64_t { document.loopingMode() }), kExportLoopingModeKey);
            document.setLoopingMode(0);
        }
        document.setDocumentAttribute(fnd::Value(true), kTPDocumentPreparedForExport);
        controller_.matchDurationsForLayers(document.layers(), W);
        controller_.fillDurationsForLayers(document.layers(), W);
    }
    return changed;
}
