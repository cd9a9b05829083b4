// Beat alignment: each container's first effect has its phase boundaries
// moved onto the closest beats and its transition fitted to a beat; then,
// when the soundtrack sets the show's length, the layer is fitted to it.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/fitting/TPFittingSteps.hpp"
#include "TavoloProducer/authoring/fitting/TPFitting.hpp"
#include "TavoloProducer/catalogues/transitions/TPTransitionManager.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include <cmath>

using namespace tpfitting;

void TPFittingSteps::beatAlignLayer(
    TPLayer& layer, const std::vector<double>& beats, const fnd::Dictionary* options)
{
    beatAlignEffectContainers(
        std::vector<fnd::Ref<TPEffectContainer>>(layer.effectContainers()), beats, options);
    const FitOptions fit = FitOptions::from(options);
    const double audio = fit.audioDuration;
    if (TPAuthoringUtilities::layerCanSkipScaleCalculation(layer, options) || audio <= 0
        || fit.scalingMode != 1)
        return;
    // The gate compares beats per second with seconds, kept as the system has it (TPFitting.hpp).
    if (canFitByBeats(layer.countOfEffectContainers(), beats.size(), audio, fit.minimumEffect,
            fit.minimumTransition)) {
        scaleLayerToMatchAudioWithBeats(layer, beats, options);
        if (layer.duration() != audio) {
            beatAlignEffectContainers(
                std::vector<fnd::Ref<TPEffectContainer>>(layer.effectContainers()), beats, options);
            scaleLayerToMatchAudioWithBeats(layer, beats, options);
            if (layer.duration() != audio && layer.countOfEffectContainers() > 0) {
                // What whole beats could not take up, the last container does.
                TPEffectContainer& last = *layer.effectContainers().back();
                const double d = last.duration() - (layer.duration() - audio);
                if (d >= fit.minimumEffect)
                    setContainerDuration(last, d);
            }
        }
    }
    if (layer.duration() != audio)
        scaleLayerToMatchAudio(layer, options);
}

void TPFittingSteps::beatAlignEffectContainers(
    const std::vector<fnd::Ref<TPEffectContainer>>& containers, const std::vector<double>& beats,
    const fnd::Dictionary* options)
{
    const size_t n = beats.size();
    if (n == 0)
        return;
    const FitOptions fit = FitOptions::from(options);
    const bool adjustTransitions = !fit.lockTransitions;
    const auto transitionCatalogue = TPTransitionManager::sharedManager();
    // The search index the closest-beat searches share, and the index of the
    // last snap of the container before (the run ends after the container
    // that follows one whose last snap landed on the last beat).
    int64_t index = 0;
    int64_t recorded = 0;
    const auto closest
        = [&](double time) { return controller_.findClosestBeatForTime(time, beats, &index); };

    for (const auto& held : containers) {
        TPEffectContainer& container = *held;
        if (container.effects().empty())
            continue;
        TPEffect& effect = *container.effects().front();
        const double minimum = minimumOfContainer(container, fit.minimumEffect, true);
        const double s = container.startTime();
        const double pIn = effect.phaseInDuration();
        const double main = effect.mainDuration();
        const double pOut = effect.phaseOutDuration();
        const double outro = container.outroTransitionDuration();

        // Snapping: an absent phase keeps its boundary where the one before ends.
        const double inEnd = pIn != 0 ? closest(s + pIn) : s;
        double mainEnd = closest(inEnd + main);
        double outEnd = pOut != 0 ? closest(mainEnd + pOut) : mainEnd;
        int64_t anchor = index;
        const double newIn = pIn != 0 ? inEnd - s : 0;
        double newMain = mainEnd - newIn - s;
        const auto phaseOutTo = [&] { return pOut != 0 ? outEnd - newMain - newIn - s : 0; };
        double newOut = phaseOutTo();
        double total = newIn + newMain + newOut;

        // Below the minimum, the main phase grows beat by beat, then by the rest.
        if (total < minimum) {
            size_t k = anchor >= 0 && size_t(anchor) < n ? size_t(anchor) + 1 : n;
            for (; total < minimum && k < n; ++k) {
                const double step = beats[k] - beats[k - 1];
                newMain += step;
                mainEnd += step;
                total += step;
            }
            if (total < minimum) {
                const double rest = minimum - total;
                newMain += rest;
                mainEnd += rest;
                total += rest;
            }
            outEnd = pOut != 0 ? closest(mainEnd + pOut) : mainEnd;
            newOut = phaseOutTo();
            anchor = index;
        }

        // At the end of the music this container and all later ones keep their durations.
        if (!(beats.back() > outEnd))
            return;

        if (const auto& transition = container.transition(); transition && adjustTransitions) {
            const double candidate = std::fabs(outEnd - closest(outEnd - outro));
            const double strength = transitionCatalogue->beatStrengthForTransitionID(
                transition->transitionID().value_or(fnd::String()));
            const double tolerance = 0.1 + 0.4 * strength;
            // Kept when not within the tolerance (also when that is not a number).
            if (std::fabs(outro - candidate) <= tolerance && candidate >= fit.minimumTransition)
                setTransitionDuration(*transition, candidate);
        }

        const double incoming = container.introTransitionDuration();
        const double outgoing = container.outroTransitionDuration();
        const double need = incoming + outgoing;
        if (need > newIn + newMain + newOut)
            newMain += need - (newIn + newMain + newOut);

        setPhases(effect, fit.matchPhases ? incoming : newIn, newMain,
            fit.matchPhases ? outgoing : newOut);

        if (recorded == int64_t(n) - 1)
            return;
        recorded = anchor;
    }
}
