#pragma once
// XTCronJob: a prepared message (the action) that the cron sends when the job
// falls due: once at its fire date, or again and again every fire interval
// when it is recurring. Jobs are handed to the cron, and removed, suspended
// and resumed, by Cron messages (category 8) that any thread may send
// (registerCronJob and its companions); the cron keeps them sorted by
// "fireDate" (a key-value property of the class).
// Firing (fire): a reply action is sent as a reply; with reply thread, reply
// object and reply selector all set, the reply thread sends the action
// (straight to the destination thread for a local-only job, else through the
// hub); otherwise the general thread sends it the same way. A recurring job
// then becomes due again the interval after the moment it fired. The same
// action object is sent every time.
// Ownership: the job retains its name, description, action, destination
// thread, reply thread and reply object.
// Threads: thread-safe: the fields are guarded by the job's own lock, so the
// owner may read a registered job while the cron changes its fire date. The
// cron reads and fires jobs on its own thread only.

#include "corwick/messaging/XTMessage.hpp"
#include "fnd/Date.hpp"
#include "fnd/Lock.hpp"
#include "fnd/Object.hpp"
#include "fnd/Selector.hpp"
#include "fnd/String.hpp"

#include <cstdint>

class XTCronJob : public fnd::Object {
    FND_CLASS(XTCronJob, fnd::Object)
    /// initWithFireInterval:recurring:name:action: the fire date is now plus
    /// the interval.
    static fnd::Ref<XTCronJob> createWithFireInterval(
        double interval, bool recurring, const fnd::String& name, const fnd::Ref<XTMessage>& action);
    /// initWithFireDate:name:action: interval 0, not recurring.
    static fnd::Ref<XTCronJob> createWithFireDate(
        fnd::Date fireDate, const fnd::String& name, const fnd::Ref<XTMessage>& action);
    static fnd::Ref<XTCronJob> cronJobWithFireInterval(
        double interval, bool recurring, const fnd::String& name, const fnd::Ref<XTMessage>& action)
    {
        return createWithFireInterval(interval, recurring, name, action);
    }
    static fnd::Ref<XTCronJob> cronJobWithFireDate(
        fnd::Date fireDate, const fnd::String& name, const fnd::Ref<XTMessage>& action)
    {
        return createWithFireDate(fireDate, name, action);
    }

    /// Stores the interval, then calcNextFireDate.
    void setFireInterval(double seconds);
    /// Fire date = now + the interval.
    void calcNextFireDate();
    /// Sends the action (see the header comment); nothing without an action.
    void fire();

    /// Cron 8/1 with "XTCronJobKey" = this job, sent by the calling thread's
    /// XTThread through the hub; nothing on a thread that is no XTThread.
    void registerCronJob();
    /// Cron 8/2, 8/3 and 8/4 with "XTCronJobIDKey" = the job ID, likewise.
    void deregisterCronJob();
    void sendSuspendJob();
    void sendResumeJob();

    fnd::String name() const;
    void setName(const fnd::String& name);
    fnd::String jobDescription() const;
    void setJobDescription(const fnd::String& text);
    int32_t jobID() const noexcept { return jobID_; }
    fnd::Ref<XTMessage> action() const;
    void setAction(const fnd::Ref<XTMessage>& action);
    fnd::Date fireDate() const;
    void setFireDate(fnd::Date date);
    double fireInterval() const;
    bool isRecurring() const;
    void setIsRecurring(bool recurring);
    /// Stored and reported only.
    bool isIdleTimeOnly() const;
    void setIsIdleTimeOnly(bool idleOnly);
    bool isSuspended() const;
    void setIsSuspended(bool suspended);
    bool isLocalOnly() const;
    void setIsLocalOnly(bool localOnly);
    /// Receiver of a local-only action (a message destination).
    fnd::Ref<fnd::Object> destinationThread() const;
    void setDestinationThread(const fnd::Ref<fnd::Object>& thread);
    /// The thread (an XTThread or XTThreadPool) that sends the action when
    /// reply thread, object and selector are all set.
    fnd::Ref<fnd::Object> replyThread() const;
    void setReplyThread(const fnd::Ref<fnd::Object>& thread);
    fnd::Ref<fnd::Object> replyObject() const;
    void setReplyObject(const fnd::Ref<fnd::Object>& object);
    fnd::Selector replySelector() const;
    void setReplySelector(fnd::Selector selector);

    /// Whether the job stays registered after firing: recurring with an
    /// interval above 0 and an action (anything else would fall due again at
    /// once, so it fires once and is removed).
    bool staysAfterFiring() const;

    /// "Job: <name>: <description> Next Fire Date: <date> Interval: <f> Recurring: Yes|No".
    fnd::String description() const override;

protected:
    XTCronJob();
    ~XTCronJob() override = default;

private:
    void sendCronMessage(uint32_t task);

    const int32_t jobID_;
    mutable fnd::SpinLock lock_; // guards the fields below
    fnd::String name_;
    fnd::String jobDescription_;
    fnd::Ref<XTMessage> action_;
    fnd::Date fireDate_;
    double fireInterval_ = 0;
    bool recurring_ = false;
    bool idleOnly_ = false;
    bool suspended_ = false;
    bool localOnly_ = false;
    fnd::Ref<fnd::Object> destinationThread_;
    fnd::Ref<fnd::Object> replyThread_;
    fnd::Ref<fnd::Object> replyObject_;
    fnd::Selector replySelector_;
};
