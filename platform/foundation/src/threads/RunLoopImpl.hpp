#pragma once
// Internal state of a RunLoop, shared by the files of the run loop.
// Lock order: Impl::mutex, then a Timer's or RunLoopSource's mutex, then
// Impl::fdMutex (a leaf: nothing is taken while it is held). Callbacks are
// always called with no lock held.

#include "fnd/RunLoop.hpp"

#include "ClockDetail.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace fnd {

/// The hand-over of one waiting perform: done once it ran or was dropped.
class PerformWaiter {
public:
    void finish(bool ran)
    {
        {
            std::lock_guard guard(mutex_);
            done_ = true;
            ran_ = ran;
        }
        finished_.notify_all();
    }
    bool wait()
    {
        std::unique_lock guard(mutex_);
        finished_.wait(guard, [this] { return done_; });
        return ran_;
    }

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    bool ran_ = false;
};

struct RunLoop::Impl final : detail::ClockListener {
    struct TimerEntry {
        double fireTime;
        uint64_t sequence; // ties keep insertion order
        uint64_t generation;
        Ref<Timer> timer;
    };
    struct Later {
        bool operator()(const TimerEntry& a, const TimerEntry& b) const noexcept
        {
            return a.fireTime > b.fireTime || (a.fireTime == b.fireTime && a.sequence > b.sequence);
        }
    };
    struct ModeItems {
        std::vector<TimerEntry> timers; // a heap under Later
        std::vector<Ref<RunLoopSource>> sources;
    };
    struct Descriptor {
        uint32_t events;
        std::function<void(uint32_t)> callback;
        ModeSet modes; // concrete modes
    };
    struct PerformItem {
        std::function<void()> work;
        ModeSet modes;
        std::shared_ptr<PerformWaiter> waiter; // null when nobody waits
    };
    struct DelayedPerform {
        uint64_t id;
        Ref<Object> target;
        Selector selector;
        Value argument;
        Ref<Timer> timer;
    };

    explicit Impl(RunLoop& loop) : owner(loop) { }
    void clockChanged() noexcept override { owner.wakeUp(); }

    RunLoop& owner;

    std::mutex mutex; // guards the members down to `closed`
    std::unordered_map<RunLoopMode, ModeItems> modes;
    std::map<int, Descriptor> descriptors;
    std::deque<PerformItem> performs;
    std::vector<DelayedPerform> delayed;
    uint64_t nextSequence = 0;
    uint64_t nextDelayedID = 1;
    bool stopRequested = false;
    bool closed = false;

    // The loop's own thread only.
    std::vector<RunLoopMode> running;        // modes of the nested runMode calls
    std::map<int, uint32_t> inEpoll;         // descriptor fds in the epoll set now
    std::unordered_map<int, uint32_t> ready; // events collected for descriptor fds
    std::vector<Timer::Callback> deadTimerCallbacks; // destroyed by releaseDead()
    std::vector<std::function<void()>> deadSourcePerforms;

    mutable std::mutex fdMutex; // guards the three descriptors' lifetime
    int epollFd = -1;
    int wakeFd = -1;
    int timerFd = -1;

    // With `mutex` held.
    static bool entryIsCurrent(const TimerEntry& entry);
    void pruneTimers(ModeItems& items);
    std::optional<double> earliestTimer(const RunLoopMode& mode);
    bool hasWork(const RunLoopMode& mode);
    bool hasImmediateWork(const RunLoopMode& mode);
    void pushTimerEntries(Timer& timer, const Ref<Timer>& keep);

    // Own thread, with or without `mutex`.
    /// Takes the callback of an invalid timer or source that is not running
    /// it, so that what it captures (even the object itself) is released.
    void bury(Timer& timer);
    void bury(RunLoopSource& source);

    // Own thread, no lock held.
    RunLoopMode activeMode() const;
    void syncEpoll(const RunLoopMode& mode);
    void armTimerFd(std::optional<double> fireTime);
    void collect(int timeoutMilliseconds);
    void prepareIdle();
    /// Destroys the buried callbacks, with no lock held.
    void releaseDead();
};

/// The concrete modes that items added for `mode` join.
ModeSet concreteModes(const RunLoopMode& mode);

/// Runs a callback, logging what escapes it.
void runGuarded(const std::function<void()>& work, const char* where) noexcept;

} // namespace fnd
