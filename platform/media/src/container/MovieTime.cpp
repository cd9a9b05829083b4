// The text form of a movie time.

#include "media/MovieTime.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Format.hpp"
#include "fnd/Value.hpp"

#include <cmath>
#include <cstdlib>

namespace media {

// Gives days:hours:minutes:seconds.units/scale, the rest being in units of the scale, not a
// decimal fraction: 15015 at scale 600 is 25 s and 15 units, so "0:00:00:25.15/600".
fnd::String movieTimeDescription(const MovieTime& time)
{
    if (time.isIndefinite())
        return fnd::String("INDEFINITE");
    // Both divisions below need a scale above 0. The indefinite test comes first because the
    // indefinite times made in this file have scale 0 too.
    if (time.timeScale <= 0)
        return fnd::String("0:00:00:00.0/0");
    const bool negative = time.timeValue < 0;
    // The magnitude without overflow for the most negative value.
    const uint64_t units = negative ? uint64_t(0) - uint64_t(time.timeValue) : uint64_t(time.timeValue);
    const uint64_t scale = uint64_t(time.timeScale);
    uint64_t seconds = units / scale;
    const uint64_t fraction = units % scale;
    const uint64_t days = seconds / 86400;
    seconds %= 86400;
    return fnd::format("%s%llu:%02llu:%02llu:%02llu.%llu/%d", negative ? "-" : "",
        (unsigned long long)days, (unsigned long long)(seconds / 3600),
        (unsigned long long)(seconds / 60 % 60), (unsigned long long)(seconds % 60),
        (unsigned long long)fraction, time.timeScale);
}

MovieTime movieTimeWithSeconds(double seconds, int32_t scale, fnd::Ref<fnd::Error>* outError)
{
    const auto bad = [&](std::string_view fault) {
        auto info = fnd::Dictionary::createMutable();
        info->setObject(fnd::Value(fnd::format("time of %g s at scale %d: %s", seconds, scale, std::string(fault).c_str())),
            fnd::Value(fnd::NSLocalizedDescriptionKey));
        fnd::Error::fill(outError, fnd::Error::create(fnd::String(kMovieErrorDomain), kMovieErrorBadTime, info));
        return makeMovieTime(0, 0, kMovieTimeIsIndefinite);
    };
    if (scale <= 0)
        return bad("the scale is not above 0");
    if (!std::isfinite(seconds))
        return bad("not a finite number of seconds");
    // Long double keeps 10^9 s at 10^6 and the like exact; a product a few
    // ulps from a whole unit is taken as that unit, so that 24.99 × 600 does
    // not truncate to 14993.
    const long double product = (long double)seconds * (long double)scale;
    // 2^63 is about 9.223e18, so this bound keeps the cast to int64_t at the end defined, even
    // after rounding to the nearest unit.
    if (!(std::fabs(product) < 9.2e18L))
        return bad("outside the 64-bit range");
    const long double nearest = std::nearbyint(product);
    // The slack is relative to the product but at least 1e-9 of a unit. From 5 × 10^8 units on it
    // reaches half a unit, so from there each product goes to its nearest unit.
    const long double slack = 1e-9L * std::fmax(1.0L, std::fabs(product));
    const long double units = std::fabs(product - nearest) <= slack ? nearest : std::trunc(product);
    return makeMovieTime(int64_t(units), scale);
}

// `outSeconds` may be null. When the answer is false it is set to 0.0, so the caller never reads
// an old value.
bool QTGetTimeInterval(const MovieTime& time, double* outSeconds) noexcept
{
    const bool good = time.timeScale > 0 && !time.isIndefinite();
    if (outSeconds)
        *outSeconds = good ? time.seconds() : 0.0;
    return good;
}

MovieTime movieTimeRescaled(const MovieTime& time, int32_t scale) noexcept
{
    if (time.timeScale <= 0 || time.isIndefinite() || scale <= 0)
        return makeMovieTime(0, 0, kMovieTimeIsIndefinite);
    if (time.timeScale == scale)
        return time;
    // The 128-bit product cannot overflow, and the division truncates toward zero: 1001 at scale
    // 30000 becomes 20 at scale 600 (20.02). A quotient beyond 64 bits gives an indefinite time.
    const __int128 units = (__int128)time.timeValue * scale / time.timeScale;
    if (units > INT64_MAX || units < INT64_MIN)
        return makeMovieTime(0, 0, kMovieTimeIsIndefinite);
    return makeMovieTime(int64_t(units), scale, time.flags);
}

} // namespace media
