#pragma once
// Per-thread system facts: CPU sampling of a thread (user and system time,
// CPU usage), the scheduler priority range that the core services' priority
// levels are computed from, and the calling thread's disk I/O policy.
// The kernel's SCHED_OTHER range is 0..0 here, so tests may inject another
// range; applying a priority from the range goes through the 0..1 scale of
// Thread::setThreadPriority.
// Threads: thread-safe; the injected range is kept under a lock.

#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace fnd {
class Thread;
}

namespace fnd::sys {

/// A thread's CPU sample. Times are whole seconds plus microseconds.
struct ThreadInfo {
    int32_t userSeconds = 0;
    int32_t userMicroseconds = 0;
    int32_t systemSeconds = 0;
    int32_t systemMicroseconds = 0;
    /// CPU usage over the thread's life, 1000 = 100 % of one processor.
    int32_t cpuUsage = 0;
    /// Always 0: threads are never suspended here.
    int32_t suspendCount = 0;
    /// Always 0: the kernel keeps no sleep time.
    int32_t sleepTime = 0;
};

/// Samples thread `tid` of this process; nothing when no such thread exists.
/// User and system time come from the kernel's per-thread statistics; for
/// the calling thread their sum is made exact with its CPU-time clock.
std::optional<ThreadInfo> threadInfo(pid_t tid);

/// The scheduler's priority range for ordinary threads.
struct PriorityRange {
    int min = 0;
    int max = 0;
    bool operator==(const PriorityRange&) const = default;
};

/// The SCHED_OTHER range, or the injected one.
PriorityRange priorityRange();
/// Replaces the range that priorityRange() answers; nothing restores the
/// kernel's range.
void setPriorityRangeForTesting(std::optional<PriorityRange> range);

/// Where `priority` lies in the range, on the 0..1 scale of
/// Thread::setThreadPriority (0.5 for an empty range; clamped).
double priorityFractionInRange(int priority, PriorityRange range) noexcept;

/// Applies a scheduler priority from priorityRange() to `thread` through the
/// 0..1 scale; answers whether the kernel took it (see setThreadPriority).
bool setSchedulingPriority(Thread& thread, int priority);

/// Sets the calling thread's disk I/O policy: 0 default, 1 important,
/// 2 passive, 3 throttled, 4 utility, 5 standard (the kernel's best-effort
/// levels and its idle class). Other values are refused (false).
bool setDiskIOPolicy(int policy);

} // namespace fnd::sys
