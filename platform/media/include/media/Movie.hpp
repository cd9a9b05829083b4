#pragma once
// Movie: a movie file opened for its frames. It lists the file's tracks
// (those with a visual characteristic are its video streams), tells its
// duration and time scale (those of its first visual track) and its poster
// time, and makes the frame shown at a time as an 8-bit ARGB image tagged
// sRGB: it seeks to the key frame at or before the time and decodes forward
// to the last frame that starts at or before it. Only enabled visual tracks
// are ever decoded; disabling the non-visual ones keeps the demuxer from
// reading their packets at all.
// The movie library's own log lines go to fnd::log.
// Ownership: reference counted; the movie owns its open file and decoder,
// closed when the last reference goes.
// Threads: every member may be called from any thread; calls on one movie
// are serialised by its lock, and distinct movies decode in parallel.
// Decoding runs on the calling thread.

#include "media/MovieTime.hpp"

#include "cg/Image.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace media {

/// Errors of the movie library (fnd::Error domain).
inline constexpr std::string_view kMovieErrorDomain = "MediaMovieErrorDomain";
enum MovieErrorCode : int64_t {
    kMovieErrorCannotOpen = 1, ///< no such file, or no container the library knows
    kMovieErrorNoVisualTrack = 2, ///< no enabled visual track to decode
    kMovieErrorDecode = 3, ///< the track's frames do not decode
    kMovieErrorBadTime = 4, ///< a time with a scale of 0 or below, or indefinite
};

enum class MovieTrackKind { Video, Audio, Subtitle, Other };

/// One track of a movie, in the file's order.
struct MovieTrack {
    size_t index = 0; ///< position among the movie's tracks
    MovieTrackKind kind = MovieTrackKind::Other;
    bool enabled = true;
    /// Video tracks (cover pictures excluded) are the visual ones.
    bool hasVisualCharacteristic() const noexcept { return kind == MovieTrackKind::Video; }
};

class Movie final : public fnd::Object {
    FND_CLASS(Movie, fnd::Object)
public:
    /// Opens the movie at `path`; null with an error naming the file when it
    /// cannot be read or is no movie.
    static fnd::Ref<Movie> createWithFile(const fnd::String& path, fnd::Ref<fnd::Error>* outError = nullptr);

    const fnd::String& path() const noexcept;
    std::vector<MovieTrack> tracks() const;
    /// Enables or disables one track; an index past the last does nothing.
    void setTrackEnabled(size_t index, bool enabled);
    /// Disables every track that lacks the visual characteristic.
    void disableNonVisualTracks();

    /// Units per second of the first visual track's time base; 0 without one.
    int32_t timeScale() const;
    /// The first visual track's length in its time scale, else the
    /// container's in microseconds; indefinite when neither is known.
    MovieTime duration() const;
    /// The poster time: none unless set (the container readers used here do
    /// not report the poster time some containers carry).
    std::optional<MovieTime> posterTime() const;
    void setPosterTime(std::optional<MovieTime> time);

    /// The frame of the first enabled visual track shown at `time` (a time
    /// past the end gives the last frame), width × height of the track,
    /// ARGB8 (alpha 255, alpha first, big-endian words), sRGB. Null with an
    /// error for a bad time, no enabled visual track or undecodable frames.
    fnd::Ref<cg::Image> frameImageAtTime(const MovieTime& time, fnd::Ref<fnd::Error>* outError = nullptr);

private:
    Movie();
    ~Movie() override;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace media
