// Fitting a layer to the audio duration: in proportion, or by whole beat
// intervals. Neither fit is made without audio (no positive, finite audio
// duration), and a fit that has nothing to divide by leaves the layer as it
// is: the proportional fit when the scaled containers and the transitions
// last 0 s together, the fit by beats when the layer has no containers.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/fitting/TPFittingSteps.hpp"
#include "TavoloProducer/authoring/fitting/TPFitting.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include <algorithm>

using namespace tpfitting;

namespace {

using Containers = std::vector<fnd::Ref<TPEffectContainer>>;

/// The incoming transition the fits count for container `index`: the
/// first container of a layer whose last one has a transition (the loop
/// transition) counts its own outgoing one.
double incomingOf(const Containers& containers, size_t index)
{
    if (index == 0 && containers.back()->transition())
        return containers.front()->outroTransitionDuration();
    return containers[index]->introTransitionDuration();
}

bool beginsWithEffectOf(const std::optional<fnd::String>& outro, const TPEffectContainer& container)
{
    if (!outro || container.effects().empty())
        return false;
    const auto& id = container.effects().back()->effectID();
    return id && !id->isEmpty() && outro->hasPrefix(*id);
}

/// The index of the beat nearest `time` in the search variable `index`
/// (left as it was for a time of 0); kNotFound when it holds none.
size_t beatIndexNear(TPAuthoringController& controller, double time,
    const std::vector<double>& beats, int64_t& index)
{
    controller.findClosestBeatForTime(time, beats, &index);
    return index >= 0 && size_t(index) < beats.size() ? size_t(index) : fnd::kNotFound;
}

} // namespace

void TPFittingSteps::scaleLayerToMatchAudio(TPLayer& layer, const fnd::Dictionary* options)
{
    const FitOptions fit = FitOptions::from(options);
    const double audio = fit.audioDuration;
    const Containers containers = layer.effectContainers();
    if (audio <= 0 || containers.empty())
        return;
    const double length = layer.duration();
    double transitions = 0;
    for (const auto& container : containers)
        transitions += container->outroTransitionDuration();

    if (transitions > audio) {
        // The transitions alone outlast the audio: they shrink in proportion,
        // and each container lasts just its two transitions.
        const double ratio = audio / transitions;
        for (size_t i = 0; i < containers.size(); ++i) {
            TPEffectContainer& container = *containers[i];
            const double minimum = minimumOfContainer(container, fit.minimumEffect, false);
            if (const auto& transition = container.transition()) {
                const double t
                    = std::max(container.outroTransitionDuration() * ratio, fit.minimumTransition);
                setTransitionDuration(*transition, t);
                if (fit.matchPhases)
                    for (const auto& effect : container.effects())
                        setPhases(*effect, fit.minimumTransition, effect->mainDuration(),
                            fit.minimumTransition);
                const double incoming = incomingOf(containers, i);
                setContainerDuration(container, std::max(incoming + t, minimum));
            } else if (const double incoming = container.introTransitionDuration(); incoming != 0) {
                setContainerDuration(container, std::max(incoming, minimum));
            }
        }
        return;
    }

    // The empty offset container before the show and the outro container
    // (unless the outro is scaled) keep their durations.
    const auto& first = containers.front();
    const auto& last = containers.back();
    const bool holdFirst = first->effects().empty();
    const bool holdLast = last->effects().empty()
        || (beginsWithEffectOf(TPAuthoringUtilities::outroEffectIDFromOptions(options), *last)
            && !TPAuthoringUtilities::scaleOutroEffectFromOptions(options));
    double fixed = 0;
    if (holdFirst)
        fixed += first->duration();
    if (holdLast && (last != first || !holdFirst))
        fixed += last->duration();
    const double scaled = length - fixed + transitions;
    if (scaled == 0)
        return;
    const double factor = (audio - fixed + transitions) / scaled;
    if (!std::isfinite(factor))
        return;
    for (size_t i = 0; i < containers.size(); ++i) {
        TPEffectContainer& container = *containers[i];
        if ((i == 0 && holdFirst) || (i + 1 == containers.size() && holdLast))
            continue;
        double d = container.duration() * factor;
        const double overlap = container.outroTransitionDuration() + incomingOf(containers, i);
        if (overlap > d)
            d = overlap;
        const double minimum = minimumOfContainer(container, fit.minimumEffect, false);
        if (minimum > d)
            d = minimum;
        setContainerDuration(container, d);
    }
}

void TPFittingSteps::scaleLayerToMatchAudioWithBeats(
    TPLayer& layer, const std::vector<double>& beats, const fnd::Dictionary* options)
{
    const FitOptions fit = FitOptions::from(options);
    const double audio = fit.audioDuration;
    const size_t n = beats.size();
    if (audio <= 0 || n == 0 || layer.countOfEffectContainers() == 0)
        return;
    const double length = layer.duration();
    Containers order = layer.effectContainers();
    int64_t index = int64_t(fnd::kNotFound);

    if (length < audio) {
        // Lengthening: the shortest containers first, one beat interval each pass.
        const size_t start = beatIndexNear(controller_, length, beats, index);
        if (start == fnd::kNotFound)
            return; // a length of 0: no beat to start from
        const size_t passes = n - start;
        std::stable_sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a->duration() < b->duration(); });
        for (size_t pass = 0; pass < passes; ++pass) {
            TPEffectContainer& container = *order[pass % order.size()];
            const size_t k
                = beatIndexNear(controller_, container.startTime() + container.duration(), beats, index);
            if (k == fnd::kNotFound || k + 1 >= n)
                continue;
            const double d = container.duration() + (beats[k + 1] - beats[k]);
            if (d >= container.outroTransitionDuration() + container.introTransitionDuration())
                setContainerDuration(container,
                    std::max(d, minimumOfContainer(container, fit.minimumEffect, false)));
        }
    } else if (audio < length) {
        // Shortening: the longest containers first, one beat interval each
        // pass; with more passes than containers, the first ones again.
        size_t k = 0;
        size_t passes = 0;
        while (beats[k] < (length - audio) + beats[0] && k < n - 1) {
            ++k;
            ++passes;
        }
        std::stable_sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a->duration() > b->duration(); });
        if (passes > order.size()) {
            size_t extra = passes - order.size();
            if (extra >= order.size())
                extra = order.size() - 1;
            const Containers again(order.begin(), order.begin() + long(extra));
            order.insert(order.end(), again.begin(), again.end());
        }
        index = int64_t(k);
        for (size_t pass = 0; pass < passes; ++pass) {
            TPEffectContainer& container = *order[pass % order.size()];
            const size_t at
                = beatIndexNear(controller_, container.startTime() + container.duration(), beats, index);
            if (at == fnd::kNotFound || at == 0)
                continue;
            const double d = container.duration() - (beats[at] - beats[at - 1]);
            if (d >= container.introTransitionDuration() + container.outroTransitionDuration())
                setContainerDuration(container,
                    std::max(d, minimumOfContainer(container, fit.minimumEffect, false)));
        }
    }
}
