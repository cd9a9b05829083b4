#pragma once
// Stopwatch: elapsed wall-clock time (CLOCK_MONOTONIC in nanoseconds, a
// timebase of 1/1) or the process's user CPU time (CPUTime), in nanoseconds.
// Idle after creation and reset (both readings 0), running after start,
// stopped after stop; isRunning stays true until reset. A stopwatch never
// started measures from the clock's zero.
// Threads: confined: one thread uses a stopwatch at a time. The process-wide
// timebase is made once, thread-safely.

#include "fnd/Object.hpp"

#include <cstdint>

/// The process's user CPU time in nanoseconds (getrusage).
uint64_t CPUTime();
/// The wall clock: CLOCK_MONOTONIC in nanoseconds.
uint64_t StopwatchAbsoluteTime();

/// The clock's timebase: nanoseconds = ticks x numerator / denominator.
struct StopwatchTimebase {
    uint32_t numer;
    uint32_t denom;
};
const StopwatchTimebase& stopwatchTimebaseInfo();

class Stopwatch final : public fnd::Object {
    FND_CLASS(Stopwatch, fnd::Object)
    using ClockFunction = uint64_t (*)();

    /// +stopwatch: a wall-clock stopwatch.
    static fnd::Ref<Stopwatch> stopwatch() { return create(false); }
    /// +cpuStopwatch.
    static fnd::Ref<Stopwatch> cpuStopwatch() { return create(true); }
    /// initForCPUTime:.
    static fnd::Ref<Stopwatch> create(bool cpuTime = false);

    void start() { m_start = m_timeFN(); m_stop = 0; }
    void stop() { m_stop = m_timeFN(); }
    void reset() noexcept { m_start = 0; m_stop = 0; }
    bool isRunning() const noexcept { return m_start != 0; }
    /// End (the stop reading, else now) minus start, in the clock's units.
    uint64_t absoluteTicks() const;
    uint64_t nanoseconds() const;
    double microseconds() const { return double(nanoseconds()) / 1000.0; }
    double milliseconds() const { return double(nanoseconds()) / 1000000.0; }
    double seconds() const { return double(nanoseconds()) / 1000000000.0; }
    /// The timebase's numerator / denominator: nanoseconds per tick.
    double absoluteTicksPerNanosecond() const;

private:
    explicit Stopwatch(ClockFunction clock) : m_timeFN(clock) { }
    uint64_t m_start = 0;
    uint64_t m_stop = 0;
    ClockFunction m_timeFN;
};
