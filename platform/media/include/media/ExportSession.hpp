#pragma once
// The final write of a movie into one file of an export type: the first
// enabled visual track's pictures, resampled at the settings' frame rate
// and encoded (H.264 through libx264 at the settings' rate factor and
// preset, or MJPEG for a 'MooV' whose 'sptl' names 'jpeg'), tagged BT.709;
// the movie's sound as the TimelineMixer renders it (every enabled sound
// track with its volume, modifiers and the movie volume), AAC-LC 48 kHz
// stereo; an MP4 file for 'mpg4' and the device types, a MOV file for
// 'MooV' (with 'gama' 2.2 and the movie's 'mdta' metadata items).
// The file is written beside the destination under a temporary name and
// renamed over it only when complete and synced; a failure or a NO from the
// progress delegate removes the partial file and leaves the destination as
// it was.
// Threads: runs on the calling thread (the encoders use their own); the
// delegate is called on it.

#include "media/Movie.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/String.hpp"

#include <string_view>

namespace media {

/// The write attributes (QTKit's keys).
inline constexpr std::string_view QTMovieExport = "QTMovieExport"; ///< boolean
inline constexpr std::string_view QTMovieExportType = "QTMovieExportType"; ///< number holding a four-character code
inline constexpr std::string_view QTMovieExportManufacturer = "QTMovieExportManufacturer"; ///< number
inline constexpr std::string_view QTMovieExportSettings = "QTMovieExportSettings"; ///< data: settings bytes

/// The cancelled status (userCanceledErr), as the error's code.
inline constexpr int64_t kMovieErrorCancelled = -128;

enum class MovieOperationPhase { Begin, UpdatePercent, End };

/// movie:shouldContinueOperation:withPhase:atPercent:withAttributes:
class ProgressDelegate {
public:
    virtual ~ProgressDelegate() = default;
    /// NO stops the write. `percent` runs from 0 to 1.
    virtual bool shouldContinue(Movie& movie, MovieOperationPhase phase, float percent) = 0;
};

class ExportSession {
public:
    /// Writes `movie` to `path` with the write attributes (QTMovieExport
    /// YES, QTMovieExportType, optionally QTMovieExportSettings). False with
    /// an error (kMovieErrorCancelled when the delegate said NO).
    static bool write(Movie& movie, const fnd::String& path, const fnd::Dictionary& attributes,
        ProgressDelegate* delegate, fnd::Ref<fnd::Error>* outError);
};

} // namespace media
