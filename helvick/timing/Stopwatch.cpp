// Stopwatch clocks and conversions.

#include "helvick/timing/Stopwatch.hpp"

#include "fnd/ClassInfo.hpp"

#include <sys/resource.h>
#include <time.h>

// Measures elapsed time as the difference between two readings of one clock function, chosen at
// creation. Every reading goes through absoluteTicks, and nanoseconds then applies the timebase
// for the wall clock only. Zero marks a start or stop that has not been taken.
FND_DEFINE_CLASS(Stopwatch)

uint64_t CPUTime()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // Seconds are turned into microseconds before scaling: 1 s and 250000 us give 1250000 us, then
    // 1250000000 ns.
    return (uint64_t(usage.ru_utime.tv_sec) * 1000000 + uint64_t(usage.ru_utime.tv_usec)) * 1000;
}

uint64_t StopwatchAbsoluteTime()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000 + uint64_t(now.tv_nsec);
}

const StopwatchTimebase& stopwatchTimebaseInfo()
{
    // Made once; the monotonic clock already counts nanoseconds.
    static const StopwatchTimebase s_timebaseInfo { 1, 1 };
    return s_timebaseInfo;
}

fnd::Ref<Stopwatch> Stopwatch::create(bool cpuTime)
{
    return fnd::Ref<Stopwatch>::adopt(new Stopwatch(cpuTime ? CPUTime : StopwatchAbsoluteTime));
}

uint64_t Stopwatch::absoluteTicks() const
{
    // A stop reading of 0 means not stopped, so the clock is asked anew and the result keeps
    // growing.
    const uint64_t end = m_stop != 0 ? m_stop : m_timeFN();
    return end - m_start;
}

uint64_t Stopwatch::nanoseconds() const
{
    const uint64_t ticks = absoluteTicks();
    // The CPU clock already returns nanoseconds, so the timebase must not touch it.
    if (m_timeFN != StopwatchAbsoluteTime)
        return ticks;
    const StopwatchTimebase& timebase = stopwatchTimebaseInfo();
    // Multiplying before dividing keeps the fraction from being lost in integer arithmetic.
    return ticks * timebase.numer / timebase.denom;
}

double Stopwatch::absoluteTicksPerNanosecond() const
{
    const StopwatchTimebase& timebase = stopwatchTimebaseInfo();
    return double(timebase.numer) / double(timebase.denom);
}
