// Time points and volumes of the export soundtrack's envelopes, and the
// tween tracks made from them with the renderer library's tween helpers.

#include "TavoloExporter/Source/Exporter/steps/TEExportSoundtrack.hpp"

#include "TavoloRenderer/Source/engine/soundtrack/TRFadeAndDuck.hpp"
#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "media/Movie.hpp"
#include "media/Track.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Two units of the tween media's 600 time scale.
constexpr float kEpsilon = float(1.0 / 300.0);
// Envelope times are in seconds; multiplying by this gives the tween duration units.
constexpr double kTweenScale = 600.0;

// Gives no envelope unless the value is data of exactly 32 bytes holding eight finite floats. The
// bytes are copied, so the source needs no float alignment.
std::optional<te::Envelope> envelopeOf(const fnd::Value& value)
{
    const auto data = value.asData();
    if (!data || data->length() != sizeof(te::Envelope))
        return std::nullopt;
    te::Envelope envelope;
    std::memcpy(envelope.data(), data->bytes(), sizeof envelope);
    // A NaN time would break the ordering that the sort in volumeSteps relies on.
    for (float f : envelope)
        if (!std::isfinite(f))
            return std::nullopt;
    return envelope;
}

// Adds three or four rising sample times, each at least kEpsilon after the one before, so that a
// vertical jump becomes a short ramp. Times 1, 1, 4, 4 give 1, 1.0033, 4, 4.0033; four times of 1
// give 1, 1.0033, 1.0067, because T2 is dropped when it does not clear the second point.
void addPoints(std::vector<float>& points, const te::Envelope& e)
{
    const float t0 = e[0], t1 = e[2], t2 = e[4], t3 = e[6];
    points.push_back(t0);
    float a = t1 > t0 + kEpsilon ? t1 : t0 + kEpsilon;
    points.push_back(a);
    if (t2 > a + kEpsilon) {
        points.push_back(t2);
        a = t2;
    }
    points.push_back(t3 > a + kEpsilon ? t3 : a + kEpsilon);
}

// An empty segment returns its end level, which avoids dividing by zero.
double ramp(double t, double ta, double la, double tb, double lb)
{
    return tb > ta ? la + (lb - la) * (t - ta) / (tb - ta) : lb;
}

// The own fade: inclusive bounds.
float ownValue(const te::Envelope& e, double t)
{
    // At a time shared by T0 and T1 this still gives L0, and L1 applies only just after it.
    double v;
    if (t <= e[0])
        v = e[1];
    else if (t <= e[2])
        v = ramp(t, e[0], e[1], e[2], e[3]);
    else if (t <= e[4])
        v = e[3];
    else if (t <= e[6])
        v = ramp(t, e[4], e[5], e[6], e[7]);
    else
        v = e[7];
    return float(v);
}

// A ducking envelope: strict bounds.
double duckValue(const te::Envelope& e, double t)
{
    // At a time shared by T0 and T1 this already gives L1, unlike ownValue.
    if (t < e[0])
        return e[1];
    if (t < e[2])
        return ramp(t, e[0], e[1], e[2], e[3]);
    if (t < e[4])
        return e[3];
    if (t < e[6])
        return ramp(t, e[4], e[5], e[6], e[7]);
    return e[7];
}

// Truncates to whole units: 0.0025 s is 1.5 units and gives 1. Negative and NaN input gives 0, and
// the top is capped at the largest unsigned 32-bit value.
int64_t units(double seconds)
{
    const double u = seconds * kTweenScale;
    if (!(u > 0))
        return 0;
    return u >= 4294967295.0 ? 4294967295 : int64_t(u);
}

} // namespace

namespace te {

// The negated test also sends NaN to 0. A gain of 0.5 gives 127.
int16_t tweenVolume(double gain) noexcept
{
    if (!(gain > 0))
        return 0;
    return int16_t(std::min(gain, 1.0) * 255.0);
}

// Samples the combined gain at every point where a curve may bend and joins neighbouring points
// with linear steps. With no envelopes, duration 10 and fade-out 2, the points are 8 and 10,
// giving 255 to 255 over 4800 units, then 255 to 0 over 1200.
std::vector<VolumeStep> volumeSteps(const std::optional<Envelope>& own,
    const std::vector<std::vector<Envelope>>& duckingGroups, double duration, double fadeOutDuration)
{
    std::vector<float> points;
    if (own)
        addPoints(points, *own);
    for (const auto& group : duckingGroups)
        for (const auto& e : group)
            addPoints(points, e);
    points.push_back(float(duration - fadeOutDuration));
    if (duration - fadeOutDuration != duration)
        points.push_back(float(duration));
    // Points of different envelopes interleave, and the loop below needs them in time order to
    // skip duplicates and stop at the end.
    std::sort(points.begin(), points.end());

    const auto volumeAt = [&](double t) {
        const double fade = fadeOutDuration > 0 ? std::min(1.0, (duration - t) / fadeOutDuration) : 1.0;
        const float e = own ? ownValue(*own, t) : 1.0f;
        double duck = 1.0;
        for (const auto& group : duckingGroups) {
            // Starting at 1 means that an empty group changes nothing and levels above 1 cannot
            // boost.
            double lowest = 1.0;
            for (const auto& envelope : group)
                lowest = std::min(lowest, duckValue(envelope, t));
            // Within a group the lowest level wins, while separate groups multiply: levels 0.5 and
            // 0.3 in one group and 0.5 in another give 0.15.
            duck *= lowest;
        }
        return fade * double(e * float(duck));
    };

    std::vector<VolumeStep> steps;
    // Negative marks that no earlier point exists yet.
    double previousTime = -1.0;
    float previousVolume = 0.0f;
    // The end is compared in single precision, so the point d itself is kept.
    const float end = float(duration);
    for (const float t : points) {
        if (double(t) == previousTime)
            continue;
        if (t > end)
            break;
        const double v = volumeAt(t);
        // The first point has no predecessor, so when it lies after 0 its volume is held from the
        // start of the movie up to it.
        if (previousTime >= 0)
            steps.push_back({ tweenVolume(previousVolume), tweenVolume(v), units(double(t) - previousTime) });
        else if (t > 0)
            steps.push_back({ tweenVolume(v), tweenVolume(v), units(t) });
        previousTime = t;
        previousVolume = float(v);
    }
    return steps;
}

} // namespace te

// Collects the ducking groups once, then for each track finds its own fade and group, picks the
// groups that outrank it and attaches the resulting ramps. A duration that is not finite leaves
// the movie untouched.
void ApplyFadingAndDuckingToMovie(media::Movie& movie, double duration, double fadeOutDuration,
    const fnd::Dictionary* fadingInfos, const fnd::Dictionary* duckingInfos)
{
    if (!std::isfinite(duration))
        return;
    if (!std::isfinite(fadeOutDuration) || fadeOutDuration < 0)
        fadeOutDuration = 0;

    // The groups in a fixed order, with their priorities and ducking envelopes.
    struct Group {
        fnd::Value key;
        int64_t priority = 0;
        std::vector<te::Envelope> envelopes;
    };
    std::vector<Group> groups;
    if (duckingInfos) {
        const auto keys = duckingInfos->sortedKeys();
        for (size_t i = 0; keys && i < keys->count(); ++i) {
            const fnd::Value key = keys->objectAtIndex(i);
            const auto info = duckingInfos->objectForKey(key).asDictionary();
            if (!info)
                continue;
            Group group { key };
            const fnd::Value priority = info->objectForKey(fnd::Value(kTEAudioPriorityKey));
            // A missing or non-numeric priority counts as 0.
            group.priority = priority.isNumber() ? priority.integerValue() : 0;
            if (const auto list = info->objectForKey(fnd::Value(kTETimeVolsKey)).asArray())
                for (size_t k = 0; k < list->count(); ++k)
                    if (const auto e = envelopeOf(list->objectAtIndex(k)))
                        group.envelopes.push_back(*e);
            // A group without usable envelopes is kept, since its priority still decides which
            // groups duck its own tracks.
            groups.push_back(std::move(group));
        }
    }
    const auto fadingKeys = fadingInfos ? fadingInfos->sortedKeys() : nullptr;

    for (const auto& track : movie.trackObjects()) {
        const fnd::Value name(track->displayName());
        std::optional<te::Envelope> own;
        fnd::Value plug;
        for (size_t i = 0; fadingKeys && i < fadingKeys->count(); ++i) {
            const auto table = fadingInfos->objectForKey(fadingKeys->objectAtIndex(i)).asDictionary();
            if (table && table->containsKey(name)) {
                // The first table in key order that holds the name wins. The group key is kept
                // even if the envelope is malformed, so the track then has no fade of its own but
                // keeps its group's priority.
                plug = fadingKeys->objectAtIndex(i);
                own = envelopeOf(table->objectForKey(name));
                break;
            }
        }
        // Stays 0 for a track in no fading table or whose group has no ducking entry, so groups
        // with a positive priority duck it.
        int64_t ownPriority = 0;
        for (const auto& group : groups)
            if (plug.hasValue() && group.key == plug)
                ownPriority = group.priority;
        std::vector<std::vector<te::Envelope>> higher;
        // Strictly greater, so a group never ducks its own tracks or those of equal priority: with
        // priorities 1, 2 and 3, a track of priority 2 is ducked by 3 alone.
        for (const auto& group : groups)
            if (group.priority > ownPriority)
                higher.push_back(group.envelopes);
        const auto steps = te::volumeSteps(own, higher, duration, fadeOutDuration);
        std::vector<TRVolumeRamp> ramps;
        // A step may hold up to 4294967295 units, more than the ramp's signed 32-bit duration,
        // hence the cap.
        for (const auto& step : steps)
            ramps.push_back({ int32_t(std::min<int64_t>(step.duration, INT32_MAX)), step.from, step.to });
        if (auto* tween = TRMakeVolumeTweenTrack(movie, ramps.data(), ramps.size()))
            MUSetVolumeTweenTrack(track.get(), tween);
    }
}
