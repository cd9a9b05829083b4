// Layers tied to another layer by the style ("matchDuration" scales a layer
// to its target's duration, "fillDuration" pads it to the target's end), and
// the leading offset of a lone layer.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/durations/TPDurationSteps.hpp"
#include "TavoloProducer/authoring/durations/TPDurationFigures.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include <cmath>
#include <optional>
#include <string_view>

using U = TPAuthoringUtilities;

namespace {

/// The layer that the style ties layer `index` to through `tie`, or null: the
/// layout entry of the index names another entry by `tie`; a layer with an ID
/// must be the one the style describes at that index; the named entry's
/// "zIndex" must be a place in `layers` (a place past them names nothing).
TPLayer* tiedLayer(const std::vector<fnd::Ref<TPLayer>>& layers, size_t index,
    const fnd::String& style, std::string_view tie)
{
    auto entry = U::layerDescriptionForLayerWithZIndex(static_cast<int64_t>(index), style);
    const fnd::Value key = entry ? entry->objectForKey(fnd::Value(tie)) : fnd::Value();
    if (!key.isString())
        return nullptr;
    const auto styles = TPStyleManager::sharedManager();
    if (const auto& id = layers[index]->layerID()) {
        const fnd::Value described
            = styles->layerIDForLayerIndex(static_cast<int64_t>(index), style);
        if (!described.isString() || described.stringValue() != *id)
            return nullptr;
    }
    auto description = styles->descriptionForStyleID(style);
    auto layout
        = description ? description->objectForKey(fnd::Value("layout")).asDictionary() : nullptr;
    auto target = layout ? layout->objectForKey(key).asDictionary() : nullptr;
    const fnd::Value z = target ? target->objectForKey(fnd::Value("zIndex")) : fnd::Value();
    if (!z.isNumber())
        return nullptr;
    const int64_t place = z.integerValue();
    if (place < 0 || static_cast<uint64_t>(place) >= layers.size())
        return nullptr;
    return layers[static_cast<size_t>(place)].get();
}

} // namespace

void TPDurationSteps::matchDurationsForLayers(
    const std::vector<fnd::Ref<TPLayer>>& layers, const fnd::Dictionary* options)
{
    const fnd::String style = U::styleFromOptions(options);
    for (size_t i = 0; i < layers.size(); ++i) {
        TPLayer* target = tiedLayer(layers, i, style, "matchDuration");
        if (!target)
            continue;
        TPLayer& layer = *layers[i];
        // A layer without duration has nothing to scale (its ratio would be infinite).
        if (!(layer.duration() > 0))
            continue;
        const double ratio = target->duration() / layer.duration();
        if (!std::isfinite(ratio) || ratio < 0)
            continue;
        const std::vector<fnd::Ref<TPEffectContainer>> containers = layer.effectContainers();
        tpdurations::SuspendedTimeCalculations suspended(layer);
        for (const fnd::Ref<TPEffectContainer>& container : containers) {
            const double scaled = container->duration() * ratio;
            if (std::isfinite(scaled))
                container->setDuration(scaled);
        }
    }
}

void TPDurationSteps::fillDurationsForLayers(
    const std::vector<fnd::Ref<TPLayer>>& layers, const fnd::Dictionary* options)
{
    const fnd::String style = U::styleFromOptions(options);
    for (size_t i = 0; i < layers.size(); ++i) {
        TPLayer* target = tiedLayer(layers, i, style, "fillDuration");
        if (!target)
            continue;
        TPLayer& layer = *layers[i];
        const double gap = target->duration() - layer.duration();
        if (!std::isfinite(gap))
            continue;
        const auto& containers = layer.effectContainers();
        if (!containers.empty() && containers.back()->effects().empty()) {
            // The trailing empty container ends where the target ends.
            const fnd::Ref<TPEffectContainer> last = containers.back();
            const double end = (layer.duration() + gap) - last->startTime();
            if (std::isfinite(end) && end >= 0)
                last->setDuration(end);
            continue;
        }
        // A negative gap leaves the new container at its duration of 0.
        auto filler = TPEffectContainer::effectContainer();
        filler->setDuration(tpdurations::usableDuration(gap, 0));
        layer.addEffectContainer(filler);
    }
}

void TPDurationSteps::checkForOffsetsForLayers(
    const std::vector<fnd::Ref<TPLayer>>& layers, const fnd::Dictionary*)
{
    if (layers.size() != 1)
        return;
    TPLayer& layer = *layers.front();
    if (layer.isAnimatedSetLayer()) {
        layer.setTimeIn(0.0);
        return;
    }
    const auto& containers = layer.effectContainers();
    if (!containers.empty() && containers.front()->effects().empty()
        && !containers.front()->transition())
        layer.removeEffectContainersAtIndices(fnd::IndexSet(size_t { 0 }));
}
