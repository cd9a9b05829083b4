// Tracks: names, ranges, cuts, volumes and flags over an edit list.

#include "TrackState.hpp"

#include "media/MovieAttributes.hpp"

#include "fnd/BoxedValue.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"

#include <algorithm>
#include <cmath>

// Answers for a track's name, range, volume, flags and media facts from one State object. Settable
// values are read and written under the lock in shared, and ranges are converted to the movie's
// time scale before the edit list functions get them. attributeForKey and setAttribute map known
// keys onto the typed accessors and keep other keys in a dictionary.
FND_DEFINE_CLASS(media::Track)

namespace media {

// Multiplies by the movie's scale and divides by the time's own: 1001 at scale 30000 becomes 20 at
// scale 600. Indefinite times and scales of zero or less become 0. It reads shared->timeScale
// without locking, so the caller must hold the lock.
int64_t Track::State::toTrackUnits(const MovieTime& time) const
{
    if (time.timeScale <= 0 || time.isIndefinite())
        return 0;
    return detail::mulDiv(time.timeValue, shared->timeScale, time.timeScale);
}

Track::Track() : state_(std::make_unique<State>())
{
    // A new track gets a lock and a time scale of its own, because the accessors dereference
    // shared without a null test.
    state_->shared = std::make_shared<detail::MovieShared>();
}

Track::~Track() = default;

std::string_view Track::mediaType() const noexcept { return state_->media.facts.mediaType; }

MovieTrackKind Track::kind() const noexcept { return state_->media.facts.kind; }

fnd::String Track::displayName() const
{
    std::lock_guard guard(state_->shared->lock);
    return state_->name;
}

void Track::setDisplayName(const fnd::String& name)
{
    std::lock_guard guard(state_->shared->lock);
    state_->name = name;
}

MovieTimeRange Track::range() const
{
    std::lock_guard guard(state_->shared->lock);
    const int32_t scale = state_->shared->timeScale;
    const int64_t start = detail::editListStart(state_->edits);
    // The edit list's duration serves as the end time: start 600 and end 1800 at scale 600 give a
    // range that begins at 1 second and lasts 2 seconds.
    const int64_t end = detail::editListDuration(state_->edits);
    return makeMovieTimeRange(makeMovieTime(start, scale), makeMovieTime(end - start, scale));
}

// A negative start is moved to 0, while a negative length leaves the edits as they were.
void Track::setRange(const MovieTimeRange& range)
{
    std::lock_guard guard(state_->shared->lock);
    const int64_t start = std::max<int64_t>(0, state_->toTrackUnits(range.time));
    const int64_t length = state_->toTrackUnits(range.duration);
    if (length < 0)
        return;
    detail::placeEdits(state_->edits, start, length);
}

void Track::deleteSegment(const MovieTimeRange& range)
{
    std::lock_guard guard(state_->shared->lock);
    detail::deleteEditSegment(state_->edits, state_->toTrackUnits(range.time), state_->toTrackUnits(range.duration));
}

float Track::volume() const
{
    std::lock_guard guard(state_->shared->lock);
    return state_->volume;
}

void Track::setVolume(float volume)
{
    std::lock_guard guard(state_->shared->lock);
    // NaN and the infinities are stored as 0. Finite values are kept without limits, including
    // negative ones and those above 1.
    state_->volume = std::isfinite(volume) ? volume : 0.0f;
}

bool Track::isEnabled() const
{
    std::lock_guard guard(state_->shared->lock);
    return state_->enabled;
}

void Track::setEnabled(bool enabled)
{
    std::lock_guard guard(state_->shared->lock);
    state_->enabled = enabled;
    // A disabled track's packets are dropped by the demuxer itself (only for
    // the movie that opened the file: other movies read it on their own).
    if (state_->ownsStreamDiscard && state_->media.file)
        state_->media.file->setStreamDiscarded(state_->media.stream, !enabled);
}

fnd::Rect Track::bounds() const
{
    const detail::StreamFacts& facts = state_->media.facts;
    return fnd::Rect { {}, { double(facts.width), double(facts.height) } };
}

void Track::setBounds(const fnd::Rect&) { }

bool Track::preloadHint() const
{
    std::lock_guard guard(state_->shared->lock);
    return state_->preloadHint;
}

void Track::setPreloadHint(bool preload)
{
    std::lock_guard guard(state_->shared->lock);
    state_->preloadHint = preload;
}

MovieTimeRange Track::preloadRange() const
{
    std::lock_guard guard(state_->shared->lock);
    return state_->preloadRange;
}

void Track::setPreloadRange(const MovieTimeRange& range)
{
    std::lock_guard guard(state_->shared->lock);
    state_->preloadRange = range;
}

int32_t Track::mediaTimeScale() const { return state_->media.facts.mediaScale(); }

MovieTime Track::mediaDuration() const
{
    const detail::StreamFacts& facts = state_->media.facts;
    const int32_t scale = facts.mediaScale();
    // A scale of 0 means the media has no whole number of units per second, and a negative length
    // means unknown; both are reported as indefinite.
    if (scale <= 0 || facts.length < 0)
        return makeMovieTime(0, 0, kMovieTimeIsIndefinite);
    return makeMovieTime(facts.length, scale);
}

fnd::String Track::mediaPath() const { return state_->media.file ? state_->media.file->path() : fnd::String(); }

fnd::Value Track::attributeForKey(std::string_view key) const
{
    if (key == QTTrackMediaTypeAttribute)
        return fnd::Value(fnd::String(mediaType()));
    if (key == QTTrackDisplayNameAttribute)
        return fnd::Value(displayName());
    if (key == QTTrackRangeAttribute)
        return movieTimeRangeValue(range());
    if (key == QTTrackVolumeAttribute)
        return fnd::Value(volume());
    if (key == QTTrackEnabledAttribute)
        return fnd::Value(isEnabled());
    if (key == QTTrackBoundsAttribute)
        return fnd::Value(fnd::BoxedValue::valueWithRect(bounds()));
    if (key == QTTrackTimeScaleAttribute)
        return fnd::Value(mediaTimeScale());
    // The lock is taken only at this point because accessors called above lock the same mutex,
    // which is not recursive.
    std::lock_guard guard(state_->shared->lock);
    if (auto extra = state_->extra.asDictionary())
        return extra->objectForKey(fnd::Value(key));
    return fnd::Value();
}

void Track::setAttribute(const fnd::Value& value, std::string_view key)
{
    if (key == QTTrackDisplayNameAttribute)
        return setDisplayName(value.stringValue());
    if (key == QTTrackRangeAttribute) {
        // A value that does not convert to a range leaves the track unchanged.
        if (auto range = movieTimeRangeFromValue(value))
            setRange(*range);
        return;
    }
    if (key == QTTrackVolumeAttribute)
        return setVolume(value.floatValue());
    if (key == QTTrackEnabledAttribute)
        return setEnabled(value.boolValue());
    // These values come from the media. Returning here keeps them out of the dictionary, where
    // attributeForKey would not look for them.
    if (key == QTTrackBoundsAttribute || key == QTTrackMediaTypeAttribute || key == QTTrackTimeScaleAttribute)
        return;
    std::lock_guard guard(state_->shared->lock);
    auto extra = state_->extra.asDictionary();
    if (!extra) {
        extra = fnd::Dictionary::createMutable();
        state_->extra = fnd::Value(extra);
    }
    extra->setObject(value, fnd::Value(key));
}

} // namespace media
