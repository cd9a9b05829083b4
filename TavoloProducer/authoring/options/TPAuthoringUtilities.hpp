#pragma once
// TPAuthoringUtilities: how every authoring step reads its options. Each
// accessor takes the options dictionary (null: every value at its default)
// and resolves its value in one order: the key; the description of the layer
// being authored in the style's layout; the style; a constant. The accessors
// never change the options. The process-wide option cache fixes, during an
// authoring run, the style and the layer being authored, so that the
// per-layer values cost one comparison.
// Kept as the system has them (no part of it writes these keys):
// - kTPAuthoringUseClustering absent or YES skips clustering; only NO lets
//   the style's presentation order and effect list decide.
// - kTPAuthoringSkipTransitions, when present, is answered unchanged as
//   whether to compute transitions.
// - A style layout's entries are visited in the order of its keys; with no
//   entry of the layer's index, the last one visited stands for it.
// Threads: the accessors are stateless and callable from any thread. The
// option cache serves one authoring operation at a time: its owner thread
// (the one that made it) alone may change it, which debug and sanitizer
// builds check; other threads may read it while the owner waits for them.

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/IndexSet.hpp"
#include "fnd/Range.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <optional>

namespace appkit {
class Color;
}
class TPLayer;

class TPAuthoringUtilities {
public:
    TPAuthoringUtilities() = delete;

    // Style and layer.
    /// The cached style while a cache holds one; else the option, else "Classic".
    static fnd::String styleFromOptions(const fnd::Dictionary* options);
    /// The cached index while a cache fixes one (not -1); else the option, else 0.
    static int64_t layerIndexFromOptions(const fnd::Dictionary* options);
    static bool layerHasImagesFromOptions(const fnd::Dictionary* options);
    /// The option (else 1) times the style's base period of the layer (else 1).
    static double layerTimeScaleFromOptions(const fnd::Dictionary* options);
    static fnd::String layerTypeFromOptions(const fnd::Dictionary* options);
    static double layerOffsetFromOptions(const fnd::Dictionary* options);
    static int64_t numberOfLayersFromOptions(const fnd::Dictionary* options);
    static bool layerCanSkipScaleCalculation(const TPLayer& layer, const fnd::Dictionary* options);
    /// The layer description of z index `index` in `styleID`'s layout (see the header).
    static fnd::Ref<fnd::Dictionary> layerDescriptionForLayerWithZIndex(
        int64_t index, const fnd::String& styleID);

    // Ordering and clustering.
    /// 0 clusters, 1 chronological, 2 user defined, 3 random, 4 person, 5 location, 6 keyword.
    static int32_t presentationOrderFromOptions(const fnd::Dictionary* options);
    /// YES: skip clustering. The paths are not read.
    static bool ignoreClusteringForImages(const fnd::Array* paths, const fnd::Dictionary* options);
    /// The current time in whole seconds when the order is random or no seed is given.
    static uint64_t randomSeedFromOptions(const fnd::Dictionary* options);
    static int32_t reorderModeFromOptions(const fnd::Dictionary* options);
    static fnd::Range reconfigureRangeFromOptions(const fnd::Dictionary* options);

    // Effects.
    static fnd::Ref<fnd::Array> effectListFromOptions(const fnd::Dictionary* options);
    static bool canRepeatPresets(const fnd::Dictionary* options);
    static bool useBestAspectRatioFromOptions(const fnd::Dictionary* options);
    static bool useTitleEffectFromOptions(const fnd::Dictionary* options);
    /// A dictionary as given; a preset ID string as {"presetID", "layer": "background"};
    /// else a title layout of the style drawn at random.
    static fnd::Ref<fnd::Dictionary> titleEffectFromOptions(const fnd::Dictionary* options);
    static std::optional<fnd::String> introEffectIDFromOptions(const fnd::Dictionary* options);
    /// The empty string as option means no outro (the layer is not asked).
    static std::optional<fnd::String> outroEffectIDFromOptions(const fnd::Dictionary* options);
    static bool scaleOutroEffectFromOptions(const fnd::Dictionary* options);
    static double effectPadding(const fnd::Dictionary* options);
    static bool padTextOnlyEffects(const fnd::Dictionary* options);
    /// -1 as option or from the style means none.
    static double durationPerEffectFromOptions(const fnd::Dictionary* options);
    static double minimumEffectDurationFromOptions(const fnd::Dictionary* options);
    static bool useUniformDurations(const fnd::Dictionary* options);
    static bool matchPhasesWithTransitionFromOptions(const fnd::Dictionary* options);

    // Transitions.
    static fnd::Ref<fnd::Array> transitionListFromOptions(const fnd::Dictionary* options);
    static fnd::Ref<fnd::Array> ignoreTransitionListFromOptions(const fnd::Dictionary* options);
    static bool repeatTransitionsFromOptions(const fnd::Dictionary* options);
    static double transitionDurationFromOptions(const fnd::Dictionary* options);
    static double minimumTransitionDurationFromOptions(const fnd::Dictionary* options);
    static bool lockTransitionDurationFromOptions(const fnd::Dictionary* options);
    static bool shouldComputeTransitionsFromOptions(const fnd::Dictionary* options);
    static bool shouldComputeLoopTransitionFromOptions(const fnd::Dictionary* options);
    static std::optional<fnd::String> loopTransitionIDFromOptions(const fnd::Dictionary* options);
    static std::optional<fnd::String> exportTransitionIDFromOptions(const fnd::Dictionary* options);
    static double exportTransitionDurationFromOptions(const fnd::Dictionary* options);
    static bool shouldComputeFramesFromOptions(const fnd::Dictionary* options);
    static bool shouldComputeSlideFiltersFromOptions(const fnd::Dictionary* options);

    // Audio.
    static double audioDurationFromOptions(const fnd::Dictionary* options);
    static int32_t audioScalingModeFromOptions(const fnd::Dictionary* options);
    static bool alignToBeatsFromOptions(const fnd::Dictionary* options);
    static bool createBeatsFromOptions(const fnd::Dictionary* options);
    static bool replaceAudioPlaylistFromOptions(const fnd::Dictionary* options);
    static bool useDefaultAudioFromOptions(const fnd::Dictionary* options);
    static bool fadeOutAudioFromOptions(const fnd::Dictionary* options);
    static double movieVolumeFromOptions(const fnd::Dictionary* options);
    static bool shouldDuckMoviesFromOptions(const fnd::Dictionary* options);
    static double beatFactorFromOptions(const fnd::Dictionary* options);

    // Framing and colours.
    static double aspectRatioFromOptions(const fnd::Dictionary* options);
    static int32_t croppingModeFromOptions(const fnd::Dictionary* options);
    static bool useROIFromOptions(const fnd::Dictionary* options);
    static bool useROIAspectRatioFromOptions(const fnd::Dictionary* options);
    static int64_t glidezoomLevelFromOptions(const fnd::Dictionary* options);
    static double glidezoomLikelihoodFromOptions(const fnd::Dictionary* options);
    static double glidezoomZoomFactorFromOptions(const fnd::Dictionary* options);
    static double maxGlidezoomZoomFromOptions(const fnd::Dictionary* options);
    static double glidezoomPanFactorFromOptions(const fnd::Dictionary* options);
    static fnd::Ref<appkit::Color> backgroundColorFromOptions(const fnd::Dictionary* options);
    static fnd::Value colorSchemeFromOptions(const fnd::Dictionary* options);
    static bool collectVersionInformationFromOptions(const fnd::Dictionary* options);

    // The option cache.
    /// Makes the cache when there is none and stores the options' style;
    /// an active cache keeps the style it has.
    static void cacheOptions(const fnd::Dictionary* options);
    /// Fixes the layer `index` (-1: none) and its description; needs an active cache.
    static void updateCacheToLayerIndex(int64_t index);
    static bool hasCache();
    static void clearCache();

    // Preset identifiers.
    /// The part before the first "/", or the whole.
    static fnd::String idFromPresetID(const fnd::String& presetID);
    /// The second "/"-separated part; "Default" with fewer than two.
    static fnd::String presetIDFromPresetID(const fnd::String& presetID);

    // Paths.
    /// The asset key delegate's answer (null included) when one is set, else the path.
    static std::optional<fnd::String> absolutePathForPath(
        const fnd::String& path, const fnd::Dictionary* options);
    static fnd::Ref<fnd::Array> absolutePathsForPaths(
        const fnd::Array& paths, const fnd::Dictionary* options);
    static std::optional<fnd::String> absolutePathAtIndex(
        size_t index, const fnd::Array& paths, const fnd::Dictionary* options);
    static fnd::Ref<fnd::Array> urlsFromPaths(const fnd::Array& paths);

    // Geometry.
    /// The largest rectangle of `ratio` centred in the rectangle's size (its origin not added).
    static fnd::Rect rectToFitIn(const fnd::Rect& rect, double ratio);
    /// The pan-and-zoom centre of a unit rectangle, pushed from the middle in proportion to its
    /// size.
    static fnd::Point gzCenterPointFromRect(const fnd::Rect& rect);
    static double distanceBetween(const fnd::Point& a, const fnd::Point& b);
};

/// The n-th index of `set` in ascending order; fnd::kNotFound when it has n or fewer.
size_t TPIndexAtIndex(const fnd::IndexSet& set, size_t n);
/// Every index of `set` moved by `offset` (indexes that would fall below 0 are left out).
fnd::IndexSet TPIndexSetWithOffset(const fnd::IndexSet& set, int64_t offset);
