// Tween tracks as gain curves, and the volume modifier link of input maps.

#include "platform/media/src/movie/MediaState.hpp"
#include "platform/media/src/movie/MixSnapshot.hpp"

#include "media/AtomContainer.hpp"

#include <algorithm>

namespace media::detail {
namespace {

// Tween samples become a gain curve over movie seconds, which curveValue then reads at a given
// time. parseRamp decodes each sample into a Ramp, and tweenCurve carries the ramp's corners
// through the track's edits into points sorted by time. Between points the gain is linear, so
// corners are enough to describe a ramp. Separately, volumeModifierTrack follows an input map to
// the ID of the track it names.
struct Ramp {
    double from = 0, to = 0; // gains
    // The offset counts from the start of the sample, not of the media.
    int64_t offset = 0, length = 0; // media units
};

// A volume ramp sample: 'twen' 1 with 'twnt' 1, 'data' (two 16-bit volumes),
// 'twst' and 'twdu'; nothing for any other content.
std::optional<Ramp> parseRamp(const std::vector<uint8_t>& bytes)
{
    auto c = AtomContainer::createWithBytes(bytes);
    if (!c)
        return std::nullopt;
    const AtomRef tween = c->findChildByID(kRootAtom, fourCC("twen"), 1);
    const auto field = [&](const char* type) -> std::optional<std::vector<uint8_t>> {
        return c->atomData(c->findChildByID(tween, fourCC(type), 1));
    };
    const auto kind = field("twnt"), data = field("data"), start = field("twst"), length = field("twdu");
    // Comparing the optional with 1 also rejects a 'twnt' that is too short, as an empty optional
    // is unequal to any value. The other three need size checks because they are dereferenced
    // below.
    if (tween == kNoAtom || !kind || !data || !start || !length || readBigEndian32(*kind) != 1u || data->size() < 4
        || start->size() < 4 || length->size() < 4)
        return std::nullopt;
    Ramp r;
    // Volumes are in 1/256 steps: 0x0100 is a gain of 1.0 and 0x0080 is 0.5.
    r.from = *readBigEndian16(*data, 0) / 256.0;
    r.to = *readBigEndian16(*data, 2) / 256.0;
    // Read as signed 32-bit values, so those with the top bit set come out negative and are raised
    // to 0 below.
    r.offset = int32_t(*readBigEndian32(*start));
    r.length = int32_t(*readBigEndian32(*length));
    r.offset = std::max<int64_t>(0, r.offset);
    r.length = std::max<int64_t>(0, r.length);
    return r;
}

double rampValue(const Ramp& r, int64_t local)
{
    if (local <= r.offset)
        return r.from;
    // Also keeps a zero length away from the division below. For a ramp from 0 to 1 with offset
    // 100 and length 200, a local time of 150 gives 0.25.
    if (local >= r.offset + r.length)
        return r.to;
    return r.from + (r.to - r.from) * double(local - r.offset) / double(r.length);
}

} // namespace

GainCurve tweenCurve(const Track::State& tween, int32_t movieScale)
{
    GainCurve curve;
    const fnd::Ref<Media>& media = tween.mediaObject;
    // An empty curve stands for no change: curveValue answers 1 for it.
    if (!media || StateAccess::of(*media).type != "twen" || movieScale <= 0)
        return curve;
    const Media::State& m = StateAccess::of(*media);
    std::vector<std::optional<Ramp>> ramps;
    ramps.reserve(m.samples.size());
    // Samples that don't parse keep an empty entry, so ramps and samples share their indexes.
    for (const MediaSample& s : m.samples)
        ramps.push_back(parseRamp(s.data));
    int64_t at = 0; // track units
    for (const Edit& e : tween.edits) {
        const int64_t editStart = at;
        // Advanced before the skip below, since empty edits take up track time too.
        at += e.duration;
        if (e.isEmpty() || e.mediaDuration <= 0)
            continue;
        // An edit of 600 track units over 1000 media units gives 0.6. If it starts at 300 in a
        // movie of scale 600, media time 500 into it lands at (300 + 300) / 600 = 1 second.
        const double unitsPerMedia = double(e.duration) / double(e.mediaDuration);
        const auto toSeconds = [&](int64_t mediaTime) {
            return (double(editStart) + double(mediaTime - e.mediaTime) * unitsPerMedia) / movieScale;
        };
        // A gap before this edit holds the value reached so far.
        if (!curve.empty())
            curve.push_back(GainPoint { toSeconds(e.mediaTime), curve.back().gain });
        const int64_t end = e.mediaTime + e.mediaDuration;
        // Finds the first sample that ends after the edit's media start, which may be one already
        // under way. The binary search needs the samples in time order.
        auto first = std::upper_bound(m.samples.begin(), m.samples.end(), e.mediaTime,
            [](int64_t t, const MediaSample& s) { return t < s.time + s.duration; });
        for (auto it = first; it != m.samples.end() && it->time < end; ++it) {
            const auto& ramp = ramps[size_t(it - m.samples.begin())];
            if (!ramp)
                continue;
            const int64_t from = std::max(it->time, e.mediaTime);
            const int64_t to = std::min(it->time + it->duration, end);
            // Corners: the sample's start, the ramp's start and end, the sample's end, within the edit.
            int64_t corners[] = { from, it->time + ramp->offset, it->time + ramp->offset + ramp->length, to };
            for (int64_t c : corners) {
                // Corners cut off by the edit are skipped, while the edges get an interpolated
                // value. For a sample at 1000 with offset 200 and length 300, an edit from 1300
                // drops the corner at 1200 and starts one third up the ramp.
                if (c < from || c > to)
                    continue;
                curve.push_back(GainPoint { toSeconds(c), rampValue(*ramp, c - it->time) });
            }
        }
    }
    // The sort must be stable: points at one time keep their order, and curveValue takes the last
    // of them, so a jump ends on the new value.
    std::stable_sort(curve.begin(), curve.end(), [](const GainPoint& a, const GainPoint& b) { return a.seconds < b.seconds; });
    return curve;
}

double curveValue(const GainCurve& curve, double seconds, size_t& hint) noexcept
{
    if (curve.empty())
        return 1;
    if (seconds < curve.front().seconds)
        return curve.front().gain;
    // The hint is kept by the caller between calls, so forward playback moves on from the last
    // corner. A jump back or a shorter curve restarts the search.
    if (hint >= curve.size() || curve[hint].seconds > seconds)
        hint = 0;
    // The last corner at or before the time (of several at one time, the last).
    while (hint + 1 < curve.size() && curve[hint + 1].seconds <= seconds)
        ++hint;
    if (hint + 1 >= curve.size())
        return curve.back().gain;
    const GainPoint& a = curve[hint];
    const GainPoint& b = curve[hint + 1];
    const double span = b.seconds - a.seconds;
    // With points at 1 s (gain 0) and 3 s (gain 1), 1.5 s gives 0.25.
    return span > 0 ? a.gain + (b.gain - a.gain) * (seconds - a.seconds) / span : b.gain;
}

uint32_t volumeModifierTrack(const std::vector<uint8_t>& inputMap, const std::vector<TrackReference>& references)
{
    if (inputMap.empty())
        return 0;
    auto map = AtomContainer::createWithBytes(inputMap);
    if (!map)
        return 0;
    const AtomType in = fourCC("in"), ty = fourCC("ty"), subi = fourCC("subi");
    for (int i = 1, n = map->countChildrenOfType(kRootAtom, in); i <= n; ++i) {
        AtomID index = 0;
        // Here i is the position among the 'in' atoms, while index receives the atom's ID. That ID
        // is the 1-based number of an 'ssrc' reference: ID 2 with targets 5 and 8 means track 8.
        const AtomRef input = map->findChildByIndex(kRootAtom, in, i, &index);
        const auto kind = map->atomData(map->findChildByID(input, ty, 1));
        const auto sub = map->atomData(map->findChildByID(input, subi, 1));
        if (!kind || !sub || readBigEndian32(*kind) != 3u || readBigEndian32(*sub) != 1u || index > INT32_MAX)
            continue;
        // An ID without a matching reference gives 0, and the search goes on with the next input.
        if (uint32_t target = referencedTrack(references, fourCC("ssrc"), int(index)))
            return target;
    }
    return 0;
}

} // namespace media::detail
