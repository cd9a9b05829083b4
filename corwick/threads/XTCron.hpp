#pragma once
// XTCron: the process's one cron service. It lives on the general thread,
// keeps the registered jobs (XTCronJob) in a list sorted by fire date, and
// arms one run-loop timer for the earliest job that is not suspended. Jobs
// are registered, removed, suspended, resumed, listed and cleared by Cron
// messages (category 8), so any thread manages them without locks:
//   8/1 register ("XTCronJobKey"), 8/2 unregister, 8/3 suspend, 8/4 resume
//   ("XTCronJobIDKey" or "XTCronNameKey"), 6 remove all, 7 list (the reply
//   carries "jobList"); the cron announces 8/8 (registered) and 8/9
//   (unregistered) with "XTCronJobKey" through its thread.
// When the timer fires, every job due within 0.01 s is fired in fire-date
// order; one-shot jobs are then removed, recurring ones stay with their next
// fire date, and the timer is armed for the next job. The timer is re-armed
// only when an earlier job is registered or resumed, or after it fired.
// The instance is made by cron() (the hub does it on MessageHub 2/5).
// Ownership: the cron retains its thread, job list, timer and its
// subscriptions retain the cron: the shared instance lives for the process;
// a cron made with createWithThread is released after invalidate().
// Threads: confined to the cron's thread: the handlers, the timer and the
// accessors of the list, timer and next fire date run there (the handlers
// check it in debug and sanitizer builds, fnd/OwnerThread.hpp). cron(),
// isCronEnabled() and createWithThread() are thread-safe.

#include "corwick/base/XTError.hpp"
#include "corwick/base/XTList.hpp"
#include "corwick/base/XTObject.hpp"
#include "fnd/OwnerThread.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/threads/XTCronJob.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/Date.hpp"
#include "fnd/Timer.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

/// Cron tasks (category 8).
enum : uint32_t {
    kXTCronTaskRegister = 1,
    kXTCronTaskUnregister = 2,
    kXTCronTaskSuspend = 3,
    kXTCronTaskResume = 4,
    kXTCronTaskRemoveAll = 6,
    kXTCronTaskList = 7,
    kXTCronTaskRegistered = 8,
    kXTCronTaskUnregistered = 9,
};

inline constexpr std::string_view kXTCron_JobKey = "XTCronJobKey";
inline constexpr std::string_view kXTCron_JobIDKey = "XTCronJobIDKey";
inline constexpr std::string_view kXTCron_NameKey = "XTCronNameKey";
inline constexpr std::string_view kXTCron_DescriptionKey = "XTCronDescriptionKey";
inline constexpr std::string_view kXTCron_ActionKey = "XTCronActionKey";
inline constexpr std::string_view kXTCron_RecurringKey = "XTCronRecurringKey";
inline constexpr std::string_view kXTCron_IdleOnlyKey = "XTCronIdleOnlyKey";
inline constexpr std::string_view kXTCron_IntervalKey = "XTCronIntervalKey";
inline constexpr std::string_view kXTCron_NextRunDateKey = "XTCronNextRunDateKey";
inline constexpr std::string_view kXTCron_SuspendKey = "XTCronSuspendKey";
/// Payload key of the list reply (8/7).
inline constexpr std::string_view kXTCron_JobListKey = "jobList";

class XTCron : public XTObject {
    FND_CLASS(XTCron, XTObject)
    /// The process's cron on the general thread, made on first use.
    static fnd::Ref<XTCron> cron();
    static bool isCronEnabled();
    /// A cron on `thread` (a running run-loop thread), subscribed there like
    /// the shared one. cron() makes its instance with the general thread.
    static fnd::Ref<XTCron> createWithThread(const fnd::Ref<XTThread>& thread);

    // The handlers (on the cron's thread); each answers the shared success error.
    fnd::Ref<XTError> registerTimerMessage(const fnd::Ref<XTMessage>& message);
    fnd::Ref<XTError> unregisterTimerMessage(const fnd::Ref<XTMessage>& message);
    fnd::Ref<XTError> suspendTimerMessage(const fnd::Ref<XTMessage>& message);
    fnd::Ref<XTError> resumeTimerMessage(const fnd::Ref<XTMessage>& message);
    fnd::Ref<XTError> listTimersMessageHandler(const fnd::Ref<XTMessage>& message);
    fnd::Ref<XTError> removeAllTimersMessageHandler(const fnd::Ref<XTMessage>& message);

    /// Arms the timer for the earliest job that is not suspended; with a
    /// timer armed, only a job earlier than the armed date re-arms it.
    void rescheduleTimer(const fnd::Ref<XTCronJob>& job);
    /// Fires the jobs due within 0.01 s and re-arms.
    void timerFired(fnd::Timer& timer);

    /// Removes the cron's subscriptions and disarms its timer; it then serves
    /// nothing more (this is what lets a cron made with createWithThread go).
    void invalidate();

    // On the cron's thread.
    const fnd::Ref<XTThread>& thread() const noexcept { return thread_; }
    const fnd::Ref<XTList>& jobList() const noexcept { return jobList_; }
    const fnd::Ref<fnd::Timer>& timer() const noexcept { return timer_; }
    std::optional<fnd::Date> nextFireDate() const noexcept { return nextFireDate_; }

    /// "XTCron: Entries: <the job list>".
    fnd::String description() const override;

protected:
    explicit XTCron(const fnd::Ref<XTThread>& thread);
    ~XTCron() override;

private:
    void subscribeHandlers();
    /// The job named by "XTCronJobIDKey" or else "XTCronNameKey"; null when none.
    fnd::Ref<XTCronJob> findJob(const XTMessage& message) const;
    void announce(uint32_t task, const fnd::Ref<XTCronJob>& job);
    void disarm();

    fnd::Ref<XTThread> thread_;
    fnd::Ref<XTList> jobList_;
    fnd::Ref<fnd::Timer> timer_;
    std::optional<fnd::Date> nextFireDate_;
    /// The cron's thread, claimed by its first handler (checked in debug builds).
    [[no_unique_address]] fnd::HandedOwner owner_;
};
