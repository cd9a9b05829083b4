#pragma once
// Track: one track of a movie's timeline. A track holds an edit list over
// one media: track time (the movie's time scale) maps to the media's time,
// with empty edits for silence or no picture. Tracks of a movie opened from
// a file have one edit each over a stream of that file; tracks added to an
// editable movie refer to their source's media and keep its edits.
// The range is the part of the movie the track plays: it starts at the
// track's first non-empty edit and ends where its last edit ends. Setting it
// places the first edit at the start and clips the track to the duration.
// Ownership: reference counted; the movie holds its tracks, a track holds
// its media (the file stays open while any track refers to it).
// Threads: thread-safe; every call takes the lock of the movie that made
// the track (a removed track keeps using it).

#include "media/Media.hpp"
#include "media/MovieTime.hpp"

#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace media {

namespace detail {
struct StateAccess;
}

enum class MovieTrackKind { Video, Audio, Subtitle, Other };

class Movie;

class Track final : public fnd::Object {
    FND_CLASS(Track, fnd::Object)
public:
    /// QTMediaTypeSound, QTMediaTypeVideo, QTMediaTypeText or "" (cover
    /// pictures and streams of other kinds).
    std::string_view mediaType() const noexcept;
    MovieTrackKind kind() const noexcept;
    /// The picture characteristic: video tracks other than cover pictures.
    bool hasVisualCharacteristic() const noexcept { return kind() == MovieTrackKind::Video; }

    fnd::String displayName() const;
    void setDisplayName(const fnd::String& name);

    /// In the movie's time scale.
    MovieTimeRange range() const;
    /// Any scale; converted to the movie's, truncating toward zero. A negative
    /// start counts as 0; a duration past the track's content keeps the content.
    void setRange(const MovieTimeRange& range);
    /// Removes the range (track time, any scale) and closes the gap.
    void deleteSegment(const MovieTimeRange& range);

    float volume() const;
    void setVolume(float volume);
    bool isEnabled() const;
    void setEnabled(bool enabled);
    /// The picture area in track coordinates (zero for sound); setting it
    /// does nothing.
    fnd::Rect bounds() const;
    void setBounds(const fnd::Rect& bounds);
    /// Stored only: nothing is loaded ahead.
    bool preloadHint() const;
    void setPreloadHint(bool preload);
    MovieTimeRange preloadRange() const;
    void setPreloadRange(const MovieTimeRange& range);

    /// The media's time scale (a sound media counts frames at its sample
    /// rate) and length.
    int32_t mediaTimeScale() const;
    MovieTime mediaDuration() const;
    /// The file the media reads, empty for none.
    fnd::String mediaPath() const;

    /// The track's ID within its movie (1, 2, ...; kept by copies within it).
    uint32_t trackID() const;
    /// The track's media: a file's stream, the sample media made by
    /// newMedia, or nil for a new track without media yet.
    fnd::Ref<Media> media();
    /// NewTrackMedia for a track made by Movie::newTrack: tween ("twen") or
    /// generic ("gnrc") media of `timeScale` units per second on a data
    /// reference of `dataRefType` ("hndl" or "null") with `dataRef` bytes.
    /// Nil when the track has media already or the type is not one of these.
    fnd::Ref<Media> newMedia(std::string_view type, int32_t timeScale, std::string_view dataRefType,
        std::span<const uint8_t> dataRef);
    /// InsertMediaIntoTrack: plays [mediaTime, mediaTime + mediaDuration) of
    /// the track's sample media from `trackStart` (the movie's units), moving
    /// later edits. kMediaParamErr for a negative time, a span outside the
    /// media, a rate other than 1.0 (0x10000), or a track without sample media.
    int32_t insertMedia(int64_t trackStart, int64_t mediaTime, int64_t mediaDuration, int32_t rate = 0x10000);
    /// AddTrackReference: a reference of `type` (e.g. 'ssrc') to another
    /// track of the same movie; its 1-based index goes to `outIndex` (an
    /// existing reference answers its own). kMediaParamErr across movies.
    int32_t addReference(const Track& target, uint32_t type, int32_t* outIndex = nullptr);
    int referenceCount(uint32_t type) const;
    /// The track ID of the index-th (1-based) reference of `type`; 0 for none.
    uint32_t referencedTrackID(uint32_t type, int index) const;

    /// The attributes of MovieAttributes.hpp; nil for a key the track lacks.
    fnd::Value attributeForKey(std::string_view key) const;
    void setAttribute(const fnd::Value& value, std::string_view key);

    struct State;

private:
    friend class Movie;
    friend struct detail::StateAccess;
    Track();
    ~Track() override;
    std::unique_ptr<State> state_;
};

} // namespace media
