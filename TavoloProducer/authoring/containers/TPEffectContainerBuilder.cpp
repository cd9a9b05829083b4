// Building a layer's effect containers from its effect list and its ordered
// media paths: one container per element, its effects with their slides,
// texts, frames and filters, the transition out of it, the fade containers.
// The builder stops taking images at the last path: an element that would
// need images past it is left out, with every later element that takes
// images (elements without images, such as the fade-out, are still built).
// Absolute paths are found by path in the table the options give parallel
// to the document's media paths, never by position in the ordered list.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/containers/TPContainerSteps.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringOptionSupport.hpp"
#include "TavoloProducer/authoring/options/TPDelegateAnswers.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/base/TPUtilities.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/frames/TPFrame.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

using U = TPAuthoringUtilities;
using tpauthoring::option;

namespace {

constexpr std::string_view kFadeOutEffect = "FadeOut"; // kTPFadeOutEffect
constexpr std::string_view kFadeInEffect = "FadeIn"; // kTPFadeInEffect
constexpr std::string_view kDissolve = "Dissolve";

/// The host's four questions about one call's containers and slides.
struct HostQuestions {
    TPAuthoringControllerDelegate* delegate = nullptr;
    TPDocument* document = nullptr;
    int64_t layerIndex = 0;
    TPDelegateImplemented shouldUseDefaultTransition = TPDelegateImplemented::Unknown,
        needsTransition = TPDelegateImplemented::Unknown,
        shouldUseDefaultFilters = TPDelegateImplemented::Unknown,
        needsFilters = TPDelegateImplemented::Unknown;

    bool available() const { return delegate && document; }

    std::optional<bool> defaultTransition(TPEffectContainer& container, int64_t containerIndex)
    {
        if (!available())
            return std::nullopt;
        return askDelegate(shouldUseDefaultTransition, [&] {
            return delegate->shouldUseDefaultTransitionForEffectContainer(
                *document, container, containerIndex, layerIndex);
        });
    }
    std::optional<fnd::Ref<TPTransition>> transition(
        TPEffectContainer& container, int64_t containerIndex)
    {
        if (!available())
            return std::nullopt;
        return askDelegate(needsTransition, [&] {
            return delegate->needsTransitionForEffectContainer(
                *document, container, containerIndex, layerIndex);
        });
    }
    std::optional<bool> defaultFilters(TPSlide& slide, int64_t effectIndex, int64_t containerIndex)
    {
        if (!available())
            return std::nullopt;
        return askDelegate(shouldUseDefaultFilters, [&] {
            return delegate->shouldUseDefaultFiltersForSlide(
                *document, slide, effectIndex, containerIndex, layerIndex);
        });
    }
    std::optional<std::vector<fnd::Ref<TPFilter>>> filters(
        TPSlide& slide, int64_t effectIndex, int64_t containerIndex)
    {
        if (!available())
            return std::nullopt;
        return askDelegate(needsFilters, [&] {
            return delegate->needsFiltersForSlide(
                *document, slide, effectIndex, containerIndex, layerIndex);
        });
    }
};

/// Media path -> absolute path, from the options' absolute paths paired with
/// the document's media paths (the first occurrence of a path wins). Empty
/// without a document, or when the two lists do not pair up.
std::unordered_map<std::string, fnd::String> absolutePathTable(
    const fnd::Dictionary* options, const TPDocument* document)
{
    std::unordered_map<std::string, fnd::String> table;
    auto cached = option(options, kTPAuthoringCachedAbsolutePaths).asArray();
    if (!cached || !document)
        return table;
    const auto& media = document->videoPaths();
    if (media.size() != cached->count())
        return table;
    for (size_t i = 0; i < media.size(); ++i)
        if ((*cached)[i].isString())
            table.emplace(media[i].str(), (*cached)[i].stringValue());
    return table;
}

fnd::Ref<fnd::Dictionary> mutableCopy(const fnd::Dictionary* options)
{
    return options ? fnd::dynamicRefCast<fnd::Dictionary>(options->mutableCopy())
                   : fnd::Dictionary::createMutable();
}

/// The duration of a drawn transition, 0 for none (or one not usable as a duration).
double durationOf(const fnd::Ref<TPTransition>& transition)
{
    const double d = transition ? transition->duration() : 0;
    return std::isfinite(d) && d > 0 ? d : 0;
}

fnd::Ref<TPTransition> dissolve(double duration)
{
    auto transition = TPTransition::transitionWithTransitionID(fnd::String(kDissolve));
    transition->setDuration(duration);
    return transition;
}

/// The identifiers of one element of the effect list: the array's strings,
/// none for the fade-out, or the one identifier (empty strings and values of
/// other kinds are none).
std::vector<fnd::String> identifiersOf(const fnd::Value& element, bool* fadeOut)
{
    *fadeOut = false;
    std::vector<fnd::String> identifiers;
    if (auto list = element.asArray()) {
        for (const fnd::Value& value : *list)
            if (value.isString() && !value.stringValue().isEmpty())
                identifiers.push_back(value.stringValue());
    } else if (element.isString() && !element.stringValue().isEmpty()) {
        if (element.stringValue() == kFadeOutEffect)
            *fadeOut = true;
        else
            identifiers.push_back(element.stringValue());
    }
    return identifiers;
}

/// The ignore list that makes the next draw avoid `transition`: its ID and
/// preset joined by "/"; with the preset "Default" also the plain ID, the
/// form a list of plain IDs names it by (else such a list would repeat it).
fnd::Ref<fnd::Array> ignoreEntryFor(const TPTransition& transition)
{
    const fnd::String id = transition.transitionID().value_or(fnd::String());
    const fnd::String preset = transition.presetID().value_or(fnd::String("Default"));
    auto ignore = fnd::Array::createMutable();
    ignore->addObject(fnd::Value(fnd::String::format("%@/%@", id, preset)));
    if (preset == "Default")
        ignore->addObject(fnd::Value(id));
    return ignore;
}

/// A volume the model may take (the document's facts and the options are outside data).
bool usableVolume(double volume) { return std::isfinite(volume) && volume >= 0; }

} // namespace

std::vector<fnd::Ref<TPEffectContainer>> TPContainerSteps::effectContainersWithImages(
    const std::vector<fnd::String>& paths, const fnd::Array& effects,
    const fnd::Dictionary* options)
{
    // 1. Set-up.
    const bool computeFrames = U::shouldComputeFramesFromOptions(options);
    const bool computeTransitions = U::shouldComputeTransitionsFromOptions(options);
    const bool computeSlideFilters = U::shouldComputeSlideFiltersFromOptions(options);
    const bool computeLoop = U::shouldComputeLoopTransitionFromOptions(options);
    const bool bestFit = U::useBestAspectRatioFromOptions(options);
    const int64_t layerIndex = U::layerIndexFromOptions(options);
    const double movieVolume = U::movieVolumeFromOptions(options);
    const bool repeatTransitions = U::repeatTransitionsFromOptions(options);
    const double padding = U::effectPadding(options);
    const bool padTextOnly = U::padTextOnlyEffects(options);
    const auto effectFilters = filtersForEffectFromOptions(options);
    const auto outroID = U::outroEffectIDFromOptions(options);
    const auto transitionMap = createEffectToTransitionMapWithOptions(options);
    const bool duck = U::shouldDuckMoviesFromOptions(options);
    auto work = mutableCopy(options);
    HostQuestions host;
    host.delegate = controller_.delegate();
    host.document = controller_.authoredDocument();
    host.layerIndex = layerIndex;

    auto catalogue = TPEffectManager::sharedManager();
    const auto absolutePaths = absolutePathTable(options, controller_.authoredDocument());
    const auto titleStrings = option(options, kTPAuthoringTitleStrings).asArray();
    const auto outroTitleStrings = option(options, kTPAuthoringOutroTitleStrings).asArray();
    const size_t total = paths.size();

    // 2. Transition source. A list of entries fills the weighter first, so
    // that a one-entry list draws its single transition from it.
    fnd::Ref<TPTransition> singleTransition;
    if (computeTransitions) {
        if (auto list = U::transitionListFromOptions(options); list && !list->isEmpty()) {
            if (list->lastObject().asDictionary())
                populateWeighterWithTransitions(controller_.transitionWeighter(), *list);
            if (list->count() == 1)
                singleTransition = controller_.transitionFromOptions(options);
        }
    }

    // 3. One container per element. An effect of any number of images takes
    // those the elements after it leave (each of those counting its own
    // images, one for another effect of any number).
    auto imagesOf = [&](const fnd::String& identifier) {
        return catalogue->numOfImagesForEffectID(TPUtilities::idOfCombinedID(identifier).value_or(fnd::String()));
    };
    std::vector<uint64_t> reservedAfter(effects.count() + 1, 0);
    for (size_t i = effects.count(); i-- > 0;) {
        bool fadeOut = false;
        uint64_t reserved = 0;
        for (const fnd::String& identifier : identifiersOf(effects[i], &fadeOut)) {
            const uint64_t n = imagesOf(identifier);
            reserved += n == TPEffectManager::kAnyNumberOfImages ? 1 : std::min<uint64_t>(n, total);
        }
        reservedAfter[i] = std::min<uint64_t>(reservedAfter[i + 1] + reserved, total);
    }
    std::vector<fnd::Ref<TPEffectContainer>> result;
    size_t used = 0;
    bool pathsEnded = false;
    for (size_t position = 0; position < effects.count(); ++position) {
        const fnd::Value& element = effects[position];
        bool fadeOut = false;
        const std::vector<fnd::String> identifiers = identifiersOf(element, &fadeOut);
        if (!fadeOut && identifiers.empty() && !element.asArray())
            continue; // neither an identifier, a list of them nor the fade-out
        std::vector<uint64_t> counts;
        uint64_t wanted = 0;
        for (size_t k = 0; k < identifiers.size(); ++k) {
            uint64_t n = imagesOf(identifiers[k]);
            if (n == TPEffectManager::kAnyNumberOfImages) {
                // What is left once the fixed counts of this element and of
                // the later ones are served (none when nothing is left).
                uint64_t others = reservedAfter[position + 1];
                for (size_t j = 0; j < identifiers.size(); ++j)
                    if (j != k) {
                        const uint64_t m = imagesOf(identifiers[j]);
                        others += m == TPEffectManager::kAnyNumberOfImages ? (j > k ? 1 : 0) : m;
                    }
                const uint64_t left = total - used;
                n = left > wanted + others ? left - wanted - others : 0;
            }
            counts.push_back(n);
            wanted += n;
        }
        if (wanted > 0 && (pathsEnded || wanted > total - used)) {
            if (!pathsEnded)
                fnd::log("WendlowSlideshow Authoring: the effect list asks for images past "
                         "the last of %lld paths; its remaining image effects are left out",
                    static_cast<long long>(total));
            pathsEnded = true;
            continue;
        }

        const int64_t containerIndex = int64_t(result.size());
        auto container = TPEffectContainer::effectContainer();
        fnd::Ref<fnd::Dictionary> transitionOptions = work;
        int64_t effectIndex = 0;
        for (size_t k = 0; k < identifiers.size(); ++k) {
            const fnd::String& p = identifiers[k];
            const fnd::String effectID = TPUtilities::idOfCombinedID(p).value_or(fnd::String());
            const fnd::String presetID = TPUtilities::presetIDOfCombinedID(p);
            const uint64_t n = counts[k];
            fnd::Ref<TPEffect> effect;
            if (n < 1) {
                effect = TPEffect::effectWithEffectID(effectID);
                effect->setPresetID(presetID);
            } else {
                std::vector<fnd::String> images(
                    paths.begin() + std::ptrdiff_t(used), paths.begin() + std::ptrdiff_t(used + n));
                if (bestFit && n > 1) {
                    const auto order
                        = sortImagePathsToAspectRatiosInEffectPresetID(images, p, work.get());
                    std::vector<fnd::String> sorted;
                    for (int64_t index : order)
                        sorted.push_back(images[size_t(index)]);
                    images = std::move(sorted);
                }
                effect = TPEffect::effectWithEffectIDAndPaths(
                    effectID, TPEffect::Paths(images.begin(), images.end()));
                effect->setPresetID(presetID);
                if (imagesOf(p) == TPEffectManager::kAnyNumberOfImages && effect->slides().empty()) {
                    // An effect of any number of images makes no slides of
                    // its own: one slide per image given.
                    std::vector<fnd::Ref<TPSlide>> slides;
                    for (const auto& image : images)
                        slides.push_back(TPSlide::slideWithPath(image));
                    effect->addSlides(slides);
                }
                for (const auto& slide : effect->slides()) {
                    if (!slide->path())
                        continue;
                    if (controller_.authoredDocument()) {
                        const double volume = controller_.authoredDocument()->volumeForPath(*slide->path());
                        if (usableVolume(volume))
                            slide->setAudioVolume(volume);
                    }
                    if (auto found = absolutePaths.find(slide->path()->str());
                        found != absolutePaths.end())
                        slide->setAbsolutePath(found->second);
                }
            }

            // Texts: the title strings, or the outro's for the outro effect.
            if (catalogue->numOfTextsForEffectID(effectID) > 0) {
                fnd::Ref<fnd::Array> strings = titleStrings;
                if (outroID && outroID->hasPrefix(effectID) && outroTitleStrings
                    && !outroTitleStrings->isEmpty())
                    strings = outroTitleStrings;
                if (!strings || strings->isEmpty())
                    effect->createTextsWithDefaultStrings();
                else
                    effect->createTextsWithStrings(strings->values());
            }

            if (computeFrames)
                for (const auto& slide : effect->slides())
                    if (auto frame = frameFromOptions(work.get()))
                        slide->setFrame(frame);

            for (const auto& slide : effect->slides()) {
                const auto answer = host.defaultFilters(*slide, effectIndex, containerIndex);
                if (!answer && !computeSlideFilters)
                    continue; // no question answered and no filters from the style
                std::vector<fnd::Ref<TPFilter>> filters;
                if (answer.value_or(true))
                    filters = filtersForSlideFromOptions(work.get());
                else if (auto given = host.filters(*slide, effectIndex, containerIndex))
                    filters = std::move(*given);
                if (!filters.empty())
                    slide->addFilters(filters);
            }

            // A padding of a half or more would leave no size at all.
            if (padding > 0 && padding < 0.5 && (padTextOnly || n > 0)) {
                const double side = 2.0 * (1.0 - 2.0 * padding);
                effect->setSize({ side, side });
                effect->setPosition({ 0, 0 });
            }
            if (movieVolume != 1.0 && usableVolume(movieVolume))
                for (const auto& slide : effect->slides())
                    slide->setAudioVolume(movieVolume);
            if (duck)
                for (const auto& slide : effect->slides()) {
                    slide->setAudioDuckInDuration(1.0);
                    slide->setAudioDuckOutDuration(1.0);
                    slide->setAudioDuckLevel(0.25);
                }

            if (transitionMap) {
                const fnd::Value mapped = transitionMap->objectForKey(fnd::Value(p));
                if (mapped.isString()) {
                    transitionOptions = mutableCopy(work.get());
                    transitionOptions->setObject(fnd::Value(fnd::Array::create({ mapped })),
                        fnd::Value(kTPAuthoringTransitionList));
                }
            }

            container->addEffect(effect);
            used += n;
            ++effectIndex;
        }

        // 4. The fade-out container, and the dissolve into it.
        if (fadeOut) {
            const double d = durationOf(controller_.transitionFromOptions(options));
            container->setDuration(computeLoop ? 2 * d : d);
            if (!result.empty())
                result.back()->setTransition(dissolve(d));
        }

        // 5. The transition out of the container (used never passes the
        // last path: see above).
        const auto answer = host.defaultTransition(*container, containerIndex);
        if (computeTransitions || computeLoop || answer) {
            fnd::Ref<TPTransition> transition;
            if (!answer.value_or(true)) {
                // The host may hand out one object again, or one held elsewhere.
                if (auto given = host.transition(*container, containerIndex))
                    transition = TPTransitionForContainer(*given, *container);
            } else if (used == total && computeLoop) {
                transition = loopTransitionFromOptions(work.get());
            } else if (used < total) {
                transition = singleTransition
                    ? fnd::dynamicRefCast<TPTransition>(singleTransition->copy())
                    : controller_.transitionFromOptions(transitionOptions.get());
            }
            if (transition) {
                container->setTransition(transition);
                if (!repeatTransitions)
                    work->setObject(fnd::Value(ignoreEntryFor(*transition)),
                        fnd::Value(kTPAuthoringIgnoreTransitionList));
            }
        }

        // 6. The layer's effect filters, one set of its own per container.
        if (effectFilters && !effectFilters->empty()) {
            std::vector<fnd::Ref<TPFilter>> copies;
            for (const auto& filter : *effectFilters)
                copies.push_back(fnd::dynamicRefCast<TPFilter>(filter->copy()));
            container->addFilters(copies);
        }

        result.push_back(std::move(container));
    }

    // 4. The fade-in container before the first.
    if (auto intro = U::introEffectIDFromOptions(options); intro && *intro == kFadeInEffect) {
        const double d = durationOf(controller_.transitionFromOptions(options));
        auto container = TPEffectContainer::effectContainer();
        container->setDuration(d);
        container->setTransition(dissolve(d));
        result.insert(result.begin(), std::move(container));
    }

    // 5. A lone container has nothing to hand over to.
    if (result.size() == 1)
        result.front()->setTransition(nullptr);
    return result;
}
