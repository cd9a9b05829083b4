#pragma once

// Bounded waits that serve a run loop: runLoopUntil runs a loop's default
// mode in short slices until a condition holds or a limit passes, for tests
// (and benchmarks) whose work is delivered through that loop (connection
// callbacks, notifications performed on the main thread). As with
// lumtest::eventually, the limit only bounds a failure and never orders
// anything. A repeating timer that never fires keeps the mode from being
// empty, so each slice sleeps until a source fires or the slice ends instead
// of returning at once and spinning.
//
// Threads: call it on the loop's own thread (RunLoop::current(), or main()
// on the main thread); the condition runs there between slices.

#include "fnd/Date.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"
#include "fnd/Timer.hpp"

#include <chrono>
#include <functional>

namespace lumtest {

/// True as soon as done() holds (checked before the first slice and after
/// each), false once `limit` has passed without it.
inline bool runLoopUntil(fnd::RunLoop& loop, const std::function<bool()>& done,
    std::chrono::milliseconds limit = std::chrono::seconds(20),
    std::chrono::milliseconds slice = std::chrono::milliseconds(20))
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    if (done())
        return true;
    fnd::Ref<fnd::Timer> keepAlive = fnd::Timer::timerWithTimeInterval(3600.0, true, [](fnd::Timer&) { });
    loop.addTimer(keepAlive, fnd::RunLoopMode::defaultMode());
    const double sliceSeconds = std::chrono::duration<double>(slice).count();
    bool met = false;
    while (!(met = done()) && Clock::now() < deadline)
        loop.runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(sliceSeconds));
    keepAlive->invalidate();
    return met;
}

} // namespace lumtest
