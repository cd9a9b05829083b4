// Plain threads: the state table, start and stop, synchronous sends and
// their failure answers, perform requests, priorities and sampling.

#include "MessagingTestSupport.hpp"
#include "corwick/threads/XTExceptionObject.hpp"
#include "corwick/threads/XTRunLoopThread.hpp"
#include "corwick/threads/XTThread.hpp"
#include "corwick/threads/XTThreadDelegate.hpp"
#include "corwick/threads/XTThreadMessages.hpp"
#include "corwick/threads/XTThreadType.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <memory>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>

namespace {

using msgtest::Collector;
using msgtest::eventuallyPumping;

// A handler that answers with a payload value "answer".
XTSubscriptionHandler answering(int value)
{
    // The number is captured by copy, so the handler stays valid after this function has returned
    // and can be called from a worker thread's loop. The reply goes out from inside the handler,
    // which is what releases a sender waiting on the message.
    return [value](fnd::Object&, const fnd::Ref<XTMessage>& message) {
        auto payload = fnd::Dictionary::createMutable();
        payload->setObject(fnd::Value(value), "answer");
        message->replyWithPayload(payload);
    };
}

// The check does not end the test: with no current thread the empty reference is still returned.
// Callers use the result without testing it, so this must be called on a thread that has an
// XTThread.
fnd::Ref<XTThread> me()
{
    auto current = XTThread::currentThread();
    EXPECT_TRUE(current) << "the tests run on the main thread, an XTThread";
    return current;
}

TEST(XTThreadState, TransitionTable)
{
    // Equal numbers pass even outside the table, so 7 -> 7 is valid while 7 -> 1 and -1 -> 2 are
    // not. The way back to 1 from 5 leads through 6: 5 -> 6 and 6 -> 1 pass, but 5 -> 2 and 5 -> 3
    // do not, so a thread in state 5 cannot slip back into work.
    struct Case {
        int32_t from, to;
        bool valid;
    } cases[] = {
        { 5, 2, false }, { 6, 1, true }, { 0, 2, false }, { 5, 6, true }, { 5, 3, false }, { 1, 5, true },
        { 2, 3, true }, { 3, 4, true }, { 4, 2, true }, { 6, 2, false }, { 1, 0, true }, { 7, 7, true },
        { 7, 1, false }, { -1, 2, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        EXPECT_EQ(isValidXTThreadStateTransition(c.from, c.to), c.valid);
    }
    for (int32_t s = 0; s <= 6; ++s)
        EXPECT_TRUE(isValidXTThreadStateTransition(s, s));

    // Numbers just outside 0 to 6 give no string at all rather than a placeholder, so a caller
    // must test the result before it calls str(). State 0 does have a name, "Invalid State".
    EXPECT_FALSE(XTThreadStateName(7));
    EXPECT_FALSE(XTThreadStateName(-1));
    EXPECT_EQ(XTThreadStateName(4)->str(), "Processing Complete");
    EXPECT_EQ(XTThreadStateName(0)->str(), "Invalid State");
}

// A refused change must leave the state as it was: after 5 is set, the attempt at 2 answers false
// and 5 is still read back. The thread has no loop here, so nothing else can move the state
// between two calls.
TEST(XTThread, SetStateAppliesTheTable)
{
    auto thread = XTThread::create();
    EXPECT_EQ(thread->state(), kXTThreadStateInitialized);
    EXPECT_TRUE(thread->setState(5));
    EXPECT_FALSE(thread->setState(2));
    EXPECT_EQ(thread->state(), 5);
    EXPECT_TRUE(thread->setState(6));
    EXPECT_TRUE(thread->setState(1));
}

TEST(XTThread, StopBeforeStartAndSecondStart)
{
    auto thread = XTThread::createWithName("Twice Started");
    // Stopping a thread that was not started is an error answer and not a state change; the start
    // that follows depends on the state still being "Initialized".
    EXPECT_EQ(thread->stop(), kXTErrorNotRunning);
    EXPECT_EQ(thread->state(), kXTThreadStateInitialized);
    EXPECT_EQ(thread->start(), XTError::noError());
    EXPECT_EQ(thread->start(), XTError::noError()); // before or after the loop runs: one OS thread
    ASSERT_TRUE(eventuallyPumping([&] { return thread->isRunning(); }));
    EXPECT_EQ(thread->start(), XTError::noError());
    // The handle is kept before the stop because the thread gives up its own reference when the
    // loop ends, and the system id is still needed afterwards to ask the registry.
    auto os = thread->OSThread();
    // Entries are counted by name, since a second OS thread for the same object would show up as a
    // second entry. The name must therefore stay unique among the threads alive in this process.
    int registered = 0;
    auto list = XTThread::threadList();
    for (size_t i = 0; i < list->count(); ++i)
        registered += list->objectAtIndex(i).asDictionary()->objectForKey("XT_ThreadNameKey").asString().str()
                == "Twice Started"
            ? 1
            : 0;
    EXPECT_EQ(registered, 1);
    EXPECT_EQ(thread->stop(), XTError::noError());
    // The loop ends in "Stopped", then lets its OS thread go and unregisters.
    ASSERT_TRUE(eventuallyPumping([&] { return thread->state() == kXTThreadStateStopped; }));
    // A second wait is needed because "Stopped" is set before the OS thread is released and the
    // registry entry removed. Checking both right after the state would race with the end of the
    // loop.
    EXPECT_TRUE(eventuallyPumping(
        [&] { return !thread->OSThread() && !XTThread::threadForMachThread(os->systemThreadID()); }));
    EXPECT_EQ(thread->stop(), kXTErrorNotRunning);
}

TEST(XTThread, StopEndsTheLoopFromAnyStateAndThread)
{
    // A stop right after start (the loop not yet "Waiting") must not be lost,
    // or the loop runs for ever; a stop from a thread that is no XTThread
    // must wake a loop asleep in its queue or in its run loop.
    const struct {
        const char* label;
        bool runLoop;
        bool waitUntilRunning;
        bool fromForeignThread;
    } cases[] = {
        { "plain, right after start", false, false, false },
        { "run loop, right after start", true, false, false },
        { "plain, idle, from a foreign thread", false, true, true },
        { "run loop, idle, from a foreign thread", true, true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Whether the stop arrives before or after the loop has settled depends on scheduling, so
        // each case is repeated ten times to meet different timings.
        for (int round = 0; round < 10; ++round) {
            // The explicit conversion gives both branches of the conditional the same type, a
            // reference to the base class.
            fnd::Ref<XTThread> thread = c.runLoop ? fnd::Ref<XTThread>(XTRunLoopThread::createWithName("Stop Probe"))
                                                  : XTThread::createWithName("Stop Probe");
            ASSERT_EQ(thread->start(), XTError::noError());
            // Without this wait the stop follows the start directly and may overtake the new loop;
            // with it the loop is already running and has nothing to do.
            if (c.waitUntilRunning) {
                ASSERT_TRUE(eventuallyPumping([&] { return thread->isRunning(); }));
            }
            uint32_t result = 0;
            if (c.fromForeignThread) {
                // The join comes before the result is read, so a plain integer is enough to carry
                // the answer out of the other thread.
                std::thread([&] { result = thread->stop(); }).join();
            } else {
                result = thread->stop();
            }
            EXPECT_EQ(result, XTError::noError());
            // The loop ran, let its OS thread go and unregistered.
            ASSERT_TRUE(eventuallyPumping([&] {
                // The system id can still be read after the OS thread handle is gone, which allows
                // the registry lookup. Requiring a non-zero id keeps a thread that has not
                // received one yet from being taken for one that has finished.
                const pid_t tid = thread->machThread();
                return tid != 0 && !thread->OSThread() && !XTThread::threadForMachThread(tid);
            }));
            EXPECT_FALSE(thread->isRunning());
            // A plain thread ends in "Stopped", a run-loop thread stays "Stopping".
            EXPECT_EQ(thread->state(), c.runLoop ? kXTThreadStateStopping : kXTThreadStateStopped);
            // This holds for both kinds, although the run-loop thread is still in "Stopping". The
            // answer therefore cannot rest on the "Stopped" state alone.
            EXPECT_EQ(thread->stop(), kXTErrorNotRunning);
        }
    }
}

// An exception must not leave the sender waiting. The worker turns it into a reply, and the sender
// finds the outcome in the very message it sent.
TEST(XTThread, HandlerThatRaisesAnswersTheSynchronousSender)
{
    msgtest::RunningThread worker("Raising Worker");
    auto target = Collector::create();
    auto raising = [](fnd::Object&, const fnd::Ref<XTMessage>&) {
        fnd::raise(fnd::NSInvalidArgumentException, fnd::String("bad input"));
    };
    worker.thread->addSubscriber(target, fnd::Selector("raise:"), raising, 12, 70);

    for (bool throughHub : { false, true }) {
        SCOPED_TRACE(throughHub ? "through the hub" : "direct");
        // Each route needs a new message, because the error code, the reply mark and the payload
        // are written into the message that was sent.
        auto message = XTMessage::createWithCategory(12, 70);
        if (throughHub)
            me()->sendMessageSynch(message);
        else
            me()->sendLocalMessageSynch(message, worker.thread);
        EXPECT_EQ(message->errorCode(), kXTErrorHandlerRaised);
        EXPECT_TRUE(message->isReply());
        // The exception crosses the threads as an object in the payload, so its name and reason
        // can be read separately instead of from one error text.
        auto raised = message->payload()->objectForKey(kXTExceptionKey).as<XTExceptionObject>();
        ASSERT_TRUE(raised);
        EXPECT_EQ(raised->name().str(), "NSInvalidArgumentException");
        EXPECT_EQ(raised->reason().str(), "bad input");
    }
    EXPECT_TRUE(worker.thread->isRunning()); // the loop goes on
}

// A reply target that raises from both reply routes: its registered method
// "gotReply:" and its postMessage. It raises a std::exception or, with
// `raiseOther`, an object of no exception class at all.
class RaisingReplyTarget : public fnd::Object, public XTMsgDest {
    FND_CLASS(RaisingReplyTarget, fnd::Object)
    static fnd::Ref<RaisingReplyTarget> create() { return fnd::make<RaisingReplyTarget>(); }
    void gotReply(const fnd::Ref<XTMessage>&) { raise(); }
    void postMessage(const fnd::Ref<XTMessage>&) override { raise(); }
    // Set by the test thread and read on the worker, hence atomic; the same goes for the counter
    // below.
    std::atomic<bool> raiseOther { false };
    std::atomic<int> calls { 0 };

private:
    void raise()
    {
        // Counting comes first because both paths below leave by throwing. The test can then tell
        // a handler that raised from one that was not reached.
        calls.fetch_add(1);
        // An int has no exception base class, so a handler for std::exception does not catch it; a
        // catch-all is needed to keep it from ending the thread.
        if (raiseOther.load())
            throw 42;
        throw std::runtime_error("reply handler failed");
    }
};

void setUpRaisingReplyTarget(fnd::ClassBuilder<RaisingReplyTarget>& builder)
{
    // The selector route looks the method up by this name, so the name must match the one the test
    // puts into the reply.
    builder.method("gotReply:", &RaisingReplyTarget::gotReply);
}

FND_DEFINE_CLASS(RaisingReplyTarget, setUpRaisingReplyTarget)

TEST(XTThread, ReplyHandlerThatRaisesLeavesTheLoopRunning)
{
    const struct {
        const char* label;
        bool bySelector;
        bool raiseOther;
    } cases[] = {
        { "selector, std::exception", true, false },
        { "selector, not an exception class", true, true },
        { "postMessage, std::exception", false, false },
        { "postMessage, not an exception class", false, true },
    };
    msgtest::RunningThread worker("Reply Raiser");
    auto after = Collector::create();
    // This subscriber gets the second message of each round, and its count is the sign that the
    // loop survived the first one.
    worker.thread->addSubscriber(after, Collector::selector(), 12, 74, true);
    auto target = RaisingReplyTarget::create();
    size_t served = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        target->raiseOther = c.raiseOther;
        auto reply = XTMessage::createWithCategory(12, 73);
        // Marking the message as a reply sends it to its reply target. With a selector set the
        // registered method is called; without one the target's postMessage is used.
        reply->setReply(true);
        reply->setReplyToTarget(target);
        if (c.bySelector)
            reply->setReplyToSelector(fnd::Selector("gotReply:"));
        worker.thread->postMessage(reply);
        // The loop goes on: the next message is handled.
        worker.thread->postMessage(XTMessage::createWithCategory(12, 74));
        // Both messages go through the same queue in order, so once the second is counted the
        // first has been handled. That is why the call count can be compared without another wait:
        // it is 1 after the first case and 4 after the last.
        ASSERT_TRUE(after->waitForCount(++served));
        EXPECT_EQ(target->calls.load(), static_cast<int>(served));
        EXPECT_TRUE(worker.thread->isRunning());
    }
    worker.thread->removeSubscriber(after);
}

// A thread whose start cannot get an OS thread while `refuse` is set (as when
// the system's limit on threads is reached); with `stopMeanwhile` a stop
// arrives while the refused start is under way.
class RefusedStartThread : public XTThread {
public:
    static fnd::Ref<RefusedStartThread> create()
    {
        // The constructor is protected, so the object is built with a plain new and the reference
        // takes it over.
        return fnd::Ref<RefusedStartThread>::adopt(new RefusedStartThread());
    }
    std::atomic<bool> refuse { true };
    std::atomic<bool> stopMeanwhile { false };
    std::atomic<uint32_t> stopAnswer { 0 };
    std::atomic<int> attempts { 0 };

protected:
    RefusedStartThread()
        : XTThread(nullptr, nullptr, kXTThreadTypePlain, false)
    {
        setName("Refused Start");
    }
    // This is the step in which start asks for its OS thread, and an empty result stands for a
    // refusal. The optional stop is called from here, so it falls inside the running start, on the
    // same thread and before start learns whether it got a thread.
    fnd::Ref<fnd::Thread> detachOSThread(std::function<void()> loop) override
    {
        attempts.fetch_add(1);
        if (stopMeanwhile.load())
            stopAnswer = stop();
        if (refuse.load())
            return nullptr;
        return XTThread::detachOSThread(std::move(loop));
    }
};

// Counts how often a start asks the delegate for its subscriptions. The expected numbers are 0
// after a refused start and 1 after the one that succeeds.
struct StartDelegate : XTThreadDelegate {
    void addSubscriptionsForThread(fnd::Object*) override { asked.fetch_add(1); }
    std::atomic<int> asked { 0 };
};

// Counts the handlers a started thread installs for its own control messages. The probes are not
// sent; the distributor is just asked who would receive them. A thread without a loop gives 0, a
// running one 2, one for each task.
size_t systemHandlersOf(XTThread& thread)
{
    size_t n = 0;
    for (uint32_t task : { kXTThreadControlPerformSelector, kXTThreadControlSynchronize }) {
        auto probe = XTMessage::createWithCategory(kXTCategoryThreadControl, task);
        n += thread.distributor()->newSubscribersListForMessage(*probe)->count();
    }
    return n;
}

TEST(XTThread, StartWithoutAnOSThreadAnswersTheFailureAndCanBeRetried)
{
    auto thread = RefusedStartThread::create();
    StartDelegate delegate;
    thread->setDelegate(&delegate);
    EXPECT_EQ(thread->start(), kXTErrorThreadNotStarted);
    // Nothing of the start is left: no state change, no system handlers, no
    // delegate subscriptions, and nothing a stop could end.
    EXPECT_EQ(thread->state(), kXTThreadStateInitialized);
    EXPECT_FALSE(thread->isRunning());
    EXPECT_EQ(systemHandlersOf(*thread), 0u);
    EXPECT_EQ(delegate.asked.load(), 0);
    EXPECT_EQ(thread->stop(), kXTErrorNotRunning);

    // Once the system gives a thread, the next start runs the loop.
    thread->refuse = false;
    // The same object is started again, so the refusal must have left it in a state that a start
    // accepts.
    EXPECT_EQ(thread->start(), XTError::noError());
    ASSERT_TRUE(eventuallyPumping([&] { return thread->isRunning(); }));
    // Two attempts, one refused and one granted, but a single request to the delegate:
    // subscriptions from the failed start would otherwise be there twice.
    EXPECT_EQ(thread->attempts.load(), 2);
    EXPECT_EQ(delegate.asked.load(), 1);
    EXPECT_EQ(systemHandlersOf(*thread), 2u);
    me()->synchWithThread(thread); // served
    msgtest::finishThread(thread);
    // The thread holds a plain pointer to the delegate, which is a local declared after the thread
    // and so destroyed before it. The pointer is cleared while the delegate still exists.
    thread->setDelegate(nullptr);
}

TEST(XTThread, StopDuringARefusedStartLeavesTheThreadStopped)
{
    auto thread = RefusedStartThread::create();
    thread->stopMeanwhile = true;
    EXPECT_EQ(thread->start(), kXTErrorThreadNotStarted);
    EXPECT_EQ(thread->stopAnswer.load(), XTError::noError()); // the stop was told yes
    // Without a stop a refused start goes back to "Initialized". Here the caller of stop was
    // already told that it worked, so the thread must end as "Stopped" instead.
    EXPECT_EQ(thread->state(), kXTThreadStateStopped);
    EXPECT_EQ(systemHandlersOf(*thread), 0u);
}

TEST(XTThread, LocalSynchToAMissingDestinationReturnsAtOnce)
{
    auto message = XTMessage::createWithCategory(12, 1);
    // With nobody to answer, a waiting sender would block for ever. The message is completed on
    // the spot instead: error code 1, marked as a reply and as distributed.
    me()->sendLocalMessageSynch(message, nullptr);
    EXPECT_EQ(message->errorCode(), 1u);
    EXPECT_EQ(message->state(), kXTMessageStateDistributed);
    EXPECT_TRUE(message->isReply());

    // A thread that exists but was not started counts as a missing destination too, since no loop
    // would take the message from its queue.
    auto neverStarted = XTThread::create();
    auto other = XTMessage::createWithCategory(12, 1);
    me()->sendLocalMessageSynch(other, neverStarted);
    EXPECT_EQ(other->errorCode(), 1u);
}

TEST(XTThread, SendsToOwnThreadDoNotDeadlock)
{
    // Synchronising with oneself is handled at once.
    me()->synchWithThread(me());
    // If this waited for the main thread's own loop, the test would hang here, so returning at all
    // is the result.
    me()->synchronize();

    // A handler on a worker that sends synchronously to a code only its own thread takes.
    msgtest::RunningThread worker("Self Sender");
    auto target = Collector::create();
    worker.thread->addSubscriber(target, fnd::Selector("inner:"), answering(7), 12, 72);
    // This handler runs on the worker and sends to the worker. Its loop is busy in this very call
    // and could not serve a queued message, so the inner one has to be handled directly. The 7
    // travels from the inner reply into the outer one and so back to the main thread.
    auto outer = [&](fnd::Object&, const fnd::Ref<XTMessage>& message) {
        auto inner = XTMessage::createWithCategory(12, 72);
        worker.thread->sendMessageSynch(inner);
        auto payload = fnd::Dictionary::createMutable();
        payload->setObject(inner->payload()->objectForKey("answer"), "answer");
        message->replyWithPayload(payload);
    };
    worker.thread->addSubscriber(target, fnd::Selector("outer:"), outer, 12, 73);
    auto message = XTMessage::createWithCategory(12, 73);
    me()->sendMessageSynch(message);
    EXPECT_EQ(message->payload()->objectForKey("answer").intValue(), 7);
}

TEST(XTThread, StoppingThreadAnswersTheSynchronousMessagesLeftInItsQueue)
{
    auto worker = XTThread::createWithName("Stopping Worker");
    worker->start();
    ASSERT_TRUE(eventuallyPumping([&] { return worker->isRunning(); }));
    std::atomic<bool> busy { false };
    auto release = std::make_shared<std::latch>(1); // outlives the test should it end early
    auto target = Collector::create();
    worker->addSubscriber(target, fnd::Selector("block:"),
        [&busy, release](fnd::Object&, const fnd::Ref<XTMessage>&) {
            // The flag goes up before the wait, so once the test sees it the worker is held inside
            // this handler and takes nothing more from its queue.
            busy = true;
            release->wait();
        },
        12, 74, true);
    worker->addSubscriber(target, fnd::Selector("late:"), answering(1), 12, 75, true);
    me()->sendLocalMessage(XTMessage::createWithCategory(12, 74), worker);
    ASSERT_TRUE(eventuallyPumping([&] { return busy.load(); }));

    // A foreign thread waits (through the proxy) on a message queued behind the busy one.
    ASSERT_TRUE(msgtest::sharedThreadsRunning());
    auto late = XTMessage::createWithCategory(12, 75);
    std::thread sender([&] {
        auto proxy = XTThread::proxyThread();
        // The last argument makes the foreign thread wait until the block has run on the proxy,
        // and the block itself waits for the reply. Sender and proxy are both held until the
        // worker answers.
        fnd::performOnThread(*proxy->OSThread(), [&] { proxy->sendLocalMessageSynch(late, worker); }, true);
    });
    // A count of 1 shows that the late message is queued and not yet taken. Stopping earlier could
    // let it arrive after the loop had ended, which is the separate case at the end of this test.
    ASSERT_TRUE(eventuallyPumping([&] { return worker->queue()->count() == 1; }));
    // The stop must come before the release. The other way round the worker could go on to the
    // late message and answer it with 1 instead of the thread-gone error.
    EXPECT_EQ(worker->stop(), XTError::noError());
    release->count_down();
    // This join returns once the late message has been answered, so an unanswered message would
    // show as a hang.
    sender.join();
    EXPECT_EQ(late->errorCode(), kXTErrorThreadGone);
    ASSERT_TRUE(eventuallyPumping([&] { return worker->state() == kXTThreadStateStopped; }));

    // After the loop ended, a synchronous request is answered at once.
    auto afterEnd = XTMessage::createWithCategory(12, 75);
    // Marking the message synchronous by hand gives it a sender that expects an answer, without
    // blocking this thread. The reply goes to the collector instead.
    afterEnd->setIsSynchronous(true);
    afterEnd->setReplyToThread(target);
    worker->postMessage(afterEnd);
    // No wait is needed: with the loop gone, the answer is delivered from within postMessage on
    // the calling thread.
    ASSERT_EQ(target->count(), 1u);
    EXPECT_EQ(target->at(0)->errorCode(), kXTErrorThreadGone);
}

TEST(XTThread, PerformRequestsReachOnlyRegisteredMethods)
{
    msgtest::RunningThread worker("Perform Worker");
    auto target = Collector::create();
    auto argument = XTMessage::createWithCategory(12, 5);

    // The last argument makes the call wait for the method to finish, so the collector can be read
    // directly afterwards. The argument arrives as the same message object, not as a copy.
    me()->makeObject(target, Collector::selector(), fnd::Value(argument), worker.thread, true);
    ASSERT_EQ(target->count(), 1u);
    EXPECT_EQ(target->at(0), argument);
    me()->makeObject(target, fnd::Selector("ping"), worker.thread, true);
    EXPECT_EQ(target->pings(), 1);

    // A name outside the method table is refused; the waiting sender is still answered.
    me()->makeObject(target, fnd::Selector("release"), worker.thread, true);
    // Neither count has moved, so the name was not run as a method, and getting this far shows
    // that the waiting sender was released.
    EXPECT_EQ(target->count(), 1u);
    EXPECT_EQ(target->pings(), 1);

    // Nothing is sent without a selector, target or destination.
    const uint32_t sent = me()->sentCount();
    me()->makeObject(target, fnd::Selector(), worker.thread, true);
    me()->makeObject(nullptr, fnd::Selector("ping"), worker.thread, true);
    me()->makeObject(target, fnd::Selector("ping"), fnd::Ref<XTThread>(), true);
    EXPECT_EQ(me()->sentCount(), sent);
}

TEST(XTThread, PriorityLevels)
{
    // Six levels rise from the low end in whole steps. The span of 32 fits steps of 5, giving 15
    // to 40, so the top of the range is not reached. An empty range puts all six on the same
    // value.
    EXPECT_EQ(XTThread::priorityMapForRange({ 15, 47 }), (std::array<int, 6> { 15, 20, 25, 30, 35, 40 }));
    EXPECT_EQ(XTThread::priorityMapForRange({ 0, 0 }), (std::array<int, 6> { 0, 0, 0, 0, 0, 0 }));
    const auto kernel = fnd::sys::priorityRange();
    if (kernel.max <= kernel.min) {
        EXPECT_TRUE(XTThread::priorityMapUsesNiceValues());
        // Nice values run the other way: a larger one means a lower priority, so level 0 maps to
        // 10 and level 5 to -10.
        EXPECT_EQ(XTThread::priorityMap(), (std::array<int, 6> { 10, 5, 0, -2, -5, -10 }));
    }

    msgtest::RunningThread worker("Priority Worker");
    const id_t tid = static_cast<id_t>(worker.thread->machThread());
    errno = 0;
    const int before = ::getpriority(PRIO_PROCESS, tid);
    // The levels run from 0 to 5, so 6 has no entry in the map. It is stored and read back, but
    // the priority of the OS thread must stay as it was.
    worker.thread->setPriority(6);
    EXPECT_EQ(worker.thread->priority(), 6);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, tid), before);
    if (XTThread::priorityMapUsesNiceValues()) {
        worker.thread->setPriority(0); // lowering needs no privilege
        EXPECT_EQ(::getpriority(PRIO_PROCESS, tid), 10);
    }
}

TEST(XTThread, ThreadInfoKeys)
{
    auto plain = XTThread::create();
    auto info = plain->threadInfo();
    // The information is available without a start, and a thread created without a name reports a
    // default one.
    EXPECT_EQ(info->objectForKey("XT_ThreadStateKey").intValue(), kXTThreadStateInitialized);
    EXPECT_EQ(info->objectForKey("XT_ThreadTypeKey").intValue(), kXTThreadTypePlain);
    EXPECT_EQ(info->objectForKey("XT_ThreadNameKey").asString().str(), "Unnamed Thread");

    auto general = XTThread::generalThread()->threadInfo();
    EXPECT_EQ(general->objectForKey("XT_ThreadTypeKey").intValue(), kXTThreadTypeRunLoop);
    EXPECT_EQ(general->objectForKey("XT_ThreadNameKey").asString().str(), "Corwick General Purpose Thread");

    auto status = XTThread::generalThread()->threadStatusInfo();
    EXPECT_TRUE(status->objectForKey("XT_ThreadSampleKey").as<XTThreadSample>());
    // The general thread is shared, so its queue length may differ from run to run; just the
    // presence of the key is checked.
    EXPECT_TRUE(status->containsKey("XT_ThreadMessagesQueuedKey"));
}

TEST(XTThread, CurrentThreadLookups)
{
    EXPECT_EQ(XTThread::currentThread(), XTThread::mainThread());
    // Both variables start with the opposite of the expected answer, so the checks below cannot
    // pass unless the foreign thread really wrote them.
    fnd::Ref<XTThread> foreign = XTThread::mainThread();
    bool isXT = true;
    std::thread([&] {
        foreign = XTThread::currentThread();
        isXT = XTThread::isXTThread();
    }).join();
    EXPECT_FALSE(foreign);
    EXPECT_FALSE(isXT);
}

TEST(XTThread, ObjectSubscriptions)
{
    auto thread = XTThread::create();
    auto target = Collector::create(), other = Collector::create();
    thread->addObjectSubscriber(target, Collector::selector(), 3);
    EXPECT_TRUE(thread->hasObjectSubscription(target, 3));
    // A subscription is found by target and code together; each of these two checks changes one of
    // them and must miss.
    EXPECT_FALSE(thread->hasObjectSubscription(other, 3));
    EXPECT_FALSE(thread->hasObjectSubscription(target, 4));
    thread->removeObjectSubscriber(target, 3);
    EXPECT_FALSE(thread->hasObjectSubscription(target, 3));
}

TEST(XTThread, ProcessMessagesForSecondsHandlesOnTheCaller)
{
    auto thread = XTThread::create();
    auto target = Collector::create();
    thread->addSubscriber(target, Collector::selector(), 12, 20, true);
    for (int i = 0; i < 4; ++i)
        thread->postMessage(XTMessage::createWithCategory(12, 20));
    ASSERT_TRUE(thread->setState(kXTThreadStateWaiting)); // serve it here, without a loop of its own
    thread->processMessagesForSeconds(0); // the first take comes before the time test
    EXPECT_EQ(target->count(), 1u);
    // The call above took one of the four messages, so three are left, and a second is ample for
    // them. They run on the calling thread, as the recorded thread id of the last one shows.
    thread->processMessagesForSeconds(1.0);
    EXPECT_EQ(target->count(), 4u);
    EXPECT_EQ(target->threadAt(3), std::this_thread::get_id());
    EXPECT_EQ(thread->receivedCount(), 4u);
    thread->removeSubscriber(target);
}

TEST(XTThreadSampleFunctions, ReadTheRecord)
{
    // The zeroed first record is the earlier sample for the difference functions, so their results
    // equal the values of the second.
    XTThreadSample_st a {}, b {};
    b.info[kXTSampleUserSeconds] = 1;
    b.info[kXTSampleUserMicroseconds] = 600000;
    b.info[kXTSampleSystemMicroseconds] = 500000;
    // Usage is counted in tenths of a percent: 250 reads as 25.0. Times join two fields, so 1
    // second and 600000 microseconds give 1.6, and with 0.5 of system time the total is 2.1.
    b.info[kXTSampleCPUUsage] = 250;
    b.info[kXTSampleSuspendCount] = 2;
    EXPECT_DOUBLE_EQ(threadUserTime(&b), 1.6);
    EXPECT_DOUBLE_EQ(threadSystemTime(&b), 0.5);
    EXPECT_DOUBLE_EQ(threadTotalTime(&b), 2.1);
    EXPECT_DOUBLE_EQ(threadCPUPercent(&b), 25.0);
    EXPECT_DOUBLE_EQ(threadTotalTimeDiff(&a, &b), 2.1);
    EXPECT_EQ(threadSuspendedCountDiff(&a, &b), 2u);
    // A missing record reads as zero instead of being followed, so callers may pass on a sample
    // they failed to get.
    EXPECT_EQ(threadTotalTime(nullptr), 0.0);
    EXPECT_EQ(threadSleepTime(nullptr), 0u);

    auto main = XTThread::mainThread();
    // Without a place to write to, the call gives back null and takes no sample.
    EXPECT_EQ(main->sampleThread(nullptr), nullptr);
    XTThreadSample_st mine {};
    main->sampleThread(&mine);
    EXPECT_GT(mine.sampleTime, 0.0);
    EXPECT_GE(main->totalTime(), 0.0);
}

} // namespace
