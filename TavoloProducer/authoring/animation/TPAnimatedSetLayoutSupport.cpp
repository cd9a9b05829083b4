// The inputs, kind choice, featuring tables, timing and log lines that the
// two animated-set layouts share.

#include "TavoloProducer/authoring/animation/TPAnimatedSetLayoutSupport.hpp"

#include "TavoloProducer/authoring/options/TPAuthoringUtilities.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueValues.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/document/animatedsets/TPAnimatedSetDescriptions.hpp"
#include "TavoloProducer/document/animatedsets/TPAnimatedSetKeys.hpp"
#include "TavoloProducer/document/animatedsets/TPLayerAnimatedSet.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "fnd/Array.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <cmath>

namespace tpanimation {

// Keeps the first occurrence of each preset, so ["Cube", "", 7, "Chain", "Cube"] gives ["Cube",
// "Chain"]. Order matters as well as uniqueness: KindChooser picks by index, so reordering this
// list changes the kinds that the same draws produce.
std::vector<fnd::String> distinctPresets(
    const fnd::Dictionary* styleDescription, const fnd::String& layerID)
{
    const auto layout = tpcatalogue::dictionaryEntry(styleDescription, "layout");
    const auto entry = tpcatalogue::dictionaryEntry(layout.get(), layerID.utf8());
    const auto presets = tpcatalogue::arrayEntry(entry.get(), "animatedSetPresets");
    std::vector<fnd::String> distinct;
    if (!presets)
        return distinct;
    for (const fnd::Value& value : *presets) {
        if (!value.isString() || value.stringValue().isEmpty())
            continue;
        const fnd::String identifier = value.stringValue();
        if (std::find(distinct.begin(), distinct.end(), identifier) == distinct.end())
            distinct.push_back(identifier);
    }
    return distinct;
}

// A nullopt makes both layouts return before they lock or change anything, so the layer keeps the
// sets it had.
std::optional<LayoutInputs> layoutInputs(TPLayer& layer, const fnd::Dictionary* options)
{
    auto* animated = dynamic_cast<TPLayerAnimatedSet*>(&layer);
    if (!animated) {
        fnd::log("Animated sets: layer '%@' is no animated-set layer, left as it is",
            layer.layerID().value_or(fnd::String()));
        return std::nullopt;
    }
    // The identifier is the key of the preset lookup and is dereferenced below, so a layer without
    // one has to stop here.
    if (!layer.layerID())
        return std::nullopt;
    const auto styles = TPStyleManager::sharedManager();
    if (!styles)
        return std::nullopt;
    const auto description
        = styles->descriptionForStyleID(TPAuthoringUtilities::styleFromOptions(options));
    LayoutInputs inputs;
    inputs.layer = animated;
    inputs.presets = distinctPresets(description.get(), *layer.layerID());
    // KindChooser needs at least one preset: with none, drawBelow would answer 0 and choose would
    // index an empty vector.
    if (inputs.presets.empty())
        return std::nullopt;
    inputs.descriptions = TPAnimatedSetDescriptions::shared();
    return inputs;
}

// The result is a borrowed pointer, null when neither the layer nor the document has a montage.
// The layer or document must keep the montage alive for as long as the caller's lock uses it.
TCMontage* montageFor(const TPLayer& layer, const TPDocument* document)
{
    if (layer.montage())
        return layer.montage().get();
    return document ? document->montage().get() : nullptr;
}

fnd::String KindChooser::choose(TPRunGenerator& random, const fnd::String* previous) const
{
    // A single preset is returned without drawing, so the generator does not advance and later
    // draws stay where they are in the sequence. This is the one case where a kind in the presets
    // may follow itself.
    if (mPresets.size() == 1)
        return mPresets.front();
    const int64_t count = static_cast<int64_t>(mPresets.size());
    size_t pick = static_cast<size_t>(drawBelow(random, count));
    if (!previous)
        return mPresets[pick];
    // The draw above counts as the first, which leaves at most 63 redraws. With presets A, B, C
    // and previous B, a draw of 4 gives index 1 (B) and is repeated; a draw of 5 gives index 2 (C)
    // and ends the loop.
    for (int draws = 1; mPresets[pick] == *previous && draws < kMaxKindDraws; ++draws)
        pick = static_cast<size_t>(drawBelow(random, count));
    // Reached with a repeat only when every draw was used up. The modulo wraps the last preset to
    // the first, for example index 2 of 3 to index 0.
    if (mPresets[pick] == *previous)
        pick = (pick + 1) % mPresets.size(); // distinct presets: this one differs
    return mPresets[pick];
}

// Builds a new table on every call, so changing one slide's attributes cannot affect another's.
fnd::Ref<fnd::Dictionary> featuringAttributes(Featuring featuring)
{
    uint64_t flags = 0;
    switch (featuring) {
    case Featuring::InOnSet:
        flags = kTPAnimatedSetFeaturingIn | kTPAnimatedSetFeaturingWholeSet;
        break;
    case Featuring::OutOnSet:
        flags = kTPAnimatedSetFeaturingOut | kTPAnimatedSetFeaturingWholeSet;
        break;
    case Featuring::InAndOut:
        flags = kTPAnimatedSetFeaturingIn | kTPAnimatedSetFeaturingOut;
        break;
    case Featuring::InAndOutOnSet:
        flags = kTPAnimatedSetFeaturingIn | kTPAnimatedSetFeaturingOut
            | kTPAnimatedSetFeaturingWholeSet;
        break;
    // An empty table, not null: the layouts pass null for filler slides, and a featured slide
    // without animation must stay distinct from those.
    case Featuring::Plain:
        return fnd::Dictionary::createMutable();
    }
    return fnd::Dictionary::createMutable({
        { fnd::Value(kTPAnimatedSetFeaturingAttributesAnimationPresetID), fnd::Value("Zoom") },
        { fnd::Value(kTPAnimatedSetFeaturingAttributesFlags), fnd::Value(flags) },
    });
}

// The sets must come in show order. Full durations of 6, 0 and 4.5 s give the starts 0, 6 and 6
// and the total 10.5.
double timeAnimatedSets(const std::vector<fnd::Ref<TPAnimatedSet>>& sets)
{
    double start = 0;
    for (const auto& set : sets) {
        set->setStartTime(start);
        set->setDefaultFeaturingDuration(1.0);
        set->setDefaultFeaturingAnimationDuration(0.5);
        set->setSpeed(4.0);
        // Comes after the settings above and before fullDuration is read, so that the duration
        // reflects them.
        set->updateContainer();
        // The set's own guards keep this finite; a value that is not is never added.
        const double full = set->fullDuration();
        // A NaN or infinity added here would spread to every later start and to the total, and a
        // negative duration would make sets overlap.
        if (std::isfinite(full) && full > 0)
            start += full;
    }
    return start;
}

// The identity is only printed as a number and never dereferenced. It is untyped because one
// layout passes its controller and the other the set.
void logSetPlan(const void* identity, const fnd::String& kind, int64_t positions, int64_t featured)
{
    fnd::log("AnimatedSet %X will use '%@' and display a total of %d slides featuring %d assets\n",
        reinterpret_cast<uintptr_t>(identity), kind, positions, featured);
}

// Both numbers count from 0: the container's index in the layer and the slide's position within
// the set.
void logFeaturedAsset(const void* identity, int64_t containerIndex, int64_t position)
{
    fnd::log("AnimatedSet %X will feature asset %d at position %d\n",
        reinterpret_cast<uintptr_t>(identity), containerIndex, position);
}

} // namespace tpanimation
