// TPStyleManager: the defaults of a style's layers and the durations derived
// from them.

#include "TavoloProducer/catalogues/common/TPCatalogueValues.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"

#include <limits>

using namespace tpcatalogue;

// Scans the style's "layout" table for the first entry whose numeric "zIndex" equals the index; if
// two layers share a zIndex, the earlier one in table order wins. The per-layer getters below all
// look up their layer through this scan. When nothing matches, the result is null and *layerID is
// left untouched, so a caller must initialise it.
fnd::Ref<fnd::Dictionary> TPStyleManager::layoutEntryForIndex(
    int64_t index, const fnd::String& styleID, fnd::Value* layerID) const
{
    auto layout = dictionaryEntry(descriptionForStyleID(styleID).get(), "layout");
    if (!layout)
        return nullptr;
    for (const auto& entry : *layout) {
        auto layer = entry.value.asDictionary();
        auto z = layer ? layer->objectForKey(fnd::String("zIndex")) : fnd::Value();
        if (z.isNumber() && z.integerValue() == index) {
            if (layerID)
                *layerID = entry.key;
            return layer;
        }
    }
    return nullptr;
}

fnd::Size TPStyleManager::defaultSizeForZIndex(int64_t index, const fnd::String& styleID) const
{
    // An empty "size" text means 2 by 2; other text goes to the size parser as it stands.
    auto size = stringEntry(layoutEntryForIndex(index, styleID).get(), "size");
    return size.isEmpty() ? fnd::Size { 2, 2 } : fnd::sizeFromString(size.utf8());
}

fnd::Value TPStyleManager::defaultPositionForZIndex(int64_t index, const fnd::String& styleID) const
{
    auto layer = layoutEntryForIndex(index, styleID);
    return layer ? layer->objectForKey(fnd::String("position")) : fnd::Value();
}

double TPStyleManager::defaultFilterLikelihoodForZIndex(
    int64_t index, const fnd::String& styleID) const
{
    return numberEntry(layoutEntryForIndex(index, styleID).get(), "filterLikelihood", -1);
}

double TPStyleManager::defaultAutoGlidezoomLikelihoodForZIndex(
    int64_t index, const fnd::String& styleID) const
{
    double likelihood
        = numberEntry(layoutEntryForIndex(index, styleID).get(), "autoGlidezoomLikelihood", 1);
    // A stored -1 counts as "not set" and becomes 1, so callers of this getter do not see -1. The
    // filter likelihood above passes -1 through instead.
    return likelihood == -1 ? 1 : likelihood;
}

int64_t TPStyleManager::defaultAutoGlidezoomLevelForZIndex(
    int64_t index, const fnd::String& styleID) const
{
    auto level = integerEntry(layoutEntryForIndex(index, styleID).get(), "autoGlidezoomLevel", 1);
    // The same rule as for the likelihood: -1 in the description reads as level 1.
    return level == -1 ? 1 : level;
}

bool TPStyleManager::supportPerSlideCustomizationForZIndex(
    int64_t index, const fnd::String& styleID) const
{
    return boolEntry(
        layoutEntryForIndex(index, styleID).get(), "supportPerSlideCustomization", true);
}

fnd::Ref<appkit::Color> TPStyleManager::defaultBackgroundColorForLayerAtZIndex(
    int64_t index, const fnd::String& styleID) const
{
    auto text = stringEntry(layoutEntryForIndex(index, styleID).get(), "backgroundColor");
    return text.isEmpty() ? nullptr : colorFromComponentsText(text.utf8());
}

fnd::Value TPStyleManager::effectSettingOverwritesForZIndex(
    int64_t index, const fnd::String& styleID) const
{
    auto layer = layoutEntryForIndex(index, styleID);
    return layer ? layer->objectForKey(fnd::String("effectSettingOverwrites")) : fnd::Value();
}

double TPStyleManager::gapLikelihoodForZIndex(int64_t index, const fnd::String& styleID) const
{
    return numberEntry(layoutEntryForIndex(index, styleID).get(), "gapLikelihood", 0);
}

fnd::Value TPStyleManager::layerIDForLayerIndex(int64_t index, const fnd::String& styleID) const
{
    // Stays nil when no layer has this index, because the lookup writes the ID only on a match.
    fnd::Value id;
    layoutEntryForIndex(index, styleID, &id);
    return id;
}

double TPStyleManager::defaultEffectDurationForLayer(
    int64_t index, const fnd::String& styleID) const
{
    // The fallback -1 means "no recommendation"; shortestDuration tests for a negative value and
    // then asks the effects instead.
    return numberEntry(layoutEntryForIndex(index, styleID).get(), "recommendedEffectDuration", -1);
}

double TPStyleManager::defaultTransitionDurationForLayer(
    int64_t index, const fnd::String& styleID) const
{
    return numberEntry(
        layoutEntryForIndex(index, styleID).get(), "recommendedTransitionDuration", -1);
}

double TPStyleManager::basePeriodForLayerIndex(int64_t index, const fnd::String& styleID) const
{
    // The fallback 1 is neutral, since shortestDuration multiplies by this value.
    return numberEntry(layoutEntryForIndex(index, styleID).get(), "basePeriod", 1);
}

namespace {

// The value under `key` of the last "effectPresets" dictionary of the main
// layer whose "presetID" begins with the effect ID and ends with the preset ID.
fnd::Value mainLayerPresetValue(const fnd::Dictionary* mainLayer, const fnd::String& effectID,
    const fnd::String& presetID, const char* key)
{
    fnd::Value found;
    auto presets = arrayEntry(mainLayer, "effectPresets");
    for (size_t i = 0; presets && i < presets->count(); ++i) {
        auto preset = (*presets)[i].asDictionary();
        auto id = stringEntry(preset.get(), "presetID").utf8();
        // Both tests are plain text comparisons on the whole "presetID", so an empty preset ID
        // matches each preset that begins with the effect ID.
        if (!preset || !id.starts_with(effectID.utf8()) || !id.ends_with(presetID.utf8()))
            continue;
        auto value = preset->objectForKey(fnd::String(key));
        // A later match replaces an earlier one only if it holds the key; a match without it
        // leaves the value found so far in place.
        if (!value.isNil())
            found = value;
    }
    return found;
}

} // namespace

double TPStyleManager::defaultAutoGlidezoomLikelihoodForEffect(
    const fnd::String& effectID, const fnd::String& presetID, const fnd::String& styleID) const
{
    auto value = mainLayerPresetValue(
        mainLayerEntry(styleID).get(), effectID, presetID, "autoGlidezoomLikelihood");
    // Answers -1 when no matching preset gives a number, whereas the level getter below falls back
    // to 1.
    return value.isNumber() ? value.doubleValue() : -1;
}

int64_t TPStyleManager::defaultAutoGlidezoomLevelForEffect(
    const fnd::String& effectID, const fnd::String& presetID, const fnd::String& styleID) const
{
    auto value = mainLayerPresetValue(
        mainLayerEntry(styleID).get(), effectID, presetID, "autoGlidezoomLevel");
    return value.isNumber() ? value.integerValue() : 1;
}

double TPStyleManager::minimumEffectDurationForStyleID(const fnd::String& styleID) const
{
    // Marks that no layer has supplied a value yet, so the first one is taken whatever its size.
    double least = -1;
    auto layout = dictionaryEntry(descriptionForStyleID(styleID).get(), "layout");
    if (!layout)
        return 0;
    for (const auto& entry : *layout) {
        auto layer = entry.value.asDictionary();
        if (!hasNumberEntry(layer.get(), "minimumEffectDuration"))
            continue;
        double value = numberEntry(layer.get(), "minimumEffectDuration", -1);
        if (least == -1 || least > value)
            least = value;
    }
    return least > 0 ? least : 0;
}

// Shared by the two shortest-duration queries, which differ only in how they find a full duration.
// A recommended duration of 3, a style minimum of 4 and a base period of 2 give 8: 3 is raised to
// 4, then doubled.
double TPStyleManager::shortestDuration(
    const fnd::String& styleID, const std::function<double()>& fullDuration) const
{
    const int64_t main = indexOfMainLayerForStyleID(styleID);
    double d = defaultEffectDurationForLayer(main, styleID);
    // The callback runs only when the main layer recommends no duration, so the effect manager is
    // not consulted otherwise.
    if (d < 0)
        d = fullDuration();
    double minimum = minimumEffectDurationForStyleID(styleID);
    if (minimum > d)
        d = minimum;
    // Scaling comes after the minimum is applied, so the minimum bounds the unscaled duration: a
    // minimum of 4 with a base period of 0.5 can give 2.
    d *= basePeriodForLayerIndex(main, styleID);
    return d > 0 ? d : 0;
}

double TPStyleManager::shortestEffectDurationForStyleID(const fnd::String& styleID) const
{
    return shortestDuration(styleID, [&] {
        auto effects = TPEffectManager::sharedManager();
        auto ids = effectIDsForStyleID(styleID)->allObjects();
        // Without this exit the loop would leave infinity as the duration. The -1 returned here is
        // then raised to the style minimum, which is at least 0.
        if (ids->count() == 0)
            return -1.0;
        double shortest = std::numeric_limits<double>::infinity();
        for (const auto& id : ids->values())
            shortest = std::min(shortest, effects->defaultFullDurationForEffectID(id.asString()));
        return shortest;
    });
}

double TPStyleManager::shortestDurationForEffectID(
    const fnd::String& effectID, const fnd::String& styleID) const
{
    return shortestDuration(styleID,
        [&] { return TPEffectManager::sharedManager()->defaultFullDurationForEffectID(effectID); });
}

// Works from the effect's own minimum, and neither the layer's recommended duration nor its base
// period takes part. An effect minimum of 0 with a full duration of 5 and a style minimum of 2
// gives 5; a style minimum of 6 would give 6.
double TPStyleManager::minimumDurationForEffectID(
    const fnd::String& effectID, const fnd::String& styleID) const
{
    auto effects = TPEffectManager::sharedManager();
    double d = effects->minimumEffectDurationForEffectID(effectID);
    // An answer of 0 is taken as "no minimum", so the effect's default full duration stands in for
    // it.
    if (d == 0)
        d = effects->defaultFullDurationForEffectID(effectID);
    double minimum = minimumEffectDurationForStyleID(styleID);
    if (minimum > d)
        d = minimum;
    return d > 0 ? d : 0;
}
