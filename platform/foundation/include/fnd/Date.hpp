#pragma once
// Date: a point in time as seconds since 2001-01-01 00:00:00 UTC (a double).
// Date::now() reads the process clock, which tests may replace with a manual
// clock (setClockForTesting in fnd/Clock.hpp).
// Threads: a plain value type; immutable, share freely.

#include <compare>
#include <string>

namespace fnd {

class Date {
public:
    /// Seconds between 1970-01-01 and 2001-01-01 (UTC).
    static constexpr double kTimeIntervalSince1970 = 978307200.0;

    constexpr Date() noexcept = default;
    constexpr explicit Date(double secondsSinceReferenceDate) noexcept
        : seconds_(secondsSinceReferenceDate) { }

    static Date now();
    static Date dateWithTimeIntervalSinceNow(double seconds) { return Date(now().seconds_ + seconds); }
    static constexpr Date dateWithTimeIntervalSince1970(double seconds) noexcept
    {
        return Date(seconds - kTimeIntervalSince1970);
    }
    static constexpr Date distantFuture() noexcept { return Date(63113904000.0); }
    static constexpr Date distantPast() noexcept { return Date(-63114076800.0); }

    constexpr double timeIntervalSinceReferenceDate() const noexcept { return seconds_; }
    constexpr double timeIntervalSince1970() const noexcept { return seconds_ + kTimeIntervalSince1970; }
    constexpr double timeIntervalSinceDate(Date other) const noexcept { return seconds_ - other.seconds_; }
    double timeIntervalSinceNow() const { return seconds_ - now().seconds_; }
    constexpr Date dateByAddingTimeInterval(double seconds) const noexcept { return Date(seconds_ + seconds); }

    /// "YYYY-MM-DD hh:mm:ss +0000" (UTC).
    std::string description() const;

    constexpr auto operator<=>(const Date&) const noexcept = default;

private:
    double seconds_ = 0.0;
};

/// Now as seconds since the reference date (the absolute-time function);
/// follows the manual clock like Date::now().
inline double absoluteTimeNow() { return Date::now().timeIntervalSinceReferenceDate(); }

} // namespace fnd
