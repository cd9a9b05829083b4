// TPDocument's operations over the effects of its layers: the collections,
// the style's title and outro effects, the poster time, and the background
// colour handed to the style's background-colour layer.

#include "TavoloProducer/document/document/TPDocument.hpp"

#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"

#include "appkit/Color.hpp"

namespace {

fnd::Ref<fnd::Dictionary> tableEntry(const fnd::Dictionary* table, std::string_view key)
{
    // A null table answers null, so lookups can be nested without a check between them.
    return table ? table->objectForKey(fnd::Value(key)).asDictionary() : nullptr;
}

// The style's layout entry of the layer `layerID`, or null.
fnd::Ref<fnd::Dictionary> layoutEntry(const fnd::String& styleID, std::string_view layerID)
{
    auto description = TPStyleManager::sharedManager()->descriptionForStyleID(styleID);
    // The inner result is a temporary that lives until the end of the whole expression, so the raw
    // pointer taken from it stays valid during the outer lookup.
    return tableEntry(tableEntry(description.get(), "layout").get(), layerID);
}

} // namespace

// The order is that of the containers, then of the effects within each; allSlides builds on it and
// so keeps the same order.
std::vector<fnd::Ref<TPEffect>> TPDocument::allEffects() const
{
    std::vector<fnd::Ref<TPEffect>> all;
    for (const auto& container : allEffectContainers())
        all.insert(all.end(), container->effects().begin(), container->effects().end());
    return all;
}

std::vector<fnd::Ref<TPSlide>> TPDocument::allSlides() const
{
    std::vector<fnd::Ref<TPSlide>> all;
    for (const auto& effect : allEffects())
        all.insert(all.end(), effect->slides().begin(), effect->slides().end());
    return all;
}

// Finds the layer first, by ID and failing that by position, then picks the effect from that
// layer's first container. Null comes back when there is no style, no such layer, no container or
// too few effects.
fnd::Ref<TPEffect> TPDocument::titleEffect() const
{
    const auto style = currentStyle();
    if (!style)
        return nullptr;
    auto layout = TPStyleManager::sharedManager()->titleEffectLayoutForStyleID(*style);
    // "background" stands unless the title layout names another layer as a string.
    fnd::String layerID("background");
    if (layout)
        if (fnd::Value named = layout->objectForKey(fnd::Value("layer")); named.isString())
            layerID = named.stringValue();
    fnd::Ref<TPLayer> layer;
    for (const auto& candidate : mLayers.items())
        if (candidate->layerID() && *candidate->layerID() == layerID) {
            layer = candidate;
            break;
        }
    // No layer carries the ID, so the `zIndex` of its layout entry is used as a position in the
    // document's layers. Without an entry or a numeric value the position is 0. With three layers,
    // positions 0 to 2 are accepted and 3 gives null.
    if (!layer) {
        auto entry = layoutEntry(*style, layerID.utf8());
        fnd::Value z = entry ? entry->objectForKey(fnd::Value("zIndex")) : fnd::Value();
        const int64_t index = z.isNumber() ? z.integerValue() : 0;
        if (index < 0 || index >= static_cast<int64_t>(mLayers.count()))
            return nullptr;
        layer = mLayers.items()[static_cast<size_t>(index)];
    }
    if (layer->effectContainers().empty())
        return nullptr;
    const auto& effects = layer->effectContainers().front()->effects();
    // A `backgroundEffect` in the layout means the first effect is the backdrop and the title
    // comes second. In that case k is 1 and a container with a single effect gives null; otherwise
    // k is 0 and one effect is enough.
    const size_t k = layout && layout->objectForKey(fnd::Value("backgroundEffect")).hasValue() ? 1 : 0;
    return effects.size() < k + 1 ? nullptr : effects[k];
}

// Looks only in the last container of the last main layer, and only if the style's layout entry
// for that layer has `outroEffect` as a string.
fnd::Ref<TPEffect> TPDocument::outroEffect() const
{
    const auto style = currentStyle();
    const auto main = mainLayers();
    if (!style || main.empty() || !main.back()->layerID())
        return nullptr;
    const TPLayer& layer = *main.back();
    auto entry = layoutEntry(*style, layer.layerID()->utf8());
    fnd::Value outro = entry ? entry->objectForKey(fnd::Value("outroEffect")) : fnd::Value();
    if (!outro.isString() || layer.effectContainers().empty())
        return nullptr;
    const std::string_view id = outro.stringValue().utf8();
    // The layout's string must begin with the effect's ID, not equal it, so an entry "Fade/2"
    // matches an effect "Fade". The first match in container order wins, and effects without an ID
    // are skipped.
    for (const auto& effect : layer.effectContainers().back()->effects())
        if (effect->effectID() && id.starts_with(effect->effectID()->utf8()))
            return effect;
    return nullptr;
}

// Scales the catalogue's poster time to the length the effect has in this document. Whenever a
// layer, an effect or a usable catalogue length is lacking, the answer is 1.0.
double TPDocument::posterTime() const
{
    int64_t i = 0;
    if (const auto style = currentStyle())
        i = TPStyleManager::sharedManager()->indexOfMainLayerForStyleID(*style);
    // An index past the end falls back to the last layer: 5 with three layers becomes 2. With no
    // layers it becomes -1, which the next check catches.
    if (i >= static_cast<int64_t>(mLayers.count()))
        i = static_cast<int64_t>(mLayers.count()) - 1;
    if (i < 0)
        return 1.0;
    const auto& containers = mLayers.items()[static_cast<size_t>(i)]->effectContainers();
    if (containers.empty())
        return 1.0;
    // If the first container has no effects, the second is tried, but none beyond it.
    const size_t k = containers.front()->effects().empty() ? 1 : 0;
    if (k >= containers.size() || containers[k]->effects().empty())
        return 1.0;
    const TPEffect& effect = *containers[k]->effects().front();
    const fnd::String effectID = effect.effectID().value_or(fnd::String());
    auto catalogue = TPEffectManager::sharedManager();
    // This is the divisor below, so it must be positive; the negated comparison also turns away
    // NaN.
    const double full = catalogue->defaultFullDurationForEffectID(effectID);
    // A catalogue without a length for the effect gives no poster frame of its own.
    if (!(full > 0))
        return 1.0;
    // For example, a poster time of 1 in a default length of 4, with the effect lasting 6 here,
    // gives 6 * (1 / 4) = 1.5.
    return effect.fullDuration() * (catalogue->defaultPosterFrameTimeForEffectID(effectID, effect.presetID()) / full);
}

// Sets the colour on the root container, then on the effects of the layer the style names for it.
// Without a style or a named layer, only the root changes.
void TPDocument::setBackgroundColor(const std::optional<TCColor>& color)
{
    {
        // The inner block limits the montage lock to the root container's change; it is released
        // before the catalogue is asked and the effects are updated.
        TPMontageLock lock(mMontage.get());
        if (TCContainerParallelizer* root = rootContainer())
            root->setBackgroundColor(color);
    }
    const auto style = currentStyle();
    if (!style)
        return;
    fnd::Value layerID = TPStyleManager::sharedManager()->backgroundColorLayerForStyleID(*style);
    if (!layerID.isString())
        return;
    // Without a colour this stays an empty value, which is still handed to the effects below.
    fnd::Value value;
    if (color)
        value = fnd::Value(fnd::Ref<fnd::Object>(appkit::Color::colorWithCalibratedRed(color->red, color->green, color->blue, color->alpha)));
    // There is no early exit: every layer with the matching ID is updated, in all its containers,
    // whereas titleEffect stops at the first match.
    for (const auto& layer : mLayers.items()) {
        if (!layer->layerID() || *layer->layerID() != layerID.stringValue())
            continue;
        for (const auto& container : layer->effectContainers())
            for (const auto& effect : container->effects())
                effect->setEffectAttributeForKey(value, fnd::String("backgroundColor"));
    }
}
