// RunLoop: creation, closing, and running (passes and waits).

#include "fnd/RunLoop.hpp"

#include "fnd/AutoreleasePool.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Clock.hpp"
#include "fnd/Thread.hpp"

#include "RunLoopImpl.hpp"
#include "ThreadsLog.hpp"

#include <cerrno>
#include <climits>
#include <cmath>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

// Runs timers, signalled sources, ready descriptors and queued performs, in that order, for one
// mode at a time. runMode() alternates runPass(), which does the work due now, with wait(), which
// sleeps in epoll until something happens or the deadline comes. An eventfd ends the sleep on
// wakeUp() and a timerfd ends it for the next timer. Work is picked under impl_->mutex but called
// with it released, so callbacks can use the loop and even run it again; impl_->running is the
// stack of such nested runs.
FND_DEFINE_CLASS_NAMED(fnd::RunLoop, "NSRunLoop", nullptr)

namespace fnd {

RunLoop::RunLoop(pid_t ownerThreadID) : impl_(std::make_unique<Impl>(*this)), ownerThreadID_(ownerThreadID)
{
    int epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    int timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    bool ok = epollFd >= 0 && wakeFd >= 0 && timerFd >= 0;
    for (int fd : { wakeFd, timerFd }) {
        epoll_event event {};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (ok && ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0)
            ok = false;
    }
    // The descriptors are stored even after a failure, so that close() can close those that did
    // open.
    impl_->epollFd = epollFd;
    impl_->wakeFd = wakeFd;
    impl_->timerFd = timerFd;
    detail::addClockListener(impl_.get());
    if (!ok) {
        detail::logThreads("RunLoop: cannot create its descriptors; the loop stays closed");
        close();
    }
}

RunLoop::~RunLoop() { close(); }

bool RunLoop::onOwnThread() const noexcept { return ownerThreadID_ == static_cast<pid_t>(::gettid()); }

RunLoop& RunLoop::current() { return Thread::current().runLoop(); }

RunLoop& RunLoop::main() { return Thread::main().runLoop(); }

void RunLoop::wakeUp() noexcept
{
    // Held across the test and the write, so close() cannot close the descriptor in between and
    // let its number pass to another file.
    std::lock_guard guard(impl_->fdMutex);
    if (impl_->wakeFd >= 0) {
        uint64_t one = 1;
        // A full counter (never in practice) already means "awake".
        [[maybe_unused]] ssize_t written = ::write(impl_->wakeFd, &one, sizeof one);
    }
}

int RunLoop::descriptor() const noexcept
{
    std::lock_guard guard(impl_->fdMutex);
    return impl_->epollFd;
}

std::optional<RunLoopMode> RunLoop::currentMode() const
{
    if (impl_->running.empty())
        return std::nullopt;
    return impl_->running.back();
}

void RunLoop::stop()
{
    {
        std::lock_guard guard(impl_->mutex);
        // The flag goes up before the wake-up; the other way round, the loop could wake, find no
        // request and sleep again.
        impl_->stopRequested = true;
    }
    wakeUp();
}

void RunLoop::close()
{
    // Removal waits for a notification in progress, so after this no clock change calls into
    // impl_.
    detail::removeClockListener(impl_.get());
    std::unordered_map<RunLoopMode, Impl::ModeItems> modes;
    std::map<int, Impl::Descriptor> descriptors;
    std::deque<Impl::PerformItem> performs;
    std::vector<Impl::DelayedPerform> delayed;
    {
        std::lock_guard guard(impl_->mutex);
        impl_->closed = true;
        // Swapping leaves the loop empty while the lock is held only briefly. A second close(),
        // such as the destructor's, finds empty containers and descriptors of -1 and has nothing
        // left to release.
        modes.swap(impl_->modes);
        descriptors.swap(impl_->descriptors);
        performs.swap(impl_->performs);
        delayed.swap(impl_->delayed);
    }
    std::vector<Timer::Callback> callbacks; // released last, with no lock held
    for (auto& [mode, items] : modes) {
        for (auto& entry : items.timers) {
            std::lock_guard guard(entry.timer->mutex_);
            // A timer listed under several modes is met more than once; the first visit clears
            // loop_, and later ones skip it.
            if (entry.timer->loop_ == this) {
                entry.timer->loop_ = nullptr;
                entry.timer->modes_.clear();
                entry.timer->valid_.store(false, std::memory_order_release);
                // A callback that is running now may be the one closing the loop, so its function
                // object must stay where it is.
                if (entry.timer->firing_ == 0 && entry.timer->callback_)
                    callbacks.push_back(std::move(entry.timer->callback_));
            }
        }
        for (auto& source : items.sources) {
            std::lock_guard guard(source->mutex_);
            if (source->loop_ == this) {
                source->loop_ = nullptr;
                source->modes_.clear();
            }
        }
    }
    for (auto& request : delayed)
        if (request.timer->firing_ == 0 && request.timer->callback_)
            callbacks.push_back(std::move(request.timer->callback_));
    // Threads waiting for a perform would otherwise stay blocked; false tells them that the work
    // did not run.
    for (auto& item : performs)
        if (item.waiter)
            item.waiter->finish(false);
    {
        std::lock_guard guard(impl_->fdMutex);
        for (int* fd : { &impl_->epollFd, &impl_->wakeFd, &impl_->timerFd }) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }
    impl_->inEpoll.clear();
    impl_->ready.clear();
    impl_->releaseDead();
    // The moved-out items are released here, with no lock held.
}

RunLoop::Result RunLoop::runMode(const RunLoopMode& mode, Date before, bool returnAfterSourceHandled)
{
    auto deadline = detail::steadyDeadline(before);
    Impl& impl = *impl_;
    impl.running.push_back(mode);
    impl.syncEpoll(mode);
    struct Leave {
        Impl& impl;
        // Runs on every way out. After a nested run the epoll set goes back to the outer mode,
        // after the outermost one to the idle state.
        ~Leave()
        {
            impl.releaseDead();
            impl.running.pop_back();
            if (impl.running.empty())
                impl.prepareIdle();
            else
                impl.syncEpoll(impl.running.back());
        }
    } leave { impl };

    auto takeStop = [&impl] {
        std::lock_guard guard(impl.mutex);
        // Reading the request clears it, so one stop() ends one run: with nested runs, the one
        // that checks first, normally the innermost.
        return std::exchange(impl.stopRequested, false);
    };
    auto hasWork = [&impl, &mode] {
        std::lock_guard guard(impl.mutex);
        return impl.hasWork(mode);
    };

    if (!hasWork())
        return Result::Finished;
    for (;;) {
        bool handled = runPass(mode);
        // Tested before the handled flag, so a stop asked for by a callback is reported even when
        // the pass also handled a source.
        if (takeStop())
            return Result::Stopped;
        if (handled && returnAfterSourceHandled)
            return Result::HandledSource;
        // The deadline follows real time, while a manual clock can reach the limit without any
        // real time passing, hence the second test. Both come after a pass, so a limit in the past
        // still gets one pass if the mode has work.
        if (std::chrono::steady_clock::now() >= deadline || (isClockManual() && Date::now() >= before))
            return Result::TimedOut;
        if (!hasWork())
            return Result::Finished;
        wait(mode, deadline);
        // A stop() that ended the wait returns without another pass; queued performs stay for the
        // next run.
        if (takeStop())
            return Result::Stopped;
    }
}

void RunLoop::runUntilDate(Date limit)
{
    for (;;) {
        Result result = runMode(RunLoopMode::defaultMode(), limit, false);
        if (result != Result::HandledSource)
            return;
    }
}

void RunLoop::run()
{
    for (;;) {
        Result result = runMode(RunLoopMode::defaultMode(), Date::distantFuture(), false);
        // Waits are capped at 1e9 seconds, so even distantFuture can time out; the loop then
        // simply starts over.
        if (result == Result::Finished || result == Result::Stopped)
            return;
    }
}

bool RunLoop::runPass(const RunLoopMode& mode)
{
    Impl& impl = *impl_;
    // Objects parked by this pass's callbacks are released when it ends, instead of piling up for
    // as long as the loop runs.
    AutoreleasePool pool;
    bool handled = false;
    // Events gathered by the last wait() are dropped and polled afresh without blocking; a
    // level-triggered descriptor that is still ready is reported again.
    impl.ready.clear();
    impl.collect(0);

    // Due timers, earliest first. Entries for timers that changed or ended
    // since they were pushed are dropped.
    double now = detail::timerClockNow();
    std::vector<std::pair<Ref<Timer>, uint64_t>> due;
    {
        std::lock_guard guard(impl.mutex);
        auto found = impl.modes.find(mode);
        if (found != impl.modes.end()) {
            auto& heap = found->second.timers;
            // The front of the heap is the earliest timer, so the first one not yet due ends the
            // search.
            while (!heap.empty() && heap.front().fireTime <= now) {
                std::pop_heap(heap.begin(), heap.end(), Impl::Later {});
                Impl::TimerEntry entry = std::move(heap.back());
                heap.pop_back();
                if (Impl::entryIsCurrent(entry))
                    due.emplace_back(std::move(entry.timer), entry.generation);
                else
                    impl.bury(*entry.timer);
            }
        }
    }
    // The generation goes along because one callback may invalidate or move a timer later in this
    // list; fireTimer() then skips it. Timers leave the handled flag alone, so they do not end a
    // run that returns after a source.
    for (auto& [timer, generation] : due)
        fireTimer(*timer, generation, now);

    // Sources signalled now; a signal arriving from here on waits a pass.
    std::vector<Ref<RunLoopSource>> signalled;
    {
        std::lock_guard guard(impl.mutex);
        auto found = impl.modes.find(mode);
        if (found != impl.modes.end()) {
            // Taking and clearing the signal in one step merges several signals into one call,
            // while a signal sent during the call is kept for the next pass.
            for (auto& source : found->second.sources)
                if (source->isValid() && source->signalled_.exchange(false, std::memory_order_acq_rel))
                    signalled.push_back(source);
        }
    }
    for (auto& source : signalled) {
        // An earlier callback in this batch may have invalidated the source.
        if (!source->isValid())
            continue;
        handled = true;
        // A count rather than a flag, since the work may run the loop again and reach the same
        // source.
        ++source->performing_;
        runGuarded(source->perform_, "run-loop source");
        --source->performing_;
        impl.bury(*source);
    }

    // Ready descriptors of the mode.
    auto ready = std::move(impl.ready);
    // The events now live in a local map, because a nested run inside a callback clears and
    // refills impl.ready.
    impl.ready.clear();
    for (auto& [fd, events] : ready) {
        std::function<void(uint32_t)> callback;
        {
            // Looked up anew for each descriptor, since an earlier callback may have removed it or
            // changed its modes. The callback is copied so that it outlives its own removal.
            std::lock_guard guard(impl.mutex);
            auto found = impl.descriptors.find(fd);
            if (found == impl.descriptors.end())
                continue;
            bool inMode = false;
            for (auto& m : found->second.modes)
                inMode = inMode || m == mode;
            if (!inMode)
                continue;
            callback = found->second.callback;
        }
        handled = true;
        if (callback)
            runGuarded([&callback, events = events] { callback(events); }, "run-loop descriptor");
    }

    // Performs queued so far for this mode, in order.
    std::vector<Impl::PerformItem> batch;
    {
        // The batch is taken out before any of it runs, so work that queues itself again waits for
        // the next pass and cannot keep this one from ending.
        std::lock_guard guard(impl.mutex);
        for (auto it = impl.performs.begin(); it != impl.performs.end();) {
            bool inMode = false;
            for (auto& m : it->modes)
                inMode = inMode || m.includes(mode);
            if (inMode) {
                batch.push_back(std::move(*it));
                it = impl.performs.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& item : batch) {
        handled = true;
        runGuarded(item.work, "perform");
        // Reached even when the work threw, because runGuarded() swallows exceptions; the waiting
        // thread is always let go.
        if (item.waiter)
            item.waiter->finish(true);
    }
    batch.clear();
    impl.releaseDead();
    return handled;
}

void RunLoop::fireTimer(Timer& timer, uint64_t generation, double now)
{
    {
        std::lock_guard guard(timer.mutex_);
        if (!timer.isValid() || timer.generation_ != generation)
            return;
    }
    if (timer.callback_) {
        // While this is above zero, close() leaves callback_ in place.
        ++timer.firing_;
        runGuarded([&] { timer.callback_(timer); }, "timer");
        --timer.firing_;
    }
    bool reschedule = false;
    {
        std::lock_guard guard(timer.mutex_);
        // Checked again because the callback ran without the lock and may have changed the timer.
        if (!timer.isValid() || timer.generation_ != generation) {
            impl_->bury(timer); // invalidated, or given a new date by its callback
            return;
        }
        if (timer.repeats_) {
            // Keep the phase: skip the firings missed while late.
            double steps = std::floor((now - timer.fireTime_) / timer.interval_) + 1.0;
            // With interval 10, a firing due at 100 and now at 125, steps is floor(2.5) + 1 = 3
            // and the next firing is at 130. The negated test also catches NaN.
            if (!(steps >= 1.0))
                steps = 1.0;
            timer.fireTime_ += steps * timer.interval_;
            timer.fireDate_ = timer.fireDate_.dateByAddingTimeInterval(steps * timer.interval_);
            // Heap entries carrying the old number no longer count as current.
            ++timer.generation_;
            reschedule = true;
        } else {
            timer.valid_.store(false, std::memory_order_release);
            impl_->bury(timer);
        }
    }
    if (reschedule)
        timerRescheduled(timer);
}

void RunLoop::wait(const RunLoopMode& mode, detail::SteadyPoint deadline)
{
    Impl& impl = *impl_;
    std::optional<double> earliest;
    bool immediate;
    {
        std::lock_guard guard(impl.mutex);
        earliest = impl.earliestTimer(mode);
        // A timer may have come due while the pass ran; the timeout then stays 0 and the call
        // below only polls.
        immediate = impl.hasImmediateWork(mode)
            || (earliest && *earliest <= detail::timerClockNow());
    }
    int timeout = 0;
    if (!immediate) {
        impl.armTimerFd(earliest);
        double seconds = detail::secondsUntil(deadline);
        // Rounded up, so 0.4 ms left becomes 1 and not 0, which would make the loop spin until the
        // deadline.
        double milliseconds = std::ceil(seconds * 1000.0);
        timeout = milliseconds >= static_cast<double>(INT_MAX) ? -1 : static_cast<int>(milliseconds);
    }
    impl.collect(timeout);
}

// Impl: the epoll set.

RunLoopMode RunLoop::Impl::activeMode() const
{
    return running.empty() ? RunLoopMode::defaultMode() : running.back();
}

void RunLoop::Impl::syncEpoll(const RunLoopMode& mode)
{
    if (epollFd < 0)
        return;
    std::map<int, uint32_t> wanted;
    {
        std::lock_guard guard(mutex);
        for (auto& [fd, descriptor] : descriptors)
            for (auto& m : descriptor.modes)
                if (m == mode)
                    wanted[fd] = descriptor.events;
    }
    // inEpoll mirrors what is registered with the kernel, so only differences cost a system call.
    // Descriptors the mode does not want go first, then new or changed ones are set.
    for (auto it = inEpoll.begin(); it != inEpoll.end();) {
        if (!wanted.count(it->first)) {
            ::epoll_ctl(epollFd, EPOLL_CTL_DEL, it->first, nullptr); // gone already when closed: fine
            it = inEpoll.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [fd, events] : wanted) {
        auto found = inEpoll.find(fd);
        if (found != inEpoll.end() && found->second == events)
            continue;
        epoll_event event {};
        event.events = events;
        event.data.fd = fd;
        int op = found == inEpoll.end() ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
        // Changing an entry fails when its descriptor was closed and the number reused, as closing
        // drops it from the set; adding it then registers the new file. After a failure inEpoll is
        // not updated, so the next sync tries again.
        if (::epoll_ctl(epollFd, op, fd, &event) == 0
            || (op == EPOLL_CTL_MOD && ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) == 0))
            inEpoll[fd] = events;
    }
}

void RunLoop::Impl::armTimerFd(std::optional<double> fireTime)
{
    if (timerFd < 0)
        return;
    // Left all zero, this disarms the timer, which is what happens without a fire time or under
    // the manual clock.
    itimerspec spec {};
    // Under the manual clock timers fall due only when the clock is advanced,
    // which wakes the loop itself.
    if (fireTime && !isClockManual()) {
        double at = std::max(*fireTime, 1e-9); // zero would disarm
        double whole = std::floor(at);
        spec.it_value.tv_sec = static_cast<time_t>(whole);
        // The absolute time is split into seconds and nanoseconds: 12.25 becomes 12 and 250000000.
        spec.it_value.tv_nsec = static_cast<long>((at - whole) * 1e9);
        // Truncation can still bring a tiny time down to zero, which would disarm the timer too.
        if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0)
            spec.it_value.tv_nsec = 1;
    }
    ::timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void RunLoop::Impl::collect(int timeoutMilliseconds)
{
    if (epollFd < 0)
        return;
    epoll_event events[32];
    // On an error or an interrupting signal the count is -1, the loop below does nothing and the
    // caller sees an early wake-up.
    int count = ::epoll_wait(epollFd, events, 32, timeoutMilliseconds);
    for (int i = 0; i < count; ++i) {
        int fd = events[i].data.fd;
        if (fd == wakeFd || fd == timerFd) {
            uint64_t value;
            // Reading resets the counter; left unread, the descriptor would stay ready and end
            // every later wait at once.
            [[maybe_unused]] ssize_t got = ::read(fd, &value, sizeof value);
        } else {
            ready[fd] |= events[i].events;
        }
    }
}

void RunLoop::Impl::prepareIdle()
{
    // Between runs the epoll set watches the default mode, so that a host
    // polling descriptor() sees its work.
    RunLoopMode mode = RunLoopMode::defaultMode();
    syncEpoll(mode);
    std::optional<double> earliest;
    bool immediate;
    {
        std::lock_guard guard(mutex);
        if (closed)
            return;
        earliest = earliestTimer(mode);
        immediate = hasImmediateWork(mode) || (earliest && *earliest <= detail::timerClockNow());
    }
    armTimerFd(earliest);
    // Makes the epoll descriptor readable, so a host that polls it learns of work already due. The
    // mutex has been released by now.
    if (immediate)
        owner.wakeUp();
}

void runGuarded(const std::function<void()>& work, const char* where) noexcept
{
    if (!work)
        return;
    // Nothing may escape: the rest of the pass still has to run, and callers lower firing_ and
    // performing_ right after this returns.
    try {
        work();
    } catch (...) {
        detail::logCaughtException(where);
    }
}

} // namespace fnd
