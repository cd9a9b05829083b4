#pragma once
// MovieTime: a point in a movie as a movie library counts it: a 64-bit time
// value in units of a 32-bit time scale (units per second) and flags.
// movieTimeDescription gives its text form for logs and descriptions.
// Threads: a plain value; share freely.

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

/// "days:hours:minutes:seconds.units/scale", e.g. "0:00:01:05.150/600" for
/// 39 150 units of 1/600 s; a negative time starts with "-"; "INDEFINITE"
/// for an indefinite time and "0:00:00:00.0/0" for a scale of 0 or below.
fnd::String movieTimeDescription(const MovieTime& time);

} // namespace media
