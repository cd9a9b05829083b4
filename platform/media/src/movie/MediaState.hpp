#pragma once
// What a Media holds, shared by the media, track, movie and mixer code.
// Threads: every field is guarded by `shared->lock`.

#include "platform/media/src/movie/TrackState.hpp"

#include "media/Media.hpp"
#include "media/Movie.hpp"

#include <string>
#include <vector>

namespace media {

struct Media::State {
    std::shared_ptr<detail::MovieShared> shared;
    std::string type;
    int32_t timeScale = 600;
    bool sampleMedia = false; ///< tween or generic media of our own (else a file's stream)
    int64_t fileLength = -1; ///< a file stream's length in media units
    std::string dataRefType;
    std::vector<uint8_t> dataRef;
    bool editing = false;
    std::vector<MediaSample> samples;
    int64_t sampleEnd = 0; ///< media time after the last sample
    std::vector<std::vector<uint8_t>> descriptions;
    std::vector<uint8_t> inputMap; ///< empty: no map set
    double gamma = 0; ///< the 'gama' of sample description 1 when set (0: none)
    uint32_t gammaFixed = 0;
    bool video = false;
    int primaries = 2, transfer = 2, matrix = 2;
};

namespace detail {

/// The states behind the public objects, for the code of this library.
struct StateAccess {
    static Media::State& of(const Media& media) noexcept { return *media.state_; }
    static Track::State& of(const Track& track) noexcept { return *track.state_; }
    static fnd::Ref<Media> newMedia() { return fnd::Ref<Media>::adopt(new Media()); }
    static fnd::Ref<Track> newTrack() { return fnd::Ref<Track>::adopt(new Track()); }
    static Movie::Impl* of(const Movie& movie) noexcept { return movie.impl_.get(); }
};

/// A new media of the given facts (for a file stream) under `shared`.
fnd::Ref<Media> makeFileMedia(std::shared_ptr<MovieShared> shared, const StreamFacts& facts);
/// A new sample media.
fnd::Ref<Media> makeSampleMedia(std::shared_ptr<MovieShared> shared, std::string_view type, int32_t timeScale,
    std::string_view dataRefType, std::span<const uint8_t> dataRef);
/// A copy of `source`'s state under another movie's lock (callers hold the source's).
fnd::Ref<Media> copyMedia(const Media::State& source, std::shared_ptr<MovieShared> shared);

} // namespace detail
} // namespace media
