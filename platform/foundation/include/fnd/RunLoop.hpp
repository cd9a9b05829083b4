#pragma once
// RunLoop: one per thread, made on first use. It waits on one epoll set (a
// wake-up eventfd, a timerfd for the earliest timer of the mode it waits in,
// and the descriptor sources of that mode) and runs its work in passes. One
// pass, in the mode being run: the due timers in fire-date order, then each
// source that was signalled when the pass began (once), then the ready
// descriptor sources, then the queued performs (work queued while they run
// waits for the next pass). Each pass runs inside an autorelease scope.
//
// runMode(mode, before) runs passes until a source, descriptor or perform was
// handled (when returnAfterSourceHandled), until `before` passes (in real
// time, or on the manual clock's reading when one is installed), until
// stop(), or until the mode has nothing left (no valid timer, source,
// descriptor or queued perform), in which case it answers Finished, also at
// once. Timers never end runMode. Every runMode makes at least one pass, so a
// limit in the past still serves what is due. Exceptions escaping any
// callback are caught and logged; the loop goes on.
//
// A host with its own event loop polls descriptor(): it is readable while
// work is due (when the loop is not running, in the default mode), and the
// host then calls runMode(defaultMode(), Date::now()).
// Ownership: a thread owns its run loop; the loop retains its timers and
// sources. When the thread ends the loop is closed: its timers and sources
// are dropped, queued performs are dropped (their waiters released) and later
// performs are refused.
// Threads: perform(), stop(), wakeUp(), descriptor(), addTimer(),
// addSource(), removeSource(), performAfterDelay() and
// cancelPreviousPerformRequests() from any thread (and RunLoopSource::signal,
// Timer::invalidate); running, currentMode() and the descriptor sources on
// the loop's own thread.

#include "fnd/Date.hpp"
#include "fnd/Object.hpp"
#include "fnd/RunLoopMode.hpp"
#include "fnd/RunLoopSource.hpp"
#include "fnd/Selector.hpp"
#include "fnd/Timer.hpp"
#include "fnd/Value.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace fnd {

class Thread;

class RunLoop final : public Object {
    FND_CLASS(RunLoop, Object)
public:
    enum class Result { Finished, Stopped, TimedOut, HandledSource };

    /// The calling thread's run loop.
    static RunLoop& current();
    /// The main thread's run loop (driven by the host or by the tests).
    static RunLoop& main();

    Result runMode(const RunLoopMode& mode, Date before, bool returnAfterSourceHandled = true);
    /// Runs the default mode until `limit`, until stop(), or until the mode
    /// has nothing left.
    void runUntilDate(Date limit);
    /// Runs the default mode until stop() or until it has nothing left.
    void run();
    /// Ends the innermost runMode in progress; when none runs, the next
    /// runMode ends after its first pass.
    void stop();
    /// Wakes the loop without handling anything (it re-checks its state).
    void wakeUp() noexcept;

    /// The mode of the innermost runMode in progress.
    std::optional<RunLoopMode> currentMode() const;

    /// Adds the timer in `mode` (the common modes: default, event tracking
    /// and modal panel). An invalid timer, or one of another loop, is ignored.
    void addTimer(const Ref<Timer>& timer, const RunLoopMode& mode);
    void addSource(const Ref<RunLoopSource>& source, const RunLoopMode& mode);
    void removeSource(const Ref<RunLoopSource>& source, const RunLoopMode& mode);
    /// Watches `fd` for the epoll `events` (level-triggered) in `mode` and
    /// calls `callback` with the ready events on the loop's thread. Adding an
    /// fd again adds the mode and replaces events and callback. The caller
    /// keeps the fd open until removeDescriptor. false when the loop is
    /// closed or the kernel refuses the fd.
    bool addDescriptor(int fd, uint32_t events, std::function<void(uint32_t)> callback, const RunLoopMode& mode);
    void removeDescriptor(int fd);

    /// Queues `work` for the loop's next pass in one of `modes`; false (and
    /// nothing queued) once the loop is closed.
    // Object::perform (dispatch by selector) stays reachable beside this one.
    using Object::perform;
    bool perform(std::function<void()> work, const ModeSet& modes = { RunLoopMode::commonModes() });

    /// Runs `work` on this loop after `delay` seconds in `modes`, tagged with
    /// the target, selector and argument for cancelPreviousPerformRequests.
    /// The target and argument are retained until the request ends.
    void performAfterDelay(Object& target, Selector selector, const Value& argument, double delay,
        const ModeSet& modes, std::function<void()> work);
    /// Cancels this loop's delayed performs for `target` (same object), and,
    /// when given, the selector and an argument equal to `argument` (isEqual).
    void cancelPreviousPerformRequests(const Object& target, std::optional<Selector> selector = {},
        const std::optional<Value>& argument = {});

    /// A descriptor that is readable while work is due; -1 once closed.
    int descriptor() const noexcept;

    ~RunLoop() override;

private:
    explicit RunLoop(pid_t ownerThreadID);
    bool onOwnThread() const noexcept;
    friend class Thread;
    friend class Timer;
    friend class RunLoopSource;

    /// Drops everything and refuses later work (the thread ended).
    void close();
    void timerRescheduled(Timer& timer);
    bool runPass(const RunLoopMode& mode);
    void fireTimer(Timer& timer, uint64_t generation, double now);
    void wait(const RunLoopMode& mode, std::chrono::steady_clock::time_point deadline);
    friend bool performOnThread(Thread&, std::function<void()>, bool);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    const pid_t ownerThreadID_; // the kernel id of the thread the loop belongs to
};

/// Runs `work` on `thread`'s run loop (common modes). With waitUntilDone the
/// caller blocks until it ran; on the thread itself it runs at once. Answers
/// false when nothing was queued (the thread has ended) or, when waiting, the
/// work was dropped because the thread ended first.
bool performOnThread(Thread& thread, std::function<void()> work, bool waitUntilDone);
/// The same for the main thread.
bool performOnMainThread(std::function<void()> work, bool waitUntilDone);

/// performAfterDelay / cancelPreviousPerformRequests on the current thread's loop.
void performAfterDelay(Object& target, Selector selector, const Value& argument, double delay,
    const ModeSet& modes, std::function<void()> work);
void cancelPreviousPerformRequests(const Object& target, std::optional<Selector> selector = {},
    const std::optional<Value>& argument = {});

} // namespace fnd
