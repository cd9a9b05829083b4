/*
 * Names the entries of the authoring options dictionary as compile-time string views, which
 * lookups such as tpauthoring::option take. A value is found by the key's text, so after a change
 * of text, dictionaries that hold the old one no longer match. kTPAuthoringKeyNames spells the
 * texts out again instead of using the constants, and it also lists keys that the included headers
 * declare. Adding, renaming or removing a key therefore means changing both the constant and the
 * list, at its place in the order.
 */
#pragma once
// The authoring options keys. Each key's text is its own name but for three
// (the zoom factor, the clustering switch and the cached paths); six come
// with the style catalogue and the audio scaling mode with the document's
// keys, and are the same texts here.

#include "TavoloProducer/catalogues/styles/TPStyleDocument.hpp"
#include "TavoloProducer/document/document/TPDocumentKeys.hpp"

#include <string_view>

inline constexpr std::string_view kTPAuthoringAlignToBeats = "kTPAuthoringAlignToBeats";
inline constexpr std::string_view kTPAuthoringAspectRatio = "kTPAuthoringAspectRatio";
// The proportional fit adds the transitions to both sides of its division: with no held
// containers, a layer of 50 s with 10 s of transitions and 80 s of audio is scaled by (80 + 10) /
// (50 + 10) = 1.5.
inline constexpr std::string_view kTPAuthoringAudioDuration = "kTPAuthoringAudioDuration";
inline constexpr std::string_view kTPAuthoringBackgroundColor = "kTPAuthoringBackgroundColor";
// Holds an array that runs parallel to the list of paths: absolutePathAtIndex reads the entry at
// the same index and falls back to resolving the path itself when that entry is missing or not a
// string. An array in another order would give the wrong files.
inline constexpr std::string_view kTPAuthoringCachedAbsolutePaths = "cachedAbsolutePaths";
inline constexpr std::string_view kTPAuthoringCanRepeatPresets = "kTPAuthoringCanRepeatPresets";
inline constexpr std::string_view kTPAuthoringColorScheme = "kTPAuthoringColorScheme";
inline constexpr std::string_view kTPAuthoringCreateBeats = "kTPAuthoringCreateBeats";
inline constexpr std::string_view kTPAuthoringCroppingMode = "kTPAuthoringCroppingMode";
inline constexpr std::string_view kTPAuthoringDuckMovies = "kTPAuthoringDuckMovies";
inline constexpr std::string_view kTPAuthoringEffectDuration = "kTPAuthoringEffectDuration";
inline constexpr std::string_view kTPAuthoringEffectList = "kTPAuthoringEffectList";
inline constexpr std::string_view kTPAuthoringEffectPadding = "kTPAuthoringEffectPadding";
inline constexpr std::string_view kTPAuthoringEffectPickingMode = "kTPAuthoringEffectPickingMode";
inline constexpr std::string_view kTPAuthoringFadeOutAudio = "kTPAuthoringFadeOutAudio";
inline constexpr std::string_view kTPAuthoringGlidezoomLevel = "kTPAuthoringGlidezoomLevel";
inline constexpr std::string_view kTPAuthoringGlidezoomLikelihood
    = "kTPAuthoringGlidezoomLikelihood";
inline constexpr std::string_view kTPAuthoringGlidezoomMaxZoom = "kTPAuthoringGlidezoomMaxZoom";
inline constexpr std::string_view kTPAuthoringGlidezoomPanFactor = "kTPAuthoringGlidezoomPanFactor";
// Its text does not share the prefix of its neighbours, so a search of a dictionary by that prefix
// passes it over.
inline constexpr std::string_view kTPAuthoringGlidezoomZoomFactor = "animatedCroppingZoomFactor";
// Independent of kTPAuthoringUseClustering: the texts differ, so setting one neither sets nor
// clears the other in the dictionary.
inline constexpr std::string_view kTPAuthoringIgnoreClustering = "ignoreClustering";
inline constexpr std::string_view kTPAuthoringIgnoreTransitionList
    = "kTPAuthoringIgnoreTransitionList";
inline constexpr std::string_view kTPAuthoringImageOrderingMode = "kTPAuthoringImageOrderingMode";
inline constexpr std::string_view kTPAuthoringInitiallyIgnoreEffect
    = "kTPAuthoringInitiallyIgnoreEffect";
inline constexpr std::string_view kTPAuthoringIntroEffectID = "kTPAuthoringIntroEffectID";
inline constexpr std::string_view kTPAuthoringLayerHasImages = "kTPAuthoringLayerHasImages";
// layerIndexFromOptions reads this key only when there is no option cache or the cached index is
// -1. A new cache starts at index 0, so from then on the cached index hides the value given here.
// A missing or non-numeric value counts as 0.
inline constexpr std::string_view kTPAuthoringLayerIndex = "kTPAuthoringLayerIndex";
inline constexpr std::string_view kTPAuthoringLayerTimeScale = "kTPAuthoringLayerTimeScale";
inline constexpr std::string_view kTPAuthoringLayerType = "kTPAuthoringLayerType";
inline constexpr std::string_view kTPAuthoringLockTransitionDuration
    = "kTPAuthoringLockTransitionDuration";
// Takes effect in the proportional fit when the transitions alone outlast the audio: the phases in
// and out of each effect, in containers that have a transition, are then set to the minimum
// transition duration.
inline constexpr std::string_view kTPAuthoringMatchPhasesWithTransition
    = "kTPAuthoringMatchPhasesWithTransition";
// A lower bound only: minimumOfContainer raises it to the largest catalogue minimum among the
// container's effects, so an option of 2 s with an effect that needs 3 s gives 3 s.
inline constexpr std::string_view kTPAuthoringMinimumEffectDuration
    = "kTPAuthoringMinimumEffectDuration";
inline constexpr std::string_view kTPAuthoringMinimumTransitionDuration
    = "kTPAuthoringMinimumTransitionDuration";
// The proportional fit recognises the outro by prefix: the ID of the last effect in the last
// container must begin this value, so "A/B" matches an effect "A". A container recognised this way
// keeps its duration unless scaling the outro is asked for.
inline constexpr std::string_view kTPAuthoringOutroEffectID = "kTPAuthoringOutroEffectID";
inline constexpr std::string_view kTPAuthoringOutroTitleStrings = "kTPAuthoringOutroTitleStrings";
inline constexpr std::string_view kTPAuthoringPadTextOnlyEffects = "kTPAuthoringPadTextOnlyEffects";
inline constexpr std::string_view kTPAuthoringReconfigureIndices = "kTPAuthoringReconfigureIndices";
inline constexpr std::string_view kTPAuthoringRepeatTransitions = "kTPAuthoringRepeatTransitions";
inline constexpr std::string_view kTPAuthoringReplaceAudioPlaylist
    = "kTPAuthoringReplaceAudioPlaylist";
// Lets the proportional fit scale the outro container like the others. A last container without
// effects keeps its duration whatever this says.
inline constexpr std::string_view kTPAuthoringScaleOutroEffect = "kTPAuthoringScaleOutroEffect";
inline constexpr std::string_view kTPAuthoringSeed = "kTPAuthoringSeed";
inline constexpr std::string_view kTPAuthoringSkipTransitions = "kTPAuthoringSkipTransitions";
inline constexpr std::string_view kTPAuthoringTitleColor = "kTPAuthoringTitleColor";
inline constexpr std::string_view kTPAuthoringTitleEffect = "kTPAuthoringTitleEffect";
inline constexpr std::string_view kTPAuthoringTitleStrings = "kTPAuthoringTitleStrings";
inline constexpr std::string_view kTPAuthoringTransitionDuration = "kTPAuthoringTransitionDuration";
inline constexpr std::string_view kTPAuthoringTransitionList = "kTPAuthoringTransitionList";
inline constexpr std::string_view kTPAuthoringUniformDurations = "kTPAuthoringUniformDurations";
inline constexpr std::string_view kTPAuthoringUseBestAspectRatio = "kTPAuthoringUseBestAspectRatio";
inline constexpr std::string_view kTPAuthoringUseClustering = "kTPAuthoringUseClustering";
// The fits do not consult this option: they take a layer to loop when its last container has a
// transition.
inline constexpr std::string_view kTPAuthoringUseLoopTransition = "kTPAuthoringUseLoopTransition";
inline constexpr std::string_view kTPAuthoringUseROIAspectRatio = "kTPAuthoringUseROIAspectRatio";
inline constexpr std::string_view kTPAuthoringUseROIForCropping = "kTPAuthoringUseROIForCropping";

/// The 60 keys' texts, in alphabetical order of the constants' names.
inline constexpr std::string_view kTPAuthoringKeyNames[] = {
    "kTPAuthoringAlignToBeats",
    "kTPAuthoringAspectRatio",
    "kTPAuthoringAssetKeyDelegate",
    "kTPAuthoringAudioDuration",
    "kTPAuthoringAudioScalingMode",
    "kTPAuthoringBackgroundColor",
    "cachedAbsolutePaths",
    "kTPAuthoringCanRepeatPresets",
    "kTPAuthoringColorScheme",
    "kTPAuthoringCreateBeats",
    "kTPAuthoringCroppingMode",
    "kTPAuthoringDuckMovies",
    "kTPAuthoringEffectDuration",
    "kTPAuthoringEffectList",
    "kTPAuthoringEffectPadding",
    "kTPAuthoringEffectPickingMode",
    "kTPAuthoringFadeOutAudio",
    "kTPAuthoringGlidezoomLevel",
    "kTPAuthoringGlidezoomLikelihood",
    "kTPAuthoringGlidezoomMaxZoom",
    "kTPAuthoringGlidezoomPanFactor",
    "animatedCroppingZoomFactor",
    "ignoreClustering",
    "kTPAuthoringIgnoreTransitionList",
    "kTPAuthoringImageOrderingMode",
    "kTPAuthoringInitiallyIgnoreEffect",
    "kTPAuthoringIntroEffectID",
    "kTPAuthoringLayerHasImages",
    "kTPAuthoringLayerIndex",
    "kTPAuthoringLayerTimeScale",
    "kTPAuthoringLayerType",
    "kTPAuthoringLockTransitionDuration",
    "kTPAuthoringMatchPhasesWithTransition",
    "kTPAuthoringMinimumEffectDuration",
    "kTPAuthoringMinimumTransitionDuration",
    "kTPAuthoringMovieVolume",
    "kTPAuthoringOutroEffectID",
    "kTPAuthoringOutroTitleStrings",
    "kTPAuthoringPadTextOnlyEffects",
    "kTPAuthoringReconfigureIndices",
    "kTPAuthoringRepeatTransitions",
    "kTPAuthoringReplaceAudioPlaylist",
    "kTPAuthoringSaveVersionInformation",
    "kTPAuthoringScaleOutroEffect",
    "kTPAuthoringSeed",
    "kTPAuthoringSkipTransitions",
    "kTPAuthoringStyleID",
    "kTPAuthoringTitleColor",
    "kTPAuthoringTitleEffect",
    "kTPAuthoringTitleStrings",
    "kTPAuthoringTransitionDuration",
    "kTPAuthoringTransitionList",
    "kTPAuthoringUniformDurations",
    "kTPAuthoringUseBestAspectRatio",
    "kTPAuthoringUseClustering",
    "kTPAuthoringUseDefaultAudio",
    "kTPAuthoringUseLoopTransition",
    "kTPAuthoringUseROIAspectRatio",
    "kTPAuthoringUseROIForCropping",
    "kTPAuthoringUseTitleEffect",
};
