#pragma once
// Internal time lines of the threads area. The timer line is what run-loop
// timers are ordered on: the steady clock in seconds under the system clock,
// the manual reading (seconds since the reference date) under a manual clock.
// Deadlines for blocking waits are always real steady-clock points.
// Threads: all functions are thread-safe.

#include "fnd/Date.hpp"

#include <chrono>

namespace fnd::detail {

using SteadyPoint = std::chrono::steady_clock::time_point;

/// Now on the timer line (seconds).
double timerClockNow() noexcept;

/// The point on the timer line that corresponds to `date`, converted once.
double timerClockTimeForDate(Date date) noexcept;

/// The real steady point for `date`, converted once from the current reading.
/// Dates more than about 30 years ahead are treated as that far ahead.
SteadyPoint steadyDeadline(Date date) noexcept;

/// A steady point `seconds` from now, clamped the same way.
SteadyPoint steadyAfter(double seconds) noexcept;

/// Seconds from now until `point` (0 when passed).
double secondsUntil(SteadyPoint point) noexcept;

/// Run loops register here so that a manual clock's advance can wake them.
class ClockListener {
public:
    virtual void clockChanged() noexcept = 0;

protected:
    ~ClockListener() = default;
};
void addClockListener(ClockListener* listener);
void removeClockListener(ClockListener* listener);

} // namespace fnd::detail
