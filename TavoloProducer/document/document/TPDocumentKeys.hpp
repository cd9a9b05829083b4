#pragma once
// The document attribute keys the host and the producer share.

#include "TavoloProducer/catalogues/styles/TPStyleDocument.hpp"

#include <cstdint>
#include <string_view>

inline constexpr std::string_view kTPDocumentNameAttribute = "projectName";
inline constexpr std::string_view kTPDocumentPosterFrameAttribute = "posterFrame";
inline constexpr std::string_view kTPDocumentSaveForAutomaticMode = "saveForAutomaticMode";
inline constexpr std::string_view kTPDocumentEnforceSafeTiming = "enforceSafeTiming";
inline constexpr std::string_view kTPDocumentTimingMode = "timingMode";
inline constexpr std::string_view kTPDocumentVersion = "documentVersion";
inline constexpr std::string_view kTPDocumentAuthoringVersions = "authoringVersions";
inline constexpr std::string_view kTPDocumentPreparedForExport = "preparedForExport";
inline constexpr std::string_view kTPDocumentRandomTransitionList = "randomTransitionList";
inline constexpr std::string_view kTPDocumentSupportsRandomTransition = "supportsRandomTransition";
/// The looping mode: no exported constant.
inline constexpr std::string_view kTPDocumentLoopingModeKey = "loopingMode";

inline constexpr std::string_view kTPNotificationSupportRandomTransitionChanged = "TPNotificationSupportRandomTransitionChanged";

/// The identifier of the root container's plug of the background audio.
inline constexpr std::string_view kTPBackgroundAudioPlugID = "backgroundAudio";

// The authoring option keys: kTPDocumentAuthoringOptions, kTPAuthoringStyleID
// and kTPAuthoringAssetKeyDelegate come with the style catalogue; the audio
// scaling mode is the authoring controller's.
inline constexpr std::string_view kTPAuthoringAudioScalingMode = "kTPAuthoringAudioScalingMode";

/// The error domain of the document's own save errors.
inline constexpr std::string_view kTPDocumentErrorDomain = "TPDocumentErrorDomain";
/// A save that left out media it could not copy into the package (the save succeeded).
inline constexpr int64_t kTPDocumentUncopiedMediaError = 1;
/// User-information key of that error: the paths of the media left out, in the model's order.
inline constexpr std::string_view kTPDocumentUncopiedMediaKey = "TPDocumentUncopiedMedia";
