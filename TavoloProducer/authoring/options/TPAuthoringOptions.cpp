// The option accessors: each value from the key, the layer being authored,
// the style, or a constant, in that order.
#include "TavoloProducer/authoring/options/TPAuthoringOptionSupport.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"
#include "appkit/Color.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/Set.hpp"

#include <ctime>

using namespace tpauthoring;
using U = TPAuthoringUtilities;

namespace {

// Shared by the accessors below as the source of style data. Each call asks for the shared manager
// again, so nothing here holds on to it.
fnd::Ref<TPStyleManager> styles() { return TPStyleManager::sharedManager(); }

/// The option when it is a number other than -1, else `fallback()`.
template <class Fallback>
double numberUnlessMinusOne(const fnd::Dictionary* options, std::string_view key, Fallback fallback)
{
    // Any number but -1 counts as given, so 0 and -2 are returned as they are. `fallback` is
    // called only when the option is absent, of a wrong type or -1, which keeps the style lookup
    // off the common path.
    const auto value = numberOf(option(options, key));
    return value && *value != -1 ? *value : fallback();
}

/// Single-precision values are read as float.
double single(double value) { return static_cast<double>(static_cast<float>(value)); }

/// The option's boolean, else the layer's, else `fallback`.
bool optionLayerBool(
    const fnd::Dictionary* options, std::string_view key, std::string_view layerKey, bool fallback)
{
    const fnd::Value value = option(options, key);
    // A false option is still an answer: 0 returns false here and the layer is not asked. A string
    // under the same key is passed over, and the layer decides.
    if (value.isNumber())
        return value.boolValue();
    return boolOr(layerValue(options, layerKey), fallback);
}

double optionLayerNumber(const fnd::Dictionary* options, std::string_view key,
    std::string_view layerKey, double fallback)
{
    // Unlike `numberUnlessMinusOne`, this gives -1 no special meaning: an option of -1 is returned
    // and hides the layer's value.
    if (const auto value = numberOf(option(options, key)))
        return *value;
    return numberOf(layerValue(options, layerKey)).value_or(fallback);
}

std::optional<fnd::String> optionLayerString(
    const fnd::Dictionary* options, std::string_view key, std::string_view layerKey)
{
    // An empty string counts as present and is returned without asking the layer. The result is
    // nullopt only when neither place holds a string.
    if (auto value = stringOf(option(options, key)))
        return value;
    return stringOf(layerValue(options, layerKey));
}

} // namespace

fnd::Value tpauthoring::layerValue(const fnd::Dictionary* options, std::string_view key)
{
    // Both arguments go through the accessors that prefer the cache, so during an authoring run
    // the cached layer and style win over those in `options`. Without a layer description the
    // value is nil, which callers turn into their own default.
    auto layer = U::layerDescriptionForLayerWithZIndex(
        U::layerIndexFromOptions(options), U::styleFromOptions(options));
    return layer ? layer->objectForKey(fnd::Value(key)) : fnd::Value();
}

fnd::Ref<fnd::Dictionary> tpauthoring::styleDescription(const fnd::Dictionary* options)
{
    // Uses the resolved style, the cached one included. Callers must test the result for null
    // before reading a key from it.
    return styles()->descriptionForStyleID(U::styleFromOptions(options));
}

bool tpauthoring::isNonEmpty(const fnd::Value& value)
{
    // The collection types are tried before the string. Nil and numbers fall through to the last
    // line and give false, so even the number 1 is not "non-empty".
    if (auto array = value.asArray())
        return array->count() > 0;
    if (auto dictionary = value.asDictionary())
        return dictionary->count() > 0;
    if (auto set = value.as<fnd::Set>())
        return set->count() > 0;
    return value.isString() && !value.stringValue().isEmpty();
}

// Style and layer.

bool U::layerHasImagesFromOptions(const fnd::Dictionary* o)
{
    return optionLayerBool(o, kTPAuthoringLayerHasImages, "hasImages", true);
}

double U::layerTimeScaleFromOptions(const fnd::Dictionary* o)
{
    // The option scales the style's base period and does not replace it: an option of 2 with a
    // base period of 3 gives 6. With no option the base period comes back unchanged.
    const double scale = numberOf(option(o, kTPAuthoringLayerTimeScale)).value_or(1.0);
    return scale * styles()->basePeriodForLayerIndex(layerIndexFromOptions(o), styleFromOptions(o));
}

fnd::String U::layerTypeFromOptions(const fnd::Dictionary* o)
{
    // There is no option key for the type: the layer description alone sets it, and a missing or
    // non-string type reads as "serial".
    return stringOf(layerValue(o, "type")).value_or(fnd::String("serial"));
}

double U::layerOffsetFromOptions(const fnd::Dictionary* o)
{
    return numberOf(layerValue(o, "offset")).value_or(0);
}

int64_t U::numberOfLayersFromOptions(const fnd::Dictionary* o)
{
    // Counts the entries of the layout, whatever z indexes they carry. An unknown style or a
    // layout that is not a dictionary gives 0.
    auto style = styleDescription(o);
    auto layout = style ? style->objectForKey(fnd::Value("layout")).asDictionary() : nullptr;
    return layout ? static_cast<int64_t>(layout->count()) : 0;
}

bool U::layerCanSkipScaleCalculation(const TPLayer& layer, const fnd::Dictionary* o)
{
    // Audio layers are answered first, before any style lookup.
    if (layer.isAudioLayer())
        return true;
    fnd::Ref<fnd::Dictionary> entry;
    // A layer with an ID is looked up by that ID as a layout key, and an unknown ID leaves `entry`
    // null, so the answer is false. A layer without one goes by z index, where another entry may
    // stand in for a missing index.
    if (layer.layerID()) {
        auto style = styleDescription(o);
        auto layout = style ? style->objectForKey(fnd::Value("layout")).asDictionary() : nullptr;
        entry
            = layout ? layout->objectForKey(fnd::Value(*layer.layerID())).asDictionary() : nullptr;
    } else {
        entry = layerDescriptionForLayerWithZIndex(layerIndexFromOptions(o), styleFromOptions(o));
    }
    // Only the presence of either key matters. Its value is not read, so "matchDuration" set to
    // false also gives true.
    return entry
        && (!entry->objectForKey(fnd::Value("matchDuration")).isNil()
            || !entry->objectForKey(fnd::Value("fillDuration")).isNil());
}

// Ordering and clustering.

int32_t U::presentationOrderFromOptions(const fnd::Dictionary* o)
{
    // Any number is taken as given, -1 included; only an absent or non-numeric option leads to the
    // style's order.
    const fnd::Value order = option(o, kTPAuthoringImageOrderingMode);
    return order.isNumber() ? order.intValue()
                            : styles()->mediaPresentationOrderForStyleID(styleFromOptions(o));
}

bool U::ignoreClusteringForImages(const fnd::Array*, const fnd::Dictionary* o)
{
    if (boolOr(option(o, kTPAuthoringUseClustering), true))
        return true;
    // The style as the key names it, not the cache's.
    const fnd::String style
        = stringOf(option(o, kTPAuthoringStyleID)).value_or(fnd::String("Classic"));
    // Order 0 keeps clustering whatever the effects are, so the effect list is not gathered for
    // it. The fallback uses the local `style`, which is why `presentationOrderFromOptions` is not
    // called here: that one would take the cached style.
    const fnd::Value order = option(o, kTPAuthoringImageOrderingMode);
    if ((order.isNumber() ? order.intValue() : styles()->mediaPresentationOrderForStyleID(style))
        == 0)
        return false;
    fnd::Ref<fnd::Array> ids;
    // A list in the options wins even when it yields no IDs. Entries that are not dictionaries or
    // lack a string "presetID" are dropped, while duplicates stay: the same ID twice makes a count
    // of 2, where the style's set would hold it once.
    if (auto list = option(o, kTPAuthoringEffectList).asArray()) {
        auto presets = fnd::Array::createMutable();
        for (const fnd::Value& entry : *list)
            if (auto preset = entry.asDictionary())
                if (const fnd::Value id = preset->objectForKey(fnd::Value("presetID"));
                    id.isString())
                    presets->addObject(id);
        ids = presets;
    } else if (auto set = styles()->effectIDsForStyleID(style)) {
        ids = set->allObjects();
    } else {
        ids = fnd::Array::create();
    }
    // With a single effect the answer is known without asking the effect manager.
    if (ids->count() == 1)
        return true;
    auto effects = TPEffectManager::sharedManager();
    // Clustering is skipped when no effect takes more than one image, or when all take the same
    // number. A most of 3 and a least of 3 give true; 4 and 2 give false, so images are clustered.
    const uint64_t most = effects->maxNumOfImagesPerEffectInList(*ids);
    if (most == 1)
        return true;
    return most == effects->minNumOfImagesPerEffectInList(*ids);
}

uint64_t U::randomSeedFromOptions(const fnd::Dictionary* o)
{
    // Two calls in different seconds can return different seeds. A caller that needs one seed for
    // a whole run has to keep the first result.
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    // The order is tested before the seed, so a seed in the options has no effect when the order
    // is 3.
    if (presentationOrderFromOptions(o) == 3)
        return now;
    const fnd::Value seed = option(o, kTPAuthoringSeed);
    return seed.isNumber() ? seed.unsignedIntegerValue() : now;
}

int32_t U::reorderModeFromOptions(const fnd::Dictionary* o)
{
    auto style = styleDescription(o);
    const fnd::Value mode = style ? style->objectForKey(fnd::Value("reorderMode")) : fnd::Value();
    return mode.isNumber() ? mode.intValue() : 0;
}

fnd::Range U::reconfigureRangeFromOptions(const fnd::Dictionary* o)
{
    // The option must be a boxed range; anything else gives the empty range at 0.
    if (auto boxed = option(o, kTPAuthoringReconfigureIndices).as<fnd::BoxedValue>())
        return boxed->rangeValue();
    return fnd::Range { 0, 0 };
}

// Effects.

fnd::Ref<fnd::Array> U::effectListFromOptions(const fnd::Dictionary* o)
{
    // An empty array is still a list and is returned, so it suppresses the style's presets for the
    // layer.
    if (auto list = option(o, kTPAuthoringEffectList).asArray())
        return list;
    return styles()->effectPresetsForLayerIndex(layerIndexFromOptions(o), styleFromOptions(o));
}

bool U::canRepeatPresets(const fnd::Dictionary* o)
{
    return optionLayerBool(o, kTPAuthoringCanRepeatPresets, "canRepeatPresets", false);
}

bool U::useBestAspectRatioFromOptions(const fnd::Dictionary* o)
{
    return boolOr(option(o, kTPAuthoringUseBestAspectRatio), true);
}

bool U::useTitleEffectFromOptions(const fnd::Dictionary* o)
{
    return boolOr(option(o, kTPAuthoringUseTitleEffect), true);
}

fnd::Ref<fnd::Dictionary> U::titleEffectFromOptions(const fnd::Dictionary* o)
{
    const fnd::Value title = option(o, kTPAuthoringTitleEffect);
    if (auto layout = title.asDictionary())
        return layout;
    // Any string takes this path, the empty one too. Other types, such as a number, fall through
    // to the style. Since that layout is drawn at random, two calls may differ, and a caller
    // should keep the one it got.
    if (title.isString())
        return fnd::Dictionary::create({ { fnd::Value("presetID"), title },
            { fnd::Value("layer"), fnd::Value("background") } });
    return styles()->titleEffectLayoutForStyleID(styleFromOptions(o));
}

std::optional<fnd::String> U::introEffectIDFromOptions(const fnd::Dictionary* o)
{
    // An empty option string is returned as an empty ID, not as nullopt, unlike the outro below.
    return optionLayerString(o, kTPAuthoringIntroEffectID, "introEffect");
}

std::optional<fnd::String> U::outroEffectIDFromOptions(const fnd::Dictionary* o)
{
    // Only the option's empty string becomes nullopt. An empty "outroEffect" in the layer
    // description is returned as an empty string.
    if (auto outro = stringOf(option(o, kTPAuthoringOutroEffectID)))
        return outro->isEmpty() ? std::nullopt : outro;
    return stringOf(layerValue(o, "outroEffect"));
}

bool U::scaleOutroEffectFromOptions(const fnd::Dictionary* o)
{
    return optionLayerBool(o, kTPAuthoringScaleOutroEffect, "scaleOutroEffect", false);
}

double U::effectPadding(const fnd::Dictionary* o)
{
    // Narrowing to float changes most decimal fractions: 0.1 comes back as about 0.1000000015.
    // Compare the result with a tolerance, not with the double that was put in.
    return single(numberOf(option(o, kTPAuthoringEffectPadding)).value_or(0));
}

bool U::padTextOnlyEffects(const fnd::Dictionary* o)
{
    return boolOr(option(o, kTPAuthoringPadTextOnlyEffects), false);
}

double U::durationPerEffectFromOptions(const fnd::Dictionary* o)
{
    // The style's answer is not filtered again, so the result can still be -1 and callers have to
    // handle it.
    return numberUnlessMinusOne(o, kTPAuthoringEffectDuration, [&] {
        return styles()->defaultEffectDurationForLayer(
            layerIndexFromOptions(o), styleFromOptions(o));
    });
}

double U::minimumEffectDurationFromOptions(const fnd::Dictionary* o)
{
    return optionLayerNumber(o, kTPAuthoringMinimumEffectDuration, "minimumEffectDuration", 0);
}

bool U::useUniformDurations(const fnd::Dictionary* o)
{
    return boolOr(option(o, kTPAuthoringUniformDurations), false);
}

bool U::matchPhasesWithTransitionFromOptions(const fnd::Dictionary* o)
{
    return optionLayerBool(
        o, kTPAuthoringMatchPhasesWithTransition, "phasesMatchTransition", false);
}

// Transitions.

fnd::Ref<fnd::Array> U::transitionListFromOptions(const fnd::Dictionary* o)
{
    // The fallback is the layer's own "transitionPresets", and the result is null when that is no
    // array either.
    if (auto list = option(o, kTPAuthoringTransitionList).asArray())
        return list;
    return layerValue(o, "transitionPresets").asArray();
}

fnd::Ref<fnd::Array> U::ignoreTransitionListFromOptions(const fnd::Dictionary* o)
{
    return option(o, kTPAuthoringIgnoreTransitionList).asArray();
}

bool U::repeatTransitionsFromOptions(const fnd::Dictionary* o)
{
    return optionLayerBool(o, kTPAuthoringRepeatTransitions, "repeatTransitions", true);
}

double U::transitionDurationFromOptions(const fnd::Dictionary* o)
{
    return numberUnlessMinusOne(o, kTPAuthoringTransitionDuration, [&] {
        return styles()->defaultTransitionDurationForLayer(
            layerIndexFromOptions(o), styleFromOptions(o));
    });
}

double U::minimumTransitionDurationFromOptions(const fnd::Dictionary* o)
{
    return optionLayerNumber(
        o, kTPAuthoringMinimumTransitionDuration, "minimumTransitionDuration", 0);
}

bool U::lockTransitionDurationFromOptions(const fnd::Dictionary* o)
{
    return optionLayerBool(o, kTPAuthoringLockTransitionDuration, "lockTransitionDuration", false);
}

bool U::shouldComputeTransitionsFromOptions(const fnd::Dictionary* o)
{
    const fnd::Value skip = option(o, kTPAuthoringSkipTransitions);
    if (skip.isNumber())
        return skip.boolValue();
    // Without the option, the layer's presets alone decide; a transition list given in the options
    // is not looked at here.
    return isNonEmpty(layerValue(o, "transitionPresets"));
}

bool U::shouldComputeLoopTransitionFromOptions(const fnd::Dictionary* o)
{
    const fnd::Value use = option(o, kTPAuthoringUseLoopTransition);
    if (use.isNumber())
        return use.boolValue();
    // Any non-nil value counts, while `loopTransitionIDFromOptions` accepts only strings. True
    // here, from the option or the layer, therefore does not guarantee an ID there.
    return !layerValue(o, "loopTransition").isNil();
}

std::optional<fnd::String> U::loopTransitionIDFromOptions(const fnd::Dictionary* o)
{
    return stringOf(layerValue(o, "loopTransition"));
}

std::optional<fnd::String> U::exportTransitionIDFromOptions(const fnd::Dictionary* o)
{
    return stringOf(layerValue(o, "exportTransition"));
}

double U::exportTransitionDurationFromOptions(const fnd::Dictionary* o)
{
    return numberOf(layerValue(o, "exportTransitionDuration")).value_or(0);
}

bool U::shouldComputeFramesFromOptions(const fnd::Dictionary* o)
{
    return isNonEmpty(layerValue(o, "frames"));
}

bool U::shouldComputeSlideFiltersFromOptions(const fnd::Dictionary* o)
{
    // Both must have content: presets without criteria, or criteria without presets, give false.
    return isNonEmpty(layerValue(o, "filterPresets"))
        && isNonEmpty(layerValue(o, "slideFilterPresetCriteria"));
}

// Audio.

double U::audioDurationFromOptions(const fnd::Dictionary* o)
{
    // -1 stands for no given duration, which keeps it apart from a real duration of 0.
    return numberOf(option(o, kTPAuthoringAudioDuration)).value_or(-1);
}

int32_t U::audioScalingModeFromOptions(const fnd::Dictionary* o)
{
    const fnd::Value mode = option(o, kTPAuthoringAudioScalingMode);
    return mode.isNumber() ? mode.intValue() : 0;
}

bool U::alignToBeatsFromOptions(const fnd::Dictionary* o)
{
    // Scaling mode 1 turns alignment on by default, but an explicit option wins: mode 1 with the
    // option at false gives false.
    return boolOr(option(o, kTPAuthoringAlignToBeats), audioScalingModeFromOptions(o) == 1);
}

bool U::createBeatsFromOptions(const fnd::Dictionary* o)
{
    return boolOr(option(o, kTPAuthoringCreateBeats), false);
}
bool U::replaceAudioPlaylistFromOptions(const fnd::Dictionary* o)
{
    return boolOr(option(o, kTPAuthoringReplaceAudioPlaylist), true);
}
bool U::useDefaultAudioFromOptions(const fnd::Dictionary* o)
{
    return boolOr(option(o, kTPAuthoringUseDefaultAudio), true);
}
bool U::fadeOutAudioFromOptions(const fnd::Dictionary* o)
{
    return boolOr(option(o, kTPAuthoringFadeOutAudio), true);
}
double U::movieVolumeFromOptions(const fnd::Dictionary* o)
{
    return single(numberOf(option(o, kTPAuthoringMovieVolume)).value_or(1));
}
bool U::shouldDuckMoviesFromOptions(const fnd::Dictionary* o)
{
    return boolOr(option(o, kTPAuthoringDuckMovies), true);
}
// Constant for now: the options are not read, so no key can change it.
double U::beatFactorFromOptions(const fnd::Dictionary*) { return 1.0; }

// Framing and colours.

double U::aspectRatioFromOptions(const fnd::Dictionary* o)
{
    // The default is narrowed too: 1.6 is returned as about 1.60000002, so a test for equality
    // with the double 1.6 fails.
    return single(numberOf(option(o, kTPAuthoringAspectRatio)).value_or(1.6));
}

int32_t U::croppingModeFromOptions(const fnd::Dictionary* o)
{
    const fnd::Value mode = option(o, kTPAuthoringCroppingMode);
    // The fallback is read from the style itself, not from the layer description, so all layers of
    // a style share it.
    if (mode.isNumber())
        return mode.intValue();
    auto style = styleDescription(o);
    const fnd::Value own = style ? style->objectForKey(fnd::Value("croppingMode")) : fnd::Value();
    return own.isNumber() ? own.intValue() : 0;
}

bool U::useROIFromOptions(const fnd::Dictionary* o)
{
    return boolOr(option(o, kTPAuthoringUseROIForCropping), true);
}

bool U::useROIAspectRatioFromOptions(const fnd::Dictionary* o)
{
    auto style = styleDescription(o);
    // No option key overrides this one; the style decides, and true holds when it says nothing.
    return boolOr(
        style ? style->objectForKey(fnd::Value("useROIAspectRatio")) : fnd::Value(), true);
}

int64_t U::glidezoomLevelFromOptions(const fnd::Dictionary* o)
{
    const fnd::Value level = option(o, kTPAuthoringGlidezoomLevel);
    if (level.isNumber() && level.integerValue() != -1)
        return level.integerValue();
    const int64_t own = styles()->defaultAutoGlidezoomLevelForZIndex(
        layerIndexFromOptions(o), styleFromOptions(o));
    // -1 from the style becomes 1, and -1 as option was passed over above, so this method never
    // returns -1. The likelihood below has no such step and can pass the style's -1 on.
    return own == -1 ? 1 : own;
}

double U::glidezoomLikelihoodFromOptions(const fnd::Dictionary* o)
{
    return numberUnlessMinusOne(o, kTPAuthoringGlidezoomLikelihood, [&] {
        return styles()->defaultAutoGlidezoomLikelihoodForZIndex(
            layerIndexFromOptions(o), styleFromOptions(o));
    });
}

double U::glidezoomZoomFactorFromOptions(const fnd::Dictionary* o)
{
    // Narrowed after the fallback is resolved, so the option, the layer's value and the default
    // all come out in single precision.
    return single(
        optionLayerNumber(o, kTPAuthoringGlidezoomZoomFactor, "animatedCroppingZoomFactor", 1));
}

double U::maxGlidezoomZoomFromOptions(const fnd::Dictionary* o)
{
    // -1 is returned when no maximum is given, so callers must test for it before using the result
    // as a limit.
    return single(numberOf(option(o, kTPAuthoringGlidezoomMaxZoom)).value_or(-1));
}

double U::glidezoomPanFactorFromOptions(const fnd::Dictionary* o)
{
    return single(numberOf(option(o, kTPAuthoringGlidezoomPanFactor)).value_or(1));
}

fnd::Ref<appkit::Color> U::backgroundColorFromOptions(const fnd::Dictionary* o)
{
    if (auto colour = option(o, kTPAuthoringBackgroundColor).as<appkit::Color>())
        return colour;
    if (auto colour = styles()->backgroundColorForStyleID(styleFromOptions(o)))
        return colour;
    // Opaque black, used when neither the options nor the style hold a colour, so callers need no
    // default of their own.
    return appkit::Color::colorWithCalibratedRed(0, 0, 0, 1);
}

fnd::Value U::colorSchemeFromOptions(const fnd::Dictionary* o)
{
    const fnd::Value name = option(o, kTPAuthoringColorScheme);
    // Without a scheme name the result is nil and no scheme of the style is picked instead. A name
    // the style does not list gives nil as well.
    if (name.isNil())
        return {};
    auto style = styleDescription(o);
    auto schemes = style ? style->objectForKey(fnd::Value("colorSchemes")).asDictionary() : nullptr;
    return schemes ? schemes->objectForKey(name) : fnd::Value();
}

bool U::collectVersionInformationFromOptions(const fnd::Dictionary* o)
{
    return boolOr(option(o, kTPAuthoringSaveVersionInformation), true);
}
