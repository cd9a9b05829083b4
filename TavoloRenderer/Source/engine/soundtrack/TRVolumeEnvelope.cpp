/*
 * Builds four-point gain curves, evaluates them and converts them to and from bytes. The factories
 * only choose times and volumes and hand them to one helper that stores them. Neither the
 * factories nor the byte reader check the result, so isWellFormed is the separate test for the
 * time order that evaluation relies on.
 */
#include "TavoloRenderer/Source/engine/soundtrack/TRVolumeEnvelope.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Rounding to float keeps the order of the times but can make close ones equal, which valueAt then
// treats as a jump.
TRVolumeEnvelope fromTimes(double t0, double t1, double t2, double t3, float v0, float v1, float v2, float v3)
{
    TRVolumeEnvelope envelope;
    envelope.points = { {
        { static_cast<float>(t0), v0 },
        { static_cast<float>(t1), v1 },
        { static_cast<float>(t2), v2 },
        { static_cast<float>(t3), v3 },
    } };
    return envelope;
}

double ramp(const TRVolumeEnvelope::Point& from, const TRVolumeEnvelope::Point& to, double t) noexcept
{
    // Only reached with from.time <= t < to.time, so the span is positive.
    const double span = double(to.time) - double(from.time);
    return from.volume + (to.volume - from.volume) * ((t - from.time) / span);
}

} // namespace

float TRClampGain(double gain) noexcept
{
    // Written as a negated test so that NaN, which fails every comparison, also ends up here.
    if (!(gain > 0))
        return 0.0f;
    return gain >= 1 ? 1.0f : static_cast<float>(gain);
}

TRVolumeEnvelope TRVolumeEnvelope::fading(
    double fadeInStart, double fadeInEnd, double fadeOutStart, double fadeOutEnd, float volume)
{
    return fromTimes(fadeInStart, fadeInEnd, fadeOutStart, fadeOutEnd, 0.0f, volume, volume, 0.0f);
}

TRVolumeEnvelope TRVolumeEnvelope::fadingWithOverlapRule(
    double t0, double t1, double t2, double t3, float volume)
{
    if (t1 > t2) {
        const double a = t3 - t0, b = t1 - t0, c = t3 - t2;
        // Times 0, 9, 7, 10 give b = 9 and c = 3, so both middle points move to 0 + 9 * 10 / 12 =
        // 7.5. With finite times the sum is not positive only if t3 lies before t0.
        const double cross = (b + c) > 0 ? t0 + b * a / (b + c) : t0;
        t1 = t2 = cross;
    }
    return fading(t0, t1, t2, t3, volume);
}

TRVolumeEnvelope TRVolumeEnvelope::ducking(double start, double end, double duckIn, double duckOut, float level)
{
    // A window from 10 to 20 with duckIn 1, duckOut 2 and level 0.3 has its points at 9, 10, 20
    // and 22: the ramps lie outside the window, so the level is already reached at its start.
    return fromTimes(start - duckIn, start, end, end + duckOut, 1.0f, level, level, 1.0f);
}

double TRVolumeEnvelope::valueAt(double t) const noexcept
{
    const auto& p = points;
    // A NaN t fails this and every later test and gets the last point's volume.
    if (t < p[0].time)
        return p[0].volume;
    if (t < p[1].time)
        return ramp(p[0], p[1], t);
    if (t < p[2].time)
        return p[1].volume;
    if (t < p[3].time)
        return ramp(p[2], p[3], t);
    return p[3].volume;
}

bool TRVolumeEnvelope::isWellFormed() const noexcept
{
    for (size_t i = 0; i < points.size(); ++i) {
        if (!std::isfinite(points[i].time) || !(points[i].volume >= 0 && points[i].volume <= 1))
            return false;
        // Equal times pass, since a jump is a valid shape.
        if (i > 0 && points[i].time < points[i - 1].time)
            return false;
    }
    return true;
}

std::array<uint8_t, TRVolumeEnvelope::kByteSize> TRVolumeEnvelope::bytes() const noexcept
{
    std::array<uint8_t, kByteSize> out {};
    // Point i starts at byte 8 * i, so point 2 has its time at 16 and its volume at 20; fromBytes
    // must keep the same offsets.
    for (size_t i = 0; i < points.size(); ++i) {
        std::memcpy(out.data() + i * 8, &points[i].time, 4);
        std::memcpy(out.data() + i * 8 + 4, &points[i].volume, 4);
    }
    return out;
}

std::optional<TRVolumeEnvelope> TRVolumeEnvelope::fromBytes(std::span<const uint8_t> bytes) noexcept
{
    // Only the size is checked; times and volumes are taken as they come.
    if (bytes.size() != kByteSize)
        return std::nullopt;
    TRVolumeEnvelope envelope;
    for (size_t i = 0; i < envelope.points.size(); ++i) {
        std::memcpy(&envelope.points[i].time, bytes.data() + i * 8, 4);
        std::memcpy(&envelope.points[i].volume, bytes.data() + i * 8 + 4, 4);
    }
    return envelope;
}
