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

#include "media/MovieTime.hpp"

#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <memory>
#include <string_view>

namespace media {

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

    /// The attributes of MovieAttributes.hpp; nil for a key the track lacks.
    fnd::Value attributeForKey(std::string_view key) const;
    void setAttribute(const fnd::Value& value, std::string_view key);

    struct State;

private:
    friend class Movie;
    Track();
    ~Track() override;
    std::unique_ptr<State> state_;
};

} // namespace media
