#pragma once
// What a track holds, shared by the movie and track code: the lock and
// time scale of the movie that holds it, its media and its edits.
// Threads: every field is guarded by `shared->lock`.

#include "platform/media/src/container/FileMedia.hpp"
#include "platform/media/src/movie/Timeline.hpp"

#include "media/Media.hpp"
#include "media/Track.hpp"

#include "fnd/Geometry.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace media::detail {

/// The lock and time scale of one movie, shared with its tracks.
struct MovieShared {
    std::mutex lock;
    int32_t timeScale = 600;
    uint32_t nextTrackID = 1;
    /// Bumped by every change that the mixer hears (read without the lock).
    std::atomic<uint64_t> generation { 1 };
    void touch() noexcept { generation.fetch_add(1, std::memory_order_release); }
};

/// A track reference: its type and the target's track ID.
struct TrackReference {
    uint32_t type = 0;
    uint32_t target = 0;
};

/// A track's media: one stream of a file (or none, for a track of no media).
struct TrackMedia {
    fnd::Ref<FileMedia> file;
    int stream = -1;
    StreamFacts facts;
};

/// The target of the index-th (1-based) reference of `type`; 0 for none.
inline uint32_t referencedTrack(const std::vector<TrackReference>& references, uint32_t type, int index) noexcept
{
    int seen = 0;
    for (const TrackReference& r : references)
        if (r.type == type && ++seen == index)
            return r.target;
    return 0;
}

} // namespace media::detail

namespace media {

struct Track::State {
    std::shared_ptr<detail::MovieShared> shared;
    detail::TrackMedia media;
    /// Media of segments inserted from other files (Edit::media k is moreMedia[k - 1]).
    std::vector<detail::TrackMedia> moreMedia;
    /// The media an edit plays.
    const detail::TrackMedia& mediaOf(const detail::Edit& edit) const
    {
        return edit.media == 0 || edit.media > moreMedia.size() ? media : moreMedia[edit.media - 1];
    }
    detail::EditList edits;
    fnd::String name;
    float volume = 1.0f;
    bool enabled = true;
    bool preloadHint = false;
    MovieTimeRange preloadRange;
    fnd::Value extra; // a dictionary of other attributes set, created on first use
    /// Where the track came from (the file movie's stream), for disabling it.
    bool ownsStreamDiscard = false;
    uint32_t trackID = 0;
    /// The media object: made on first use for a file's stream, by
    /// newMedia for a track of sample media.
    fnd::Ref<Media> mediaObject;
    std::vector<detail::TrackReference> references;
    fnd::Size dimensions;

    /// A time of any scale in the movie's units (truncated toward zero).
    int64_t toTrackUnits(const MovieTime& time) const;
};

} // namespace media
