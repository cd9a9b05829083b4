// Timer and RunLoopSource: the state that other threads may touch
// (validity, signals) and the hand-offs to the owning run loop.

#include "fnd/Timer.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopSource.hpp"

#include "ClockDetail.hpp"
#include "ThreadsLog.hpp"

FND_DEFINE_CLASS_NAMED(fnd::Timer, "NSTimer", nullptr)
FND_DEFINE_CLASS_NAMED(fnd::RunLoopSource, "RunLoopSource", nullptr)

namespace fnd {

namespace {

// The interval given to a repeating timer whose own is zero, negative or NaN; the constructor's
// negated comparison is what catches NaN. A one-shot timer keeps its interval as passed.
constexpr double kShortestRepeat = 0.0001;

} // namespace

Timer::Timer(Date fireDate, double interval, bool repeats, Callback callback)
    : fireDate_(fireDate)
    , fireTime_(detail::timerClockTimeForDate(fireDate))
    , interval_(repeats && !(interval > 0.0) ? kShortestRepeat : interval)
    , repeats_(repeats)
    , callback_(std::move(callback))
{
}

Timer::~Timer() = default;

Ref<Timer> Timer::create(Date fireDate, double interval, bool repeats, Callback callback)
{
    return Ref<Timer>::adopt(new Timer(fireDate, interval, repeats, std::move(callback)));
}

Ref<Timer> Timer::timerWithTimeInterval(double seconds, bool repeats, Callback callback)
{
    return create(Date::dateWithTimeIntervalSinceNow(seconds), seconds, repeats, std::move(callback));
}

Ref<Timer> Timer::scheduledTimerWithTimeInterval(double seconds, bool repeats, Callback callback)
{
    auto timer = timerWithTimeInterval(seconds, repeats, std::move(callback));
    RunLoop::current().addTimer(timer, RunLoopMode::defaultMode());
    return timer;
}

// The extra reference keeps the timer alive if the callback drops the last other one. An exception
// is logged and goes no further, so firing_ is always counted down again. A one-shot timer is
// still valid during its callback and is invalidated only afterwards.
void Timer::fire()
{
    if (!isValid())
        return;
    Ref<Timer> keep = Ref<Timer>::retain(this);
    if (callback_) {
        ++firing_;
        try {
            callback_(*this);
        } catch (...) {
            detail::logCaughtException("timer");
        }
        --firing_;
    }
    if (!repeats_)
        invalidate();
}

void Timer::invalidate()
{
    // The exchange lets just the first call through, from whichever thread, so the loop is woken
    // once.
    if (!valid_.exchange(false, std::memory_order_acq_rel))
        return;
    std::lock_guard guard(mutex_);
    if (loop_)
        loop_->wakeUp(); // the loop drops the timer on its next look
}

Date Timer::fireDate() const
{
    std::lock_guard guard(mutex_);
    return fireDate_;
}

void Timer::setFireDate(Date date)
{
    RunLoop* loop;
    {
        std::lock_guard guard(mutex_);
        fireDate_ = date;
        fireTime_ = detail::timerClockTimeForDate(date);
        // Changes under the same lock as the date and the clock time, so a reader holding mutex_
        // sees all three from one call.
        ++generation_;
        loop = loop_;
    }
    // Called on the loop's own thread, so the loop stays alive meanwhile.
    if (loop && isValid())
        loop->timerRescheduled(*this);
}

double Timer::timeInterval() const { return interval_; }

RunLoopSource::RunLoopSource(std::function<void()> perform) : perform_(std::move(perform)) { }

RunLoopSource::~RunLoopSource() = default;

Ref<RunLoopSource> RunLoopSource::create(std::function<void()> perform)
{
    return Ref<RunLoopSource>::adopt(new RunLoopSource(std::move(perform)));
}

void RunLoopSource::signal()
{
    // Set before the wake-up: in the other order the loop could wake, find no signal and sleep
    // again. Being a flag, several signals before the loop looks count as one.
    signalled_.store(true, std::memory_order_release);
    std::lock_guard guard(mutex_);
    if (loop_)
        loop_->wakeUp();
}

void RunLoopSource::invalidate()
{
    // As in Timer::invalidate(), only the first call wakes the loop.
    if (!valid_.exchange(false, std::memory_order_acq_rel))
        return;
    std::lock_guard guard(mutex_);
    if (loop_)
        loop_->wakeUp();
}

} // namespace fnd
