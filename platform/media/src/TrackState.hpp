#pragma once
// What a track holds, shared by the movie and track code: the lock and
// time scale of the movie that holds it, its media and its edits.
// Threads: every field is guarded by `shared->lock`.

#include "FileMedia.hpp"
#include "Timeline.hpp"

#include "media/Track.hpp"

#include "fnd/Geometry.hpp"

#include <memory>
#include <mutex>

namespace media::detail {

/// The lock and time scale of one movie, shared with its tracks.
struct MovieShared {
    std::mutex lock;
    int32_t timeScale = 600;
};

/// A track's media: one stream of a file (or none, for a track of no media).
struct TrackMedia {
    fnd::Ref<FileMedia> file;
    int stream = -1;
    StreamFacts facts;
};

} // namespace media::detail

namespace media {

struct Track::State {
    std::shared_ptr<detail::MovieShared> shared;
    detail::TrackMedia media;
    detail::EditList edits;
    fnd::String name;
    float volume = 1.0f;
    bool enabled = true;
    bool preloadHint = false;
    MovieTimeRange preloadRange;
    fnd::Value extra; // a dictionary of other attributes set, created on first use
    /// Where the track came from (the file movie's stream), for disabling it.
    bool ownsStreamDiscard = false;

    /// A time of any scale in the movie's units (truncated toward zero).
    int64_t toTrackUnits(const MovieTime& time) const;
};

} // namespace media
