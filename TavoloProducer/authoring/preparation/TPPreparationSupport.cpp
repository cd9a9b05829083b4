/*
 * Finds the layer both preparations work on and reads back the state export preparation left in
 * document attributes and container user info; nothing is kept here between calls.
 */
#include "TavoloProducer/authoring/preparation/TPPreparationSupport.hpp"

#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringUtilities.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"

#include <cmath>

namespace tppreparation {

MainLayer mainLayerOf(const TPDocument& document, const fnd::Dictionary* options)
{
    MainLayer main;
    const int64_t count = document.countOfLayers();
    int64_t index = TPStyleManager::sharedManager()->indexOfMainLayerForStyleID(
        TPAuthoringUtilities::styleFromOptions(options));
    // Index 2 in a two-layer document becomes 1; without layers it becomes -1, and the options
    // returned stay null.
    if (index >= count)
        index = count - 1;
    if (index < 0)
        return main;
    main.index = index;
    // Copied so that the layer index set below stays out of the caller's dictionary.
    main.options = options ? fnd::dynamicRefCast<fnd::Dictionary>(options->mutableCopy())
                           : fnd::Dictionary::createMutable();
    main.options->setObject(fnd::Value(index), fnd::Value(kTPAuthoringLayerIndex));
    return main;
}

bool isPreparedForExport(const TPDocument& document)
{
    const fnd::Value prepared = document.documentAttributeForKey(kTPDocumentPreparedForExport);
    // Playback preparation stores false instead of removing the mark, so its presence alone is not
    // enough.
    return prepared.isNumber() && prepared.boolValue();
}

void restoreSavedExportDuration(TPEffectContainer& container)
{
    const fnd::Value saved
        = container.userInfoAttributeForKey(fnd::String(kSavedExportDurationKey));
    // The marker -1.0 fails the last test, so a container whose duration was kept is not resized.
    if (saved.isNumber() && std::isfinite(saved.doubleValue()) && saved.doubleValue() > 0)
        container.setDuration(saved.doubleValue());
}

} // namespace tppreparation
