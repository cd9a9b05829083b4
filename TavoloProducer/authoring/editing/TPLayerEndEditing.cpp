// New containers at the end of a layer: the outro (or an empty fade-out
// container) is rebuilt after them, the transition into them is the host's
// or a drawn one, and the container before a fade-out dissolves into it.
#include "TavoloProducer/authoring/editing/TPEditingSteps.hpp"
#include "TavoloProducer/authoring/editing/TPEditingSupport.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/authoring/options/TPDelegateAnswers.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"

#include <cmath>

using namespace tpediting;

namespace {

using U = TPAuthoringUtilities;

/// "effectID/presetID" of the container's first effect, or nothing.
std::optional<fnd::String> firstEffectPresetID(const TPEffectContainer& container)
{
    if (container.countOfEffects() == 0)
        return std::nullopt;
    const auto& effect = container.effects().front();
    return fnd::String::format(
        "%@/%@", effect->effectID().value_or(fnd::String()), effect->presetID());
}

bool isOutroOf(const std::optional<fnd::String>& outro, const TPEffect& effect)
{
    const auto& effectID = effect.effectID();
    return outro && effectID && !effectID->isEmpty() && outro->hasPrefix(*effectID);
}

/// Gives the container before the last a "Dissolve" into the fade-out.
void dissolveIntoFadeOut(
    TPAuthoringController& controller, TPLayer& layer, const fnd::Dictionary* options)
{
    const auto& containers = layer.effectContainers();
    TPEffectContainer& before = *containers[containers.size() - 2];
    if (const auto& transition = before.transition()) {
        transition->setTransitionID(fnd::String(kDissolveTransition));
        return;
    }
    auto dissolve = TPTransition::transitionWithTransitionID(fnd::String(kDissolveTransition));
    if (auto drawn = controller.transitionFromOptions(options)) {
        const double seconds = drawn->duration();
        if (std::isfinite(seconds) && seconds > 0)
            dissolve->setDuration(seconds);
    }
    before.setTransition(dissolve);
}

} // namespace

void TPEditingSteps::addVideoPathsToEndOfLayer(const std::vector<fnd::String>& paths,
    TPLayer& layer, TPDocument& document, const fnd::Dictionary* options)
{
    const auto o = resolvedOptions(document, options);
    auto c = mutableOptions(o.get());
    const std::optional<fnd::String> outro = U::outroEffectIDFromOptions(c.get());
    const bool fadeOut = outro && *outro == kTPFadeOutEffect;

    fnd::Ref<TPEffectContainer> reference;
    if (layer.countOfEffectContainers() > 0) {
        const auto& containers = layer.effectContainers();
        const size_t last = containers.size() - 1;
        reference = containers[last];
        const bool empty = reference->countOfEffects() == 0;
        const bool remove = empty ? fadeOut : isOutroOf(outro, *reference->effects().front());
        // The new run does not start with the effect that will precede it.
        const TPEffectContainer& preceding
            = remove && last > 0 ? *containers[last - 1] : *reference;
        if (auto ignored = firstEffectPresetID(preceding))
            setOption(*c, kTPAuthoringInitiallyIgnoreEffect, fnd::Value(*ignored));
        if (remove) {
            layer.removeEffectContainersAtIndices(fnd::IndexSet(last));
            reference = nullptr;
        }
    }
    setOption(*c, kTPAuthoringUseTitleEffect,
        fnd::Value(layer.countOfEffectContainers() == 0 && U::useTitleEffectFromOptions(c.get())));

    const auto ordered = controller_.orderImages(paths, c.get());
    std::vector<fnd::Ref<TPEffectContainer>> containers;
    if (const fnd::Ref<fnd::Array> effects = controller_.effectsForImages(ordered, c.get()))
        containers = controller_.effectContainersWithImages(ordered, *effects, c.get());

    if (!reference) {
        layer.addEffectContainers(containers);
    } else {
        // The transition out of the kept last container into the new ones.
        const int64_t containerIndex = positionOf(layer.effectContainers(), reference.get());
        bool useDefault = true;
        if (controller_.delegate())
            useDefault = controller_.delegate()
                             ->shouldUseDefaultTransitionForEffectContainer(
                                 document, *reference, containerIndex, layer.zIndex())
                             .value_or(true);
        fnd::Ref<TPTransition> transition;
        if (useDefault)
            transition = controller_.transitionFromOptions(o.get());
        else if (controller_.delegate())
            transition = controller_.delegate()
                             ->needsTransitionForEffectContainer(
                                 document, *reference, containerIndex, layer.zIndex())
                             .value_or(nullptr);
        // The host may hand out one that the new containers already hold.
        transition = TPTransitionForContainer(transition, *reference);
        layer.addEffectContainers(containers);
        reference->setTransition(transition);
    }

    if (fadeOut && layer.countOfEffectContainers() > 2)
        dissolveIntoFadeOut(controller_, layer, c.get());
}
