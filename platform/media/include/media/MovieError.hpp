#pragma once
// The error domain and codes of the movie library, shared by movies, tracks,
// times and the audio reader.
// Threads: constants; share freely.

#include <cstdint>
#include <string_view>

namespace media {

/// Errors of the movie library (fnd::Error domain).
inline constexpr std::string_view kMovieErrorDomain = "MediaMovieErrorDomain";
enum MovieErrorCode : int64_t {
    kMovieErrorCannotOpen = 1, ///< no such file, or no container the library knows
    kMovieErrorNoVisualTrack = 2, ///< no enabled visual track to decode
    kMovieErrorDecode = 3, ///< the track's frames do not decode
    kMovieErrorBadTime = 4, ///< a time with a scale of 0 or below, or indefinite
    kMovieErrorNoAudio = 5, ///< no audio stream to read, or an unusable one
    kMovieErrorNotAnAudioFile = 6, ///< a file with pictures where only sound was asked for
    kMovieErrorBadArgument = 7, ///< a request outside what the call accepts
    kMovieErrorCannotWrite = 8, ///< the destination could not be written (nothing changed there)
};

} // namespace media
