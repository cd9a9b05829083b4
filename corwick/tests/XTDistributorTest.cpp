// Subscriptions and distributors: hub notices, delivery rules, the
// unsubscribed-message answer and the all-receiver tap.

#include "MessagingTestSupport.hpp"
#include "corwick/messaging/XTDistributor.hpp"
#include "corwick/messaging/XTSubscription.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"

#include <gtest/gtest.h>

namespace {

using msgtest::Collector;
using msgtest::NoticeRecorder;

// Every subscription made here calls the same Collector method, so tests can count deliveries by
// target alone.
fnd::Ref<XTSubscription> sub(const fnd::Ref<fnd::Object>& target, uint32_t category, uint32_t task)
{
    return XTSubscription::subscriptionTarget(target, Collector::selector(), category, task);
}

// Fixture with a recorder in the place of the distributor's thread, so notices meant for the hub
// can be read from its list. The recorder is declared first because the distributor is built from
// its pointer, and members are destroyed in reverse order.
struct XTDistributorTest : ::testing::Test {
    fnd::Ref<NoticeRecorder> thread = NoticeRecorder::create();
    fnd::Ref<XTDistributor> distributor = XTDistributor::createWithThread(thread.get());
    fnd::Ref<Collector> a = Collector::create(), b = Collector::create(), c = Collector::create();
    fnd::Ref<Collector> replies = Collector::create();

    // Recorded notices name the recorder: drop them so that nothing stays in a cycle.
    void TearDown() override { thread->sent.clear(); }

    // Counts the notices of one hub task and passes over whatever else was sent.
    size_t notices(uint32_t task) const
    {
        size_t n = 0;
        for (const auto& m : thread->sent)
            n += (m->category() == kXTCategoryMessageHub && m->task() == task) ? 1 : 0;
        return n;
    }
};

TEST_F(XTDistributorTest, FirstSubscriberAnnouncesAndTheLastWithdraws)
{
    distributor->subscribe(sub(a, 9, 4050));
    // The second subscriber of the same code adds no notice: the hub needs to hear of a code only
    // once per thread.
    distributor->subscribe(sub(b, 9, 4050));
    EXPECT_EQ(notices(kXTMHTaskAddSubscription), 1u);
    auto notice = thread->sent[0]->payload()->objectForKey(kXTAddSubscriptionKey).as<XTSubscription>();
    ASSERT_TRUE(notice);
    // The announced subscription names the thread and not a, since the hub delivers to the thread
    // and the distributor there finds the receivers.
    EXPECT_EQ(notice->target().get(), thread.get());
    // The category sits above the 12 bits of the task: 9 * 4096 + 4050 = 40914.
    EXPECT_EQ(notice->msgCode(), (9u << 12) | 4050u);
    EXPECT_EQ(thread->sent[0]->priority(), 5u);

    distributor->unsubscribe(a, 9, 4050); // b takes over the subscribed mark
    EXPECT_EQ(notices(kXTMHTaskRemoveSubscription), 0u);
    // One code stays subscribed at the hub, whichever local subscriber carries the mark.
    EXPECT_EQ(distributor->totalSubscribedToHub(), 1u);
    distributor->unsubscribe(b, 9, 4050);
    EXPECT_EQ(notices(kXTMHTaskRemoveSubscription), 1u);
    EXPECT_EQ(distributor->totalSubscriptions(), 0u);
}

TEST_F(XTDistributorTest, LocalOnlyIsNeverAnnounced)
{
    auto local = sub(a, 12, 7);
    // Set before subscribing, because subscribing is the step that would send the notice.
    local->setLocalSubOnly(true);
    distributor->subscribe(local);
    EXPECT_EQ(thread->sent.size(), 0u);
    // b is the second subscriber of this code but the first that is not local, so the announcement
    // is due now.
    distributor->subscribe(sub(b, 12, 7));
    EXPECT_EQ(notices(kXTMHTaskAddSubscription), 1u);
    EXPECT_EQ(distributor->totalLocalSubs(), 1u);
}

TEST_F(XTDistributorTest, SecondSubscriptionOfOneTargetIsIgnored)
{
    distributor->subscribe(sub(a, 12, 7));
    // Same target and code with another selector. The target and the code decide whether a
    // subscription exists, and the first one stays.
    distributor->subscribe(XTSubscription::subscriptionTarget(a, fnd::Selector("other:"), 12, 7));
    auto message = XTMessage::createWithCategory(12, 7);
    auto list = distributor->newSubscribersListForMessage(*message);
    ASSERT_EQ(list->count(), 1u);
    EXPECT_EQ(fnd::staticRefCast<XTSubscription>(list->frontObject())->selector(), Collector::selector());
}

TEST_F(XTDistributorTest, DeliveryRules)
{
    // The order a, b, c matters below, where a synchronous message goes to the first subscriber
    // only.
    for (auto& target : { a, b, c })
        distributor->subscribe(sub(target, 12, 7));

    auto everyone = XTMessage::createWithCategory(12, 7);
    distributor->distributeMessage(everyone);
    EXPECT_EQ(a->count() + b->count() + c->count(), 3u);
    EXPECT_EQ(everyone->state(), kXTMessageStateDistributed);

    auto synch = XTMessage::createWithCategory(12, 7);
    synch->setIsSynchronous(true);
    distributor->distributeMessage(synch);
    // A synchronous message has one receiver: a goes from 1 to 2, while b and c stay at 1.
    EXPECT_EQ(a->count(), 2u);
    EXPECT_EQ(b->count(), 1u);
    EXPECT_EQ(c->count(), 1u);

    // Cancelled before it is handed over, so it reaches nobody and keeps its state instead of
    // becoming distributed.
    auto cancelled = XTMessage::createWithCategory(12, 7);
    cancelled->cancel();
    distributor->distributeMessage(cancelled);
    EXPECT_EQ(a->count(), 2u);
    EXPECT_EQ(cancelled->state(), kXTMessageStateCancelled);
}

TEST_F(XTDistributorTest, ObjectMessagesReachOnlyTheirTarget)
{
    // Never subscribed, so a message aimed at it finds no receiver even though a and b are
    // subscribed to the same code.
    auto other = Collector::create();
    distributor->subscribe(sub(a, kXTCategoryLocalObject, 3));
    distributor->subscribe(sub(b, kXTCategoryLocalObject, 3));
    distributor->distributeMessage(XTMessage::createWithTarget(b, 3));
    EXPECT_EQ(a->count(), 0u);
    EXPECT_EQ(b->count(), 1u);

    // A target without a subscription counts as unsubscribed: it is answered.
    auto lost = XTMessage::createWithTarget(other, 3);
    // The collector acts as reply thread and reply target at once. An asynchronous message needs
    // target and selector to be answered, as the table in the next test shows.
    lost->setReplyToThread(replies);
    lost->setReplyToTarget(replies);
    lost->setReplyToSelector(Collector::selector());
    distributor->distributeMessage(lost);
    ASSERT_EQ(replies->count(), 1u);
    EXPECT_TRUE(replies->at(0)->isReply());
    EXPECT_EQ(replies->at(0)->errorCode(), kXTErrorNoSubscriber);
}

TEST_F(XTDistributorTest, UnsubscribedMessagesAreAnsweredOnlyWhenAnAnswerIsAwaited)
{
    // An answer is due when the sender waits for it, or when both a target and a selector say
    // where it goes. A target alone is enough only for a synchronous message.
    struct Case {
        const char* label;
        bool synchronous, target, selector, answered;
    } cases[] = {
        { "asynchronous with target and selector", false, true, true, true },
        { "asynchronous with target only", false, true, false, false },
        { "asynchronous without routing", false, false, false, false },
        { "synchronous", true, true, false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new collector for each case, so the counts start at zero.
        auto catcher = Collector::create();
        // Nothing subscribes in this test, so task 99 has no receiver.
        auto message = XTMessage::createWithCategory(12, 99);
        message->setIsSynchronous(c.synchronous);
        // Set in every case, which leaves the target, the selector and the synchronous flag as the
        // only differences.
        message->setReplyToThread(catcher);
        if (c.target)
            message->setReplyToTarget(catcher);
        if (c.selector)
            message->setReplyToSelector(Collector::selector());
        distributor->distributeMessage(message);
        ASSERT_EQ(catcher->count(), c.answered ? 1u : 0u);
        if (c.answered) {
            EXPECT_EQ(catcher->at(0)->errorCode(), kXTErrorNoSubscriber);
        }
    }
}

TEST_F(XTDistributorTest, UnsubscribeTargetWithdrawsAndReannouncesInOneNotice)
{
    // a comes first on all three codes and so carries their marks at the hub. b then joins it on
    // task 1 and c on task 2, while task 3 has no one else.
    distributor->subscribe(sub(a, 12, 1));
    distributor->subscribe(sub(a, 12, 2));
    distributor->subscribe(sub(a, 12, 3));
    distributor->subscribe(sub(b, 12, 1));
    distributor->subscribe(sub(c, 12, 2));
    // Drops the announcements made so far, so that sent[0] is the notice of the unsubscribe call.
    thread->sent.clear();
    distributor->unsubscribe(a);
    ASSERT_EQ(thread->sent.size(), 1u);
    auto payload = thread->sent[0]->payload();
    // Tasks 1, 2 and 3 are withdrawn for a, and tasks 1 and 2 are announced again for b and c.
    // That leaves two subscriptions, both known to the hub.
    EXPECT_EQ(payload->objectForKey(kXTRemoveSubscriptionArrayKey).asArray()->count(), 3u);
    EXPECT_EQ(payload->objectForKey(kXTAddSubscriptionArrayKey).asArray()->count(), 2u);
    EXPECT_EQ(distributor->totalSubscriptions(), 2u);
    EXPECT_EQ(distributor->totalSubscribedToHub(), 2u);
}

TEST_F(XTDistributorTest, HandlersMayUnsubscribeDuringDelivery)
{
    // The first receiver removes the second; the second still gets this message.
    auto remover = XTSubscription::subscriptionTarget(a, fnd::Selector("remover:"),
        [this](fnd::Object& target, const fnd::Ref<XTMessage>& m) {
            // The cast holds because this subscription's target is a, a Collector. Calling
            // gotMessage directly keeps a's count going although the block replaces the usual
            // selector.
            static_cast<Collector&>(target).gotMessage(m);
            distributor->unsubscribe(b, 12, 7);
        },
        12, 7);
    // Must be subscribed ahead of b: if b were served first, the removal would come too late to
    // test anything.
    distributor->subscribe(remover);
    distributor->subscribe(sub(b, 12, 7));
    distributor->distributeMessage(XTMessage::createWithCategory(12, 7));
    EXPECT_EQ(a->count(), 1u);
    EXPECT_EQ(b->count(), 1u);
    distributor->distributeMessage(XTMessage::createWithCategory(12, 7));
    // The second message no longer reaches b, so the removal made during the first delivery did
    // take hold.
    EXPECT_EQ(b->count(), 1u);
}

TEST(XTDistributorTap, HubCopiesRoutedMessagesToTheObserverThread)
{
    // Made without a thread, this distributor plays the hub.
    auto hub = XTDistributor::create();
    auto receiver = Collector::create(), observerThread = Collector::create();
    hub->subscribe(sub(receiver, 12, 7));
    hub->setAllReceiverThread(observerThread);
    auto routed = XTMessage::createWithCategory(12, 7);
    hub->distributeMessage(routed);
    ASSERT_EQ(observerThread->count(), 1u);
    auto copy = observerThread->at(0);
    // The observer thread gets a separate message under a category of its own, with the highest
    // 12-bit task number, 4095. The routed message travels inside its payload.
    EXPECT_EQ(copy->category(), kXTCategoryAllReceiver);
    EXPECT_EQ(copy->task(), 0xFFFu);
    EXPECT_EQ(copy->payload()->objectForKey(kXTAllReceiverMessageKey).as<XTMessage>(), routed);

    // The observer thread's distributor hands the routed message to its observer.
    auto recorder = NoticeRecorder::create();
    auto threadSide = XTDistributor::createWithThread(recorder.get());
    auto observer = Collector::create();
    threadSide->setAllReceiver(observer, Collector::selector());
    EXPECT_EQ(recorder->sent.size(), 1u); // the start notice
    // Unwraps the copy: the observer must receive the routed message itself and not the wrapper.
    threadSide->distributeMessage(copy);
    ASSERT_EQ(observer->count(), 1u);
    EXPECT_EQ(observer->at(0), routed);
    threadSide->disableAllReceiver();
    EXPECT_EQ(recorder->sent.back()->task(), kXTMHTaskAllReceiverStop);

    hub->disableAllReceiver();
    hub->distributeMessage(XTMessage::createWithCategory(12, 7));
    EXPECT_EQ(observerThread->count(), 1u);
    // There is no fixture here to do it, so the recorded notices are dropped by hand to break the
    // cycle with the recorder.
    recorder->sent.clear();
}

TEST(XTSubscription, EqualityAndDescription)
{
    auto target = Collector::create();
    auto one = XTSubscription::subscriptionTarget(target, Collector::selector(), 12, 7);
    // Differs from the first in its selector only, which plays no part in equality; the third
    // differs in its task, which does.
    auto two = XTSubscription::subscriptionTarget(target, fnd::Selector("x:"), 12, 7);
    auto three = XTSubscription::subscriptionTarget(target, Collector::selector(), 12, 8);
    EXPECT_TRUE(one->isEqual(*two));
    EXPECT_FALSE(one->isEqual(*three));
    one->setSynchronousDelivery(true);
    // The synchronous flag shows up in bit 28 of the full code, while msgCode leaves it out and
    // stays 12 * 4096 + 7 = 49159.
    EXPECT_EQ(one->fullCode() >> 28, 1u);
    EXPECT_EQ(one->msgCode(), (12u << 12) | 7u);
    auto text = one->descriptionWithPrefix("").str();
    EXPECT_NE(text.find("<XTSubscription:"), std::string::npos);
    EXPECT_NE(text.find("SEL:gotMessage:>"), std::string::npos);
    EXPECT_EQ(one->sizeOf(), 24u);
}

} // namespace
