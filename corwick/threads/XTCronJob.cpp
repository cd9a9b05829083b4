/*
 * Holds one timed job: when it is due, the message it sends and the route that message takes. The
 * cron calls fire() on its own thread, then asks staysAfterFiring() whether to keep the job; a
 * recurring job has by then computed its next date. Registering, removing, suspending and resuming
 * go the other way, as cron messages sent from the calling thread. Since other threads may read or
 * change a job meanwhile, its mutable fields are guarded by one spin lock, which is held only to
 * copy or swap values and not while messages are sent.
 */
#include "corwick/threads/XTCronJob.hpp"

#include "corwick/base/XTID.hpp"
#include "corwick/threads/XTCron.hpp"
#include "corwick/threads/XTThread.hpp"
#include "corwick/threads/XTThreadPool.hpp"
#include "fnd/ClassInfo.hpp"

#include <mutex>

namespace {

void setUpCronJob(fnd::ClassBuilder<XTCronJob>& builder)
{
    fnd::Property fireDate;
    fireDate.getter = [](const fnd::Object& job) {
        return fnd::Value(static_cast<const XTCronJob&>(job).fireDate());
    };
    // The cron's list sorts on this property by name, so renaming it here means renaming it in the
    // sort descriptor too.
    builder.property("fireDate", std::move(fireDate));
    builder.property("name", &XTCronJob::name);
    builder.property("jobID", &XTCronJob::jobID);
    builder.method("fire", &XTCronJob::fire);
}

// The class-wide job ID counter, made once (thread-safe static initialisation).
XTID& jobIDCounter()
{
    // Leaked on purpose, so jobs made or used during process exit still find the counter.
    static XTID* const sCounter = XTID::create().leak();
    return *sCounter;
}

// The thread object that sends for the job: an XTThread or a pool.
struct Sender {
    // At most one pointer is set, and neither owns its object: the caller must keep its own
    // reference while using them.
    XTThread* thread = nullptr;
    XTThreadPool* pool = nullptr;
    explicit operator bool() const { return thread || pool; }
};

Sender senderFor(fnd::Object* object)
{
    Sender sender;
    // A null object gives an empty Sender, because dynamic_cast of null is null. So does an object
    // that is neither a thread nor a pool.
    sender.thread = dynamic_cast<XTThread*>(object);
    if (!sender.thread)
        sender.pool = dynamic_cast<XTThreadPool*>(object);
    return sender;
}

} // namespace

FND_DEFINE_CLASS(XTCronJob, setUpCronJob)

XTCronJob::XTCronJob()
    : jobID_(jobIDCounter().nextID())
{
}

fnd::Ref<XTCronJob> XTCronJob::createWithFireInterval(
    double interval, bool recurring, const fnd::String& name, const fnd::Ref<XTMessage>& action)
{
    auto job = fnd::Ref<XTCronJob>::adopt(new XTCronJob());
    // Also sets the first fire date, counted from creation and not from registration: 60 seconds
    // at 12:00:00 gives 12:01:00 even if the job is registered later.
    job->setFireInterval(interval);
    job->setIsRecurring(recurring);
    job->setName(name);
    job->setAction(action);
    return job;
}

fnd::Ref<XTCronJob> XTCronJob::createWithFireDate(
    fnd::Date fireDate, const fnd::String& name, const fnd::Ref<XTMessage>& action)
{
    // The interval and the recurring flag are not set here and keep their defaults.
    auto job = fnd::Ref<XTCronJob>::adopt(new XTCronJob());
    job->setFireDate(fireDate);
    job->setName(name);
    job->setAction(action);
    return job;
}

void XTCronJob::setFireInterval(double seconds)
{
    {
        // The scope ends before calcNextFireDate, which takes the same lock again.
        std::lock_guard guard(lock_);
        fireInterval_ = seconds;
    }
    calcNextFireDate();
}

void XTCronJob::calcNextFireDate()
{
    // Counts from now, not from the previous date, so a late firing shifts the rest: with 60
    // seconds, a job due at 12:00:00 but fired at 12:00:02 is next due at 12:01:02. fireInterval()
    // locks by itself, so it is read before the guard.
    const fnd::Date next = fnd::Date::dateWithTimeIntervalSinceNow(fireInterval());
    std::lock_guard guard(lock_);
    fireDate_ = next;
}

void XTCronJob::fire()
{
    // The local reference keeps the message alive if another thread replaces the action meanwhile.
    // Without an action the date stays as it is, and staysAfterFiring() answers false.
    auto message = action();
    if (!message)
        return;
    // A reply already knows where it goes, so the reply thread, object and selector are ignored.
    if (message->isReply()) {
        message->sendReply();
    } else {
        // Each getter locks separately, so a change made between two calls can mix old and new
        // values. The references held here keep the raw pointers in replySender valid.
        const auto reply = replyThread();
        const auto object = replyObject();
        const fnd::Selector selector = replySelector();
        const auto destination = destinationThread();
        const bool local = isLocalOnly();
        const Sender replySender = senderFor(reply.get());
        // All three parts are needed to receive an answer. If one is missing, the general thread
        // sends the message and no reply target is passed.
        if (replySender && object && selector) {
            // The destination is used for local sends only.
            if (local) {
                if (replySender.thread)
                    replySender.thread->sendLocalMessage(message, destination, object, selector);
                else
                    replySender.pool->sendLocalMessage(message, destination, object, selector);
            } else if (replySender.thread) {
                replySender.thread->sendMessage(message, object, selector);
            } else {
                replySender.pool->sendMessage(message, object, selector);
            }
        } else if (auto general = XTThread::generalThread()) {
            if (local)
                general->sendLocalMessage(message, destination);
            else
                general->sendMessage(message);
        }
    }
    // The interval must be positive: with 0 the next date would be now. staysAfterFiring() makes
    // the same test, so such a job is removed after one firing.
    if (isRecurring() && fireInterval() > 0)
        calcNextFireDate();
}

bool XTCronJob::staysAfterFiring() const
{
    std::lock_guard guard(lock_);
    // Reads the fields directly, because the getters would take the lock already held here.
    return recurring_ && fireInterval_ > 0 && action_;
}

void XTCronJob::sendCronMessage(uint32_t task)
{
    // On a thread without an XTThread object nothing is sent, and the caller is not told.
    auto sender = XTThread::currentThread();
    if (!sender)
        return;
    auto message = XTMessage::createWithCategory(kXTCategoryCron, task);
    // Registration carries the job itself, which the cron does not yet have. The other tasks send
    // just the ID, which the cron looks up in its list, so they do nothing for a job that is not
    // registered.
    if (task == kXTCronTaskRegister)
        message->payload()->setObject(fnd::Ref<fnd::Object>::retain(this), kXTCron_JobKey);
    else
        message->payload()->setObject(fnd::Value(jobID_), kXTCron_JobIDKey);
    sender->sendMessage(message);
}

void XTCronJob::registerCronJob() { sendCronMessage(kXTCronTaskRegister); }
void XTCronJob::deregisterCronJob() { sendCronMessage(kXTCronTaskUnregister); }
// Does not touch the suspended flag; the cron's handler sets it when it receives the message.
void XTCronJob::sendSuspendJob() { sendCronMessage(kXTCronTaskSuspend); }
void XTCronJob::sendResumeJob() { sendCronMessage(kXTCronTaskResume); }

// Fields

#define XT_CRONJOB_GET(Type, getter, field)   \
    Type XTCronJob::getter() const            \
    {                                         \
        std::lock_guard guard(lock_);         \
        return field;                         \
    }
// Writes the field and nothing more. Changing the fire date of a registered job does not move the
// cron's armed timer.
#define XT_CRONJOB_SET(Type, setter, field)   \
    void XTCronJob::setter(Type value)        \
    {                                         \
        std::lock_guard guard(lock_);         \
        field = value;                        \
    }

// Each getter returns a copy made under the lock, so a returned string or reference stays valid
// after another thread replaces the field.
XT_CRONJOB_GET(fnd::String, name, name_)
XT_CRONJOB_GET(fnd::String, jobDescription, jobDescription_)
XT_CRONJOB_GET(fnd::Ref<XTMessage>, action, action_)
XT_CRONJOB_GET(fnd::Date, fireDate, fireDate_)
XT_CRONJOB_GET(double, fireInterval, fireInterval_)
XT_CRONJOB_GET(bool, isRecurring, recurring_)
XT_CRONJOB_GET(bool, isIdleTimeOnly, idleOnly_)
XT_CRONJOB_GET(bool, isSuspended, suspended_)
XT_CRONJOB_GET(bool, isLocalOnly, localOnly_)
XT_CRONJOB_GET(fnd::Ref<fnd::Object>, destinationThread, destinationThread_)
XT_CRONJOB_GET(fnd::Ref<fnd::Object>, replyThread, replyThread_)
XT_CRONJOB_GET(fnd::Ref<fnd::Object>, replyObject, replyObject_)
XT_CRONJOB_GET(fnd::Selector, replySelector, replySelector_)
XT_CRONJOB_SET(fnd::Date, setFireDate, fireDate_)
XT_CRONJOB_SET(bool, setIsRecurring, recurring_)
XT_CRONJOB_SET(bool, setIsIdleTimeOnly, idleOnly_)
XT_CRONJOB_SET(bool, setIsSuspended, suspended_)
XT_CRONJOB_SET(bool, setIsLocalOnly, localOnly_)
XT_CRONJOB_SET(fnd::Selector, setReplySelector, replySelector_)

#undef XT_CRONJOB_GET
#undef XT_CRONJOB_SET

// The retaining setters release the old value outside the lock (its last
// release may run arbitrary code).
template<class T>
static void exchangeField(fnd::SpinLock& lock, T& field, const T& value)
{
    // Declared outside the inner scope so that it is destroyed after the guard has unlocked; a
    // destructor that calls back into the job would otherwise meet its own lock.
    T old;
    {
        std::lock_guard guard(lock);
        old = std::exchange(field, value);
    }
}

void XTCronJob::setName(const fnd::String& name) { exchangeField(lock_, name_, name); }
void XTCronJob::setJobDescription(const fnd::String& text) { exchangeField(lock_, jobDescription_, text); }
void XTCronJob::setAction(const fnd::Ref<XTMessage>& action) { exchangeField(lock_, action_, action); }
void XTCronJob::setDestinationThread(const fnd::Ref<fnd::Object>& thread)
{
    exchangeField(lock_, destinationThread_, thread);
}
void XTCronJob::setReplyThread(const fnd::Ref<fnd::Object>& thread) { exchangeField(lock_, replyThread_, thread); }
void XTCronJob::setReplyObject(const fnd::Ref<fnd::Object>& object) { exchangeField(lock_, replyObject_, object); }

fnd::String XTCronJob::description() const
{
    // All five values are copied under one lock, so they belong to the same moment; the formatting
    // then runs without it.
    fnd::String name, text;
    fnd::Date date;
    double interval;
    bool recurring;
    {
        std::lock_guard guard(lock_);
        name = name_;
        text = jobDescription_;
        date = fireDate_;
        interval = fireInterval_;
        recurring = recurring_;
    }
    // The c_str() pointer belongs to a temporary that lives until the end of this full expression,
    // so it must not be moved into a variable of its own.
    return fnd::String::format("Job: %@: %@ Next Fire Date: %s Interval: %f Recurring: %@", name, text,
        date.description().c_str(), interval, fnd::String(recurring ? "Yes" : "No"));
}
