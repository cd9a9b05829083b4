// The text form of a movie time.

#include "media/MovieTime.hpp"

#include "fnd/Format.hpp"

#include <cstdlib>

namespace media {

// Turns a movie time into text of the form days:hours:minutes:seconds.fraction/scale, with fixed
// texts for an indefinite time and for a scale of zero or less.
fnd::String movieTimeDescription(const MovieTime& time)
{
    if (time.isIndefinite())
        return fnd::String("INDEFINITE");
    if (time.timeScale <= 0)
        return fnd::String("0:00:00:00.0/0");
    const bool negative = time.timeValue < 0;
    // The magnitude without overflow for the most negative value.
    const uint64_t units = negative ? uint64_t(0) - uint64_t(time.timeValue) : uint64_t(time.timeValue);
    const uint64_t scale = uint64_t(time.timeScale);
    uint64_t seconds = units / scale;
    // The remainder stays in units of the scale and is not a decimal fraction: -1500 at scale 600
    // prints as -0:00:00:02.300/600.
    const uint64_t fraction = units % scale;
    const uint64_t days = seconds / 86400;
    seconds %= 86400;
    return fnd::format("%s%llu:%02llu:%02llu:%02llu.%llu/%d", negative ? "-" : "",
        (unsigned long long)days, (unsigned long long)(seconds / 3600),
        (unsigned long long)(seconds / 60 % 60), (unsigned long long)(seconds % 60),
        (unsigned long long)fraction, time.timeScale);
}

} // namespace media
