// Run loops: modes, timers, signalled sources, descriptors, performs on other
// threads and delayed performs.

#include "fnd/Clock.hpp"
#include "fnd/Log.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/Thread.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Result = fnd::RunLoop::Result;
using fnd::RunLoopMode;
using lumtest::eventually;
using lumtest::isAsleep;

// Runs `body` on a fresh detached thread (so it gets a fresh run loop) and
// waits for it to end. The limit is far above any body's own waits.
void onLoopThread(std::function<void(fnd::RunLoop&)> body)
{
    std::atomic<bool> done { false };
    auto thread = fnd::Thread::detach([&] {
        body(fnd::RunLoop::current());
        done = true;
    }, "loop test");
    ASSERT_TRUE(thread);
    ASSERT_TRUE(eventually([&] { return done.load(); }, std::chrono::seconds(120)))
        << "the loop thread did not end";
}

// Waits until `thread` has ended.
bool ended(const fnd::Ref<fnd::Thread>& thread)
{
    return eventually([&] { return !thread->isRunning(); });
}

fnd::Date in(double seconds) { return fnd::Date::dateWithTimeIntervalSinceNow(seconds); }

TEST(RunLoop, EmptyModeFinishesAtOnce)
{
    onLoopThread([](fnd::RunLoop& loop) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(loop.runMode(RunLoopMode::defaultMode(), fnd::Date::distantFuture()), Result::Finished);
        loop.run();                                  // nothing to run either
        loop.runUntilDate(fnd::Date::distantFuture()); // nor here
        // Waiting at all would mean waiting for ever: the bound only has to be finite.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        // A timer in another mode does not count for this one.
        auto timer = fnd::Timer::timerWithTimeInterval(100, false, [](fnd::Timer&) { });
        loop.addTimer(timer, RunLoopMode::eventTrackingMode());
        EXPECT_EQ(loop.runMode(RunLoopMode::defaultMode(), fnd::Date::distantFuture()), Result::Finished);
        timer->invalidate();
        EXPECT_EQ(loop.runMode(RunLoopMode::eventTrackingMode(), fnd::Date::distantFuture()), Result::Finished);
    });
}

TEST(RunLoop, OneShotTimerFiresOnceAndDoesNotEndRunMode)
{
    onLoopThread([](fnd::RunLoop& loop) {
        int fired = 0;
        auto timer = fnd::Timer::scheduledTimerWithTimeInterval(0.01, false, [&](fnd::Timer&) { ++fired; });
        // A second, later timer keeps the mode busy so that the loop runs to its limit.
        auto keeper = fnd::Timer::scheduledTimerWithTimeInterval(100, false, [](fnd::Timer&) { });
        auto start = std::chrono::steady_clock::now();
        loop.runUntilDate(in(0.2));
        double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(fired, 1);
        EXPECT_FALSE(timer->isValid());
        EXPECT_GE(ran, 0.15); // the timer did not end the run
        EXPECT_LT(ran, 30.0); // nor did the loop wait for the keeper
        EXPECT_EQ(loop.runMode(RunLoopMode::defaultMode(), in(0.02)), Result::TimedOut);
        keeper->invalidate();
        EXPECT_EQ(loop.runMode(RunLoopMode::defaultMode(), in(5)), Result::Finished);
    });
}

TEST(RunLoop, TimersFireOnlyInTheirModes)
{
    onLoopThread([](fnd::RunLoop& loop) {
        std::vector<std::string> fired;
        auto tracking = fnd::Timer::create(fnd::Date::distantPast(), 0, false, [&](fnd::Timer&) { fired.push_back("tracking"); });
        auto common = fnd::Timer::create(fnd::Date::distantPast(), 0.001, true, [&](fnd::Timer&) { fired.push_back("common"); });
        loop.addTimer(tracking, RunLoopMode::eventTrackingMode());
        loop.addTimer(common, RunLoopMode::commonModes());

        loop.runMode(RunLoopMode::defaultMode(), in(0));
        EXPECT_EQ(fired, (std::vector<std::string> { "common" }));
        fired.clear();
        loop.runMode(RunLoopMode::eventTrackingMode(), in(0.05)); // a past date fires on the first pass
        EXPECT_EQ(fired.front(), "tracking");
        EXPECT_NE(std::find(fired.begin(), fired.end(), "common"), fired.end());
        fired.clear();
        loop.runMode("XTSynchRunLoopMode", in(0)); // a named mode is none of the common ones
        EXPECT_TRUE(fired.empty());
        common->invalidate();
    });
}

TEST(RunLoop, ManualClockDrivesTimersAndKeepsTheirPhase)
{
    fnd::ManualClock clock(fnd::Date(1000.0));
    onLoopThread([&](fnd::RunLoop& loop) {
        std::vector<double> firedAt;
        auto timer = fnd::Timer::create(fnd::Date(1010.0), 10.0, true,
            [&](fnd::Timer&) { firedAt.push_back(fnd::Date::now().timeIntervalSinceReferenceDate()); });
        loop.addTimer(timer, RunLoopMode::defaultMode());

        loop.runMode(RunLoopMode::defaultMode(), fnd::Date::now());
        EXPECT_TRUE(firedAt.empty()); // not due yet, however long real time runs
        clock.advance(10.0);
        loop.runMode(RunLoopMode::defaultMode(), fnd::Date::now());
        EXPECT_EQ(firedAt, (std::vector<double> { 1010.0 }));
        EXPECT_EQ(timer->fireDate(), fnd::Date(1020.0));

        // Late by 25 s: one firing, and the next date stays on the 10 s grid.
        clock.advance(27.0); // now 1037
        loop.runMode(RunLoopMode::defaultMode(), fnd::Date::now());
        EXPECT_EQ(firedAt.size(), 2u);
        EXPECT_EQ(timer->fireDate(), fnd::Date(1040.0));
        timer->invalidate();
    });
}

TEST(RunLoop, AdvancingTheManualClockWakesAWaitingLoop)
{
    fnd::ManualClock clock(fnd::Date(0.0));
    std::atomic<bool> fired { false };
    std::atomic<bool> waiting { false };
    auto thread = fnd::Thread::detach([&] {
        auto timer = fnd::Timer::create(fnd::Date(30.0), 0, false, [&](fnd::Timer&) { fired = true; });
        fnd::RunLoop::current().addTimer(timer, RunLoopMode::defaultMode());
        waiting = true;
        // The limit converts to 30 s of real time: only the advance can make
        // this return early.
        fnd::RunLoop::current().runUntilDate(fnd::Date(30.0));
    });
    ASSERT_TRUE(thread);
    // Advance only once the loop sleeps, so that the advance has to wake it.
    ASSERT_TRUE(eventually([&] { return waiting && isAsleep(thread->systemThreadID()); }));
    clock.advance(30.0);
    EXPECT_TRUE(eventually([&] { return fired.load(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(eventually([&] { return !thread->isRunning(); }, std::chrono::seconds(60)));
}

TEST(RunLoop, TimerAddedFromAnotherThreadFiresOnTheLoopThread)
{
    std::atomic<bool> running { false };
    std::atomic<pid_t> firedOn { 0 };
    auto keeper = fnd::RunLoopSource::create([] { });
    auto thread = fnd::Thread::detach([&] {
        fnd::RunLoop::current().addSource(keeper, RunLoopMode::defaultMode());
        running = true;
        fnd::RunLoop::current().runMode(RunLoopMode::defaultMode(), in(5), false);
    });
    ASSERT_TRUE(thread);
    ASSERT_TRUE(eventually([&] { return running && isAsleep(thread->systemThreadID()); }));
    auto timer = fnd::Timer::timerWithTimeInterval(0.01, false, [&](fnd::Timer&) {
        firedOn = static_cast<pid_t>(::gettid());
        fnd::RunLoop::current().stop();
    });
    thread->runLoop().addTimer(timer, RunLoopMode::defaultMode()); // while it waits
    ASSERT_TRUE(ended(thread));
    EXPECT_EQ(firedOn.load(), thread->systemThreadID());
}

TEST(RunLoop, SourceSignalledManyTimesPerformsOnce)
{
    onLoopThread([](fnd::RunLoop& loop) {
        int performed = 0;
        auto source = fnd::RunLoopSource::create([&] { ++performed; });
        loop.addSource(source, RunLoopMode::defaultMode());
        std::thread signaller([&] {
            for (int i = 0; i < 1000; ++i)
                source->signal();
        });
        signaller.join();
        EXPECT_EQ(loop.runMode(RunLoopMode::defaultMode(), in(5)), Result::HandledSource);
        EXPECT_EQ(performed, 1);
        EXPECT_EQ(loop.runMode(RunLoopMode::defaultMode(), in(0.02)), Result::TimedOut);
        EXPECT_EQ(performed, 1);
        source->invalidate();
        EXPECT_EQ(loop.runMode(RunLoopMode::defaultMode(), in(5)), Result::Finished);
    });
}

TEST(RunLoop, SelfSignallingSourceLetsADueTimerFireBetweenPerforms)
{
    fnd::ManualClock clock(fnd::Date(0.0));
    onLoopThread([&](fnd::RunLoop& loop) {
        std::string order;
        fnd::Ref<fnd::RunLoopSource> source;
        source = fnd::RunLoopSource::create([&] {
            order += 'S';
            if (order.size() == 2)
                clock.advance(1.0); // the timer falls due during this perform
            if (order.size() < 6)
                source->signal(); // serve the rest on a later pass
        });
        auto timer = fnd::Timer::create(fnd::Date(1.0), 0, false, [&](fnd::Timer&) { order += 'T'; });
        loop.addTimer(timer, RunLoopMode::defaultMode());
        loop.addSource(source, RunLoopMode::defaultMode());
        source->signal();
        for (int turn = 0; turn < 5; ++turn)
            EXPECT_EQ(loop.runMode(RunLoopMode::defaultMode(), fnd::Date::distantFuture()), Result::HandledSource);
        EXPECT_EQ(order, "SSTSSS");
        source->invalidate();
        source = nullptr;
    });
}

TEST(RunLoop, StopEndsTheRunningModeFromAnotherThread)
{
    onLoopThread([](fnd::RunLoop& loop) {
        auto keeper = fnd::Timer::scheduledTimerWithTimeInterval(100, false, [](fnd::Timer&) { });
        // A timer due at once tells the stopper that the mode runs; the stop
        // comes once the loop sleeps, so it has to wake the loop, well before
        // the limit a minute later.
        std::latch running(1);
        auto first = fnd::Timer::create(fnd::Date::distantPast(), 0, false, [&](fnd::Timer&) { running.count_down(); });
        loop.addTimer(first, RunLoopMode::defaultMode());
        const pid_t loopThread = static_cast<pid_t>(::gettid());
        std::atomic<bool> returned { false };
        std::thread stopper([&] {
            EXPECT_TRUE(eventually([&] { return running.try_wait() && isAsleep(loopThread); }));
            loop.stop();
            EXPECT_TRUE(eventually([&] { return returned.load(); }, std::chrono::seconds(20)))
                << "the stop did not wake the loop";
        });
        EXPECT_EQ(loop.runMode(RunLoopMode::defaultMode(), in(60), false), Result::Stopped);
        returned = true;
        stopper.join();
        // The stop was used up: the next run times out normally.
        EXPECT_EQ(loop.runMode(RunLoopMode::defaultMode(), in(0.01), false), Result::TimedOut);
        keeper->invalidate();
    });
}

TEST(RunLoop, ExceptionsInCallbacksAreCaughtAndTheLoopGoesOn)
{
    std::mutex linesMutex;
    std::vector<std::string> lines;
    auto previous = fnd::setLogSinkForTesting([&](std::string_view line) {
        std::lock_guard guard(linesMutex);
        lines.emplace_back(line);
    });
    onLoopThread([](fnd::RunLoop& loop) {
        int after = 0;
        auto thrower = fnd::Timer::create(fnd::Date::distantPast(), 0, false, [](fnd::Timer&) { throw std::runtime_error("timer"); });
        loop.addTimer(thrower, RunLoopMode::defaultMode());
        loop.perform([] { throw 42; });
        loop.perform([&] { ++after; });
        EXPECT_EQ(loop.runMode(RunLoopMode::defaultMode(), in(5)), Result::HandledSource);
        EXPECT_EQ(after, 1);
        EXPECT_FALSE(thrower->isValid());
    });
    fnd::setLogSinkForTesting(previous);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Exception!!!: timer (in timer)\n");
    EXPECT_EQ(lines[1], "Exception!!!: unknown exception (in perform)\n");
}

TEST(RunLoop, DescriptorSourceAndHostPollableDescriptor)
{
    onLoopThread([](fnd::RunLoop& loop) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::string received;
        ASSERT_TRUE(loop.addDescriptor(fds[0], POLLIN, [&](uint32_t) {
            char buffer[16];
            ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            received.append(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        }, RunLoopMode::defaultMode()));

        pollfd host { loop.descriptor(), POLLIN, 0 };
        EXPECT_EQ(::poll(&host, 1, 0), 0); // nothing due
        ASSERT_EQ(::write(fds[1], "ab", 2), 2);
        EXPECT_EQ(::poll(&host, 1, 10000), 1); // readable while the pipe has data
        EXPECT_EQ(loop.runMode(RunLoopMode::defaultMode(), fnd::Date::now()), Result::HandledSource);
        EXPECT_EQ(received, "ab");
        // Not watched in another mode.
        ASSERT_EQ(::write(fds[1], "c", 1), 1);
        loop.runMode(RunLoopMode::modalPanelMode(), in(0.02));
        EXPECT_EQ(received, "ab");
        loop.runMode(RunLoopMode::defaultMode(), in(1));
        EXPECT_EQ(received, "abc");

        // A perform from elsewhere makes the descriptor readable, and so
        // does a default-mode timer falling due while the loop is idle.
        loop.removeDescriptor(fds[0]);
        EXPECT_EQ(::poll(&host, 1, 0), 0);
        bool fired = false;
        fnd::Timer::scheduledTimerWithTimeInterval(0.01, false, [&](fnd::Timer&) { fired = true; });
        EXPECT_EQ(::poll(&host, 1, 10000), 1);
        EXPECT_EQ(loop.runMode(RunLoopMode::defaultMode(), fnd::Date::now()), Result::TimedOut);
        EXPECT_TRUE(fired);
        std::thread([&] { loop.perform([] { }); }).join();
        EXPECT_EQ(::poll(&host, 1, 10000), 1);
        EXPECT_EQ(loop.runMode(RunLoopMode::defaultMode(), fnd::Date::now()), Result::HandledSource);
        ::close(fds[0]);
        ::close(fds[1]);
        int file[2];
        ASSERT_EQ(::pipe(file), 0);
        ::close(file[1]);
        EXPECT_FALSE(loop.addDescriptor(-1, POLLIN, [](uint32_t) { }, RunLoopMode::defaultMode()));
        ::close(file[0]);
    });
}

TEST(RunLoop, PerformOnMainThreadRunsInlineOnMainAndWaitsFromWorkers)
{
    ASSERT_TRUE(fnd::Thread::isMainThread());
    bool inlineRan = false;
    EXPECT_TRUE(fnd::performOnMainThread([&] { inlineRan = true; }, true));
    EXPECT_TRUE(inlineRan); // at once, without the loop turning

    std::atomic<int> stage { 0 };
    std::atomic<bool> returned { false };
    auto worker = fnd::Thread::detach([&] {
        stage = 1;
        EXPECT_TRUE(fnd::performOnMainThread([&] { stage = 2; }, true));
        EXPECT_EQ(stage.load(), 2); // it ran before the call returned
        returned = true;
    });
    ASSERT_TRUE(worker);
    ASSERT_TRUE(eventually([&] { return stage == 1 && isAsleep(worker->systemThreadID()); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(returned); // blocked until the main loop runs
    EXPECT_TRUE(eventually([&] {
        fnd::RunLoop::main().runMode(RunLoopMode::defaultMode(), in(0.05));
        return returned.load();
    }));
    EXPECT_TRUE(ended(worker));
}

TEST(RunLoop, WaitingPerformOnAThreadRunsThereAndIsReleasedWhenTheThreadEnds)
{
    auto target = fnd::Thread::detach([] {
        auto keeper = fnd::Timer::scheduledTimerWithTimeInterval(1e9, false, [](fnd::Timer&) { });
        fnd::RunLoop::current().run(); // until the stop below
        keeper->invalidate();
    });
    ASSERT_TRUE(target);
    pid_t ranOn = 0;
    EXPECT_TRUE(fnd::performOnThread(*target, [&] { ranOn = static_cast<pid_t>(::gettid()); }, true));
    EXPECT_EQ(ranOn, target->systemThreadID());
    EXPECT_TRUE(fnd::performOnThread(*target, [] { fnd::RunLoop::current().stop(); }, false));

    // A thread that never turns its loop: the waiter is freed when it ends.
    auto leave = std::make_shared<std::latch>(1);
    auto idle = fnd::Thread::detach([leave] { leave->wait(); });
    ASSERT_TRUE(idle);
    std::atomic<pid_t> waiterThread { 0 };
    std::thread waiter([&] {
        waiterThread = static_cast<pid_t>(::gettid());
        EXPECT_FALSE(fnd::performOnThread(*idle, [] { ADD_FAILURE() << "ran on an ended thread"; }, true));
    });
    // End the thread only once the waiter sleeps on its request.
    EXPECT_TRUE(eventually([&] { return waiterThread != 0 && isAsleep(waiterThread); }));
    leave->count_down();
    waiter.join();
    EXPECT_TRUE(ended(target));
}

// Counts its live instances.
struct Tracked final : fnd::Object {
    static inline std::atomic<int> live { 0 };
    Tracked() { ++live; }
    ~Tracked() override { --live; }
};

TEST(RunLoop, InvalidTimersAndSourcesReleaseWhatTheirCallbacksHold)
{
    onLoopThread([](fnd::RunLoop& loop) {
        // Callbacks that hold their own timer or source make a cycle that
        // only dropping the callback breaks.
        auto timerHolder = std::make_shared<fnd::Ref<fnd::Timer>>();
        auto sourceHolder = std::make_shared<fnd::Ref<fnd::RunLoopSource>>();
        {
            auto held = fnd::make<Tracked>();
            *timerHolder = fnd::Timer::create(fnd::Date::distantFuture(), 1, true, [held, timerHolder](fnd::Timer&) { });
            *sourceHolder = fnd::RunLoopSource::create([held, sourceHolder] { });
        }
        fnd::Timer* timer = timerHolder->get();
        fnd::RunLoopSource* source = sourceHolder->get();
        loop.addTimer(*timerHolder, RunLoopMode::defaultMode());
        loop.addSource(*sourceHolder, RunLoopMode::defaultMode());
        timerHolder.reset();
        sourceHolder.reset();
        EXPECT_EQ(Tracked::live.load(), 1);

        std::thread([&] {
            timer->invalidate();
            source->invalidate();
        }).join();
        EXPECT_EQ(loop.runMode(RunLoopMode::defaultMode(), in(5)), Result::Finished);
        EXPECT_EQ(Tracked::live.load(), 0);

        // A one-shot timer lets go of its callback once it has fired.
        bool fired = false;
        {
            auto held = fnd::make<Tracked>();
            loop.addTimer(fnd::Timer::create(fnd::Date::distantPast(), 0, false, [held, &fired](fnd::Timer&) { fired = true; }),
                RunLoopMode::defaultMode());
        }
        loop.runMode(RunLoopMode::defaultMode(), in(0));
        EXPECT_TRUE(fired);
        EXPECT_EQ(Tracked::live.load(), 0);
    });
}

// A target object for delayed performs.
struct Target final : fnd::Object { };

TEST(RunLoop, CancelPreviousPerformRequestsMatchesTargetSelectorAndArgument)
{
    fnd::ManualClock clock(fnd::Date(0.0));
    onLoopThread([&](fnd::RunLoop& loop) {
        auto a = fnd::make<Target>();
        auto b = fnd::make<Target>();
        fnd::Selector update("update:");
        fnd::Selector redraw("redraw:");
        std::vector<std::string> ran;
        const fnd::ModeSet modes { RunLoopMode::defaultMode(), RunLoopMode::modalPanelMode() };
        auto request = [&](Target& target, fnd::Selector selector, int argument, std::string label) {
            fnd::performAfterDelay(target, selector, fnd::Value(argument), 0.2, modes, [&ran, label] { ran.push_back(label); });
        };
        request(*a, update, 1, "a update 1");
        request(*a, update, 2, "a update 2");
        request(*a, redraw, 1, "a redraw 1");
        request(*b, update, 1, "b update 1");
        EXPECT_EQ(a->retainCount(), 4); // retained while pending

        fnd::cancelPreviousPerformRequests(*a, update, fnd::Value(1));
        clock.advance(0.2);
        loop.runMode(RunLoopMode::modalPanelMode(), fnd::Date::now());
        std::sort(ran.begin(), ran.end());
        EXPECT_EQ(ran, (std::vector<std::string> { "a redraw 1", "a update 2", "b update 1" }));
        EXPECT_EQ(a->retainCount(), 1);

        ran.clear();
        request(*a, update, 1, "again 1");
        request(*a, redraw, 2, "again 2");
        request(*b, redraw, 2, "b again");
        fnd::cancelPreviousPerformRequests(*a); // every request of a
        clock.advance(0.2);
        loop.runMode(RunLoopMode::defaultMode(), fnd::Date::now());
        EXPECT_EQ(ran, (std::vector<std::string> { "b again" }));
    });
}

} // namespace
