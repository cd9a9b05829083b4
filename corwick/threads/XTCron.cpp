/*
 * Fires timed jobs from a single run-loop timer on the thread the cron was made for. Creation
 * subscribes the handlers to that thread; they find a job, change it or the list, and call
 * rescheduleTimer where the next date may have changed. Arming picks the earliest job that is not
 * suspended, and timerFired sends what is due and arms again. timer_ and nextFireDate_ together
 * decide whether re-arming may be skipped, so code that removes jobs resets the date first. The
 * list and timer have no lock and rely on the owner thread; the mutex guards only the making of
 * the shared instance.
 */
#include "corwick/threads/XTCron.hpp"

#include "corwick/threads/XTMessageHub.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/RunLoop.hpp"

#include <atomic>
#include <mutex>

namespace {

constexpr uint32_t kJobListCapacity = 100;
// Jobs due this close after the timer's moment fire in the same pass.
constexpr double kFiringWindow = 0.01;

// Ties a task number to the name of the method that serves it.
struct Handler {
    uint32_t task;
    const char* selector;
};

// The names must match those registered in setUpCron letter for letter, because subscriptions find
// the method by selector. A new task needs a line in both places. Tasks 8 and 9 are absent because
// the cron sends them itself.
constexpr Handler kHandlers[] = {
    { kXTCronTaskRegister, "registerTimerMessage:" },
    { kXTCronTaskUnregister, "unregisterTimerMessage:" },
    { kXTCronTaskSuspend, "suspendTimerMessage:" },
    { kXTCronTaskResume, "resumeTimerMessage:" },
    { kXTCronTaskList, "listTimersMessageHandler:" },
    { kXTCronTaskRemoveAll, "removeAllTimersMessageHandler:" },
};

void setUpCron(fnd::ClassBuilder<XTCron>& builder)
{
    builder.method("registerTimerMessage:", &XTCron::registerTimerMessage);
    builder.method("unregisterTimerMessage:", &XTCron::unregisterTimerMessage);
    builder.method("suspendTimerMessage:", &XTCron::suspendTimerMessage);
    builder.method("resumeTimerMessage:", &XTCron::resumeTimerMessage);
    builder.method("listTimersMessageHandler:", &XTCron::listTimersMessageHandler);
    builder.method("removeAllTimersMessageHandler:", &XTCron::removeAllTimersMessageHandler);
}

// Stored with release only after the handlers are subscribed, so a thread that loads the pointer
// with acquire sees a finished cron.
std::atomic<XTCron*> sCron { nullptr };

// The shared success error every handler answers.
fnd::Ref<XTError> ok() { return fnd::Ref<XTError>::retain(XTError::noErrorObj()); }

std::mutex& cronLock()
{
    // Allocated once and never deleted, so the mutex works during static initialisation and is
    // still there while other statics are destroyed at exit.
    static std::mutex* const sLock = new std::mutex();
    return *sLock;
}

// The hub makes the cron when it handles MessageHub 2/5.
const bool sStarterInstalled = [] {
    XTMessageHub::setServiceStarter(kXTMHTaskCreateCron, [] { XTCron::cron(); });
    return true;
}();

} // namespace

FND_DEFINE_CLASS(XTCron, setUpCron)

fnd::Ref<XTCron> XTCron::cron()
{
    if (XTCron* existing = sCron.load(std::memory_order_acquire))
        return fnd::Ref<XTCron>::retain(existing);
    std::lock_guard guard(cronLock());
    // Another thread may have made the cron while this one waited for the lock; without the second
    // look there would be two, each with its own subscriptions.
    if (XTCron* existing = sCron.load(std::memory_order_acquire))
        return fnd::Ref<XTCron>::retain(existing);
    auto made = createWithThread(XTThread::generalThread());
    sCron.store(made.get(), std::memory_order_release);
    made->retain(); // the shared instance is never released
    return made;
}

// Tells whether the shared instance exists, without making it. A cron made directly with
// createWithThread does not count.
bool XTCron::isCronEnabled() { return sCron.load(std::memory_order_acquire) != nullptr; }

fnd::Ref<XTCron> XTCron::createWithThread(const fnd::Ref<XTThread>& thread)
{
    if (!thread)
        return nullptr;
    auto made = fnd::Ref<XTCron>::adopt(new XTCron(thread));
    // Subscribing takes further references to the object, so it waits until a Ref owns it and is
    // not done in the constructor.
    made->subscribeHandlers();
    return made;
}

XTCron::XTCron(const fnd::Ref<XTThread>& thread)
    : thread_(thread)
    , jobList_(XTList::createWithCapacity(kJobListCapacity))
{
    // Sorts by the "fireDate" property that XTCronJob registers, earliest first; the scans below
    // depend on that order.
    jobList_->setSortDescriptor(fnd::SortDescriptor(fnd::String("fireDate"), true));
}

XTCron::~XTCron() = default;

void XTCron::subscribeHandlers()
{
    auto self = fnd::Ref<fnd::Object>::retain(this);
    for (const Handler& handler : kHandlers)
        thread_->addSubscriber(self, fnd::Selector(handler.selector), kXTCategoryCron, handler.task, false);
}

void XTCron::invalidate()
{
    owner_.assertOwner("XTCron");
    thread_->removeSubscriber(fnd::Ref<fnd::Object>::retain(this));
    // The timer's callback retains the cron and the cron retains the timer, so dropping the timer
    // breaks that cycle.
    disarm();
    nextFireDate_.reset();
}

// Handlers

fnd::Ref<XTCronJob> XTCron::findJob(const XTMessage& message) const
{
    auto payload = message.payload();
    // The ID wins when both keys are present: if no job has that ID, the result is null even when
    // the name would match.
    const bool byID = message.hasKey(kXTCron_JobIDKey);
    const int32_t jobID = byID ? payload->objectForKey(kXTCron_JobIDKey).intValue() : 0;
    const fnd::String name = byID ? fnd::String() : payload->objectForKey(kXTCron_NameKey).asString();
    // An empty name would otherwise match the first job without a name.
    if (!byID && name.isEmpty())
        return nullptr;
    for (XTListNode* node = jobList_->head(); node; node = node->next) {
        auto* job = dynamic_cast<XTCronJob*>(node->object);
        if (!job)
            continue;
        // Names need not be unique; the first match in list order is taken.
        if (byID ? job->jobID() == jobID : job->name() == name)
            return fnd::Ref<XTCronJob>::retain(job);
    }
    return nullptr;
}

void XTCron::announce(uint32_t task, const fnd::Ref<XTCronJob>& job)
{
    auto notice = XTMessage::createWithCategory(kXTCategoryCron, task);
    notice->payload()->setObject(job, kXTCron_JobKey);
    thread_->sendMessage(notice);
}

fnd::Ref<XTError> XTCron::registerTimerMessage(const fnd::Ref<XTMessage>& message)
{
    owner_.assertOwner("XTCron");
    auto job = message ? message->payload()->objectForKey(kXTCron_JobKey).as<XTCronJob>() : nullptr;
    if (job) {
        jobList_->pushBackObject(job);
        announce(kXTCronTaskRegistered, job);
    }
    // A message without a job also gets here; with a timer armed, the call then changes nothing.
    rescheduleTimer(job);
    return ok();
}

fnd::Ref<XTError> XTCron::unregisterTimerMessage(const fnd::Ref<XTMessage>& message)
{
    owner_.assertOwner("XTCron");
    auto job = message ? findJob(*message) : nullptr;
    if (!job)
        return ok();
    jobList_->findAndRemoveObject(job);
    // The armed timer may belong to the removed job. Clearing the date gets past the early return
    // in rescheduleTimer, which then picks the next job.
    nextFireDate_.reset();
    rescheduleTimer(nullptr);
    announce(kXTCronTaskUnregistered, job);
    return ok();
}

fnd::Ref<XTError> XTCron::suspendTimerMessage(const fnd::Ref<XTMessage>& message)
{
    owner_.assertOwner("XTCron");
    // The timer stays armed: when it was armed for this job, it fires and skips it.
    if (auto job = message ? findJob(*message) : nullptr)
        job->setIsSuspended(true);
    return ok();
}

fnd::Ref<XTError> XTCron::resumeTimerMessage(const fnd::Ref<XTMessage>& message)
{
    owner_.assertOwner("XTCron");
    if (auto job = message ? findJob(*message) : nullptr) {
        // Must come before rescheduling, since the scan skips suspended jobs.
        job->setIsSuspended(false);
        rescheduleTimer(job);
    }
    return ok();
}

fnd::Ref<XTError> XTCron::listTimersMessageHandler(const fnd::Ref<XTMessage>& message)
{
    owner_.assertOwner("XTCron");
    if (!message)
        return ok();
    if (auto reply = message->newReply()) {
        reply->payload()->setObject(jobList_->toArray(), kXTCron_JobListKey);
        reply->sendReply();
    }
    return ok();
}

fnd::Ref<XTError> XTCron::removeAllTimersMessageHandler(const fnd::Ref<XTMessage>&)
{
    owner_.assertOwner("XTCron");
    // Lets rescheduleTimer run through; it finds the list empty, so the old timer is dropped and
    // none is made.
    nextFireDate_.reset();
    jobList_->clear();
    rescheduleTimer(nullptr);
    return ok();
}

// The timer

void XTCron::disarm()
{
    // timer_ is already null when the old timer is invalidated, so a late firing fails the
    // identity check in timerFired.
    if (auto spent = std::exchange(timer_, nullptr))
        spent->invalidate();
}

void XTCron::rescheduleTimer(const fnd::Ref<XTCronJob>& job)
{
    owner_.assertOwner("XTCron");
    if (timer_ && nextFireDate_) {
        // With the timer armed for 12:00:10, a job due at 12:00:20 leaves it alone, while one due
        // at 12:00:05 goes on to re-arm.
        if (!job || !(job->fireDate() < *nextFireDate_))
            return; // only an earlier job re-arms
    }
    disarm();
    nextFireDate_.reset();
    // New jobs are appended at the end and recurring ones change their date in place, so the order
    // may be stale here.
    jobList_->sort();
    fnd::Ref<XTCronJob> first;
    for (XTListNode* node = jobList_->head(); node && !first; node = node->next) {
        auto* candidate = dynamic_cast<XTCronJob*>(node->object);
        if (candidate && !candidate->isSuspended())
            first = fnd::Ref<XTCronJob>::retain(candidate);
    }
    if (!first)
        return; // no job left to wait for: no timer
    nextFireDate_ = first->fireDate();
    // The timer holds the cron until it fires or is invalidated.
    timer_ = fnd::Timer::create(*nextFireDate_, 0, false,
        [self = fnd::Ref<XTCron>::retain(this)](fnd::Timer& fired) { self->timerFired(fired); });
    // Uses the run loop of the calling thread, another reason this must run on the cron's own
    // thread.
    fnd::RunLoop::current().addTimer(timer_, fnd::RunLoopMode::defaultMode());
}

void XTCron::timerFired(fnd::Timer& timer)
{
    owner_.assertOwner("XTCron");
    if (&timer != timer_.get())
        return; // a timer disarmed while its firing was on its way
    // Taken once, before any job fires. With a limit of 10.010, a job due at 10.008 fires now and
    // one due at 10.020 waits for the next timer.
    const fnd::Date limit = fnd::Date::dateWithTimeIntervalSinceNow(kFiringWindow);
    jobList_->sort();
    auto jobs = jobList_->objectEnumerator();
    while (auto job = jobs->nextObject().as<XTCronJob>()) {
        // The list is sorted, so no later entry can be due either.
        if (job->fireDate() > limit)
            break;
        // A skipped job stays in the list with its old date and is considered again once resumed.
        if (job->isSuspended())
            continue;
        job->fire();
        // fire() has already moved a recurring job to its next date, but its place in the list
        // stays as it was until the next sort. Removing through the enumerator lets the walk
        // continue.
        if (!job->staysAfterFiring())
            jobList_->removeObjectAtEnumerator(jobs.get());
    }
    jobs = nullptr;
    // The spent timer is still in timer_; without this reset rescheduleTimer would take it for an
    // armed one and return, and no job would fire again.
    nextFireDate_.reset();
    rescheduleTimer(nullptr);
}

fnd::String XTCron::description() const
{
    return fnd::String::format("XTCron: Entries: %@", jobList_->description());
}
