// Media: sample media (tween and generic), file media facts, input maps.

#include "platform/media/src/movie/MediaState.hpp"

#include "media/AtomContainer.hpp"

#include "fnd/ClassInfo.hpp"

// Builds and serves two kinds of media over one State: file media, which carry the facts of a
// stream, and sample media, which collect samples in memory. `sampleMedia` tells them apart, and
// only sample media can be opened for editing. Samples are added between beginEdits() and
// endEdits(), both add calls ending in appendSamples(), which lays them end to end in media time.
// The lock belongs to the shared movie state, so media under the same MovieShared exclude one
// another. New samples and a new input map are reported through touch().
FND_DEFINE_CLASS(media::Media)

namespace media {

namespace detail {

// `sampleMedia` keeps its default of false, which makes beginEdits() refuse this media and
// duration() go by `fileLength`. No lock is taken, as nobody else holds the new object yet.
fnd::Ref<Media> makeFileMedia(std::shared_ptr<MovieShared> shared, const StreamFacts& facts)
{
    auto media = StateAccess::newMedia();
    Media::State& s = StateAccess::of(*media);
    s.shared = std::move(shared);
    s.type = std::string(facts.mediaType);
    s.timeScale = facts.mediaScale();
    s.fileLength = facts.length;
    s.video = facts.kind == MovieTrackKind::Video;
    s.primaries = facts.primaries;
    s.transfer = facts.transfer;
    s.matrix = facts.matrix;
    return media;
}

fnd::Ref<Media> makeSampleMedia(std::shared_ptr<MovieShared> shared, std::string_view type, int32_t timeScale,
    std::string_view dataRefType, std::span<const uint8_t> dataRef)
{
    auto media = StateAccess::newMedia();
    Media::State& s = StateAccess::of(*media);
    s.shared = std::move(shared);
    s.type = std::string(type);
    s.timeScale = timeScale;
    s.sampleMedia = true;
    s.dataRefType = std::string(dataRefType);
    s.dataRef.assign(dataRef.begin(), dataRef.end());
    return media;
}

fnd::Ref<Media> copyMedia(const Media::State& source, std::shared_ptr<MovieShared> shared)
{
    auto media = StateAccess::newMedia();
    Media::State& s = StateAccess::of(*media);
    // The assignment brings the source's `shared` pointer along, so the new one has to be set
    // after it; the other way round the copy would stay under the source's lock. `editing` is
    // cleared as well: an edit open on the source does not carry over.
    s = source;
    s.shared = std::move(shared);
    s.editing = false;
    return media;
}

} // namespace detail

Media::Media() : state_(std::make_unique<State>()) { }
Media::~Media() = default;

std::string_view Media::mediaType() const
{
    // The type never changes after creation.
    return state_->type;
}

int32_t Media::timeScale() const { return state_->timeScale; }

MovieTime Media::duration() const
{
    std::lock_guard guard(state_->shared->lock);
    if (!state_->sampleMedia) {
        // A negative length means it is not known and gives an indefinite time; a length of 0 is a
        // valid, empty duration.
        if (state_->fileLength < 0 || state_->timeScale <= 0)
            return makeMovieTime(0, 0, kMovieTimeIsIndefinite);
        return makeMovieTime(state_->fileLength, state_->timeScale);
    }
    return makeMovieTime(state_->sampleEnd, state_->timeScale);
}

std::string_view Media::dataReferenceType() const { return state_->dataRefType; }

std::vector<uint8_t> Media::dataReference() const
{
    std::lock_guard guard(state_->shared->lock);
    return state_->dataRef;
}

int32_t Media::beginEdits()
{
    std::lock_guard guard(state_->shared->lock);
    if (!state_->sampleMedia)
        return kMediaNotEditingErr;
    // A flag, not a count: after two beginEdits() calls a single endEdits() closes the edit, and a
    // second one returns kMediaNotEditingErr.
    state_->editing = true;
    return kMediaNoErr;
}

int32_t Media::endEdits()
{
    std::lock_guard guard(state_->shared->lock);
    if (!state_->editing)
        return kMediaNotEditingErr;
    state_->editing = false;
    return kMediaNoErr;
}

namespace {

// Appends `count` samples with the same data, duration and description; the caller holds the lock.
// With `sampleEnd` at 600, a duration of 100 and a count of 3, the samples start at 600, 700 and
// 800, `*outSampleTime` is 600 and `sampleEnd` becomes 900.
int32_t appendSamples(Media::State& s, std::span<const uint8_t> data, int64_t duration,
    std::span<const uint8_t> description, int32_t count, int64_t* outSampleTime)
{
    // `count < 1` has to be tested before the cast and the division that follow. Dividing the room
    // left by `count` checks that the whole run fits in int64_t without computing a product that
    // could overflow. Both checks come before any change, so a refused call leaves the media as it
    // was.
    if (duration <= 0 || count < 1 || size_t(count) > Media::kMaxSamples - s.samples.size()
        || duration > (INT64_MAX - s.sampleEnd) / count)
        return kMediaParamErr;
    if (!s.editing)
        return kMediaNotEditingErr;
    const std::vector<uint8_t> desc(description.begin(), description.end());
    // Only the latest description is compared, so a run of samples shares one entry, while
    // descriptions given as A, B, A make three. Samples refer to entries by zero-based index, so
    // existing entries must keep their places.
    if (s.descriptions.empty() || s.descriptions.back() != desc)
        s.descriptions.push_back(desc);
    if (outSampleTime)
        *outSampleTime = s.sampleEnd;
    for (int32_t i = 0; i < count; ++i) {
        MediaSample sample;
        sample.data.assign(data.begin(), data.end());
        sample.time = s.sampleEnd;
        sample.duration = duration;
        sample.description = s.descriptions.size() - 1;
        s.samples.push_back(std::move(sample));
        s.sampleEnd += duration;
    }
    s.shared->touch();
    return kMediaNoErr;
}

} // namespace

int32_t Media::addSample(std::span<const uint8_t> data, int64_t duration, std::span<const uint8_t> description,
    int32_t count, int32_t, int64_t* outSampleTime)
{
    // Held across the checks and the whole run, so readers that take the lock see none or all of
    // the `count` samples.
    std::lock_guard guard(state_->shared->lock);
    return appendSamples(*state_, data, duration, description, count, outSampleTime);
}

int32_t Media::addSampleReference(int64_t dataOffset, int64_t size, int64_t duration,
    std::span<const uint8_t> description, int32_t count, int32_t, int64_t* outSampleTime)
{
    if (dataOffset < 0 || size < 0)
        return kMediaParamErr;
    std::lock_guard guard(state_->shared->lock);
    return appendSamples(*state_, {}, duration, description, count, outSampleTime);
}

size_t Media::sampleCount() const
{
    std::lock_guard guard(state_->shared->lock);
    return state_->samples.size();
}

std::optional<MediaSample> Media::sample(size_t index) const
{
    std::lock_guard guard(state_->shared->lock);
    if (index >= state_->samples.size())
        return std::nullopt;
    return state_->samples[index];
}

std::vector<uint8_t> Media::sampleDescription(size_t index) const
{
    std::lock_guard guard(state_->shared->lock);
    // An index past the end gives an empty vector, just as a stored empty description does;
    // sampleDescriptionCount() tells the two apart.
    return index < state_->descriptions.size() ? state_->descriptions[index] : std::vector<uint8_t> {};
}

size_t Media::sampleDescriptionCount() const
{
    std::lock_guard guard(state_->shared->lock);
    return state_->descriptions.size();
}

std::optional<std::vector<uint8_t>> Media::imageDescriptionProperty(size_t description, uint32_t property) const
{
    std::lock_guard guard(state_->shared->lock);
    const State& s = *state_;
    if (!s.video || description != 0)
        return std::nullopt;
    if (property == fourCC("nclc")) {
        std::vector<uint8_t> out = { 'n', 'c', 'l', 'c' };
        for (int v : { s.primaries, s.transfer, s.matrix }) {
            // Values outside 1 to 65534 are written as 2, the State's default. Each code takes two
            // bytes, high byte first: 9, 16, 9 gives 00 09 00 10 00 09 after the four tag bytes.
            const uint16_t code = v > 0 && v < 0xFFFF ? uint16_t(v) : 2;
            out.push_back(uint8_t(code >> 8));
            out.push_back(uint8_t(code));
        }
        return out;
    }
    if (property == fourCC("gama") && s.gamma > 0)
        return bigEndian32(s.gammaFixed);
    return std::nullopt;
}

int32_t Media::setImageDescriptionProperty(size_t description, uint32_t property, std::span<const uint8_t> bytes)
{
    std::lock_guard guard(state_->shared->lock);
    State& s = *state_;
    const auto fixed = readBigEndian32(bytes);
    // Zero is refused because a `gamma` of 0 stands for no gamma set.
    if (!s.video || description != 0 || property != fourCC("gama") || bytes.size() != 4 || !fixed || *fixed == 0)
        return kMediaParamErr;
    // The value is 16.16 fixed point: 0x00018000 becomes 1.5. The raw form is kept beside the
    // double so that imageDescriptionProperty() returns exactly the bytes that were set.
    s.gammaFixed = *fixed;
    s.gamma = *fixed / 65536.0;
    return kMediaNoErr;
}

fnd::Ref<cg::ColorSpace> Media::colorSpace() const
{
    std::lock_guard guard(state_->shared->lock);
    // Only the primaries decide; transfer and matrix are not consulted. Callers must expect null
    // for anything but video with primaries 1.
    if (!state_->video || state_->primaries != 1)
        return nullptr;
    return cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
}

fnd::Ref<fnd::Data> Media::inputMap() const
{
    std::lock_guard guard(state_->shared->lock);
    if (state_->inputMap.empty())
        return AtomContainer::create()->data();
    return fnd::Data::create(state_->inputMap);
}

int32_t Media::setInputMap(std::span<const uint8_t> bytes)
{
    // Parsed only to validate, before the lock is taken, since it involves just the caller's
    // bytes. A refused map leaves the old one in place.
    if (!AtomContainer::createWithBytes(bytes))
        return kMediaParamErr;
    std::lock_guard guard(state_->shared->lock);
    state_->inputMap.assign(bytes.begin(), bytes.end());
    // The mixer's snapshot finds a track's volume modifier through this map, so a change has to be
    // reported like any other edit.
    state_->shared->touch();
    return kMediaNoErr;
}

} // namespace media
