#pragma once
// The cron jobs of the caches' maintenance passes: a store's own flush and a
// warehouse's flush and purge. Each is a recurring, local-only XTCronJob whose
// action is an object message to the store or warehouse; the cron sends it
// straight to the maintenance thread, where the pass runs.
// Ownership: the job's action retains its target, and the cron retains the
// job while it is registered. Retiring a job drops its action, which ends
// that cycle at once, even before the cron has handled the deregistration.
// Threads: any thread; registration and deregistration are Cron messages
// sent by the calling XTThread (nothing is sent from other threads, and a
// retired job then leaves the cron the next time it falls due).

#include "corwick/messaging/XTMessage.hpp"
#include "corwick/threads/XTCronJob.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/String.hpp"

#include <cstdint>

namespace cache_detail {

/// A job named `name` sending an object message with `task` to `target` on
/// `thread` every `interval` seconds; not registered yet.
inline fnd::Ref<XTCronJob> newMaintenanceJob(const char* name, double interval,
    const fnd::Ref<fnd::Object>& target, uint32_t task, const fnd::Ref<XTThread>& thread)
{
    auto job = XTCronJob::createWithFireInterval(
        interval, true, fnd::String(name), XTMessage::createWithTarget(target, task));
    job->setIsLocalOnly(true);
    job->setDestinationThread(thread);
    return job;
}

/// Deregisters the job and drops its action: from now on firing sends
/// nothing, and the cron removes the job the next time it falls due.
inline void retireMaintenanceJob(const fnd::Ref<XTCronJob>& job)
{
    if (!job)
        return;
    job->deregisterCronJob();
    job->setAction(nullptr);
}

} // namespace cache_detail
