// What the edits read of a layer's ends (its intro offset and its outro's
// slides) and the removal of layers an edit left empty.
#include "TavoloProducer/authoring/editing/TPEditingSteps.hpp"
#include "TavoloProducer/authoring/editing/TPEditingSupport.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"

using namespace tpediting;

// Reads the two ends of a layer for the container edits and drops layers left without containers.
// The intro count is the offset added to the caller's indexes. The outro count helps decide
// whether the last container keeps its place, so -1 (no matching outro effect) must stay distinct
// from 0 (an outro without slides).
int64_t TPEditingSteps::numberOfSlidesForOutroInLayer(
    TPLayer& layer, const fnd::Dictionary* options)
{
    fnd::Ref<fnd::Dictionary> own;
    if (!options)
        if (const TPDocumentServices* document = layer.parentDocument())
            own = document->documentAttributeForKey(kTPDocumentAuthoringOptions).asDictionary();
    auto forLayer = mutableOptions(options ? options : own.get());
    setOption(*forLayer, kTPAuthoringLayerIndex, fnd::Value(layer.zIndex()));
    const auto outro = TPAuthoringUtilities::outroEffectIDFromOptions(forLayer.get());
    if (!outro)
        return -1;
    const auto& containers = layer.effectContainers();
    if (containers.empty() || containers.back()->countOfEffects() == 0)
        return -1;
    const auto& effect = containers.back()->effects().back();
    const auto& effectID = effect->effectID();
    // The option's ID must begin with the effect's, not the reverse: effect "Abc" matches option
    // "Abc1". An empty ID is ruled out first because it is a prefix of every string.
    if (!effectID || effectID->isEmpty() || !outro->hasPrefix(*effectID))
        return -1;
    return static_cast<int64_t>(effect->slides().size());
}

int64_t TPEditingSteps::countOfEmptyContainersInIntroOfLayer(
    TPLayer& layer, const fnd::Dictionary*)
{
    int64_t count = 0;
    for (const auto& container : layer.effectContainers()) {
        // Effect counts of 0, 0, 3, 0 give 2; a layer of only empty containers gives its full
        // container count.
        if (container->countOfEffects() > 0)
            break;
        ++count;
    }
    return count;
}

void TPEditingSteps::checkForEmptyLayersInDocument(TPDocument& document)
{
    // Without any slide, layers go even if they still hold containers, such as a lone fade-out.
    if (document.allSlides().empty()) {
        document.removeAllLayers();
        return;
    }
    // Indices are gathered first and removed in one call, so the positions stay valid during the
    // loop.
    fnd::IndexSet empty;
    const auto& layers = document.layers();
    for (size_t i = 0; i < layers.size(); ++i)
        if (layers[i]->countOfEffectContainers() == 0)
            empty.addIndex(i);
    if (!empty.isEmpty())
        document.removeLayersAtIndices(empty);
}
