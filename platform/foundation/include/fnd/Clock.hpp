#pragma once
// The process clock behind Date::now() and every run loop's timers, and the
// manual clock that tests install in its place. While a ManualClock is
// installed, Date::now() answers its reading, timers fall due on its time line
// only, and every advance wakes all run loops so that due timers fire. Waits
// with a deadline (locks, sleeps, runMode's limit) turn the deadline into a
// real interval from the clock's reading, once, so they still end in real
// time; runMode also ends as soon as the manual reading passes its limit.
// Ownership: the installer owns the ManualClock; at most one is installed.
// Threads: thread-safe; the reading is one atomic value.

#include "fnd/Date.hpp"

namespace fnd {

/// A clock that moves only when told. Constructing one installs it as the
/// process clock; destroying it brings back the system clock. Install it
/// before scheduling the timers it should drive.
class ManualClock {
public:
    explicit ManualClock(Date start = Date(0));
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    Date now() const;
    /// Moves the reading by `seconds` (may be negative) and wakes every run loop.
    void advance(double seconds);
    /// Sets the reading and wakes every run loop.
    void setNow(Date date);
};

/// Installs `clock` as the process clock; nullptr brings back the system clock.
/// ManualClock's constructor and destructor call this.
void setClockForTesting(ManualClock* clock);

/// Whether a manual clock is installed.
bool isClockManual() noexcept;

} // namespace fnd
