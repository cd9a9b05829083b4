// The style's title effect during a container edit: taken out of the first
// container of the main layer before containers move, put back into the
// (new) first container after, as its last effect.
#include "TavoloProducer/authoring/editing/TPEditingSteps.hpp"
#include "TavoloProducer/authoring/editing/TPEditingSupport.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"

using namespace tpediting;

namespace {

/// The document's layer at `index`, or null.
TPLayer* layerAt(const TPDocument& document, int64_t index)
{
    if (index < 0 || index >= document.countOfLayers())
        return nullptr;
    return document.objectInLayersAtIndex(index).get();
}

} // namespace

fnd::Ref<TPEffect> TPEditingSteps::grabAndRemoveTitleEffectFromDocument(
    TPDocument& document, const fnd::Dictionary* options)
{
    const auto o = resolvedOptions(document, options);
    const auto layout = TPAuthoringUtilities::titleEffectFromOptions(o.get());
    if (!layout)
        return nullptr;
    const fnd::Value presetID = layout->objectForKey(fnd::Value("presetID"));
    if (!presetID.isString())
        return nullptr;
    const fnd::String style = TPAuthoringUtilities::styleFromOptions(o.get());
    const auto styles = TPStyleManager::sharedManager();
    const int64_t titleLayer = styles->indexOfTitleEffectLayerForStyleID(style);
    if (titleLayer != styles->indexOfMainLayerForStyleID(style))
        return nullptr;
    TPLayer* layer = layerAt(document, titleLayer);
    if (!layer || layer->countOfEffectContainers() == 0)
        return nullptr;

    TPEffectContainer& first = *layer->effectContainers().front();
    const fnd::String title = presetID.asString();
    const auto& effects = first.effects();
    for (size_t i = 0; i < effects.size(); ++i) {
        const auto& effectID = effects[i]->effectID();
        if (!effectID || effectID->isEmpty() || !title.hasPrefix(*effectID))
            continue;
        fnd::Ref<TPEffect> effect = effects[i];
        first.removeEffectsAtIndices(fnd::IndexSet(i));
        return effect;
    }
    return nullptr;
}

void TPEditingSteps::readdTitleEffect(
    const fnd::Ref<TPEffect>& effect, TPDocument& document, const fnd::Dictionary* options)
{
    if (!effect || effect->parentContainer())
        return;
    // The effect was taken from the main layer, which is the title layer
    // whenever one is taken out; asking the catalogue for the title layer
    // again would pick a title layout anew, possibly of another layer.
    const auto o = resolvedOptions(document, options);
    const fnd::String style = TPAuthoringUtilities::styleFromOptions(o.get());
    TPLayer* layer
        = layerAt(document, TPStyleManager::sharedManager()->indexOfMainLayerForStyleID(style));
    if (layer && layer->countOfEffectContainers() > 0)
        layer->effectContainers().front()->addEffect(effect);
}
