// Date's text form. Date::now() lives with the clock (Clock.cpp).

#include "fnd/Date.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace fnd {

std::string Date::description() const
{
    double unixSeconds = std::floor(timeIntervalSince1970());
    // gmtime_r covers years far beyond the distant dates; anything outside
    // (infinities, NaN, absurd values) is shown as the nearest distant date.
    constexpr double kLimit = 1e14;
    if (std::isnan(unixSeconds))
        unixSeconds = 0.0;
    if (unixSeconds > kLimit)
        unixSeconds = distantFuture().timeIntervalSince1970();
    if (unixSeconds < -kLimit)
        unixSeconds = distantPast().timeIntervalSince1970();
    time_t seconds = static_cast<time_t>(unixSeconds);
    tm parts {};
    if (!::gmtime_r(&seconds, &parts))
        return "0000-00-00 00:00:00 +0000";
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d +0000",
        static_cast<long long>(parts.tm_year) + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
        parts.tm_min, parts.tm_sec);
    return text;
}

} // namespace fnd
