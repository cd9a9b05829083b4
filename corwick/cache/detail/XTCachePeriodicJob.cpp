/*
 * Runs recurring jobs from one detached timer thread. Registering a job flags it and enters it in
 * a map ordered by due time; the thread sleeps until the earliest entry is due, enters the job
 * again for its next turn and calls fire(), which posts a copy of the action. The map and each job
 * have a mutex of their own, and the code here takes neither while holding the other.
 */
#include "corwick/cache/detail/XTCachePeriodicJob.hpp"

#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTMsgDest.hpp"

#include <condition_variable>
#include <map>
#include <pthread.h>
#include <thread>

namespace cache_detail {

namespace {

using Clock = std::chrono::steady_clock;

// The shared timer thread: a map of due times to jobs. It is made on first
// registration and lives for the rest of the process.
class TimerThread {
public:
    static TimerThread& shared()
    {
        static TimerThread* timer = new TimerThread(); // never freed: jobs may be deregistered at exit
        return *timer;
    }

    void add(XTCachePeriodicJob* job)
    {
        std::lock_guard guard(mutex_);
        remove(job, guard);
        const auto due = Clock::now() + toDuration(job->interval());
        due_.emplace(due, fnd::Ref<XTCachePeriodicJob>::retain(job));
        // The thread may be asleep until a later due time, so it is woken to look at the front of
        // the map again.
        wake_.notify_all();
    }

    void remove(XTCachePeriodicJob* job)
    {
        std::lock_guard guard(mutex_);
        remove(job, guard);
    }

private:
    TimerThread()
    {
        std::thread([this] { run(); }).detach();
    }

    static Clock::duration toDuration(double seconds)
    {
        // Zero, negative and NaN intervals fail the comparison and become 1 ms, since an entry
        // that is due again at once would keep the thread spinning.
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds > 0.001 ? seconds : 0.001));
    }

    // The guard parameter shows that the caller holds mutex_, which is not recursive, so add()
    // could not call the public remove().
    void remove(XTCachePeriodicJob* job, const std::lock_guard<std::mutex>&)
    {
        for (auto it = due_.begin(); it != due_.end();) {
            if (it->second.get() == job)
                it = due_.erase(it);
            else
                ++it;
        }
    }

    void run()
    {
        pthread_setname_np(pthread_self(), "Corwick Cache T");
        std::unique_lock lock(mutex_);
        for (;;) {
            if (due_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto first = due_.begin();
            const Clock::time_point due = first->first; // the entry may go while we wait
            if (Clock::now() < due) {
                wake_.wait_until(lock, due);
                continue;
            }
            fnd::Ref<XTCachePeriodicJob> job = first->second;
            due_.erase(first);
            // The next turn counts from now, so a late wake brings no burst of catch-up firings:
            // interval 10, due at 100, woken at 103, next at 113. It is entered before the lock is
            // released, so that a remove() during fire() finds it.
            due_.emplace(Clock::now() + toDuration(job->interval()), job);
            lock.unlock();
            job->fire(); // posts only; never runs the pass here
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<Clock::time_point, fnd::Ref<XTCachePeriodicJob>> due_;
};

} // namespace

fnd::Ref<XTCachePeriodicJob> XTCachePeriodicJob::create(const fnd::String& name, double interval,
    const fnd::Ref<XTMessage>& action, const fnd::Ref<fnd::Object>& destination)
{
    return fnd::Ref<XTCachePeriodicJob>::adopt(new XTCachePeriodicJob(name, interval, action, destination));
}

XTCachePeriodicJob::XTCachePeriodicJob(const fnd::String& name, double interval,
    const fnd::Ref<XTMessage>& action, const fnd::Ref<fnd::Object>& destination)
    : name_(name)
    , interval_(interval)
    , action_(action)
    , destination_(destination)
{
}

XTCachePeriodicJob::~XTCachePeriodicJob() = default;

void XTCachePeriodicJob::registerJob()
{
    {
        std::lock_guard guard(mutex_);
        if (registered_)
            return;
        registered_ = true;
    }
    TimerThread::shared().add(this);
}

void XTCachePeriodicJob::deregisterJob()
{
    {
        std::lock_guard guard(mutex_);
        if (!registered_)
            return;
        registered_ = false;
    }
    // The flag is cleared first: a firing the timer thread has already picked then stops at the
    // check in fire(), unless it is past it.
    TimerThread::shared().remove(this);
}

bool XTCachePeriodicJob::isRegistered() const
{
    std::lock_guard guard(mutex_);
    return registered_;
}

void XTCachePeriodicJob::setDestination(const fnd::Ref<fnd::Object>& destination)
{
    std::lock_guard guard(mutex_);
    destination_ = destination;
}

fnd::Ref<fnd::Object> XTCachePeriodicJob::destination() const
{
    std::lock_guard guard(mutex_);
    return destination_;
}

uint64_t XTCachePeriodicJob::fireCount() const
{
    std::lock_guard guard(mutex_);
    return fired_;
}

void XTCachePeriodicJob::fire()
{
    fnd::Ref<XTMessage> message;
    fnd::Ref<fnd::Object> destination;
    {
        std::lock_guard guard(mutex_);
        if (!registered_ || !action_ || !destination_)
            return;
        message = fnd::dynamicRefCast<XTMessage>(action_->copy());
        destination = destination_;
        ++fired_;
    }
    // Posted with mutex_ released, so the destination can call back into this job without
    // deadlock.
    if (auto* dest = dynamic_cast<XTMsgDest*>(destination.get()); dest && message)
        dest->postMessage(message);
}

} // namespace cache_detail
