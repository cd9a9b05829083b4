#pragma once
// XTCachePeriodicJob: a recurring, local-only job that posts a copy of an
// action message to a destination thread every `interval` seconds. Stores
// without a warehouse and warehouses schedule their flush and purge passes
// with it. It stands where the core services' cron job goes; the scheduling
// runs on one shared timer thread ("Corwick Cache Timer") that only posts
// messages, so the passes themselves run on the destination thread.
// Ownership: the job retains its action and its destination; the timer
// thread keeps a reference to each registered job while it is registered.
// Threads: thread-safe (one mutex per job, one for the timer thread's set).

#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <chrono>
#include <mutex>

class XTMessage;

namespace cache_detail {

class XTCachePeriodicJob final : public fnd::Object {
public:
    /// A job named `name` that posts copies of `action` every `interval` seconds. Not registered.
    static fnd::Ref<XTCachePeriodicJob> create(
        const fnd::String& name, double interval, const fnd::Ref<XTMessage>& action, const fnd::Ref<fnd::Object>& destination);

    /// Starts firing (first firing one interval from now). Registering twice changes nothing.
    void registerJob();
    /// Stops firing; a firing in progress completes. Safe to call twice.
    void deregisterJob();
    bool isRegistered() const;

    /// The thread (an XTMsgDest) the action is posted to.
    void setDestination(const fnd::Ref<fnd::Object>& destination);
    fnd::Ref<fnd::Object> destination() const;
    const fnd::String& name() const noexcept { return name_; }
    double interval() const noexcept { return interval_; }
    /// How often the job has posted its action.
    uint64_t fireCount() const;

    /// Posts one copy of the action to the destination now (the timer thread calls it).
    void fire();

    ~XTCachePeriodicJob() override;

private:
    XTCachePeriodicJob(const fnd::String& name, double interval, const fnd::Ref<XTMessage>& action,
        const fnd::Ref<fnd::Object>& destination);

    const fnd::String name_;
    const double interval_;
    mutable std::mutex mutex_;
    fnd::Ref<XTMessage> action_;
    fnd::Ref<fnd::Object> destination_;
    uint64_t fired_ = 0;
    bool registered_ = false;
};

} // namespace cache_detail
