// Movies as timelines of tracks: opening files, editable movies, copies,
// added and removed tracks, cuts, attributes, and the frame at a time.

#include "media/Movie.hpp"

#include "platform/media/src/decode/DecodeAccess.hpp"
#include "platform/media/src/movie/MediaState.hpp"
#include "platform/media/src/movie/MixSnapshot.hpp"
#include "platform/media/src/movie/MovieState.hpp"
#include "platform/media/src/movie/TimelineFile.hpp"

#include "media/MovieAttributes.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Value.hpp"
#include "pixfmt/PixelFormat.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

// Builds movies from files or from nothing, edits their tracks, answers attribute questions and
// decodes single frames. Track positions are whole numbers in units of the movie's time scale, and
// each track's edit list maps them to media time. The methods mostly hold `shared->lock` while
// they touch the Impl; it is a plain mutex, so a method that holds it must not call another one
// that locks. Editing calls finish with `shared->touch()`, and mixSnapshotOf at the end hands out
// an immutable picture of the sound tracks, reused while the generation counter stands still.
FND_DEFINE_CLASS(media::Movie)

namespace media {
namespace {

// An ARGB8 sRGB image over a decoded frame's memory, which it holds.
fnd::Ref<cg::Image> imageOfBuffer(fnd::Ref<PixelBuffer> buffer)
{
    // The image reads the pixels in place, so the provider needs a reference of its own. The
    // retain here is paired with the release in the provider's callback; without it the memory
    // could go away when the `buffer` parameter does.
    PixelBuffer* held = buffer.get();
    held->retain();
    auto provider = cg::DataProvider::createWithData(held, held->base(), held->rowBytes() * size_t(held->height()),
        [](void* info, const void*, size_t) { static_cast<PixelBuffer*>(info)->release(); });
    return cg::Image::create(size_t(held->width()), size_t(held->height()), 8, 32, held->rowBytes(),
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), pixfmt::kAlphaPremultipliedFirst, provider, nullptr, false,
        cg::kCGRenderingIntentDefault);
}

constexpr std::string_view kMovieTimeLabel = "{QTTime=qiI}";
constexpr std::string_view kMovieTimeRangeLabel = "{QTTimeRange={QTTime=qiI}{QTTime=qiI}}";

// The scale of a movie made from a file: the first visual stream's time
// base, else the first sound stream's rate, else microseconds.
int32_t fileMovieScale(const std::vector<detail::StreamFacts>& streams)
{
    // Pictures win even when a sound stream comes first in the file. A video time base of
    // 1001/30000 gives scale 30000; a file with sound alone at 44100 Hz gives 44100. Denominators
    // above INT32_MAX are passed over because the scale is an int32_t.
    for (const detail::StreamFacts& s : streams)
        if (s.kind == MovieTrackKind::Video && s.timeBaseDen > 0 && s.timeBaseDen <= INT32_MAX)
            return int32_t(s.timeBaseDen);
    for (const detail::StreamFacts& s : streams)
        if (s.kind == MovieTrackKind::Audio && s.sampleRate > 0)
            return s.sampleRate;
    return 1000000;
}

// A stream's length in units of `scale`, rounded to the nearest.
int64_t streamLengthIn(const detail::StreamFacts& s, int32_t scale)
{
    // A negative length means unknown and stays -1, which createWithFile tells apart from a true
    // length of 0.
    if (s.length < 0)
        return -1;
    // Sound lengths count samples: 441000 samples at 44100 Hz become 300000 units at scale 30000.
    if (s.kind == MovieTrackKind::Audio && s.sampleRate > 0)
        return detail::mulDivRound(s.length, scale, s.sampleRate);
    // Other lengths count time base ticks: 300 ticks of 1001/30000 become 300300 units at scale
    // 30000.
    return detail::mulDivRound(s.length * s.timeBaseNum, scale, s.timeBaseDen);
}

fnd::Ref<fnd::Error> editError(std::string_view fault)
{
    auto info = fnd::Dictionary::createMutable();
    info->setObject(fnd::Value(fault), fnd::Value(fnd::NSLocalizedDescriptionKey));
    return fnd::Error::create(fnd::String(kMovieErrorDomain), kMovieErrorBadArgument, info);
}

} // namespace

// The box holds the raw bytes of the struct, so the label must go on describing the fields of
// MovieTime in their order; movieTimeFromValue recognises the box by that label alone.
fnd::Value movieTimeValue(const MovieTime& time)
{
    return fnd::Value(fnd::BoxedValue::create(kMovieTimeLabel, &time, sizeof time));
}

fnd::Value movieTimeRangeValue(const MovieTimeRange& range)
{
    return fnd::Value(fnd::BoxedValue::create(kMovieTimeRangeLabel, &range, sizeof range));
}

std::optional<MovieTime> movieTimeFromValue(const fnd::Value& value)
{
    auto boxed = value.as<fnd::BoxedValue>();
    // The label is compared before any bytes are copied, so that a box of another type is never
    // read into a MovieTime. Values that are no box at all also end here.
    if (!boxed || boxed->objCType() != kMovieTimeLabel)
        return std::nullopt;
    MovieTime time;
    boxed->getValue(&time, sizeof time);
    return time;
}

std::optional<MovieTimeRange> movieTimeRangeFromValue(const fnd::Value& value)
{
    auto boxed = value.as<fnd::BoxedValue>();
    // A box with a single time carries the other label and is refused here, so a range is never
    // filled from half the bytes.
    if (!boxed || boxed->objCType() != kMovieTimeRangeLabel)
        return std::nullopt;
    MovieTimeRange range;
    boxed->getValue(&range, sizeof range);
    return range;
}

Movie::Movie() : impl_(std::make_unique<Impl>()) { }
Movie::~Movie() = default;

fnd::Ref<Movie> Movie::createWithFile(const fnd::String& path, fnd::Ref<fnd::Error>* outError)
{
    return createWithFile(path, OpenOptions {}, outError);
}

fnd::Ref<Movie> Movie::createWithFile(const fnd::String& path, const OpenOptions& options, fnd::Ref<fnd::Error>* outError)
{
    // Timeline files are recognised first and read by their own reader; the one-track-per-stream
    // layout below is for media files.
    if (detail::isTimelineFile(path))
        return detail::readTimelineFile(path, options, outError);
    auto file = detail::FileMedia::open(path, outError);
    if (!file)
        return nullptr;
    auto movie = fnd::Ref<Movie>::adopt(new Movie());
    Impl& impl = *movie->impl_;
    impl.path = path;
    impl.file = file;
    // The scale is chosen from all streams before the options filter them, so opening a file for
    // its sound alone still counts time in the video stream's time base.
    const int32_t scale = fileMovieScale(file->streams());
    impl.shared->timeScale = scale;
    bool anyLength = false;
    // With both wishes false neither test below fires, and every stream gets a track, just as when
    // both are true.
    for (size_t i = 0; i < file->streams().size(); ++i) {
        const detail::StreamFacts& facts = file->streams()[i];
        // Only sound without pictures, only pictures without sound.
        if (!options.wantsVideo && options.wantsAudio && facts.kind != MovieTrackKind::Audio)
            continue;
        if (!options.wantsAudio && options.wantsVideo && facts.kind == MovieTrackKind::Audio)
            continue;
        auto track = fnd::Ref<Track>::adopt(new Track());
        Track::State& t = *track->state_;
        t.shared = impl.shared;
        t.trackID = impl.shared->nextTrackID++;
        t.media = detail::TrackMedia { file, int(i), facts };
        t.ownsStreamDiscard = true;
        const int64_t length = streamLengthIn(facts, scale);
        // One edit spans the whole stream, from media time 0 to its end: `length` is in movie
        // units, `facts.length` in the stream's own. A stream of length 0 gets no edit but still
        // counts as known; an unknown one (-1) gets neither.
        if (length > 0 && facts.length > 0) {
            t.edits.push_back(detail::Edit { length, 0, facts.length });
            anyLength = true;
        } else if (length == 0) {
            anyLength = true;
        }
        impl.tracks.push_back(track);
    }
    // The length is unknown only when there are tracks and not one of them told its length.
    // duration() then answers with an indefinite time instead of 0.
    impl.lengthKnown = anyLength || impl.tracks.empty();
    return movie;
}

// Works in two passes: the keys that steer the opening are turned into OpenOptions, then, once the
// movie exists, the other keys go through setAttribute. An option whose key is absent keeps the
// default from OpenOptions.
fnd::Ref<Movie> Movie::createWithAttributes(const fnd::Dictionary& attributes, fnd::Ref<fnd::Error>* outError)
{
    const fnd::String path = attributes.objectForKey(fnd::Value(QTMovieFileNameAttribute)).stringValue();
    OpenOptions options;
    const auto flag = [&](std::string_view key, bool fallback) {
        const fnd::Value v = attributes.objectForKey(fnd::Value(key));
        return v.hasValue() ? v.boolValue() : fallback;
    };
    options.active = flag(QTMovieIsActiveAttribute, options.active);
    options.wantsVideo = flag(QTMovieHasVideoAttribute, options.wantsVideo);
    options.wantsAudio = flag(QTMovieHasAudioAttribute, options.wantsAudio);
    options.resolveReferences = flag(QTMovieResolveDataRefsAttribute, options.resolveReferences);
    auto movie = createWithFile(path, options, outError);
    if (!movie)
        return nullptr;
    // These keys are kept out of the second pass. QTMovieIsActiveAttribute, for one, has no case
    // in setAttribute and would be stored in `extra` as if it were an attribute of the movie.
    static constexpr std::string_view kOpenKeys[] = { QTMovieFileNameAttribute, QTMovieOpenAsyncOKAttribute,
        QTMovieIsActiveAttribute, QTMovieHasVideoAttribute, QTMovieHasAudioAttribute, QTMovieResolveDataRefsAttribute,
        QTMovieDontInteractWithUserAttribute };
    attributes.forEach([&](const fnd::Value& key, const fnd::Value& value) {
        const fnd::String name = key.stringValue();
        const std::string_view text = name.utf8();
        if (std::find(std::begin(kOpenKeys), std::end(kOpenKeys), text) == std::end(kOpenKeys))
            movie->setAttribute(value, text);
        return true;
    });
    return movie;
}

// A scale of zero or less falls back to 600 units per second, since a scale must be positive for
// times to convert. With no tracks yet, duration() is 0 at that scale, not indefinite.
fnd::Ref<Movie> Movie::createEditable(int32_t timeScale)
{
    auto movie = fnd::Ref<Movie>::adopt(new Movie());
    movie->impl_->editable = true;
    movie->impl_->shared->timeScale = timeScale > 0 ? timeScale : 600;
    return movie;
}

// The copy is always editable, even when this movie came from a file. Both ends of the range are
// converted to this movie's units, for example 2 s lasting 3 s at scale 600 to start 1200 and
// length 1800, and each track is clipped to that window, which becomes time 0 of the copy. Tracks
// with nothing inside are left out. An indefinite duration converts to 0 and so gives a copy
// without tracks. Only this movie's lock is needed, as no one else can see the copy yet.
fnd::Ref<Movie> Movie::copyWithRange(const MovieTimeRange& range) const
{
    std::lock_guard guard(impl_->shared->lock);
    auto copy = createEditable(impl_->shared->timeScale);
    const int64_t start = impl_->toUnits(range.time);
    const int64_t length = impl_->toUnits(range.duration);
    for (const auto& track : impl_->tracks) {
        detail::EditList edits = detail::clipEdits(track->state_->edits, start, length);
        if (edits.empty())
            continue;
        auto made = copy->impl_->trackLike(*track->state_, std::move(edits));
        // The copy keeps the track IDs, so that references still hold.
        made->state_->trackID = track->state_->trackID;
        made->state_->references = track->state_->references;
        copy->impl_->tracks.push_back(made);
    }
    // trackLike drew IDs from the copy's own counter, but the tracks were then given their old
    // IDs. Taking over the source's counter keeps later tracks from getting an ID already in use.
    copy->impl_->shared->nextTrackID = impl_->shared->nextTrackID;
    copy->impl_->loops = impl_->loops;
    copy->impl_->volume = impl_->volume;
    return copy;
}

// Returns a copy of the list, so callers can walk it without the lock. The tracks in it are the
// movie's own objects, not copies.
std::vector<fnd::Ref<Track>> Movie::trackObjects() const
{
    std::lock_guard guard(impl_->shared->lock);
    return impl_->tracks;
}

// Adds a copy of `source` under a new track ID; the source track and its movie stay as they are.
// Its references are not taken along, as they name track IDs of the source's movie.
fnd::Ref<Track> Movie::addTrack(const Track& source, fnd::Ref<fnd::Error>* outError)
{
    // The source's state is read under its movie's lock, then added under
    // this one's; the two are never held together.
    Track::State snapshot;
    int32_t sourceScale;
    {
        std::lock_guard guard(source.state_->shared->lock);
        const Track::State& s = *source.state_;
        snapshot.media = s.media;
        snapshot.moreMedia = s.moreMedia;
        snapshot.edits = s.edits;
        snapshot.name = s.name;
        snapshot.volume = s.volume;
        snapshot.enabled = s.enabled;
        snapshot.preloadHint = s.preloadHint;
        snapshot.preloadRange = s.preloadRange;
        snapshot.dimensions = s.dimensions;
        // The copy is made for this movie's shared state. trackLike compares that state to decide
        // whether a media object can be used as it is or must be copied.
        if (s.mediaObject)
            snapshot.mediaObject = detail::copyMedia(detail::StateAccess::of(*s.mediaObject), impl_->shared);
        // The scale has to be read together with the edits, since their durations are counted in
        // it.
        sourceScale = s.shared->timeScale;
    }
    // The block above must have ended by now: for a track of this same movie both guards lock one
    // mutex, which a thread cannot take twice.
    std::lock_guard guard(impl_->shared->lock);
    if (!impl_->editable) {
        fnd::Error::fill(outError, editError("a movie opened from a file takes no tracks"));
        return nullptr;
    }
    // The edits move to this movie's scale, so that a track keeps its length in seconds: 48000
    // units at scale 48000 become 600 at scale 600.
    auto track = impl_->trackLike(snapshot, detail::rescaleEdits(snapshot.edits, sourceScale, impl_->shared->timeScale));
    impl_->tracks.push_back(track);
    impl_->shared->touch();
    return track;
}

// The new track starts with no edits and so adds nothing to the duration. A movie that is not
// editable gives null, with no error object to explain it. Sizes and volumes that are NaN or
// infinite become 0.
fnd::Ref<Track> Movie::newTrack(float width, float height, float volume)
{
    std::lock_guard guard(impl_->shared->lock);
    if (!impl_->editable)
        return nullptr;
    auto track = fnd::Ref<Track>::adopt(new Track());
    Track::State& t = *track->state_;
    t.shared = impl_->shared;
    t.trackID = impl_->shared->nextTrackID++;
    t.volume = std::isfinite(volume) ? volume : 0.0f;
    t.dimensions = fnd::Size { std::isfinite(width) ? width : 0.0, std::isfinite(height) ? height : 0.0 };
    impl_->tracks.push_back(track);
    impl_->shared->touch();
    return track;
}

fnd::Ref<Track> Movie::trackWithID(uint32_t trackID) const
{
    std::lock_guard guard(impl_->shared->lock);
    for (const auto& track : impl_->tracks)
        if (track->state_->trackID == trackID)
            return track;
    return nullptr;
}

// Tracks are matched by identity, not by ID, so a track of another movie removes nothing. The
// erase drops the movie's reference; a caller that goes on using `track` must hold one of its own.
void Movie::removeTrack(Track& track)
{
    std::lock_guard guard(impl_->shared->lock);
    auto& tracks = impl_->tracks;
    tracks.erase(std::remove_if(tracks.begin(), tracks.end(), [&](const fnd::Ref<Track>& t) { return t.get() == &track; }),
        tracks.end());
    impl_->shared->touch();
}

// Cuts the same span out of all tracks, so they stay in step and what follows moves earlier. At
// scale 600, cutting from 1 s for 2 s (start 600, length 1200) shortens a track of 3000 units to
// 1800. A track that ends before the cut is left alone.
void Movie::deleteSegment(const MovieTimeRange& range)
{
    std::lock_guard guard(impl_->shared->lock);
    const int64_t start = impl_->toUnits(range.time);
    const int64_t length = impl_->toUnits(range.duration);
    for (const auto& track : impl_->tracks)
        detail::deleteEditSegment(track->state_->edits, start, length);
    impl_->shared->touch();
}

// The keys answered by public getters come first, before the lock is taken, because each getter
// locks for itself and would otherwise wait for its own thread forever.
fnd::Value Movie::attributeForKey(std::string_view key) const
{
    if (key == QTMovieDurationAttribute)
        return movieTimeValue(duration());
    if (key == QTMovieTimeScaleAttribute)
        return fnd::Value(timeScale());
    if (key == QTMovieLoopsAttribute)
        return fnd::Value(loops());
    if (key == QTMovieVolumeAttribute)
        return fnd::Value(volume());
    if (key == QTMovieEditableAttribute)
        return fnd::Value(isEditable());
    if (key == QTMovieHasAudioAttribute)
        return fnd::Value(hasAudio());
    if (key == QTMovieHasVideoAttribute)
        return fnd::Value(hasVideo());
    if (key == QTMovieNaturalSizeAttribute || key == QTMovieFrameImageSize)
        return fnd::Value(fnd::BoxedValue::valueWithSize(naturalSize()));
    // From here the Impl is read directly, under one lock. A movie without a path gives an empty
    // value instead of an empty string, and keys not handled above are looked up in `extra`.
    std::lock_guard guard(impl_->shared->lock);
    if (key == QTMovieFileNameAttribute)
        return impl_->path.isEmpty() ? fnd::Value() : fnd::Value(impl_->path);
    if (key == QTMovieIdlingAttribute)
        return fnd::Value(impl_->idling);
    return impl_->extra->objectForKey(fnd::Value(key));
}

// Keys with a setter are passed on before the lock is taken, since the setters lock for
// themselves.
void Movie::setAttribute(const fnd::Value& value, std::string_view key)
{
    if (key == QTMovieLoopsAttribute)
        return setLoops(value.boolValue());
    if (key == QTMovieVolumeAttribute)
        return setVolume(value.floatValue());
    if (key == QTMovieIdlingAttribute)
        return setIdling(value.boolValue());
    // These describe the movie's content and cannot be set. They are dropped silently, so that
    // they don't land in `extra`, where attributeForKey would not look for them.
    if (key == QTMovieDurationAttribute || key == QTMovieEditableAttribute || key == QTMovieNaturalSizeAttribute
        || key == QTMovieFrameImageSize || key == QTMovieHasVideoAttribute || key == QTMovieFileNameAttribute)
        return;
    std::lock_guard guard(impl_->shared->lock);
    if (key == QTMovieTimeScaleAttribute) {
        const int64_t scale = value.integerValue();
        if (scale <= 0 || scale > INT32_MAX)
            return;
        // The edits must be converted before the scale is replaced, as rescaleEdits needs the old
        // one. The other way round both scales would be equal and the edits would come back
        // unchanged, with their lengths in seconds altered. A scale of zero or less, or one too
        // big for an int32_t, changes nothing.
        for (const auto& track : impl_->tracks)
            track->state_->edits = detail::rescaleEdits(track->state_->edits, impl_->shared->timeScale, scale);
        impl_->shared->timeScale = int32_t(scale);
        impl_->shared->touch();
        return;
    }
    if (key == QTMovieHasAudioAttribute)
        return; // an editable movie has sound once it has sound tracks
    // Other keys are kept as given, and attributeForKey finds them here again.
    impl_->extra->setObject(value, fnd::Value(key));
}

bool Movie::isEditable() const
{
    std::lock_guard guard(impl_->shared->lock);
    return impl_->editable;
}

bool Movie::loops() const
{
    std::lock_guard guard(impl_->shared->lock);
    return impl_->loops;
}

void Movie::setLoops(bool loops)
{
    std::lock_guard guard(impl_->shared->lock);
    impl_->loops = loops;
    impl_->shared->touch();
}

float Movie::volume() const
{
    std::lock_guard guard(impl_->shared->lock);
    return impl_->volume;
}

void Movie::setVolume(float volume)
{
    std::lock_guard guard(impl_->shared->lock);
    // NaN and infinity become 0, so that the mixer's snapshot never carries them as the movie's
    // volume.
    impl_->volume = std::isfinite(volume) ? volume : 0.0f;
    impl_->shared->touch();
}

// No touch() here: idling is not part of the mixer's snapshot, so a change need not make it stale.
void Movie::setIdling(bool idling)
{
    std::lock_guard guard(impl_->shared->lock);
    impl_->idling = idling;
}

// Counts disabled sound tracks too; it tells what the movie contains, not what will be heard.
bool Movie::hasAudio() const
{
    std::lock_guard guard(impl_->shared->lock);
    for (const auto& track : impl_->tracks)
        if (track->state_->media.facts.kind == MovieTrackKind::Audio)
            return true;
    return false;
}

bool Movie::hasVideo() const
{
    std::lock_guard guard(impl_->shared->lock);
    // `false` lets disabled tracks count as well, unlike frameImageAtTime, which wants an enabled
    // one.
    return impl_->firstVisualTrack(false) >= 0;
}

// The size comes from the stream of the first visual track, enabled or not, and not from the
// `dimensions` given to newTrack. Without a visual track it is 0 by 0.
fnd::Size Movie::naturalSize() const
{
    std::lock_guard guard(impl_->shared->lock);
    const int track = impl_->firstVisualTrack(false);
    if (track < 0)
        return {};
    const detail::StreamFacts& facts = impl_->tracks[size_t(track)]->state_->media.facts;
    return fnd::Size { double(facts.width), double(facts.height) };
}

// Lists the enabled sound tracks that have a file and a sample rate, each with its edits laid out
// on the movie's time.
std::vector<SoundTrackTimeline> Movie::soundTimeline() const
{
    std::lock_guard guard(impl_->shared->lock);
    const int32_t scale = impl_->shared->timeScale;
    std::vector<SoundTrackTimeline> out;
    for (const auto& track : impl_->tracks) {
        const Track::State& t = *track->state_;
        if (t.media.facts.kind != MovieTrackKind::Audio || !t.enabled || !t.media.file || t.media.facts.sampleRate <= 0)
            continue;
        SoundTrackTimeline timeline;
        timeline.path = t.media.file->path();
        timeline.streamIndex = t.media.stream;
        timeline.sampleRate = t.media.facts.sampleRate;
        timeline.channels = t.media.facts.channels;
        timeline.volume = t.volume;
        // Edits store only durations, so each start is the sum of those before it: a gap of 600
        // followed by 1200 of sound gives starts 0 and 600. Gaps are listed too, marked by media
        // time -1 and media duration 0.
        int64_t at = 0;
        for (const detail::Edit& e : t.edits) {
            timeline.edits.push_back(SoundEdit { makeMovieTime(at, scale), makeMovieTime(e.duration, scale),
                e.isEmpty() ? -1 : e.mediaTime, e.isEmpty() ? 0 : e.mediaDuration });
            at += e.duration;
        }
        out.push_back(std::move(timeline));
    }
    return out;
}

// The reference points into the movie and must not be kept longer than the movie lives.
const fnd::String& Movie::path() const noexcept { return impl_->path; }

// The index in each entry is the position at the time of the call; it may name another track once
// tracks are removed.
std::vector<MovieTrack> Movie::tracks() const
{
    std::lock_guard guard(impl_->shared->lock);
    std::vector<MovieTrack> out;
    for (size_t i = 0; i < impl_->tracks.size(); ++i) {
        const Track::State& t = *impl_->tracks[i]->state_;
        out.push_back(MovieTrack { i, t.media.facts.kind, t.enabled });
    }
    return out;
}

// The track is fetched under the lock, but setEnabled is called after its release. The local
// reference keeps the track alive should another thread remove it in between. An index past the
// end is ignored.
void Movie::setTrackEnabled(size_t index, bool enabled)
{
    fnd::Ref<Track> track;
    {
        std::lock_guard guard(impl_->shared->lock);
        if (index >= impl_->tracks.size())
            return;
        track = impl_->tracks[index];
    }
    track->setEnabled(enabled);
}

// tracks() returns a copy and gives up the lock first, so setTrackEnabled can take it anew on each
// round.
void Movie::disableNonVisualTracks()
{
    for (const MovieTrack& track : tracks())
        if (!track.hasVisualCharacteristic())
            setTrackEnabled(track.index, false);
}

int32_t Movie::timeScale() const
{
    std::lock_guard guard(impl_->shared->lock);
    return impl_->shared->timeScale;
}

// The movie is as long as its longest track, disabled ones included. When no stream told its
// length, the answer is an indefinite time with scale 0.
MovieTime Movie::duration() const
{
    std::lock_guard guard(impl_->shared->lock);
    if (!impl_->lengthKnown)
        return makeMovieTime(0, 0, kMovieTimeIsIndefinite);
    return makeMovieTime(impl_->longestTrack(), impl_->shared->timeScale);
}

std::optional<MovieTime> Movie::posterTime() const
{
    std::lock_guard guard(impl_->shared->lock);
    return impl_->posterTime;
}

void Movie::setPosterTime(std::optional<MovieTime> time)
{
    std::lock_guard guard(impl_->shared->lock);
    impl_->posterTime = time;
}

// Must be called with the movie's lock held. The session is moved out of the cache, so no two
// threads ever decode with the same one. When none matches the file and stream, the result has a
// null `session`, which tells show to open it.
Movie::Impl::FrameSession Movie::Impl::takeFrameSession(const detail::TrackMedia& media)
{
    const auto same = [&](const FrameSession& s) { return s.file == media.file && s.stream == media.stream; };
    auto found = std::find_if(frameSessions.begin(), frameSessions.end(), same);
    if (found != frameSessions.end()) {
        FrameSession taken = std::move(*found);
        frameSessions.erase(found);
        return taken;
    }
    FrameSession made;
    made.file = media.file;
    made.stream = media.stream;
    made.facts = media.facts;
    return made;
}

// Needs the movie's lock as well. Entries are put in at the front, so the last is the least
// recently used and makes room: with A and B cached, giving back C leaves C and A. A session that
// was never opened is not worth a place.
void Movie::Impl::returnFrameSession(FrameSession frames)
{
    if (!frames.session)
        return;
    if (frameSessions.size() >= kFrameSessions)
        frameSessions.pop_back();
    frameSessions.insert(frameSessions.begin(), std::move(frames));
}

fnd::Ref<cg::Image> Movie::frameImageAtTime(const MovieTime& time, fnd::Ref<fnd::Error>* outError)
{
    // A unique_lock, because the lock is handed on to show, which releases it for the decoding.
    // Until then `name`, `track`, `facts` and `media` refer to guarded state.
    std::unique_lock guard(impl_->shared->lock);
    const fnd::String& name = impl_->path;
    // Such a time cannot be converted: toUnits would make it 0, and the caller would get the first
    // frame instead of an error.
    if (time.timeScale <= 0 || time.isIndefinite()) {
        fnd::Error::fill(outError, detail::movieError(name, "asked for a frame at no time", kMovieErrorBadTime));
        return nullptr;
    }
    const int index = impl_->firstVisualTrack(true);
    if (index < 0) {
        fnd::Error::fill(outError, detail::movieError(name, "has no enabled visual track", kMovieErrorNoVisualTrack));
        return nullptr;
    }
    const Track::State& track = *impl_->tracks[size_t(index)]->state_;
    const detail::StreamFacts& facts = track.media.facts;
    const int64_t scale = impl_->shared->timeScale;
    // Times before the start show the start.
    const int64_t t = std::max<int64_t>(0, impl_->toUnits(time));
    // Track time to media time: through the edit that holds it; past the end
    // (or with no edits) the last edit goes on, so that the last frame shows;
    // in a gap, the next edit's first frame.
    int64_t mediaTime = detail::mulDiv(t, facts.timeBaseDen, scale * facts.timeBaseNum);
    const detail::TrackMedia* media = &track.media;
    if (auto mapped = detail::mapTrackTime(track.edits, t)) {
        mediaTime = mapped->mediaTime;
        // An edit may take its pictures from another media than the track's first, so the media is
        // chosen along with the time.
        media = &track.mediaOf(track.edits[mapped->edit]);
    } else if (!track.edits.empty()) {
        // mapTrackTime gives nothing both for a gap and for a time past the end; the loop tells
        // them apart. With edits of 100, a gap of 50 and 200, t 120 finds the third edit, which
        // starts at 150, and shows its first frame. For t 400 no edit starts late enough, and
        // `found` stays false.
        const int64_t end = detail::editListDuration(track.edits);
        int64_t at = 0;
        bool found = false;
        for (const detail::Edit& e : track.edits) {
            if (!e.isEmpty() && at >= t) {
                mediaTime = e.mediaTime;
                media = &track.mediaOf(e);
                found = true;
                break;
            }
            at += e.duration;
        }
        if (!found) {
            // Time past the end is counted on from the last edit's media end. With that end at
            // 90000 ticks, a time base of 1/30000 and t 600 units late at scale 600, the result is
            // 120000.
            const detail::Edit& last = track.edits.back();
            media = &track.mediaOf(last);
            mediaTime = last.mediaTime + last.mediaDuration
                + detail::mulDiv(t - end, facts.timeBaseDen, scale * facts.timeBaseNum);
        }
    }
    if (!media->file) {
        fnd::Error::fill(outError, detail::movieError(name, "has pictures that are not written yet", kMovieErrorDecode));
        return nullptr;
    }
    // The session is taken out while it decodes (no lock held across the
    // reading and decoding); a caller on another thread meanwhile makes its own.
    return Impl::FrameSession::show(*impl_, impl_->takeFrameSession(*media), std::max<int64_t>(0, mediaTime), std::move(guard),
        outError);
}

fnd::Ref<cg::Image> Movie::Impl::FrameSession::show(Impl& impl, FrameSession frames, int64_t mediaTime,
    std::unique_lock<std::mutex> guard, fnd::Ref<fnd::Error>* outError)
{
    // From here to guard.lock() only `frames`, owned by this call, may be used, and nothing of
    // `impl`. The caller must keep the movie alive throughout, as `impl` is needed again at the
    // end.
    guard.unlock();
    if (!frames.session) {
        // Frames as shown: turned by the track's matrix, ARGB8, any codec (there is no server road here).
        VisualContextOptions options;
        options.layout = PixelLayout::ARGB8;
        options.orient = true;
        frames.context = VisualContext::create(options);
        // When opening fails, the return below leaves with the lock already released and nothing
        // put in the cache, so the next request tries to open again.
        frames.session = detail::DecodeAccess::open(frames.file->path(), frames.stream, frames.facts, frames.context, true, 1, outError);
        if (!frames.session)
            return nullptr;
    }
    fnd::Ref<PixelBuffer> buffer;
    // On failure the error comes from showDisplayTime; a decode that succeeds without giving an
    // image gets its own error. Either way the opened session goes back to the cache below.
    if (frames.session->showDisplayTime(mediaTime, outError)) {
        buffer = frames.context->copyImage();
        if (!buffer)
            fnd::Error::fill(outError, detail::movieError(frames.file->path(), "has no frame that decodes at that time", kMovieErrorDecode));
    }
    guard.lock();
    impl.returnFrameSession(std::move(frames));
    guard.unlock();
    return buffer ? imageOfBuffer(std::move(buffer)) : nullptr;
}

} // namespace media

namespace media::detail {

// Gives the mixer an immutable snapshot. If the published one still has the current generation,
// only publishLock is taken and the movie's lock is left alone.
std::shared_ptr<const MixSnapshot> mixSnapshotOf(const Movie& movie)
{
    auto& impl = *StateAccess::of(movie);
    const uint64_t generation = impl.shared->generation.load(std::memory_order_acquire);
    {
        std::lock_guard guard(impl.publishLock);
        if (impl.published && impl.published->generation == generation)
            return impl.published;
    }
    auto snapshot = std::make_shared<MixSnapshot>();
    {
        std::lock_guard guard(impl.shared->lock);
        // The generation read under the lock: later edits bump it again.
        snapshot->generation = impl.shared->generation.load(std::memory_order_acquire);
        snapshot->scale = impl.shared->timeScale;
        snapshot->movieVolume = impl.volume;
        snapshot->loops = impl.loops;
        // The longest of all tracks, not just those that sound, so it agrees with duration() when
        // a film outlasts its sound.
        snapshot->duration = impl.longestTrack();
        for (const auto& track : impl.tracks) {
            const Track::State& t = StateAccess::of(*track);
            if (t.media.facts.kind != MovieTrackKind::Audio || !t.enabled || !t.media.file || t.media.facts.sampleRate <= 0)
                continue;
            MixTrack mix;
            mix.trackID = t.trackID;
            mix.path = t.media.file->path();
            mix.stream = t.media.stream;
            mix.sampleRate = t.media.facts.sampleRate;
            mix.edits = t.edits;
            mix.volume = t.volume;
            if (t.mediaObject) {
                // The volume curve comes from another track of this movie, found by ID through the
                // media's input map and the track's references. An ID of 0 means there is none.
                // The curve is asked for in `snapshot->scale`, which must be set before this loop.
                const uint32_t tweenID = volumeModifierTrack(StateAccess::of(*t.mediaObject).inputMap, t.references);
                for (const auto& other : impl.tracks)
                    if (StateAccess::of(*other).trackID == tweenID && tweenID != 0) {
                        mix.curve = tweenCurve(StateAccess::of(*other), snapshot->scale);
                        mix.hasCurve = !mix.curve.empty();
                    }
            }
            snapshot->tracks.push_back(std::move(mix));
        }
    }
    std::shared_ptr<const MixSnapshot> result = std::move(snapshot);
    std::lock_guard guard(impl.publishLock);
    // Two threads may build snapshots at once, and the slower may hold the older one. If
    // generation 8 is already published, a late 7 is returned to its caller but does not replace
    // it.
    if (!impl.published || impl.published->generation < result->generation)
        impl.published = result;
    return result;
}

} // namespace media::detail
