// Per-thread CPU sampling, the scheduler priority range and disk I/O policy.

#include "fnd/ThreadInfo.hpp"

#include "fnd/Thread.hpp"

#include <algorithm>
#include <mutex>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace fnd::sys {

namespace {

// The times are raw clock ticks, which threadInfo() turns into seconds.
struct StatFields {
    unsigned long long userTicks = 0;
    unsigned long long systemTicks = 0;
    unsigned long long startTicks = 0; // after boot
};

// Fields 14, 15 and 22 of /proc/self/task/<tid>/stat. The name (field 2)
// may hold spaces and parentheses, so parsing starts after its last ')'.
std::optional<StatFields> readStat(pid_t tid)
{
    // A thread that has ended has no stat file, so its id gives nullopt here.
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/stat");
    if (!file)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    std::string field;
    StatFields fields;
    // After ')' comes field 3 (state).
    for (int index = 3; rest >> field; ++index) {
        if (index == 14)
            fields.userTicks = std::stoull(field);
        else if (index == 15)
            fields.systemTicks = std::stoull(field);
        else if (index == 22) {
            // Field 22 is the last one needed, so the loop stops there; a shorter line runs out of
            // fields and gives nullopt.
            fields.startTicks = std::stoull(field);
            return fields;
        }
    }
    return std::nullopt;
}

// Rounds to whole microseconds before dividing, so a carry reaches the seconds: 1.9999996 becomes
// 2000000 in total and splits into 2 and 0, not 1 and 1000000. Negative times count as 0.
void split(double seconds, int32_t& whole, int32_t& micro)
{
    seconds = std::max(0.0, seconds);
    auto total = static_cast<long long>(seconds * 1e6 + 0.5);
    whole = static_cast<int32_t>(total / 1000000);
    micro = static_cast<int32_t>(total % 1000000);
}

double uptimeSeconds()
{
    // The start ticks count from boot too, so the two can be subtracted; CLOCK_BOOTTIME includes
    // time spent suspended.
    timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}

std::mutex gInjectedMutex;
std::optional<PriorityRange> gInjected; // guarded by gInjectedMutex

} // namespace

std::optional<ThreadInfo> threadInfo(pid_t tid)
{
    if (tid <= 0)
        return std::nullopt;
    auto stat = readStat(tid);
    if (!stat)
        return std::nullopt;
    // sysconf gives -1 on failure; the fallback to 100 keeps the divisions below meaningful.
    double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    if (!(ticks > 0))
        ticks = 100.0;
    double user = stat->userTicks / ticks;
    double system = stat->systemTicks / ticks;
    if (tid == static_cast<pid_t>(::gettid())) {
        // The CPU-time clock is exact; the kernel's ticks give the split.
        timespec cpu {};
        if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0) {
            double total = cpu.tv_sec + cpu.tv_nsec * 1e-9;
            double counted = user + system;
            // With 30 user and 10 system ticks the share is 0.75, so a clock total of 0.4 s splits
            // into 0.3 and 0.1. A thread too young to have any ticks gets it all as user time.
            double userShare = counted > 0 ? user / counted : 1.0;
            user = total * userShare;
            system = total - user;
        }
    }
    ThreadInfo info;
    split(user, info.userSeconds, info.userMicroseconds);
    split(system, info.systemSeconds, info.systemMicroseconds);
    // A lifetime of zero or less, possible for a thread just started, leaves cpuUsage at its
    // default.
    double lifetime = uptimeSeconds() - stat->startTicks / ticks;
    // Thousandths of one CPU, averaged over the thread's life: 0.5 s of work in 2 s gives 250. The
    // clamp covers rounding that would put the work above the lifetime.
    if (lifetime > 0)
        info.cpuUsage = static_cast<int32_t>(std::clamp((user + system) / lifetime, 0.0, 1.0) * 1000.0 + 0.5);
    return info;
}

PriorityRange priorityRange()
{
    {
        std::lock_guard guard(gInjectedMutex);
        if (gInjected)
            return *gInjected;
    }
    // Linux gives 0 for both ends of SCHED_OTHER, which priorityFractionInRange() turns into 0.5.
    return { ::sched_get_priority_min(SCHED_OTHER), ::sched_get_priority_max(SCHED_OTHER) };
}

// Passing nullopt brings the system's own range back.
void setPriorityRangeForTesting(std::optional<PriorityRange> range)
{
    std::lock_guard guard(gInjectedMutex);
    gInjected = range;
}

// Priority 20 in the range 10 to 50 gives 0.25; values outside are clamped. An empty or reversed
// range gives the middle, which also avoids a division by zero.
double priorityFractionInRange(int priority, PriorityRange range) noexcept
{
    if (range.max <= range.min)
        return 0.5;
    double fraction = static_cast<double>(priority - range.min) / static_cast<double>(range.max - range.min);
    return std::clamp(fraction, 0.0, 1.0);
}

bool setSchedulingPriority(Thread& thread, int priority)
{
    return thread.setThreadPriority(priorityFractionInRange(priority, priorityRange()));
}

// Acts on the calling thread only. Policy 2 gives (2 << 13) | 4 = 16388; an unknown policy returns
// false before any system call.
bool setDiskIOPolicy(int policy)
{
    // ioprio values: class in bits 13-15 (1 real time, 2 best effort, 3 idle), level 0-7.
    constexpr int kClassShift = 13;
    constexpr int kBestEffort = 2;
    constexpr int kIdle = 3;
    int value;
    switch (policy) {
    case 0: value = 0; break; // the kernel's default for the thread
    case 1: value = (kBestEffort << kClassShift) | 0; break;
    case 2: value = (kBestEffort << kClassShift) | 4; break;
    case 3: value = (kIdle << kClassShift); break;
    case 4: value = (kBestEffort << kClassShift) | 7; break;
    case 5: value = (kBestEffort << kClassShift) | 4; break;
    default: return false;
    }
    constexpr int kWhoProcess = 1; // a thread id, for ioprio
    return ::syscall(SYS_ioprio_set, kWhoProcess, static_cast<int>(::gettid()), value) == 0;
}

} // namespace fnd::sys
