#pragma once
// What a Movie holds, shared by the movie, timeline-file and mixer code.
// The player and the segment writer belong to the playback and writing
// parts above the movie: they are held by shared_ptr (which destroys them
// through the deleter it was made with), so this header declares them only.
// Threads: every field is guarded by `shared->lock` unless it says otherwise.

#include "platform/media/src/movie/MediaState.hpp"
#include "platform/media/src/movie/MixSnapshot.hpp"
#include "platform/media/src/movie/Timeline.hpp"

#include "media/Movie.hpp"
#include "media/VideoDecode.hpp"

#include "fnd/Dictionary.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <mutex>
#include <optional>
#include <vector>

namespace media::detail {
class Player;
class SegmentWriter;
} // namespace media::detail

namespace media {

struct Movie::Impl {
    std::shared_ptr<detail::MovieShared> shared = std::make_shared<detail::MovieShared>();
    // Everything below is guarded by shared->lock.
    fnd::String path;
    fnd::Ref<detail::FileMedia> file; // the file of a movie opened from one
    bool editable = false;
    bool lengthKnown = true;
    std::vector<fnd::Ref<Track>> tracks;
    std::optional<MovieTime> posterTime;
    bool loops = false;
    float volume = 1.0f;
    bool idling = true;
    fnd::Ref<fnd::Dictionary> extra = fnd::Dictionary::createMutable();
    // The mixer's snapshot, guarded by publishLock alone (taken after the
    // movie's lock or without it, only to copy or swap the pointer).
    mutable std::mutex publishLock;
    mutable std::shared_ptr<const detail::MixSnapshot> published;
    /// 'mdta' metadata items (key, value), written into movie files.
    std::vector<std::pair<std::string, std::string>> metadata;
    ProgressDelegate* delegate = nullptr; // not owned
    float contrast = 1.0f;
    /// A writable file movie: its segment writer (confined: `segmentBusy`
    /// turns a second caller away) and the track of its frames.
    std::shared_ptr<detail::SegmentWriter> segment;
    std::atomic<bool> segmentBusy { false };
    fnd::String writablePath;
    fnd::Ref<Track> segmentTrack;
    /// A private folder (0700) of files this movie made for itself (the
    /// frames of an in-memory movie, the bytes of createWithData), removed
    /// with the movie.
    std::string privateFolder;
    /// The decompression sessions of frameImageAtTime, by file and stream,
    /// the most recently used first (at most kFrameSessions).
    struct FrameSession {
        fnd::Ref<detail::FileMedia> file;
        int stream = -1;
        detail::StreamFacts facts;
        fnd::Ref<VisualContext> context;
        std::unique_ptr<DecompressionSession> session; ///< null: not opened yet
        /// Opens (when needed) and decodes with `guard` released, then
        /// gives the session back; the frame as an image, or null with an error.
        static fnd::Ref<cg::Image> show(Impl& impl, FrameSession frames, int64_t mediaTime, std::unique_lock<std::mutex> guard,
            fnd::Ref<fnd::Error>* outError);
    };
    /// The cached session for a media, taken out of the cache (one not yet
    /// opened when there is none); returned to it by returnFrameSession.
    FrameSession takeFrameSession(const detail::TrackMedia& media);
    void returnFrameSession(FrameSession frames);
    static constexpr size_t kFrameSessions = 2;
    std::vector<FrameSession> frameSessions;
    /// Playback, guarded by playLock (taken before the movie's lock, never after it).
    std::mutex playLock;
    std::shared_ptr<detail::Player> player;
    std::shared_ptr<detail::Player> prerolled;
    AudioOutput* output = nullptr;
    int64_t playPosition = 0; ///< 48-kHz frames, while stopped
    ~Impl()
    {
        prerolled.reset();
        frameSessions.clear();
        segment.reset();
        tracks.clear();
        segmentTrack = nullptr;
        file = nullptr;
        if (!privateFolder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(privateFolder, ignored);
        }
    }

    int firstVisualTrack(bool enabledOnly) const
    {
        for (size_t i = 0; i < tracks.size(); ++i) {
            const Track::State& t = detail::StateAccess::of(*tracks[i]);
            if (t.media.facts.kind == MovieTrackKind::Video && (t.enabled || !enabledOnly))
                return int(i);
        }
        return -1;
    }
    int64_t longestTrack() const
    {
        int64_t longest = 0;
        for (const auto& track : tracks)
            longest = std::max(longest, detail::editListDuration(detail::StateAccess::of(*track).edits));
        return longest;
    }
    int64_t toUnits(const MovieTime& time) const
    {
        if (time.timeScale <= 0 || time.isIndefinite())
            return 0;
        return detail::mulDiv(time.timeValue, shared->timeScale, time.timeScale);
    }
    // A new track of this movie with a copy of `source`'s state.
    fnd::Ref<Track> trackLike(const Track::State& source, detail::EditList edits)
    {
        auto track = detail::StateAccess::newTrack();
        Track::State& t = detail::StateAccess::of(*track);
        t.shared = shared;
        t.trackID = shared->nextTrackID++;
        t.media = source.media;
        t.moreMedia = source.moreMedia;
        t.dimensions = source.dimensions;
        // Sample media is copied (it is small); a file's media object is
        // made anew, keeping the input map.
        if (source.mediaObject) {
            const Media::State& m = detail::StateAccess::of(*source.mediaObject);
            t.mediaObject = m.shared == shared ? source.mediaObject : detail::copyMedia(m, shared);
        }
        t.edits = std::move(edits);
        t.name = source.name;
        t.volume = source.volume;
        t.enabled = source.enabled;
        t.preloadHint = source.preloadHint;
        t.preloadRange = source.preloadRange;
        return track;
    }
};



} // namespace media
