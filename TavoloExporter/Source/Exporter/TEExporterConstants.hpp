#pragma once
// The values the exporter library exports: its version, the error domain
// and its codes, the export option keys and the process-wide lock that serialises the
// movie-library steps of all exporters.
// Threads: constants; the lock is a plain mutex.

#include "TavoloExporter/Source/Exporter/TEExport.hpp"

#include <cstdint>
#include <mutex>
#include <string_view>

TE_EXPORT extern const double WendlowSlideshowExporterVersionNumber;
TE_EXPORT extern const char WendlowSlideshowExporterVersionString[];

/// Serialises, among all exporters of the process, the soundtrack build with
/// the assembly, and the final write with its metadata step.
TE_EXPORT extern std::mutex gTEQTThreadingLock;
/// The system-version flag: a constant YES here (the frames need no
/// conversion path of older systems).
TE_EXPORT extern const bool gIsSnowLeopard;

inline constexpr std::string_view kTEExporterErrorDomain = "kTEExporterErrorDomain";

// Export options.
inline constexpr std::string_view kTEQTMovieOptions = "movieOptions";
inline constexpr std::string_view kTEQTTrackOptions = "trackOptions";
inline constexpr std::string_view kTEQTWriteToFileOptions = "writeToFileOptions";
inline constexpr std::string_view kTEQTOutputFrameRate = "outputFrameRate";
inline constexpr std::string_view kTEQTExportPreset = "exportPreset";
inline constexpr std::string_view kTEQTConfigureExportSettings = "configureExportSettings";
/// Boolean, default NO: a show with media that cannot be read is not exported
/// (the run fails before it renders and leaves no file).
inline constexpr std::string_view kTEStrictAssetsOption = "strictAssets";

/// The codes of kTEExporterErrorDomain. Failures of the libraries a run
/// calls keep their own domain and code, or come as the underlying error of
/// one of these.
inline constexpr int64_t kTEExporterErrorNotEnoughSpace = 0;
inline constexpr int64_t kTEExporterErrorBadArgument = 1;
inline constexpr int64_t kTEExporterErrorBadSettings = 2;
inline constexpr int64_t kTEExporterErrorCannotRender = 3;
/// The exporter is already running an export.
inline constexpr int64_t kTEExporterErrorBusy = 4;
/// The code of the error that lists the media an export could not read:
/// with the result YES the movie is written with their slides empty and
/// their songs silent; with the strict option the result is NO.
inline constexpr int64_t kTEExporterErrorUnreadableAssets = 5;
/// Its user-information key: an array of the paths that could not be read.
inline constexpr std::string_view kTEUnreadableAssetsKey = "unreadableAssets";

// Progress report keys.
inline constexpr std::string_view kTEProgressObjectKey = "object";
inline constexpr std::string_view kTEProgressPercentageKey = "percentage";
inline constexpr std::string_view kTEProgressImageKey = "image";

// Preferences of the slideshow engine read by the exporter.
inline constexpr std::string_view kTEAntialiasingLevelKey = "antialiasingLevel";
inline constexpr std::string_view kTEContrastLevelKey = "contrastLevel";
