#pragma once
// MovieTime: a point in a movie as a movie library counts it: a 64-bit time
// value in units of a 32-bit time scale (units per second) and flags.
// MovieTimeRange: a start and a duration. Times from seconds truncate toward
// zero; the platform's QTMakeTimeWithTimeInterval uses the scale 1,000,000.
// movieTimeDescription gives its text form for logs and descriptions.
// Threads: plain values; share freely.

#include "media/MovieError.hpp"

#include "fnd/Error.hpp"
#include "fnd/String.hpp"

#include <cstdint>

namespace media {

/// The time is not a real point in time (no length, no end).
inline constexpr uint32_t kMovieTimeIsIndefinite = 1;

struct MovieTime {
    int64_t timeValue = 0;
    int32_t timeScale = 0;
    uint32_t flags = 0;

    constexpr bool isIndefinite() const noexcept { return (flags & kMovieTimeIsIndefinite) != 0; }
    /// Value 0 at scale 0: "no time given".
    constexpr bool isZero() const noexcept { return timeValue == 0 && timeScale == 0; }
    /// Seconds; 0 for a scale of 0 or below.
    double seconds() const noexcept
    {
        return timeScale > 0 ? double(timeValue) / double(timeScale) : 0.0;
    }
    friend constexpr bool operator==(const MovieTime&, const MovieTime&) = default;
};

constexpr MovieTime makeMovieTime(int64_t value, int32_t scale, uint32_t flags = 0) noexcept
{
    return MovieTime { value, scale, flags };
}

/// A start and a duration, each with its own scale (ranges the library
/// makes use one scale for both).
struct MovieTimeRange {
    MovieTime time;
    MovieTime duration;
    friend constexpr bool operator==(const MovieTimeRange&, const MovieTimeRange&) = default;
};

constexpr MovieTimeRange makeMovieTimeRange(MovieTime start, MovieTime duration) noexcept
{
    return MovieTimeRange { start, duration };
}

/// Value 0 at scale 1.
constexpr MovieTime zeroMovieTime() noexcept { return MovieTime { 0, 1, 0 }; }

/// The scale of QTMakeTimeWithTimeInterval.
inline constexpr int32_t kMovieTimeIntervalScale = 1000000;

/// `seconds` × `scale` truncated toward zero (a product within a rounding
/// error of a whole unit counts as that unit, so 24.99 s at 600 is 14994).
/// A scale of 0 or below, a seconds value that is not finite or a product
/// outside 64 bits gives an indefinite time and kMovieErrorBadTime.
MovieTime movieTimeWithSeconds(double seconds, int32_t scale, fnd::Ref<fnd::Error>* outError = nullptr);

/// QTMakeTimeWithTimeInterval: seconds at the scale 1,000,000.
inline MovieTime QTMakeTimeWithTimeInterval(double seconds) { return movieTimeWithSeconds(seconds, kMovieTimeIntervalScale); }
/// QTGetTimeInterval: the seconds of `time`; false (and 0) for a scale of 0
/// or below or an indefinite time.
bool QTGetTimeInterval(const MovieTime& time, double* outSeconds) noexcept;

/// `time` in units of `scale`, truncated toward zero (exact in 128 bits);
/// indefinite for a bad time or scale.
MovieTime movieTimeRescaled(const MovieTime& time, int32_t scale) noexcept;

/// "days:hours:minutes:seconds.units/scale", e.g. "0:00:01:05.150/600" for
/// 39 150 units of 1/600 s; a negative time starts with "-"; "INDEFINITE"
/// for an indefinite time and "0:00:00:00.0/0" for a scale of 0 or below.
fnd::String movieTimeDescription(const MovieTime& time);

} // namespace media
