// Helpers of the fitting steps.
#include "TavoloProducer/authoring/fitting/TPFitting.hpp"

#include "TavoloProducer/authoring/options/TPAuthoringUtilities.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "TavoloProducer/model/transitions/TPTransition.hpp"

#include <algorithm>

namespace tpfitting {

// Prepares the numbers the fits compute with and guards what they write back. FitOptions::from
// zeroes unusable durations, so the steps need no further checks on them. minimumOfContainer gives
// the floor below which a container is not shortened, and canFitByBeats gates the fit by beats.
// Results reach the model through the set functions, which drop a value outside 0 to
// kLongestDuration.
FitOptions FitOptions::from(const fnd::Dictionary* options)
{
    using U = TPAuthoringUtilities;
    FitOptions fit;
    const double audio = U::audioDurationFromOptions(options);
    fit.audioDuration = optionSeconds(audio);
    fit.minimumEffect = optionSeconds(U::minimumEffectDurationFromOptions(options));
    fit.minimumTransition = optionSeconds(U::minimumTransitionDurationFromOptions(options));
    fit.matchPhases = U::matchPhasesWithTransitionFromOptions(options);
    fit.lockTransitions = U::lockTransitionDurationFromOptions(options);
    fit.scalingMode = U::audioScalingModeFromOptions(options);
    return fit;
}

double minimumOfContainer(const TPEffectContainer& container, double optionMinimum, bool firstOnly)
{
    double minimum = optionMinimum;
    const auto effects = TPEffectManager::sharedManager();
    for (const auto& effect : container.effects()) {
        const fnd::String id = effect->effectID().value_or(fnd::String());
        // An unusable catalogue minimum becomes 0 and cannot raise the floor: an option of 2 with
        // catalogue minima of 3 and NaN gives 3.
        minimum = std::max(minimum, optionSeconds(effects->minimumEffectDurationForEffectID(id)));
        if (firstOnly)
            break;
    }
    return minimum;
}

bool canFitByBeats(size_t containers, size_t beats, double audioDuration, double minimumEffect,
    double minimumTransition)
{
    // Written as a negation so that NaN is refused too; it also keeps zero out of the division
    // below.
    if (!(audioDuration > 0))
        return false;
    const double beatsPerSecond = double(beats) / audioDuration;
    // Both tests are strict: 20 beats over 10 s give a rate of 2, so with minima of 3 and 1.5 a
    // layer of 9 containers passes and one of 10 does not.
    return double(containers) < 0.5 * double(beats)
        && beatsPerSecond > minimumEffect - minimumTransition;
}

void setContainerDuration(TPEffectContainer& container, double seconds)
{
    if (isSoundDuration(seconds))
        container.setDuration(seconds);
}

void setTransitionDuration(TPTransition& transition, double seconds)
{
    if (isSoundDuration(seconds))
        transition.setDuration(seconds);
}

void setPhases(TPEffect& effect, double phaseIn, double main, double phaseOut)
{
    // Each phase is judged alone, so a refused one keeps its old value while the others are still
    // written.
    if (isSoundDuration(phaseIn))
        effect.setPhaseInDuration(phaseIn);
    if (isSoundDuration(main))
        effect.setMainDuration(main);
    if (isSoundDuration(phaseOut))
        effect.setPhaseOutDuration(phaseOut);
}

} // namespace tpfitting
