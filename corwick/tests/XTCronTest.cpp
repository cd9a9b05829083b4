// The cron: jobs, the sorted job list, the one timer and the Cron messages.
// Most tests drive a cron on a thread of their own with the manual clock, so
// that "due" is decided by the test; the last one goes through the hub with
// the shared cron on the general thread and the real clock.

#include "MessagingTestSupport.hpp"
#include "corwick/threads/XTCron.hpp"
#include "corwick/threads/XTMessageHub.hpp"
#include "corwick/threads/XTRunLoopThread.hpp"
#include "fnd/Array.hpp"
#include "fnd/Clock.hpp"
#include "fnd/RunLoop.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace {

using msgtest::Collector;
using msgtest::eventuallyPumping;

constexpr uint32_t kActionCategory = 12;
constexpr uint32_t kActionTask = 0x300;

fnd::Ref<XTMessage> cronMessage(uint32_t task)
{
    return XTMessage::createWithCategory(kXTCategoryCron, task);
}

fnd::Ref<XTMessage> byName(uint32_t task, const char* name)
{
    auto message = cronMessage(task);
    message->payload()->setObject(fnd::String(name), kXTCron_NameKey);
    return message;
}

fnd::String actionName(const fnd::Ref<XTMessage>& action)
{
    return action->payload()->objectForKey("job").asString();
}

TEST(XTCronJob, IdentityDescriptionAndWhetherItStays)
{
    fnd::ManualClock clock(fnd::Date(5000));
    auto action = XTMessage::createWithCategory(kActionCategory, kActionTask);
    auto first = XTCronJob::createWithFireDate(fnd::Date(5001), "first", action);
    auto second = XTCronJob::createWithFireInterval(2.5, true, "second", action);
    EXPECT_EQ(second->jobID(), first->jobID() + 1);
    EXPECT_EQ(second->fireDate(), fnd::Date(5002.5));
    EXPECT_EQ(first->fireInterval(), 0.0);
    EXPECT_FALSE(first->isRecurring());

    first->setJobDescription("once");
    const std::string once = first->description().str();
    EXPECT_EQ(once.rfind("Job: first: once Next Fire Date: ", 0), 0u) << once;
    EXPECT_TRUE(once.ends_with("Interval: 0.000000 Recurring: No")) << once;
    EXPECT_TRUE(second->description().str().ends_with("Interval: 2.500000 Recurring: Yes"));

    // Only a recurring job with an interval and an action stays after firing;
    // the others would fall due again at once.
    struct Case {
        const char* label;
        double interval;
        bool recurring, hasAction, stays;
    } cases[] = {
        { "recurring", 1.0, true, true, true },
        { "one-shot", 1.0, false, true, false },
        { "recurring, interval 0", 0.0, true, true, false },
        { "recurring, no action", 1.0, true, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto job = XTCronJob::createWithFireInterval(c.interval, c.recurring, "job", c.hasAction ? action : nullptr);
        EXPECT_EQ(job->staysAfterFiring(), c.stays);
    }
}

// A cron on its own run-loop thread, driven by the manual clock. Actions are
// local only and go straight to `fired`, in the order the cron sends them.
class CronOnThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        thread = XTRunLoopThread::createWithName("Cron Test Thread");
        thread->start();
        ASSERT_TRUE(eventuallyPumping([&] { return thread->isRunning() && thread->OSThread(); }));
        cron = XTCron::createWithThread(thread);
    }
    void TearDown() override
    {
        onCron([&] { cron->invalidate(); });
        cron = nullptr;
        thread->stop();
        EXPECT_TRUE(eventuallyPumping([&] { return !thread->OSThread(); }));
    }

    // Runs `work` on the cron's thread and waits for it.
    void onCron(const std::function<void()>& work)
    {
        auto os = thread->OSThread();
        ASSERT_TRUE(os);
        ASSERT_TRUE(fnd::performOnThread(*os, work, true));
    }

    fnd::Ref<XTCronJob> job(const char* name, double secondsFromNow)
    {
        auto action = XTMessage::createWithCategory(kActionCategory, kActionTask);
        action->payload()->setObject(fnd::String(name), "job");
        auto made = XTCronJob::createWithFireDate(clock.now().dateByAddingTimeInterval(secondsFromNow), name, action);
        made->setIsLocalOnly(true);
        made->setDestinationThread(fired);
        return made;
    }

    void handle(fnd::Ref<XTError> (XTCron::*handler)(const fnd::Ref<XTMessage>&), const fnd::Ref<XTMessage>& m)
    {
        onCron([&] { (cron.get()->*handler)(m); });
    }

    void registerJob(const fnd::Ref<XTCronJob>& made)
    {
        auto message = cronMessage(kXTCronTaskRegister);
        message->payload()->setObject(made, kXTCron_JobKey);
        handle(&XTCron::registerTimerMessage, message);
    }

    // The armed fire date (nullopt: no timer) and the number of jobs, read on the cron's thread.
    std::optional<fnd::Date> armedDate()
    {
        std::optional<fnd::Date> date;
        onCron([&] {
            EXPECT_EQ(static_cast<bool>(cron->timer()), cron->nextFireDate().has_value());
            date = cron->nextFireDate();
        });
        return date;
    }
    uint32_t jobCount()
    {
        uint32_t n = 0;
        onCron([&] { n = cron->jobList()->count(); });
        return n;
    }

    fnd::ManualClock clock { fnd::Date(1000) }; // installed before any timer is made
    fnd::Ref<XTRunLoopThread> thread;
    fnd::Ref<XTCron> cron;
    fnd::Ref<Collector> fired = Collector::create();
};

TEST_F(CronOnThread, JobsFiveMillisecondsApartFireInOnePassInDateOrder)
{
    auto late = job("late", 1.005), early = job("early", 1.0);
    registerJob(late);
    EXPECT_EQ(armedDate(), late->fireDate());
    registerJob(early); // earlier: re-arms
    EXPECT_EQ(armedDate(), early->fireDate());
    EXPECT_EQ(jobCount(), 2u);

    // The clock stops at the early job's date: the late one can only fire
    // in the same pass.
    clock.advance(1.0);
    ASSERT_TRUE(fired->waitForCount(2));
    EXPECT_EQ(actionName(fired->at(0)).str(), "early");
    EXPECT_EQ(actionName(fired->at(1)).str(), "late");
    EXPECT_EQ(jobCount(), 0u); // one-shot jobs are removed
    EXPECT_EQ(armedDate(), std::nullopt);
}

TEST_F(CronOnThread, RemoveAllDisarmsAndLaterJobsStillFire)
{
    registerJob(job("a", 1.0));
    registerJob(job("b", 2.0));
    ASSERT_TRUE(armedDate());
    handle(&XTCron::removeAllTimersMessageHandler, cronMessage(kXTCronTaskRemoveAll));
    EXPECT_EQ(armedDate(), std::nullopt);
    EXPECT_EQ(jobCount(), 0u);

    clock.advance(3.0);
    registerJob(job("after", 0.5));
    clock.advance(0.5);
    ASSERT_TRUE(fired->waitForCount(1));
    EXPECT_EQ(actionName(fired->at(0)).str(), "after");
    EXPECT_EQ(fired->count(), 1u);
}

TEST_F(CronOnThread, SuspendedJobIsSkippedUntilResumedThenFiresAtOnce)
{
    auto a = job("a", 1.0), b = job("b", 2.0);
    registerJob(a);
    registerJob(b);
    handle(&XTCron::suspendTimerMessage, byName(kXTCronTaskSuspend, "a"));
    EXPECT_EQ(armedDate(), a->fireDate()); // suspending does not re-arm

    // The timer fires for "a", skips it and re-arms for "b".
    clock.advance(1.0);
    ASSERT_TRUE(eventuallyPumping([&] { return armedDate() == b->fireDate(); }));
    EXPECT_EQ(fired->count(), 0u);
    EXPECT_EQ(jobCount(), 2u);

    // "a" fell due while suspended: resumed, it fires at once and goes.
    auto resume = cronMessage(kXTCronTaskResume);
    resume->payload()->setObject(fnd::Value(a->jobID()), kXTCron_JobIDKey);
    handle(&XTCron::resumeTimerMessage, resume);
    ASSERT_TRUE(fired->waitForCount(1));
    EXPECT_EQ(actionName(fired->at(0)).str(), "a");
    EXPECT_TRUE(eventuallyPumping([&] { return jobCount() == 1u && armedDate() == b->fireDate(); }));
}

TEST_F(CronOnThread, RecurringJobStaysAndFiresAgainAfterItsInterval)
{
    auto action = XTMessage::createWithCategory(kActionCategory, kActionTask);
    action->payload()->setObject(fnd::String("tick"), "job");
    auto tick = XTCronJob::createWithFireInterval(0.5, true, "tick", action);
    tick->setIsLocalOnly(true);
    tick->setDestinationThread(fired);
    registerJob(tick);

    clock.advance(0.5);
    ASSERT_TRUE(fired->waitForCount(1));
    EXPECT_TRUE(eventuallyPumping([&] { return armedDate() == clock.now().dateByAddingTimeInterval(0.5); }));
    clock.advance(0.5);
    ASSERT_TRUE(fired->waitForCount(2));
    EXPECT_EQ(fired->at(0).get(), fired->at(1).get()); // the same action object each time
    EXPECT_EQ(jobCount(), 1u);
}

TEST_F(CronOnThread, UnregisterAnnouncesOnlyJobsItRemoved)
{
    // 8/9 notices travel through the hub to whoever subscribed.
    auto main = XTThread::mainThread();
    auto notices = Collector::create();
    main->addSubscriber(notices, Collector::selector(), kXTCategoryCron, kXTCronTaskUnregistered);
    ASSERT_TRUE(eventuallyPumping([] { return msgtest::routedTo(kXTCategoryCron, kXTCronTaskUnregistered) > 0; }));

    auto kept = job("kept", 5.0);
    registerJob(kept);
    handle(&XTCron::unregisterTimerMessage, byName(kXTCronTaskUnregister, "no such job"));
    EXPECT_EQ(jobCount(), 1u);

    auto byID = cronMessage(kXTCronTaskUnregister);
    byID->payload()->setObject(fnd::Value(kept->jobID()), kXTCron_JobIDKey);
    handle(&XTCron::unregisterTimerMessage, byID);
    EXPECT_EQ(jobCount(), 0u);
    EXPECT_EQ(armedDate(), std::nullopt);
    ASSERT_TRUE(eventuallyPumping([&] { return notices->count() == 1; }));
    EXPECT_EQ(notices->at(0)->payload()->objectForKey(kXTCron_JobKey).object().get(), kept.get());
    main->removeSubscriber(notices);
}

TEST_F(CronOnThread, ListRepliesWithTheJobsInDateOrder)
{
    auto second = job("second", 2.0), first = job("first", 1.0);
    registerJob(second);
    registerJob(first);
    auto replies = Collector::create();
    auto list = cronMessage(kXTCronTaskList);
    list->setReplyToThread(XTThread::mainThread());
    list->setReplyToTarget(replies);
    list->setReplyToSelector(Collector::selector());
    handle(&XTCron::listTimersMessageHandler, list);
    ASSERT_TRUE(eventuallyPumping([&] { return replies->count() == 1; }));
    auto jobs = replies->at(0)->payload()->objectForKey(kXTCron_JobListKey).as<fnd::Array>();
    ASSERT_TRUE(jobs);
    ASSERT_EQ(jobs->count(), 2u);
    EXPECT_EQ(jobs->objectAtIndex(0).object().get(), first.get());
    EXPECT_EQ(jobs->objectAtIndex(1).object().get(), second.get());
}

// The shared cron, made by the hub on MessageHub 2/5; jobs registered by
// message from the main thread fire through the hub.
TEST(XTCron, SharedCronFiresJobsThroughTheHub)
{
    auto main = XTThread::mainThread();
    main->sendMessage(XTMessage::createWithCategory(kXTCategoryMessageHub, kXTMHTaskCreateCron));
    ASSERT_TRUE(eventuallyPumping([] { return XTCron::isCronEnabled(); }));
    EXPECT_EQ(XTCron::cron()->thread(), XTThread::generalThread());

    auto worker = msgtest::startedThread("Cron Action Worker");
    auto got = Collector::create();
    worker->addSubscriber(got, Collector::selector(), kActionCategory, kActionTask + 1);
    ASSERT_TRUE(eventuallyPumping([] { return msgtest::routedTo(kActionCategory, kActionTask + 1) > 0; }));

    auto action = XTMessage::createWithCategory(kActionCategory, kActionTask + 1);
    XTCronJob::createWithFireInterval(0.02, false, "through the hub", action)->registerCronJob();
    ASSERT_TRUE(got->waitForCount(1));
    EXPECT_EQ(got->at(0).get(), action.get());

    // From a thread that is no XTThread nothing is sent.
    auto never = XTCronJob::createWithFireInterval(0.0, false, "never", action);
    std::thread foreign([&] { never->registerCronJob(); });
    foreign.join();
    EXPECT_FALSE(got->waitForCount(2, 0.2));

    worker->removeSubscriber(got);
    msgtest::finishThread(worker);
}

} // namespace
