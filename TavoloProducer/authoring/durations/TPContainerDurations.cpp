// The durations of a layer's effect containers, their effects and their
// transitions: each container lasts at least the style's duration per effect
// (scaled), its first effect's catalogue default (scaled), the trimmed length
// of every movie it shows, its two transitions together and the largest
// minimum of its effects; each transition lasts the nominal duration, at
// least the minimum. Then, optionally, phases follow the transitions and the
// containers are evened out.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/durations/TPDurationSteps.hpp"
#include "TavoloProducer/authoring/durations/TPDurationFigures.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/effects/TPSlide.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include <cmath>
#include <optional>
#include <string_view>

using tpdurations::SuspendedTimeCalculations;
using tpdurations::usableDuration;
using U = TPAuthoringUtilities;

namespace {

constexpr std::string_view kFadeInEffect = "FadeIn";
constexpr std::string_view kFadeOutEffect = "FadeOut";

/// The trimmed length of the medium at `path` (0 for an image): its stop
/// time, or its duration when the stop time is 0, less its start time; a
/// figure that is not finite counts as 0.
double trimmedLength(TPDocument& document, const fnd::String& path)
{
    double stop = document.stopTimeForPath(path);
    if (stop == 0)
        stop = document.durationForPath(path);
    const double span = stop - document.startTimeForPath(path);
    return std::isfinite(span) ? span : 0;
}

bool isOutro(const TPEffect& effect, const std::optional<fnd::String>& outroID)
{
    return outroID && effect.effectID() && *effect.effectID() == *outroID;
}

/// The set-up of one container step, read once. Figures the options or the
/// style give as NaN, infinite or negative read as their defaults.
struct Figures {
    double base; ///< seconds per effect; below 0: none
    double scale;
    double minimumTransition;
    double minimumEffect;
    double nominalTransition;
};

Figures figuresFromOptions(TPAuthoringController& controller, const fnd::Dictionary* options)
{
    Figures figures {};
    const double base = U::durationPerEffectFromOptions(options);
    figures.base = std::isfinite(base) ? base : -1;
    figures.scale = usableDuration(U::layerTimeScaleFromOptions(options), 1);
    figures.minimumTransition = usableDuration(U::minimumTransitionDurationFromOptions(options), 0);
    figures.minimumEffect = usableDuration(U::minimumEffectDurationFromOptions(options), 0);
    // One draw of the transition weighter, whether or not a container has a transition.
    const fnd::Ref<TPTransition> nominal = controller.transitionFromOptions(options);
    figures.nominalTransition = nominal ? usableDuration(nominal->duration(), 0) : 0;
    return figures;
}

} // namespace

void TPDurationSteps::scaleDurationsInLayer(TPLayer& layer, const fnd::Dictionary* options)
{
    if (U::layerCanSkipScaleCalculation(layer, options))
        return;
    {
        SuspendedTimeCalculations suspended(layer);
        const std::vector<fnd::Ref<TPEffectContainer>> containers = layer.effectContainers();
        scaleDurationsInEffectContainers(containers, options);
    }
    const double audio = U::audioDurationFromOptions(options);
    if (std::isfinite(audio) && audio > 0 && U::audioScalingModeFromOptions(options) == 1)
        controller_.scaleLayerToMatchAudio(layer, options);
}

void TPDurationSteps::scaleDurationsInEffectContainers(
    const std::vector<fnd::Ref<TPEffectContainer>>& containers, const fnd::Dictionary* options)
{
    const Figures figures = figuresFromOptions(controller_, options);
    const bool matchPhases = U::matchPhasesWithTransitionFromOptions(options);
    const bool uniform = U::useUniformDurations(options);
    const std::optional<fnd::String> rawOutro = U::outroEffectIDFromOptions(options);
    const std::optional<fnd::String> outroID
        = rawOutro ? std::optional(U::idFromPresetID(*rawOutro)) : std::nullopt;
    const bool scaleOutro = U::scaleOutroEffectFromOptions(options);
    if (containers.empty())
        return;
    const auto effects = TPEffectManager::sharedManager();
    TPDocument* document = controller_.authoredDocument();

    // The last container's transition leads into the first container.
    double previousOutro = containers.back()->outroTransitionDuration();
    for (const fnd::Ref<TPEffectContainer>& container : containers) {
        double minimum = figures.minimumEffect;
        double d = figures.base * figures.scale;
        const auto& list = container->effects();
        const bool takesPart = !list.empty() && (scaleOutro || !isOutro(*list.front(), outroID));
        if (takesPart) {
            const double fallback = effects->defaultFullDurationForEffectID(
                                        list.front()->effectID().value_or(fnd::String()))
                * figures.scale;
            if (d < 0 || fallback > d)
                d = fallback;
            for (const fnd::Ref<TPEffect>& effect : list) {
                for (const fnd::Ref<TPSlide>& slide : effect->slides()) {
                    if (!document || !slide->path())
                        continue;
                    const double span = trimmedLength(*document, *slide->path());
                    if (span > d) {
                        d = span;
                        controller_.increaseStatistic("movieCount");
                    }
                }
                const double own = effects->minimumEffectDurationForEffectID(
                    effect->effectID().value_or(fnd::String()));
                if (own > minimum)
                    minimum = own;
            }
        }

        const fnd::Ref<TPTransition> transition = container->transition();
        const double t
            = transition ? std::max(figures.nominalTransition, figures.minimumTransition) : 0;
        if (takesPart) {
            if (t + previousOutro > d)
                d = t + previousOutro;
            if (minimum > d)
                d = minimum;
            if (std::isfinite(d) && d > 0 && d != container->duration())
                container->setDuration(d);
        }
        if (transition && transition->duration() != t)
            transition->setDuration(t);
        if (matchPhases) {
            const double outro = container->outroTransitionDuration();
            for (const fnd::Ref<TPEffect>& effect : container->effects()) {
                effect->setPhaseInDuration(previousOutro);
                effect->setPhaseOutDuration(outro);
            }
        }
        previousOutro = container->outroTransitionDuration();
    }

    if (!uniform)
        return;
    // Every container keeps the time outside its transitions that a container
    // between two nominal transitions has; a leading fade-in and a trailing
    // fade-out container without effects are passed over.
    const std::optional<fnd::String> introID = U::introEffectIDFromOptions(options);
    const bool fadeIn = introID && *introID == kFadeInEffect;
    const bool fadeOut = rawOutro && *rawOutro == kFadeOutEffect;
    previousOutro = containers.back()->outroTransitionDuration();
    size_t i = 0;
    for (const fnd::Ref<TPEffectContainer>& container : containers) {
        const bool empty = container->effects().empty();
        const TPLayer* layer = container->parentLayer();
        const bool lastOfLayer = layer && layer->countOfEffectContainers() > 0
            && i == layer->countOfEffectContainers() - 1;
        const bool passedOver = empty && ((fadeIn && i == 0) || (fadeOut && lastOfLayer));
        if (!passedOver) {
            const double excess = 2 * figures.nominalTransition
                - (container->outroTransitionDuration() + previousOutro);
            const double shortened = container->duration() - excess;
            if (excess > 0 && std::isfinite(shortened) && shortened >= 0)
                container->setDuration(shortened);
        }
        previousOutro = container->outroTransitionDuration();
        ++i;
    }
}
