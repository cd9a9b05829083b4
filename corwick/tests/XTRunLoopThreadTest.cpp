// Run-loop threads, the main thread, detached calls, the shared threads and
// start-up.

#include "MessagingTestSupport.hpp"
#include "corwick/threads/XTCoreInit.hpp"
#include "corwick/threads/XTMainRunLoopThread.hpp"
#include "corwick/threads/XTMessageHub.hpp"
#include "corwick/threads/XTRunLoopThread.hpp"
#include "corwick/threads/XTThreadMessages.hpp"
#include "corwick/threads/XTThreadSendOnlyDetached.hpp"
#include "corwick/threads/XTThreadType.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using msgtest::Collector;
using msgtest::eventuallyPumping;

// Reads the shared threads before calling XTCoreInit itself, so it expects start-up to have run
// already in this process. It then runs start-up again and compares the thread pointers and the
// length of the thread list.
TEST(XTCoreInit, MakesTheSharedThreadsOnce)
{
    auto main = XTThread::mainThread();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->name().str(), "Main Thread");
    EXPECT_EQ(main->state(), kXTThreadStateWaiting);
    EXPECT_EQ(XTThread::generalThread()->name().str(), "Corwick General Purpose Thread");
    EXPECT_EQ(XTThread::proxyThread()->name().str(), "Corwick Proxy Thread");
    EXPECT_EQ(XTMessageHub::hub()->name().str(), "MessageHub");
    EXPECT_EQ(XTMessageHub::hub()->priority(), 3);

    // A shared thread that entered the list between the two counts would change the result, so all
    // of them must be running first.
    ASSERT_TRUE(msgtest::sharedThreadsRunning());
    auto general = XTThread::generalThread(), proxy = XTThread::proxyThread();
    const size_t before = XTThread::threadList()->count();
    // A second set of threads would show up as a changed pointer or a longer list.
    XTCoreInit();
    XTThread::initMainThread();
    EXPECT_EQ(XTThread::mainThread(), main);
    EXPECT_EQ(XTThread::generalThread(), general);
    EXPECT_EQ(XTThread::proxyThread(), proxy);
    EXPECT_EQ(XTThread::threadList()->count(), before);
}

TEST(XTMainRunLoopThread, StopChangesNothingAndPumpingServesMessages)
{
    auto main = XTThread::mainThread();
    // For the main thread stop() reports success yet leaves it running, unlike the run-loop thread
    // below, whose second stop() gives kXTErrorNotRunning.
    EXPECT_EQ(main->stop(), XTError::noError());
    EXPECT_TRUE(main->isRunning());

    auto target = Collector::create();
    main->addSubscriber(target, Collector::selector(), 12, 80, true);
    XTThread::generalThread()->sendLocalMessage(XTMessage::createWithCategory(12, 80), main);
    // The test itself runs on the main thread, so it has to turn the loop while it waits; a plain
    // blocking wait would hold up the very thread that delivers the message.
    ASSERT_TRUE(eventuallyPumping([&] { return target->count() == 1; }));
    EXPECT_EQ(target->threadAt(0), std::this_thread::get_id());
    // The main thread outlives this test, so a subscription left behind would still be there for
    // later tests.
    main->removeSubscriber(target);

    auto asMain = fnd::dynamicRefCast<XTMainRunLoopThread>(main);
    ASSERT_TRUE(asMain);
    asMain->enableRunLoopMode(fnd::String()); // changes nothing
}

TEST(XTMainRunLoopThread, AnswersSynchroniseFromOtherThreads)
{
    // A thread that waits on the main thread is released once the main loop turns.
    ASSERT_TRUE(msgtest::sharedThreadsRunning());
    std::atomic<bool> done { false };
    // The waiter has the proxy thread call synchWithThread on the main thread. It needs a thread
    // of its own because the test thread must stay free to turn the main loop.
    std::thread waiter([&] {
        auto proxy = XTThread::proxyThread();
        fnd::performOnThread(*proxy->OSThread(), [&] { proxy->synchWithThread(XTThread::mainThread()); }, true);
        done = true;
    });
    EXPECT_TRUE(eventuallyPumping([&] { return done.load(); }));
    // Joining comes after the pumping. Joined first, the main thread would block on a waiter that
    // is itself waiting for the main loop.
    waiter.join();
}

TEST(XTRunLoopThread, StoppedThreadEndsInStopping)
{
    auto thread = XTRunLoopThread::createWithName("Run Loop Worker");
    EXPECT_EQ(thread->type(), kXTThreadTypeRunLoop);
    thread->start();
    ASSERT_TRUE(eventuallyPumping([&] { return thread->isRunning(); }));
    auto target = Collector::create();
    thread->addSubscriber(target, Collector::selector(), 12, 81, true);
    XTThread::mainThread()->sendLocalMessage(XTMessage::createWithCategory(12, 81), thread);
    ASSERT_TRUE(target->waitForCount(1));

    // The id is read while the thread still runs, because the lookup below uses it to see when the
    // thread has gone.
    const pid_t tid = thread->machThread();
    EXPECT_EQ(thread->stop(), XTError::noError());
    // stop() can return before the thread has ended. The state stays at Stopping and so cannot
    // mark the end; the id vanishing from the lookup does.
    ASSERT_TRUE(eventuallyPumping([&] { return !XTThread::threadForMachThread(tid); }));
    EXPECT_EQ(thread->state(), kXTThreadStateStopping);
    EXPECT_FALSE(thread->isRunning());
    EXPECT_EQ(thread->stop(), kXTErrorNotRunning);
}

TEST(XTRunLoopThread, SynchronousRepliesNeedNoTurnOfTheRunLoop)
{
    auto general = XTThread::generalThread();
    auto target = Collector::create();
    general->addSubscriber(target, fnd::Selector("answer:"),
        [](fnd::Object&, const fnd::Ref<XTMessage>& message) {
            auto payload = fnd::Dictionary::createMutable();
            payload->setObject(fnd::Value(42), "answer");
            message->replyWithPayload(payload);
        },
        12, 82);
    // A foreign thread's synchronous send through the proxy thread.
    auto message = XTMessage::createWithCategory(12, 82);
    // join() blocks the main thread without pumping, so the whole exchange has to finish while the
    // main loop stands still. It also makes reading the message below free of races with the
    // sender.
    std::thread([&] { XTThread::sendSynchMessage(message); }).join();
    // The reply comes back in the message that was sent: the same object now carries the answer 42
    // and counts as a reply.
    EXPECT_EQ(message->payload()->objectForKey("answer").intValue(), 42);
    EXPECT_EQ(message->state(), kXTMessageStateDistributed);
    EXPECT_TRUE(message->isReply());
    general->removeSubscriber(target);
}

TEST(XTThreadSendOnlyDetached, RunsOneCallAndStops)
{
    auto target = Collector::create();
    auto detached = XTThreadSendOnlyDetached::create();
    detached->detachForSelector(fnd::Selector("ping"), target);
    // Nothing calls stop() here; the thread reaches Stopped by itself once its one call is done.
    ASSERT_TRUE(eventuallyPumping([&] { return detached->state() == kXTThreadStateStopped; }));
    EXPECT_EQ(target->pings(), 1);
    // OSThread() may be cleared a little after the state changes, hence a second wait.
    ASSERT_TRUE(eventuallyPumping([&] { return !detached->OSThread(); }));
    EXPECT_FALSE(XTThread::threadForMachThread(detached->machThread()));

    auto withObject = XTThreadSendOnlyDetached::create();
    auto argument = XTMessage::createWithCategory(12, 3);
    withObject->detachForSelector(Collector::selector(), target, fnd::Value(argument));
    ASSERT_TRUE(target->waitForCount(1));
    EXPECT_EQ(target->at(0), argument);
}

// The detached thread is not started here. A plain message is dropped without being queued, while
// a synchronous one is answered with an error, since its sender would otherwise wait for a reply.
TEST(XTThreadSendOnlyDetached, RefusesOtherMessages)
{
    auto detached = XTThreadSendOnlyDetached::create();
    detached->postMessage(XTMessage::createWithCategory(12, 7));
    EXPECT_EQ(detached->queue()->count(), 0u);

    auto catcher = Collector::create();
    auto synch = XTMessage::createWithCategory(12, 7);
    synch->setIsSynchronous(true);
    // The collector stands in for the reply thread, so the error answer can be inspected directly.
    synch->setReplyToThread(catcher);
    detached->postMessage(synch);
    EXPECT_EQ(detached->queue()->count(), 0u);
    // There is no wait before this check: the answer must have arrived by the time postMessage
    // returns.
    ASSERT_EQ(catcher->count(), 1u);
    EXPECT_EQ(catcher->at(0)->errorCode(), kXTErrorThreadGone);
}

} // namespace
