#pragma once
// Export settings, the codec's colour information and the authoring-software
// metadata item: the six C-level functions the export run calls in process
// and the export service runs in its own process.
// Settings data are atom-container bytes (media/ExportSettings.hpp): under
// the root a 'vide' atom (ID 1) with 'wdth', 'hegt' (16.16 big-endian),
// 'tprl' (frame rate 16.16 at byte 4), 'sptl' (spatial quality at byte 10)
// and 'clap' (first byte non-zero: the clean picture area), all ID 1.
// Every input is bounds-checked: bytes that are no atom container, records
// shorter than their fields and sizes that are not finite or do not fit a
// 16-bit integer give nil (or false) and change nothing.
// Threads: no state and no lock; call from any thread.

#include "TavoloExporter/Source/Exporter/TEExport.hpp"
#include "TavoloExporter/Source/Exporter/steps/TEColorInfo.hpp"

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <string_view>

namespace cg {
class ColorSpace;
}
namespace media {
class Movie;
}

/// The attribute keys the settings add besides QTAddImageCodecQuality.
inline constexpr std::string_view QTTrackHasApertureModeDimensionsAttribute = "QTTrackHasApertureModeDimensionsAttribute";
inline constexpr std::string_view QTMovieHasApertureModeDimensionsAttribute = "QTMovieHasApertureModeDimensionsAttribute";

/// The authoring-software metadata key and the identifier its value names.
inline constexpr std::string_view kTEAuthoringSoftwareMetadataKey = "com.corvane.WendlowSlideshow.software";
inline constexpr std::string_view kTEExporterBundleIdentifier = "com.corvane.WendlowSlideshowExporter";

/// Reads the frame rate (a field of 0 reads 30.0) into `frameRate`, a
/// non-zero spatial quality as QTAddImageCodecQuality into the track
/// attributes, and a 'clap' whose first byte is not 0 as the picture-area
/// attributes. False, and nothing written, for bytes that do not parse or a
/// record shorter than its field; true (nothing read) without 'vide'.
TE_EXPORT bool AnalyzeExportSettings(const fnd::Data* settings, double* frameRate, fnd::Dictionary* movieAttributes,
    fnd::Dictionary* trackAttributes);

/// Settings from the preset file at `presetPath`, or, without one, from the
/// default settings of the movie exporter that "writeToFileOptions" name
/// (QTMovieExportType, QTMovieExportManufacturer), adjusted to the size and
/// frame rate. Nil without a matching exporter, for a preset that cannot be
/// read or parsed, and for a size that cannot be stored.
TE_EXPORT fnd::Ref<fnd::Data> BuildExportSettings(const fnd::String& presetPath, fnd::Size size, float framesPerSecond,
    const fnd::Dictionary* writeToFileOptions, const fnd::Dictionary* trackAttributes);

/// The given settings adjusted to the size and frame rate; nil for nil or
/// malformed settings. `writeToFileOptions` is accepted and not used.
TE_EXPORT fnd::Ref<fnd::Data> ConfigureExportSettings(const fnd::Data* settings, fnd::Size size, float framesPerSecond,
    const fnd::Dictionary* writeToFileOptions, const fnd::Dictionary* trackAttributes);

/// Encodes one frame of the size through the export attributes in memory and
/// reads back the colour space and the 10-byte colour information the codec
/// records. False with the error when the probe cannot be written or read;
/// an output the codec does not record keeps what the caller put there.
TE_EXPORT bool CopyColorSpaceAndColorInfoForSizeAndOptions(fnd::Size size, const fnd::Dictionary* exportAttributes,
    const fnd::Dictionary* imageAttributes, fnd::Ref<cg::ColorSpace>* colorSpace,
    NCLCColorInfoImageDescriptionExtension* colorInfo, fnd::Ref<fnd::Error>* outError);

/// Writes `gamma` (16.16, truncated, saturating at 0x7FFFFFFF, 0 for a
/// value that is not a number) as 'gama' into sample description 1 of the
/// movie's last video track; the colour information is carried by the
/// stream's own tags. Nothing without a video track.
TE_EXPORT void SetMovieColorInfo(media::Movie& movie, const NCLCColorInfoImageDescriptionExtension* colorInfo, float gamma);

/// Adds the authoring-software item ('mdta' key space, UTF-8):
/// "<kTEExporterBundleIdentifier>.version_<version>". The caller saves.
TE_EXPORT void AddMetaDataToMovie(media::Movie& movie, const fnd::String& version);

/// The helpers of the functions above, for tests and the service.
namespace te {
/// The 16.16 form of a gamma: gamma × 65536 truncated, saturating.
TE_EXPORT uint32_t gammaFixed(float gamma) noexcept;
/// The 16.16 frame-rate field: the rate × 65536 truncated (so 29.97 keeps
/// its fraction, 0x001DF851), negative or not a number 0, saturating at 0x7FFFFFFF.
TE_EXPORT uint32_t frameRateFixed(double framesPerSecond) noexcept;
} // namespace te
