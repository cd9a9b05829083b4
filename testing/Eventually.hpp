#pragma once

// Bounded waits for tests. eventually() polls a condition until it holds or a
// limit passes; it replaces open-ended polling loops, so that a fault shows as
// a failed expectation rather than a hung test. The limit only bounds a
// failure: it never orders anything, and a test that passes does not wait for
// it. Order work between threads with a handshake (std::latch, a condition
// variable, a semaphore), not with a sleep.
// isAsleep() is the handshake for "the other thread now waits": a thread that
// announced it is about to block and is then asleep in the kernel is blocked
// in that wait (or, briefly, on a lock on its way there), so a test can wake
// it knowing that the wake-up, not the order of events, is what it checks.
//
// Threads: the condition is called on the caller's thread only; whatever it
// reads from other threads must be atomic or guarded by a lock.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <sys/types.h>
#include <thread>

namespace lumtest {

// Returns true as soon as condition() returns true, or false once limit has
// passed without it. The wait between checks starts at 1 ms and grows to
// 10 ms. The condition is checked one last time after the limit passes.
inline bool eventually(const std::function<bool()>& condition,
    std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    while (!condition()) {
        if (Clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
    return true;
}

// Whether thread `tid` (a kernel thread id of this process, from gettid) is
// asleep in the kernel: state "S" in /proc/self/task/<tid>/stat. False for a
// running, runnable or ended thread.
inline bool isAsleep(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // "tid (name) S ...": the name may hold spaces and parentheses.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

} // namespace lumtest
