// Tracks: names, ranges, cuts, volumes and flags over an edit list.

#include "platform/media/src/movie/MediaState.hpp"

#include "media/MovieAttributes.hpp"

#include "fnd/BoxedValue.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"

#include <algorithm>
#include <cmath>

// Each track keeps its edits, media, name and flags in a State whose MovieShared supplies the lock
// and the time scale. Edits count in movie units, so times given in other scales pass through
// toTrackUnits before they reach the edit list helpers. Setters that alter what is heard also call
// touch(), which bumps the movie's generation counter. The keyed attribute methods hand known keys
// to the typed accessors and keep other keys in a dictionary. The lock is a plain std::mutex, so a
// method must not call another locking method while holding it.
FND_DEFINE_CLASS(media::Track)

namespace media {

int64_t Track::State::toTrackUnits(const MovieTime& time) const
{
    // Covers invalid scales, which would otherwise divide by zero, and indefinite times. Both
    // become 0, so callers can't tell them from a real zero.
    if (time.timeScale <= 0 || time.isIndefinite())
        return 0;
    // For example, 1001 units at scale 30000 in a movie of scale 600 give 1001 * 600 / 30000 =
    // 20.02, stored as 20.
    return detail::mulDiv(time.timeValue, shared->timeScale, time.timeScale);
}

Track::Track() : state_(std::make_unique<State>())
{
    // A new track gets a MovieShared of its own, so the methods below have a lock and the default
    // scale of 600 from the start.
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
    // No touch() here: the name has no effect on the mix, so the generation stays as it is.
    state_->name = name;
}

MovieTimeRange Track::range() const
{
    std::lock_guard guard(state_->shared->lock);
    const int32_t scale = state_->shared->timeScale;
    const int64_t start = detail::editListStart(state_->edits);
    // The list's full duration includes the empty time at its front, so it serves as the end. With
    // a start of 300 and a total of 900, the range is 300 with a duration of 600.
    const int64_t end = detail::editListDuration(state_->edits);
    return makeMovieTimeRange(makeMovieTime(start, scale), makeMovieTime(end - start, scale));
}

void Track::setRange(const MovieTimeRange& range)
{
    std::lock_guard guard(state_->shared->lock);
    // A negative start is moved to 0, while a negative length leaves the track unchanged.
    const int64_t start = std::max<int64_t>(0, state_->toTrackUnits(range.time));
    const int64_t length = state_->toTrackUnits(range.duration);
    if (length < 0)
        return;
    detail::placeEdits(state_->edits, start, length);
    state_->shared->touch();
}

void Track::deleteSegment(const MovieTimeRange& range)
{
    std::lock_guard guard(state_->shared->lock);
    detail::deleteEditSegment(state_->edits, state_->toTrackUnits(range.time), state_->toTrackUnits(range.duration));
    state_->shared->touch();
}

float Track::volume() const
{
    std::lock_guard guard(state_->shared->lock);
    return state_->volume;
}

void Track::setVolume(float volume)
{
    std::lock_guard guard(state_->shared->lock);
    // NaN and infinities are stored as silence, so they can't spread through the mixed samples.
    // Finite values are kept as given, without a clamp.
    state_->volume = std::isfinite(volume) ? volume : 0.0f;
    state_->shared->touch();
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
    state_->shared->touch();
    // A disabled track's packets are dropped by the demuxer itself (only for
    // the movie that opened the file: other movies read it on their own).
    if (state_->ownsStreamDiscard && state_->media.file)
        state_->media.file->setStreamDiscarded(state_->media.stream, !enabled);
}

fnd::Rect Track::bounds() const
{
    const detail::StreamFacts& facts = state_->media.facts;
    // The rectangle sits at the origin with the size of the media's stream. It is derived on each
    // call, which is why setBounds has nothing to store.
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
    // Only a track without a file asks its media object. The guard lives inside the lambda, so the
    // lock is free again before duration() runs, and the copied reference keeps the object alive
    // meanwhile.
    if (fnd::Ref<Media> sampleMedia = [&] {
            std::lock_guard guard(state_->shared->lock);
            return state_->media.file ? fnd::Ref<Media>() : state_->mediaObject;
        }())
        return sampleMedia->duration();
    const detail::StreamFacts& facts = state_->media.facts;
    const int32_t scale = facts.mediaScale();
    // An unknown length or scale is reported as an indefinite time, not as zero length.
    if (scale <= 0 || facts.length < 0)
        return makeMovieTime(0, 0, kMovieTimeIsIndefinite);
    return makeMovieTime(facts.length, scale);
}

fnd::String Track::mediaPath() const { return state_->media.file ? state_->media.file->path() : fnd::String(); }

uint32_t Track::trackID() const
{
    std::lock_guard guard(state_->shared->lock);
    return state_->trackID;
}

fnd::Ref<Media> Track::media()
{
    std::lock_guard guard(state_->shared->lock);
    // Made under the lock, so two threads asking at once get the same object. A track with neither
    // file nor sample media returns null.
    if (!state_->mediaObject && state_->media.file)
        state_->mediaObject = detail::makeFileMedia(state_->shared, state_->media.facts);
    return state_->mediaObject;
}

fnd::Ref<Media> Track::newMedia(std::string_view type, int32_t timeScale, std::string_view dataRefType,
    std::span<const uint8_t> dataRef)
{
    // Points at the library's own constant, not at the caller's characters, so the stored type
    // doesn't depend on the caller's buffer.
    std::string_view known;
    if (type == QTMediaTypeTween)
        known = QTMediaTypeTween;
    else if (type == QTMediaTypeGeneric)
        known = QTMediaTypeGeneric;
    if (known.empty() || timeScale <= 0 || (dataRefType != kHandleDataHandler && dataRefType != kNullDataHandler))
        return nullptr;
    std::lock_guard guard(state_->shared->lock);
    // A track takes one media only: a second call, or a call on a file's track, returns null and
    // changes nothing.
    if (state_->mediaObject || state_->media.file)
        return nullptr;
    state_->mediaObject = detail::makeSampleMedia(state_->shared, known, timeScale, dataRefType, dataRef);
    state_->media.facts.mediaType = known;
    state_->media.facts.kind = MovieTrackKind::Other;
    // One media unit lasts 1/timeScale second.
    state_->media.facts.timeBaseNum = 1;
    state_->media.facts.timeBaseDen = timeScale;
    state_->shared->touch();
    return state_->mediaObject;
}

int32_t Track::insertMedia(int64_t trackStart, int64_t mediaTime, int64_t mediaDuration, int32_t rate)
{
    if (trackStart < 0 || mediaTime < 0 || mediaDuration <= 0 || rate != 0x10000)
        return kMediaParamErr;
    std::lock_guard guard(state_->shared->lock);
    const fnd::Ref<Media>& media = state_->mediaObject;
    // Compares against the remaining length instead of adding mediaTime and mediaDuration, which
    // could overflow. The test of mediaTime comes first, so the subtraction can't go negative.
    if (!media || !media->state_->sampleMedia || mediaTime > media->state_->sampleEnd
        || mediaDuration > media->state_->sampleEnd - mediaTime)
        return kMediaParamErr;
    // Media units become movie units: 1000 units at media scale 1000 give 600 at movie scale 600.
    // A piece that rounds to nothing, such as 1 unit at scale 48000, is refused below.
    const int64_t duration = detail::mulDivRound(mediaDuration, state_->shared->timeScale, media->state_->timeScale);
    if (duration <= 0)
        return kMediaParamErr;
    detail::insertEdit(state_->edits, trackStart, detail::Edit { duration, mediaTime, mediaDuration });
    state_->shared->touch();
    return kMediaNoErr;
}

int32_t Track::addReference(const Track& target, uint32_t type, int32_t* outIndex)
{
    // References store track IDs, which are compared within one movie only. Sharing the
    // MovieShared also means that the one lock covers both tracks.
    if (target.state_->shared != state_->shared)
        return kMediaParamErr;
    std::lock_guard guard(state_->shared->lock);
    const uint32_t id = target.state_->trackID;
    int32_t index = 0;
    for (const detail::TrackReference& r : state_->references) {
        if (r.type != type)
            continue;
        // Indexes are 1-based and count references of the same type only. An existing target gives
        // back its index instead of a second entry; a new one gets the count plus one.
        ++index;
        if (r.target == id) {
            if (outIndex)
                *outIndex = index;
            return kMediaNoErr;
        }
    }
    state_->references.push_back(detail::TrackReference { type, id });
    state_->shared->touch();
    if (outIndex)
        *outIndex = index + 1;
    return kMediaNoErr;
}

int Track::referenceCount(uint32_t type) const
{
    std::lock_guard guard(state_->shared->lock);
    int count = 0;
    for (const detail::TrackReference& r : state_->references)
        count += r.type == type;
    return count;
}

uint32_t Track::referencedTrackID(uint32_t type, int index) const
{
    std::lock_guard guard(state_->shared->lock);
    return detail::referencedTrack(state_->references, type, index);
}

fnd::Value Track::attributeForKey(std::string_view key) const
{
    // These branches call accessors that take the lock themselves, so the guard may only be taken
    // after them.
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
        // A value that holds no time range is ignored.
        if (auto range = movieTimeRangeFromValue(value))
            setRange(*range);
        return;
    }
    if (key == QTTrackVolumeAttribute)
        return setVolume(value.floatValue());
    if (key == QTTrackEnabledAttribute)
        return setEnabled(value.boolValue());
    // Read-only keys are dropped here. Stored in the dictionary they would never be seen, since
    // attributeForKey answers them from the media.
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
