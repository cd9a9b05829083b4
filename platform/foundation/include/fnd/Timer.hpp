#pragma once
// Timer: a callback that a run loop calls at a fire date, once or repeating at
// a fixed interval. A timer belongs to at most one run loop, in one or more of
// its modes; it fires only while that loop runs in one of them, never in the
// middle of another callback. A fire date in the past fires on the next pass.
// Repeating timers keep their phase: the next fire date is the last one plus
// as many intervals as needed to pass the present (missed firings are
// skipped). A one-shot timer is invalid once it has fired, unless its callback
// gave it a new fire date.
// Fire dates are turned into the run loop's timer time line once, when set.
// Ownership: the run loop retains the timers added to it until they are
// invalidated; the callback holds what it captures until the loop drops the
// invalid timer, so a callback may even capture the timer itself.
// Threads: invalidate() and isValid() from any thread; everything else on the
// owning run loop's thread (or before the timer is added).

#include "fnd/Date.hpp"
#include "fnd/Object.hpp"
#include "fnd/RunLoopMode.hpp"

#include <atomic>
#include <functional>
#include <mutex>

namespace fnd {

class RunLoop;

class Timer final : public Object {
    FND_CLASS(Timer, Object)
public:
    using Callback = std::function<void(Timer&)>;

    /// A timer first due at `fireDate`; repeats every `interval` seconds when
    /// `repeats` (an interval at or below 0 becomes 0.1 ms for a repeating
    /// timer). Not scheduled.
    static Ref<Timer> create(Date fireDate, double interval, bool repeats, Callback callback);
    /// A timer first due `seconds` from now. Not scheduled.
    static Ref<Timer> timerWithTimeInterval(double seconds, bool repeats, Callback callback);
    /// The same, added to the current thread's run loop in the default mode.
    static Ref<Timer> scheduledTimerWithTimeInterval(double seconds, bool repeats, Callback callback);

    /// Calls the callback now; a one-shot timer is then invalid. Does not
    /// move a repeating timer's schedule.
    void fire();
    /// Stops the timer for good and lets its run loop drop it.
    void invalidate();
    bool isValid() const noexcept { return valid_.load(std::memory_order_acquire); }

    Date fireDate() const;
    /// Moves the next firing; a one-shot timer stays valid until it fires.
    void setFireDate(Date date);
    double timeInterval() const;
    bool repeats() const noexcept { return repeats_; }

    ~Timer() override;

private:
    Timer(Date fireDate, double interval, bool repeats, Callback callback);
    friend class RunLoop;

    mutable std::mutex mutex_; // guards fireDate_, fireTime_, generation_, loop_, modes_
    Date fireDate_;
    double fireTime_;          // fireDate_ on the timer time line
    uint64_t generation_ = 0;  // changes whenever the schedule changes
    RunLoop* loop_ = nullptr;  // not owned: the loop clears it when it ends
    ModeSet modes_;            // the modes of loop_ it is in (never the common-modes marker)
    const double interval_;
    const bool repeats_;
    std::atomic<bool> valid_ { true };
    int firing_ = 0;           // loop thread only: callbacks in progress
    Callback callback_;        // dropped by the loop once the timer is invalid
};

} // namespace fnd
