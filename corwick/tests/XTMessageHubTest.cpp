// The message hub: routing by code, synchronous first-subscriber delivery,
// unsubscribed messages and the hub's own control handlers.

#include "MessagingTestSupport.hpp"
#include "corwick/threads/XTMessageHub.hpp"
#include "corwick/threads/XTThread.hpp"
#include "corwick/threads/XTThreadMessages.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using msgtest::Collector;
using msgtest::eventuallyPumping;

TEST(XTMessageHub, RoutesToTheThreadThatAnnouncedTheCode)
{
    auto a = msgtest::startedThread("Hub Worker A");
    auto target = Collector::create();
    a->addSubscriber(target, Collector::selector(), 12, 7);
    // The subscription reaches the hub with a delay. A message sent before the route is known
    // would be answered as unsubscribed instead of delivered.
    ASSERT_TRUE(eventuallyPumping([] { return msgtest::routedTo(12, 7) == 1; }));
    XTThread::generalThread()->sendMessage(XTMessage::createWithCategory(12, 7));
    ASSERT_TRUE(target->waitForCount(1));
    // The target ran on another thread than the test, so the message was not simply handled in
    // place.
    EXPECT_NE(target->threadAt(0), std::this_thread::get_id());
    msgtest::finishThread(a);
    EXPECT_TRUE(eventuallyPumping([] { return msgtest::routedTo(12, 7) == 0; })); // the ended thread withdrew
}

TEST(XTMessageHub, UnsubscribedAsynchronousMessageGetsAnErrorReply)
{
    auto replies = Collector::create();
    auto message = XTMessage::createWithCategory(12, 90);
    // The reply comes back to the main thread and reaches the target when its loop turns.
    XTThread::mainThread()->sendMessage(message, replies, Collector::selector());
    // Pumps the main thread's loop while waiting; without that the reply would stay queued and the
    // count at 0.
    ASSERT_TRUE(eventuallyPumping([&] { return replies->count() == 1; }));
    EXPECT_EQ(replies->at(0)->errorCode(), 0x20020005u);

    // A synchronous one is answered too, instead of waiting for ever.
    auto synch = XTMessage::createWithCategory(12, 91);
    XTThread::mainThread()->sendMessageSynch(synch);
    // The error is written into the message that was sent, so no separate reply target is needed.
    EXPECT_EQ(synch->errorCode(), 0x20020005u);
}

TEST(XTMessageHub, SynchronousMessageReachesTheFirstSubscriberOnly)
{
    auto a = msgtest::startedThread("Hub Worker First"), b = msgtest::startedThread("Hub Worker Second");
    auto onA = Collector::create(), onB = Collector::create();
    // Both targets are Collectors, which makes the cast valid. The handler must call reply(),
    // because a synchronous sender waits until its message is answered.
    auto reply = [](fnd::Object& target, const fnd::Ref<XTMessage>& m) {
        static_cast<Collector&>(target).gotMessage(m);
        m->reply();
    };
    a->addSubscriber(onA, fnd::Selector("a:"), reply, 12, 8);
    // Waiting for A's route before B subscribes fixes the order, so A is certainly the first
    // subscriber.
    ASSERT_TRUE(eventuallyPumping([] { return msgtest::routedTo(12, 8) == 1; }));
    b->addSubscriber(onB, fnd::Selector("b:"), reply, 12, 8);
    ASSERT_TRUE(eventuallyPumping([] { return msgtest::routedTo(12, 8) == 2; }));

    XTThread::mainThread()->sendMessageSynch(XTMessage::createWithCategory(12, 8));
    // Can be checked at once, since the synchronous send returns only after the handler has
    // replied.
    EXPECT_EQ(onA->count(), 1u);
    EXPECT_EQ(onB->count(), 0u);

    // With A gone, B moves up to first place: the next message raises B's count to 1 and leaves
    // A's at 1.
    a->removeSubscriber(onA, 12, 8);
    ASSERT_TRUE(eventuallyPumping([] { return msgtest::routedTo(12, 8) == 1; }));
    XTThread::mainThread()->sendMessageSynch(XTMessage::createWithCategory(12, 8));
    EXPECT_EQ(onA->count(), 1u);
    EXPECT_EQ(onB->count(), 1u);

    // Asynchronous ones reach every subscriber.
    a->addSubscriber(onA, fnd::Selector("a:"), reply, 12, 8);
    ASSERT_TRUE(eventuallyPumping([] { return msgtest::routedTo(12, 8) == 2; }));
    XTThread::mainThread()->sendMessage(XTMessage::createWithCategory(12, 8));
    // Each target had one message before, so one delivery to both brings each count to 2. The send
    // does not wait for the handlers, hence the waiting checks.
    EXPECT_TRUE(onA->waitForCount(2));
    EXPECT_TRUE(onB->waitForCount(2));
    msgtest::finishThread(a);
    msgtest::finishThread(b);
}

TEST(XTMessageHub, ThreadListAndStatus)
{
    // The list below is expected to hold at least four threads, so the shared ones must be running
    // first.
    ASSERT_TRUE(msgtest::sharedThreadsRunning());
    for (uint32_t task : { kXTThreadControlListThreads, kXTThreadControlStatusThreads }) {
        SCOPED_TRACE(task);
        auto message = XTMessage::createWithCategory(kXTCategoryThreadControl, task);
        XTThread::mainThread()->sendMessageSynch(message);
        auto list = message->payload()->objectForKey(kXTThreadListKey).asArray();
        ASSERT_TRUE(list);
        EXPECT_GE(list->count(), 4u);
        // Both tasks answer under the same list key; names are looked at only for the plain
        // listing.
        if (task == kXTThreadControlListThreads) {
            bool hubListed = false;
            // Collects over the whole list, so the hub may stand at any position in it.
            for (size_t i = 0; i < list->count(); ++i)
                hubListed |= list->objectAtIndex(i).asDictionary()->objectForKey("XT_ThreadNameKey").asString().str()
                    == "MessageHub";
            EXPECT_TRUE(hubListed);
        }
    }
}

TEST(XTMessageHub, PluginControlWithoutKeysAnswersSuccess)
{
    auto start = XTMessage::createWithCategory(kXTCategoryPluginControl, kXTPluginControlStart);
    XTThread::mainThread()->sendMessageSynch(start);
    // A start request that names no plug-in is answered as success, not as an error.
    EXPECT_EQ(start->errorCode(), XTError::noError());

    auto list = XTMessage::createWithCategory(kXTCategoryPluginControl, kXTPluginControlList);
    XTThread::mainThread()->sendMessageSynch(list);
    EXPECT_TRUE(list->payload()->objectForKey(kXTPL_ListKey).asArray());
}

TEST(XTMessageHub, OneHubForEveryCaller)
{
    XTMessageHub* fromThread = nullptr;
    // The join ends the thread before fromThread is read, so the pointer needs no lock.
    std::thread([&] { fromThread = XTMessageHub::hub(); }).join();
    EXPECT_EQ(fromThread, XTMessageHub::hub());
    EXPECT_TRUE(XTMessageHub::hubExists());
    EXPECT_NE(XTMessageHub::hub()->description().str().find("XTMessageHub: "), std::string::npos);
}

} // namespace
