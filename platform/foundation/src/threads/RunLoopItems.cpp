// RunLoop: timers, sources, descriptors, performs (queued, waited for and
// delayed) and the bookkeeping behind "does this mode have work".

#include "fnd/RunLoop.hpp"

#include "fnd/Thread.hpp"

#include "RunLoopImpl.hpp"
#include "ThreadsLog.hpp"

#include <algorithm>
#include <sys/epoll.h>

namespace fnd {

// Keeps timers and sources per concrete mode, and descriptors, queued performs and delayed
// performs per loop, and works out from them whether a mode has work. Adding a timer or source
// stores it under Impl::mutex, then wakes the loop, or calls prepareIdle() when its own thread is
// not inside a run. Invalid timers and sources are dropped when the bookkeeping meets them; their
// callbacks are buried and later destroyed by releaseDead() with no lock held. Once closed is set,
// new items are refused.
ModeSet concreteModes(const RunLoopMode& mode)
{
    if (mode.isCommonModes())
        return { RunLoopMode::defaultMode(), RunLoopMode::eventTrackingMode(), RunLoopMode::modalPanelMode() };
    return { mode };
}

namespace {

// Keeps a descriptor's modes free of duplicates when its fd is added again: the default mode
// followed by the common modes gives three entries, not four.
void addUnique(ModeSet& set, const RunLoopMode& mode)
{
    if (std::find(set.begin(), set.end(), mode) == set.end())
        set.push_back(mode);
}

// Performs keep their modes as given, so the common modes must be matched through includes().
// Descriptors are stored with concrete modes and need only equality. An empty set matches nothing.
bool anyIncludes(const ModeSet& added, const RunLoopMode& running)
{
    return std::any_of(added.begin(), added.end(), [&](const RunLoopMode& m) { return m.includes(running); });
}

} // namespace

// Impl bookkeeping (mutex held).

bool RunLoop::Impl::entryIsCurrent(const TimerEntry& entry)
{
    std::lock_guard guard(entry.timer->mutex_);
    // Rescheduling pushes new entries and leaves the old ones in the heap. An entry stored with
    // generation 3 is stale once the timer is at 4, even though the timer itself is still valid.
    return entry.timer->isValid() && entry.timer->generation_ == entry.generation;
}

void RunLoop::Impl::bury(Timer& timer)
{
    // A callback that is running must stay in place, hence the firing_ test. The callback is
    // moved, not destroyed, because the caller may hold the mutex. For a stale entry of a valid
    // timer this does nothing.
    if (!timer.isValid() && timer.firing_ == 0 && timer.callback_)
        deadTimerCallbacks.push_back(std::move(timer.callback_));
}

void RunLoop::Impl::bury(RunLoopSource& source)
{
    if (!source.isValid() && source.performing_ == 0 && source.perform_)
        deadSourcePerforms.push_back(std::move(source.perform_));
}

void RunLoop::Impl::releaseDead()
{
    // Swapped out first: a destructor may bury more.
    while (!deadTimerCallbacks.empty() || !deadSourcePerforms.empty()) {
        // These locals end with each pass and take the callbacks with them; the loop condition
        // then picks up whatever those destructors buried.
        std::vector<Timer::Callback> timers;
        std::vector<std::function<void()>> sources;
        timers.swap(deadTimerCallbacks);
        sources.swap(deadSourcePerforms);
    }
}

void RunLoop::Impl::pruneTimers(ModeItems& items)
{
    auto& heap = items.timers;
    auto stale = std::remove_if(heap.begin(), heap.end(), [this](TimerEntry& e) {
        if (entryIsCurrent(e))
            return false;
        // Must come before the erase, while the entry's reference still keeps the timer alive.
        bury(*e.timer);
        return true;
    });
    if (stale != heap.end()) {
        heap.erase(stale, heap.end());
        // remove_if closes the gaps without regard to heap order, so the heap is rebuilt, but only
        // when something was removed.
        std::make_heap(heap.begin(), heap.end(), Later {});
    }
}

// Clears stale entries only from the top, which is enough to find the minimum. With entries at 5
// (stale), 8 (current) and 9 (stale), it pops 5, returns 8 and leaves 9 for later.
std::optional<double> RunLoop::Impl::earliestTimer(const RunLoopMode& mode)
{
    auto found = modes.find(mode);
    if (found == modes.end())
        return std::nullopt;
    auto& heap = found->second.timers;
    while (!heap.empty() && !entryIsCurrent(heap.front())) {
        bury(*heap.front().timer);
        std::pop_heap(heap.begin(), heap.end(), Later {});
        heap.pop_back();
    }
    if (heap.empty())
        return std::nullopt;
    return heap.front().fireTime;
}

bool RunLoop::Impl::hasWork(const RunLoopMode& mode)
{
    if (closed)
        return false;
    auto found = modes.find(mode);
    if (found != modes.end()) {
        auto& items = found->second;
        // Pruning first means that a mode holding only invalid timers or sources counts as empty.
        pruneTimers(items);
        std::erase_if(items.sources, [this](const Ref<RunLoopSource>& s) {
            if (s->isValid())
                return false;
            bury(*s);
            return true;
        });
        if (!items.timers.empty() || !items.sources.empty())
            return true;
    }
    for (auto& [fd, descriptor] : descriptors)
        if (std::find(descriptor.modes.begin(), descriptor.modes.end(), mode) != descriptor.modes.end())
            return true;
    return std::any_of(performs.begin(), performs.end(), [&](const PerformItem& p) { return anyIncludes(p.modes, mode); });
}

// True when there is something to do without waiting: a stop request, a signalled source or a
// matching perform. Timers and descriptors are not consulted.
bool RunLoop::Impl::hasImmediateWork(const RunLoopMode& mode)
{
    if (stopRequested)
        return true;
    auto found = modes.find(mode);
    if (found != modes.end())
        for (auto& source : found->second.sources)
            if (source->isValid() && source->isSignalled())
                return true;
    return std::any_of(performs.begin(), performs.end(), [&](const PerformItem& p) { return anyIncludes(p.modes, mode); });
}

// Pushes one entry per mode, each holding its own reference through keep. Older entries stay in
// the heap and are recognised as stale by their generation.
void RunLoop::Impl::pushTimerEntries(Timer& timer, const Ref<Timer>& keep)
{
    std::lock_guard guard(timer.mutex_);
    for (auto& mode : timer.modes_) {
        auto& heap = modes[mode].timers;
        heap.push_back({ timer.fireTime_, nextSequence++, timer.generation_, keep });
        std::push_heap(heap.begin(), heap.end(), Later {});
    }
}

// Timers.

void RunLoop::addTimer(const Ref<Timer>& timer, const RunLoopMode& mode)
{
    if (!timer || !timer->isValid())
        return;
    {
        std::lock_guard guard(impl_->mutex);
        if (impl_->closed)
            return;
        std::lock_guard timerGuard(timer->mutex_);
        if (timer->loop_ && timer->loop_ != this)
            return; // a timer belongs to one loop
        timer->loop_ = this;
        for (auto& m : concreteModes(mode)) {
            // A second entry of the same generation in one mode would count as current too. Adding
            // a timer for the default mode and then for the common modes pushes only the two
            // missing ones.
            if (std::find(timer->modes_.begin(), timer->modes_.end(), m) != timer->modes_.end())
                continue;
            timer->modes_.push_back(m);
            auto& heap = impl_->modes[m].timers;
            heap.push_back({ timer->fireTime_, impl_->nextSequence++, timer->generation_, timer });
            std::push_heap(heap.begin(), heap.end(), Impl::Later {});
        }
    }
    // The thread test must come first, because running may be read only on the loop's own thread.
    if (!onOwnThread())
        wakeUp(); // the loop arms its wait again
    else if (impl_->running.empty())
        impl_->prepareIdle();
}

void RunLoop::timerRescheduled(Timer& timer)
{
    std::lock_guard guard(impl_->mutex);
    if (impl_->closed)
        return;
    // pushTimerEntries() takes the timer's mutex after Impl::mutex, so the caller must not already
    // hold it.
    impl_->pushTimerEntries(timer, Ref<Timer>::retain(&timer));
}

// Sources.

void RunLoop::addSource(const Ref<RunLoopSource>& source, const RunLoopMode& mode)
{
    if (!source || !source->isValid())
        return;
    {
        std::lock_guard guard(impl_->mutex);
        if (impl_->closed)
            return;
        std::lock_guard sourceGuard(source->mutex_);
        if (source->loop_ && source->loop_ != this)
            return; // a source belongs to one loop
        source->loop_ = this;
        for (auto& m : concreteModes(mode)) {
            // Keeps a source listed once per mode, however often it is added.
            if (std::find(source->modes_.begin(), source->modes_.end(), m) != source->modes_.end())
                continue;
            source->modes_.push_back(m);
            impl_->modes[m].sources.push_back(source);
        }
    }
    if (!onOwnThread())
        wakeUp(); // the loop arms its wait again
    else if (impl_->running.empty())
        impl_->prepareIdle();
}

void RunLoop::removeSource(const Ref<RunLoopSource>& source, const RunLoopMode& mode)
{
    if (!source)
        return;
    // Declared before both guards, so it is destroyed after them.
    std::vector<Ref<RunLoopSource>> removed; // released after the lock
    std::lock_guard guard(impl_->mutex);
    std::lock_guard sourceGuard(source->mutex_);
    if (source->loop_ != this)
        return;
    for (auto& m : concreteModes(mode)) {
        auto found = impl_->modes.find(m);
        if (found == impl_->modes.end())
            continue;
        auto& list = found->second.sources;
        for (auto it = list.begin(); it != list.end();) {
            if (*it == source) {
                removed.push_back(std::move(*it));
                it = list.erase(it);
            } else {
                ++it;
            }
        }
        std::erase(source->modes_, m);
    }
    // The source is detached only when its last mode goes, and may then join another loop. Added
    // for the common modes and removed from the default mode, it keeps two modes and stays with
    // this loop.
    if (source->modes_.empty())
        source->loop_ = nullptr;
}

// Descriptors.

bool RunLoop::addDescriptor(int fd, uint32_t events, std::function<void(uint32_t)> callback, const RunLoopMode& mode)
{
    events &= ~static_cast<uint32_t>(EPOLLET | EPOLLONESHOT | EPOLLEXCLUSIVE); // level-triggered only
    if (fd < 0)
        return false;
    Impl& impl = *impl_;
    {
        std::lock_guard fdGuard(impl.fdMutex);
        if (impl.epollFd < 0)
            return false;
    }
    // Probe once that the kernel accepts the fd (regular files are refused).
    if (!impl.inEpoll.count(fd)) {
        // Skipped for an fd already in the set, where a second ADD would fail with EEXIST. The fd
        // is taken out again at once, since syncEpoll() decides which fds belong in the set for
        // the active mode.
        epoll_event event {};
        event.events = events;
        event.data.fd = fd;
        if (::epoll_ctl(impl.epollFd, EPOLL_CTL_ADD, fd, &event) != 0)
            return false;
        ::epoll_ctl(impl.epollFd, EPOLL_CTL_DEL, fd, nullptr);
    }
    {
        std::lock_guard guard(impl.mutex);
        if (impl.closed)
            return false;
        // Adding the same fd again replaces its events and callback but extends its modes. Default
        // mode first and event tracking second leaves both modes served by the second callback.
        auto& descriptor = impl.descriptors[fd];
        descriptor.events = events;
        descriptor.callback = std::move(callback);
        for (auto& m : concreteModes(mode))
            addUnique(descriptor.modes, m);
    }
    impl.syncEpoll(impl.activeMode());
    return true;
}

void RunLoop::removeDescriptor(int fd)
{
    Impl::Descriptor removed; // its callback is released after the lock
    {
        std::lock_guard guard(impl_->mutex);
        auto found = impl_->descriptors.find(fd);
        if (found == impl_->descriptors.end())
            return;
        removed = std::move(found->second);
        impl_->descriptors.erase(found);
    }
    // Drops events already collected, so they cannot be taken for those of a later descriptor with
    // the same number. ready belongs to the loop's own thread, so this method does too.
    impl_->ready.erase(fd);
    impl_->syncEpoll(impl_->activeMode());
}

// Performs.

bool RunLoop::perform(std::function<void()> work, const ModeSet& modes)
{
    {
        std::lock_guard guard(impl_->mutex);
        if (impl_->closed)
            return false;
        impl_->performs.push_back({ std::move(work), modes, nullptr });
    }
    wakeUp();
    return true;
}

bool performOnThread(Thread& thread, std::function<void()> work, bool waitUntilDone)
{
    // Queuing and then waiting would block the very thread that has to run the work. The result is
    // true even if the work throws, as runGuarded() only logs it.
    if (waitUntilDone && thread.isCurrentThread()) {
        runGuarded(work, "perform");
        return true;
    }
    if (!thread.isRunning())
        return false;
    // The reference keeps the loop alive during the wait, even if the thread ends meanwhile.
    Ref<RunLoop> loop = Ref<RunLoop>::retain(&thread.runLoop());
    if (!waitUntilDone)
        return loop->perform(std::move(work));
    auto waiter = std::make_shared<PerformWaiter>();
    {
        std::lock_guard guard(loop->impl_->mutex);
        // Tested under the same lock as the push, so nothing is queued with a waiter after closed
        // is set.
        if (loop->impl_->closed)
            return false;
        loop->impl_->performs.push_back({ std::move(work), { RunLoopMode::commonModes() }, waiter });
    }
    loop->wakeUp();
    // Returns false if the item was dropped instead of run.
    return waiter->wait();
}

bool performOnMainThread(std::function<void()> work, bool waitUntilDone)
{
    return performOnThread(Thread::main(), std::move(work), waitUntilDone);
}

// Pairs a one-shot timer with a record in delayed, linked by id. The id is drawn first because the
// timer's callback captures it.
void RunLoop::performAfterDelay(Object& target, Selector selector, const Value& argument, double delay,
    const ModeSet& modes, std::function<void()> work)
{
    uint64_t id;
    {
        std::lock_guard guard(impl_->mutex);
        if (impl_->closed)
            return;
        id = impl_->nextDelayedID++;
    }
    auto timer = Timer::create(Date::dateWithTimeIntervalSinceNow(delay), 0, false,
        [this, id, work = std::move(work)](Timer&) {
            std::optional<Impl::DelayedPerform> request; // keeps target and argument alive while it runs
            {
                std::lock_guard guard(impl_->mutex);
                auto& list = impl_->delayed;
                auto found = std::find_if(list.begin(), list.end(), [id](auto& d) { return d.id == id; });
                if (found == list.end())
                    return; // cancelled meanwhile
                // Taking the record out before the work runs means that a cancel made from inside
                // the work no longer finds this request.
                request = std::move(*found);
                list.erase(found);
            }
            if (work)
                work();
        });
    {
        // The record must be stored before the timer is added; a timer firing without one would
        // take itself for cancelled.
        std::lock_guard guard(impl_->mutex);
        impl_->delayed.push_back({ id, Ref<Object>::retain(&target), selector, argument, timer });
    }
    for (auto& mode : modes)
        addTimer(timer, mode);
}

void RunLoop::cancelPreviousPerformRequests(const Object& target, std::optional<Selector> selector,
    const std::optional<Value>& argument)
{
    std::vector<Impl::DelayedPerform> cancelled; // released after the lock
    {
        std::lock_guard guard(impl_->mutex);
        auto& list = impl_->delayed;
        for (auto it = list.begin(); it != list.end();) {
            // The target is compared by identity and the argument by value. An absent selector or
            // argument matches any.
            bool matches = it->target.get() == &target && (!selector || it->selector == *selector)
                && (!argument || it->argument.isEqual(*argument));
            if (matches) {
                cancelled.push_back(std::move(*it));
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Done with the mutex released. A timer that fires before its turn here finds its record gone
    // and does nothing.
    for (auto& request : cancelled)
        request.timer->invalidate();
}

void performAfterDelay(Object& target, Selector selector, const Value& argument, double delay,
    const ModeSet& modes, std::function<void()> work)
{
    RunLoop::current().performAfterDelay(target, selector, argument, delay, modes, std::move(work));
}

void cancelPreviousPerformRequests(const Object& target, std::optional<Selector> selector,
    const std::optional<Value>& argument)
{
    // Reaches only requests made on the calling thread's loop.
    RunLoop::current().cancelPreviousPerformRequests(target, selector, argument);
}

} // namespace fnd
