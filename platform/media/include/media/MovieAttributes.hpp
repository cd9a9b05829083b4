#pragma once
// The attribute keys of movies and tracks and the media types, with the
// platform's names and texts: the keys of Movie::createWithAttributes,
// Movie::attributeForKey and setAttribute, and Track::attributeForKey and
// setAttribute. Times and ranges travel as boxed values (movieTimeValue,
// movieTimeRangeValue); sizes and rectangles as fnd::BoxedValue sizes and
// rectangles; flags as booleans; volumes as floats.
// Threads: constants; share freely.

#include "media/MovieTime.hpp"

#include "fnd/Value.hpp"

#include <optional>
#include <string_view>

namespace media {

// Opening.
inline constexpr std::string_view QTMovieFileNameAttribute = "QTMovieFileNameAttribute";
inline constexpr std::string_view QTMovieOpenAsyncOKAttribute = "QTMovieOpenAsyncOKAttribute";
inline constexpr std::string_view QTMovieIsActiveAttribute = "QTMovieIsActiveAttribute";
inline constexpr std::string_view QTMovieHasVideoAttribute = "QTMovieHasVideoAttribute";
inline constexpr std::string_view QTMovieHasAudioAttribute = "QTMovieHasAudioAttribute";
inline constexpr std::string_view QTMovieResolveDataRefsAttribute = "QTMovieResolveDataRefsAttribute";
inline constexpr std::string_view QTMovieDontInteractWithUserAttribute = "QTMovieDontInteractWithUserAttribute";

// Movie attributes read and set.
inline constexpr std::string_view QTMovieDurationAttribute = "QTMovieDurationAttribute"; ///< boxed MovieTime, read-only
inline constexpr std::string_view QTMovieTimeScaleAttribute = "QTMovieTimeScaleAttribute"; ///< integer; setting rescales every edit
inline constexpr std::string_view QTMovieLoopsAttribute = "QTMovieLoopsAttribute"; ///< boolean
inline constexpr std::string_view QTMovieVolumeAttribute = "QTMovieVolumeAttribute"; ///< float, 1 is unity
inline constexpr std::string_view QTMovieEditableAttribute = "QTMovieEditableAttribute"; ///< boolean, read-only
inline constexpr std::string_view QTMovieNaturalSizeAttribute = "QTMovieNaturalSizeAttribute"; ///< boxed size, read-only
/// The size of the frames the movie gives, in every picture-area mode (the
/// clean area is the display size: the library does not read clean apertures).
inline constexpr std::string_view QTMovieFrameImageSize = "QTMovieFrameImageSize";
inline constexpr std::string_view QTMovieApertureModeAttribute = "QTMovieApertureModeAttribute"; ///< text, stored
inline constexpr std::string_view QTMovieApertureModeClassic = "classic";
inline constexpr std::string_view QTMovieApertureModeClean = "clean";
inline constexpr std::string_view QTMovieApertureModeProduction = "production";
inline constexpr std::string_view QTMovieApertureModeEncodedPixels = "encodedPixels";
/// Idling: stored, no effect (there is no idle task to switch off).
inline constexpr std::string_view QTMovieIdlingAttribute = "QTMovieIdlingAttribute";
/// Any other key (the host's "movieOptions" entries) is stored and read back.

// Track attributes.
inline constexpr std::string_view QTTrackMediaTypeAttribute = "QTTrackMediaTypeAttribute"; ///< text, read-only
inline constexpr std::string_view QTTrackDisplayNameAttribute = "QTTrackDisplayNameAttribute"; ///< text
inline constexpr std::string_view QTTrackRangeAttribute = "QTTrackRangeAttribute"; ///< boxed MovieTimeRange
inline constexpr std::string_view QTTrackVolumeAttribute = "QTTrackVolumeAttribute"; ///< float
inline constexpr std::string_view QTTrackEnabledAttribute = "QTTrackEnabledAttribute"; ///< boolean
inline constexpr std::string_view QTTrackBoundsAttribute = "QTTrackBoundsAttribute"; ///< boxed rectangle; setting it does nothing
inline constexpr std::string_view QTTrackTimeScaleAttribute = "QTTrackTimeScaleAttribute"; ///< integer: the media's, read-only

// Media types.
inline constexpr std::string_view QTAddImageCodecType = "QTAddImageCodecType"; ///< text: "jpeg"
inline constexpr std::string_view QTAddImageCodecQuality = "QTAddImageCodecQuality"; ///< number 0-1024
inline constexpr std::string_view QTMediaTypeSound = "soun";
inline constexpr std::string_view QTMediaTypeVideo = "vide";
inline constexpr std::string_view QTMediaTypeMPEG = "MPEG"; ///< never a track's: program streams show their streams apart
inline constexpr std::string_view QTMediaTypeTween = "twen";
inline constexpr std::string_view QTMediaTypeGeneric = "gnrc";
inline constexpr std::string_view QTMediaTypeText = "text";

/// Boxed forms of times and ranges (the platform's NSValue of a QTTime).
fnd::Value movieTimeValue(const MovieTime& time);
fnd::Value movieTimeRangeValue(const MovieTimeRange& range);
std::optional<MovieTime> movieTimeFromValue(const fnd::Value& value);
std::optional<MovieTimeRange> movieTimeRangeFromValue(const fnd::Value& value);

} // namespace media
