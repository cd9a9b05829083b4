/*
 * Turns fading and ducking envelopes into volume tween tracks in a movie. For each track,
 * ApplyFadingAndDuckingToMovie gathers the times at which the volume can bend, computes the
 * combined level there and makes a ramp between neighbouring times. TRMakeVolumeTweenTrack then
 * stores the ramps as media samples in a new track, and MUSetVolumeTweenTrack ties that track to
 * the audio track through a track reference and the input map. Times are seconds until the ramps
 * are made and 600ths of a second from then on; levels run from 0 to 255.
 */
#include "TavoloRenderer/Source/engine/soundtrack/TRFadeAndDuck.hpp"

#include "TavoloRenderer/Source/engine/soundtrack/TRVolumeEnvelope.hpp"

#include "media/AtomContainer.hpp"
#include "media/Movie.hpp"
#include "media/MovieAttributes.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

const char* const kTRDuckingTimVolsKey = "duckingTimVols";
const char* const kTRAudioPriorityKey = "audioPriority";

namespace {

constexpr int32_t kTweenTimeScale = 600;
constexpr double kFullVolume = 255.0;

// Packs two levels high byte first: 255 and 0 give 00 FF 00 00. The casts to unsigned keep the
// shifts free of sign bits.
std::vector<uint8_t> bigEndian16Pair(int16_t first, int16_t second)
{
    const auto a = uint16_t(first), b = uint16_t(second);
    return { uint8_t(a >> 8), uint8_t(a), uint8_t(b >> 8), uint8_t(b) };
}

/// The 16-byte sample description of volume tween samples.
std::vector<uint8_t> tweenSampleDescription()
{
    std::vector<uint8_t> description(16, 0);
    auto size = media::bigEndian32(16), format = media::bigEndian32(media::fourCC("hndl"));
    // The size fills bytes 0 to 3 and the format code bytes 4 to 7; the remaining eight stay 0.
    std::copy(size.begin(), size.end(), description.begin());
    std::copy(format.begin(), format.end(), description.begin() + 4);
    return description;
}

std::optional<TRVolumeEnvelope> envelopeOf(const fnd::Value& value)
{
    auto data = value.asData();
    if (!data)
        return std::nullopt;
    return TRVolumeEnvelope::fromBytes(std::span(data->bytes(), data->length()));
}

// The envelopes of one ducking entry. Where several apply at once the lowest counts, so they do
// not add up within a group.
struct DuckingGroup {
    int64_t priority = 0;
    std::vector<TRVolumeEnvelope> envelopes;
};

std::vector<DuckingGroup> duckingGroups(const fnd::Dictionary* duckingInfos)
{
    std::vector<DuckingGroup> groups;
    if (!duckingInfos)
        return groups;
    duckingInfos->forEach([&](const fnd::Value&, const fnd::Value& value) {
        auto info = value.asDictionary();
        // Returning true goes on to the next entry, so one that is not a dictionary is passed
        // over.
        if (!info)
            return true;
        DuckingGroup group;
        group.priority = info->objectForKey(fnd::Value(fnd::String(kTRAudioPriorityKey))).integerValue();
        if (auto list = info->objectForKey(fnd::Value(fnd::String(kTRDuckingTimVolsKey))).asArray())
            for (size_t i = 0; i < list->count(); ++i)
                if (auto envelope = envelopeOf(list->objectAtIndex(i)))
                    group.envelopes.push_back(*envelope);
        // A group without readable envelopes is kept too; its lowest level stays 1, so it ducks
        // nothing.
        groups.push_back(std::move(group));
        return true;
    });
    return groups;
}

/// The track's group key and fading envelope, by display name.
std::optional<std::pair<fnd::Value, TRVolumeEnvelope>> fadingOf(
    const fnd::Dictionary* fadingInfos, const fnd::String& name)
{
    std::optional<std::pair<fnd::Value, TRVolumeEnvelope>> found;
    if (!fadingInfos)
        return found;
    fadingInfos->forEach([&](const fnd::Value& key, const fnd::Value& value) {
        auto tracks = value.asDictionary();
        if (!tracks)
            return true;
        if (auto envelope = envelopeOf(tracks->objectForKey(fnd::Value(name)))) {
            // The first group that has a readable envelope under this name wins and ends the
            // search. Its key is returned as well, because the caller looks up the track's
            // priority under the same key in the ducking dictionary.
            found.emplace(key, *envelope);
            return false;
        }
        return true;
    });
    return found;
}

// The envelope must have at least one point. Points sharing a time add it once: 0, 2, 2, 5 gives
// 0, 2, 5.
void addCorners(std::vector<double>& times, const TRVolumeEnvelope& envelope)
{
    times.push_back(envelope.points[0].time);
    for (size_t i = 1; i < envelope.points.size(); ++i)
        if (envelope.points[i].time != envelope.points[i - 1].time)
            times.push_back(envelope.points[i].time);
}

} // namespace

int16_t TRVolumeForGain(double gain) noexcept
{
    // Rounds down after clamping: a gain of 0.5 is 127.5 and becomes 127.
    return int16_t(std::floor(kFullVolume * double(TRClampGain(gain))));
}

media::AtomContainer* VolumeAtomContainer(int16_t startVolume, int16_t endVolume, int32_t startOffset, int32_t duration)
{
    auto container = media::AtomContainer::create();
    const auto tween = container->insertChild(media::kRootAtom, media::fourCC("twen"), 1, 1);
    container->insertChild(tween, media::fourCC("twnt"), 1, 0, media::bigEndian32(1));
    container->insertChild(tween, media::fourCC("data"), 1, 0, bigEndian16Pair(startVolume, endVolume));
    container->insertChild(tween, media::fourCC("twst"), 1, 0, media::bigEndian32(uint32_t(startOffset)));
    container->insertChild(tween, media::fourCC("twdu"), 1, 0, media::bigEndian32(uint32_t(duration)));
    // The caller takes over the reference and must adopt or release it, as TRMakeVolumeTweenTrack
    // does.
    return container.leak();
}

int32_t MUSetVolumeTweenTrack(media::Track* audioTrack, media::Track* tweenTrack)
{
    if (!audioTrack || !tweenTrack)
        return media::kMediaParamErr;
    int32_t referenceIndex = 0;
    audioTrack->addReference(*tweenTrack, media::fourCC("ssrc"), &referenceIndex);
    auto audioMedia = audioTrack->media();
    if (!audioMedia)
        return media::kMediaParamErr;
    // An input map already present is extended, so its other inputs survive; an unreadable one is
    // replaced by an empty map.
    auto mapBytes = audioMedia->inputMap();
    auto map = mapBytes ? media::AtomContainer::createWithData(*mapBytes) : media::AtomContainer::create();
    if (!map)
        map = media::AtomContainer::create();
    // The input's atom ID is the index that addReference() returned, which is how the input is
    // matched to the tween track.
    const auto input = map->insertChild(media::kRootAtom, media::fourCC("in"), uint32_t(referenceIndex), 0);
    map->insertChild(input, media::fourCC("ty"), 1, 0, media::bigEndian32(3));
    map->insertChild(input, media::fourCC("subi"), 1, 0, media::bigEndian32(1));
    const auto bytes = map->bytes();
    return audioMedia->setInputMap(bytes);
}

// Builds 13 bytes: five zeros, then an empty atom of length 8 and type 'data'. The caller owns the
// result.
fnd::Data* CreateHandleDataRef(void)
{
    auto data = fnd::Data::createMutable(5);
    const uint8_t zero[5] = {};
    data->appendBytes(zero, sizeof zero);
    const uint8_t extension[8] = { 0, 0, 0, 8, 'd', 'a', 't', 'a' };
    data->appendBytes(extension, sizeof extension);
    return data.leak();
}

// Null means that the movie made no track. The pointer is not an owning one: the local reference
// ends here, so it is good only while the movie holds the track.
media::Track* TRMakeVolumeTweenTrack(media::Movie& movie, const TRVolumeRamp* ramps, size_t count)
{
    auto track = movie.newTrack(0, 0, 0);
    if (!track)
        return nullptr;
    fnd::Ref<fnd::Data> dataRef = fnd::Ref<fnd::Data>::adopt(CreateHandleDataRef());
    auto tweenMedia = track->newMedia(media::QTMediaTypeTween, kTweenTimeScale, "hndl",
        dataRef ? std::span(dataRef->bytes(), dataRef->length()) : std::span<const uint8_t>());
    if (!tweenMedia)
        return track.get();
    const auto description = tweenSampleDescription();
    tweenMedia->beginEdits();
    int64_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        if (ramps[i].duration <= 0)
            continue; // a sample must last: never added with a zero or negative duration
        auto sample = fnd::Ref<media::AtomContainer>::adopt(
            VolumeAtomContainer(ramps[i].from, ramps[i].to, 0, ramps[i].duration));
        const auto bytes = sample->bytes();
        // Only samples that were accepted count, so the length inserted into the track below
        // matches what the media holds.
        if (tweenMedia->addSample(bytes, ramps[i].duration, description, 1, 0) == 0)
            total += ramps[i].duration;
    }
    tweenMedia->endEdits();
    if (total > 0)
        track->insertMedia(0, 0, total, 0x10000);
    return track.get();
}

void ApplyFadingAndDuckingToMovie(media::Movie* movie, double duration, double fadeOutDuration, float volume,
    const fnd::Dictionary* fadingInfos, const fnd::Dictionary* duckingInfos)
{
    if (!movie || !std::isfinite(duration))
        return;
    // An unusable fade-out length means no closing fade, whereas an unusable duration ends the
    // call above.
    if (!std::isfinite(fadeOutDuration) || fadeOutDuration < 0)
        fadeOutDuration = 0;
    // Falls below 0 when the fade is longer than the movie: with duration 3 and fade 5 it is -2,
    // and the closing factor at 0 s is already 3 / 5 = 0.6.
    const double fadeOutStart = duration - fadeOutDuration;
    const auto groups = duckingGroups(duckingInfos);
    for (const auto& track : movie->trackObjects()) {
        const auto fading = fadingOf(fadingInfos, track->displayName());
        int64_t priority = 0;
        if (fading && duckingInfos)
            if (auto info = duckingInfos->objectForKey(fading->first).asDictionary())
                priority = info->objectForKey(fnd::Value(fnd::String(kTRAudioPriorityKey))).integerValue();

        std::vector<double> times;
        if (fading)
            addCorners(times, fading->second);
        std::vector<const DuckingGroup*> louder;
        for (const auto& group : groups)
            if (group.priority > priority) {
                louder.push_back(&group);
                for (const auto& envelope : group.envelopes)
                    addCorners(times, envelope);
            }
        // The closing fade bends the volume here, so it needs a corner even where no envelope has
        // one.
        times.push_back(fadeOutStart);
        if (duration != fadeOutStart)
            times.push_back(duration);
        // Envelopes add their corners one after another; sorting puts equal times side by side,
        // where the loop below skips the repeats.
        std::sort(times.begin(), times.end());

        auto levelAt = [&](double t) {
            double closing = 1;
            // Stays 1 up to the start of the fade, then falls evenly to 0: with duration 10 and
            // fade 2 it is 0.5 at 9 s.
            if (fadeOutDuration > 0)
                closing = std::min(1.0, (duration - t) / fadeOutDuration);
            double fade = fading ? fading->second.valueAt(t) : 1.0;
            double duck = 1;
            for (const auto* group : louder) {
                // The lowest envelope counts within a group, and groups multiply: 0.5 and 0.8 in
                // one group give 0.5, and a second group at 0.5 makes it 0.25.
                double lowest = 1;
                for (const auto& envelope : group->envelopes)
                    lowest = std::min(lowest, envelope.valueAt(t));
                duck *= lowest;
            }
            // Clamped: past the end the closing factor turns negative, which
            // would invert the phase at full level.
            return TRVolumeForGain(double(volume) * closing * fade * duck);
        };

        // The samples follow each other from track time 0, so each one's
        // length is taken between truncated positions: truncating every
        // length alone would move later corners earlier, up to 1/600 s each.
        std::vector<TRVolumeRamp> ramps;
        double previous = -1;
        bool hadBreakpoint = false;
        int16_t previousLevel = 0;
        for (double t : times) {
            if (!std::isfinite(t) || t == previous)
                continue;
            // The times are sorted, so all that follow lie past the end too.
            if (t > duration)
                break;
            if (previous < 0 && t > 0) {
                // A corner before 0 s (a duck-in ramp at the very start)
                // starts the first sample at its level at 0 s.
                if (hadBreakpoint)
                    previousLevel = levelAt(0);
                previous = 0;
            }
            const int16_t level = levelAt(t);
            if (previous >= 0) {
                // Corners at 0, 0.0025 and 0.005 s lie at 0, 1.5 and 3 units, cut to 0, 1 and 3.
                // The lengths 1 and 2 add up to 3, where cutting each 1.5 alone would give 2.
                const double units
                    = std::trunc(t * kTweenTimeScale) - std::trunc(previous * kTweenTimeScale);
                // Corners within the same unit give no sample, but previousLevel still moves on,
                // so the volume jumps there. The upper bound keeps the cast to int32_t in range.
                if (units >= 1 && units < 2147483647.0)
                    ramps.push_back({ int32_t(units), previousLevel, level });
            }
            previous = t;
            previousLevel = level;
            hadBreakpoint = true;
        }
        // Without a new track there is nothing to link, and the audio track stays as it was.
        if (auto* tween = TRMakeVolumeTweenTrack(*movie, ramps.data(), ramps.size()))
            MUSetVolumeTweenTrack(track.get(), tween);
    }
}
