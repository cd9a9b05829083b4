// The style-driven choices the container builder makes and other steps
// reuse: layer, effect and slide filters, frames, the loop and export
// transitions, the effect-to-transition map, the transition weighter's fill
// and the song playlist.
#include "TavoloProducer/authoring/containers/TPContainerChoices.hpp"

#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/containers/TPContainerSteps.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringOptionSupport.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/model/audio/TPAudioPlaylist.hpp"
#include "TavoloProducer/model/audio/TPSong.hpp"
#include "TavoloProducer/model/frames/TPFrame.hpp"
#include "fnd/Path.hpp"

#include <algorithm>
#include <cmath>

using U = TPAuthoringUtilities;

namespace tpcontainers {

// Turns style options into model objects: a list is read through layerArray, an entry is picked
// from it, and its combined identifier is split into an ID and a preset for the model's factory.
// Random picks all use the controller's run generator, so adding, dropping or reordering a draw
// shifts the numbers that later draws receive. Unusable entries are skipped or give null or an
// empty list, without a second draw. Likelihoods become whole-number weights for the transition
// weighter.
int64_t weightForLikelihood(const fnd::Value& likelihood)
{
    // The cap keeps the value well inside what llround can return in 64 bits.
    constexpr double kMaxWeight = 1e12;
    if (!likelihood.isNumber() && !likelihood.isString())
        return 0;
    const double scaled = likelihood.doubleValue() * kLikelihoodWeightScale;
    // Infinity and NaN give weight 0 here, so an infinite likelihood is not raised to the cap.
    if (!std::isfinite(scaled) || scaled <= 0)
        return 0;
    // Rounds to nearest, halves away from zero: a scaled 0.4 becomes 0 and 0.5 becomes 1.
    return std::llround(std::min(scaled, kMaxWeight));
}

// Null when the option is not an array, so callers test the result before using it.
fnd::Ref<fnd::Array> layerArray(const fnd::Dictionary* options, std::string_view key)
{
    return tpauthoring::layerValue(options, key).asArray();
}

// Splits at the last slash: "a/b" gives "a" and "b", while "a" alone gives "a" and "Default".
std::pair<fnd::String, fnd::String> splitFilterPreset(const fnd::String& combined)
{
    if (combined.utf8().find('/') == std::string_view::npos)
        return { combined, fnd::String("Default") };
    return { fnd::path::deletingLastPathComponent(combined),
        fnd::path::lastPathComponent(combined) };
}

} // namespace tpcontainers

using namespace tpcontainers;

namespace {

/// A new filter for a "filter/preset" string; null for a value that is not
/// such a string.
fnd::Ref<TPFilter> filterFromEntry(const fnd::Value& entry)
{
    if (!entry.isString() || entry.stringValue().isEmpty())
        return nullptr;
    auto [filterID, presetID] = splitFilterPreset(entry.stringValue());
    if (filterID.isEmpty())
        return nullptr;
    auto filter = TPFilter::filterWithFilterID(filterID);
    filter->setPresetID(presetID);
    return filter;
}

/// A new transition of a combined preset identifier's ID and preset, with
/// the transition's default duration. An absent identifier reaches the
/// object model's factory as the empty ID: what it makes of that is the
/// model's, as the system has it (kept as written).
fnd::Ref<TPTransition> transitionFromCombinedID(const std::optional<fnd::String>& combined)
{
    const fnd::String id = combined.value_or(fnd::String());
    auto transition = TPTransition::transitionWithTransitionID(U::idFromPresetID(id));
    transition->setPresetID(U::presetIDFromPresetID(id));
    return transition;
}

} // namespace

// Takes each usable entry in list order and makes no random draw.
std::vector<fnd::Ref<TPFilter>> TPContainerSteps::filtersForLayerFromOptions(
    const fnd::Dictionary* options)
{
    std::vector<fnd::Ref<TPFilter>> filters;
    if (auto presets = layerArray(options, "layerFilterPresets"))
        for (const fnd::Value& entry : *presets)
            if (auto filter = filterFromEntry(entry))
                filters.push_back(std::move(filter));
    return filters;
}

// Has three outcomes: an empty list when the draw says no filter or the picked entry is unusable,
// no value when a filter was drawn but there are no presets, and otherwise one filter.
std::optional<std::vector<fnd::Ref<TPFilter>>> TPContainerSteps::filtersForEffectFromOptions(
    const fnd::Dictionary* options)
{
    const double likelihood = TPStyleManager::sharedManager()->defaultFilterLikelihoodForZIndex(
        U::layerIndexFromOptions(options), U::styleFromOptions(options));
    bool draw;
    // Exactly -1 selects a one-in-three chance in place of a percentage.
    if (likelihood == -1.0) {
        draw = controller_.runGenerator().random() % 3 == 0;
    } else {
        // The likelihood in percent, to four decimals: 100 x 0.3 is a hair
        // above 30 in binary, and 0.3 must draw below 30 exactly.
        const double percent = std::round(100.0 * likelihood * 1e4) / 1e4;
        // A likelihood of 0.3 gives 30, so remainders 0 to 29 draw a filter and 30 to 99 do not.
        draw = double(controller_.runGenerator().random() % 100) - percent < 0;
    }
    if (!draw)
        return std::vector<fnd::Ref<TPFilter>> {};
    // Looked up after the likelihood draw, so the generator has advanced even when the presets are
    // absent.
    auto presets = layerArray(options, "filterPresets");
    if (!presets || presets->isEmpty())
        return std::nullopt;
    std::vector<fnd::Ref<TPFilter>> filters;
    if (auto filter
        = filterFromEntry((*presets)[size_t(controller_.runGenerator().random()) % presets->count()]))
        filters.push_back(std::move(filter));
    return filters;
}

// Reads the same preset list as the effect filters but without a likelihood test: a non-empty list
// costs one draw, and an absent one gives an empty result, not a missing value.
std::vector<fnd::Ref<TPFilter>> TPContainerSteps::filtersForSlideFromOptions(
    const fnd::Dictionary* options)
{
    std::vector<fnd::Ref<TPFilter>> filters;
    auto presets = layerArray(options, "filterPresets");
    // The empty check also protects the modulo below from a count of zero.
    if (!presets || presets->isEmpty())
        return filters;
    if (auto filter
        = filterFromEntry((*presets)[size_t(controller_.runGenerator().random()) % presets->count()]))
        filters.push_back(std::move(filter));
    return filters;
}

fnd::Ref<TPFrame> TPContainerSteps::frameFromOptions(const fnd::Dictionary* options)
{
    auto frames = layerArray(options, "frames");
    if (!frames || frames->isEmpty())
        return nullptr;
    // One draw decides: if the picked entry is not a usable string the result is null, even when
    // other entries would do.
    const fnd::Value& entry = (*frames)[size_t(controller_.runGenerator().random()) % frames->count()];
    if (!entry.isString() || entry.stringValue().isEmpty())
        return nullptr;
    return TPFrame::frameWithFrameID(entry.stringValue());
}

fnd::Ref<TPTransition> TPContainerSteps::loopTransitionFromOptions(
    const fnd::Dictionary* options)
{
    const auto id = U::loopTransitionIDFromOptions(options);
    // The presence test must precede the dereference. An absent identifier does not count as "Use
    // Default" and goes on to the factory below.
    if (id && *id == "Use Default")
        return controller_.transitionFromOptions(options);
    return transitionFromCombinedID(id);
}

fnd::Ref<TPTransition> TPContainerSteps::exportTransitionFromOptions(
    const fnd::Dictionary* options)
{
    return transitionFromCombinedID(U::exportTransitionIDFromOptions(options));
}

// Maps effect preset to transition: the presetID is the key and the transitionID the value.
// Entries are kept if both are strings, and a map without entries is returned as null.
fnd::Ref<fnd::Dictionary> TPContainerSteps::createEffectToTransitionMapWithOptions(
    const fnd::Dictionary* options)
{
    auto map = fnd::Dictionary::createMutable();
    const auto addEntries = [&](const fnd::Ref<fnd::Array>& entries) {
        if (!entries)
            return;
        for (const fnd::Value& value : *entries) {
            auto entry = value.asDictionary();
            if (!entry)
                continue;
            const fnd::Value transition = entry->objectForKey(fnd::Value("transitionID"));
            const fnd::Value preset = entry->objectForKey(fnd::Value("presetID"));
            if (transition.isString() && preset.isString())
                map->setObject(transition, preset);
        }
    };
    addEntries(TPStyleManager::sharedManager()->titleEffectLayoutsForStyleID(
        U::styleFromOptions(options)));
    // Added after the style's title layouts, so for a preset found in both, the options' effect
    // list wins.
    addEntries(U::effectListFromOptions(options));
    return map->isEmpty() ? nullptr : map;
}

void TPContainerSteps::populateWeighterWithTransitions(
    TPWeighter& weighter, const fnd::Array& transitions)
{
    // Drops items from an earlier fill, so the weighter holds this list's transitions alone.
    weighter.clearAllItems();
    for (const fnd::Value& value : transitions) {
        auto entry = value.asDictionary();
        if (!entry)
            continue;
        const fnd::Value preset = entry->objectForKey(fnd::Value("presetID"));
        if (!preset.hasValue())
            continue;
        // An entry with no usable likelihood is still added, with weight 0.
        weighter.addItem(preset, weightForLikelihood(entry->objectForKey(fnd::Value("likelihood"))),
            fnd::Dictionary::create());
    }
}

// Songs keep the order of the paths, repeats included, and an empty list still gives a playlist,
// not null.
fnd::Ref<TPAudioPlaylist> TPContainerSteps::createAudioPlayListFromAudioPaths(
    const std::vector<fnd::String>& audioPaths, const fnd::Dictionary* options)
{
    auto playlist = TPAudioPlaylist::audioPlaylist();
    std::vector<fnd::Ref<TPSong>> songs;
    songs.reserve(audioPaths.size());
    for (const fnd::String& path : audioPaths)
        songs.push_back(TPSong::songWithPath(path));
    playlist->addSongs(songs);
    if (U::fadeOutAudioFromOptions(options))
        playlist->setFadeOutDuration(1.0);
    return playlist;
}
