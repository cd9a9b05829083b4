// The thread pool: members and their names, sizing, messages served by any
// member without loss while members stop, synchronous sends made by members,
// and answers once the pool is stopped.

#include "MessagingTestSupport.hpp"
#include "corwick/threads/XTMessageHub.hpp"
#include "corwick/threads/XTThreadMessages.hpp"
#include "corwick/threads/XTThreadPool.hpp"
#include "corwick/threads/XTThreadType.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

using msgtest::Collector;
using msgtest::eventuallyPumping;

constexpr uint32_t kCategory = 12;

size_t routedTo(uint32_t task) { return msgtest::routedTo(kCategory, task); }

bool allRunning(const XTThreadPool& pool, size_t n)
{
    auto members = pool.members();
    if (members.size() != n)
        return false;
    for (const auto& member : members) {
        if (!member->isRunning())
            return false;
    }
    return true;
}

// A started pool that is stopped when the test ends.
struct RunningPool {
    explicit RunningPool(const char* name) : pool(XTThreadPool::createWithName(name))
    {
        EXPECT_EQ(pool->start(), 0u);
        EXPECT_TRUE(eventuallyPumping([&] { return allRunning(*pool, pool->minPoolSize()); }));
    }
    ~RunningPool()
    {
        auto members = pool->members();
        EXPECT_EQ(pool->stop(), 0u);
        for (const auto& member : members)
            EXPECT_TRUE(eventuallyPumping([&] { return member->state() == kXTThreadStateStopped; }));
    }
    fnd::Ref<XTThreadPool> pool;
};

TEST(XTThreadPool, StartsItsMinimumOfMembersNamedAfterIt)
{
    RunningPool running("Worker Pool");
    auto& pool = running.pool;
    EXPECT_EQ(pool->state(), kXTThreadStateWaiting);
    EXPECT_EQ(pool->type(), kXTThreadTypePlain);
    EXPECT_EQ(XTThreadPool::create()->type(), kXTThreadTypePool);
    auto byType = fnd::dynamicRefCast<XTThreadPool>(XTThread::newThreadWithType(kXTThreadTypePool));
    ASSERT_TRUE(byType);
    EXPECT_EQ(byType->type(), kXTThreadTypePool);
    auto members = pool->members();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0]->name().str(), "Worker Pool 0");
    EXPECT_EQ(members[1]->name().str(), "Worker Pool 1");
    for (const auto& member : members) {
        EXPECT_EQ(member->queue(), pool->queue());
        EXPECT_EQ(member->distributor(), pool->distributor());
    }
    EXPECT_FALSE(pool->isCurrentThread());

    // Handlers run on the members at the same time: each of these waits
    // until the other one is running (on a member, so without pumping the
    // main loop). Served one after the other, the first gives up after 5 s.
    std::atomic<int> inside { 0 };
    std::mutex lock;
    std::set<std::thread::id> servedOn;
    auto target = Collector::create();
    pool->addSubscriber(target, fnd::Selector("meet:"),
        [&](fnd::Object&, const fnd::Ref<XTMessage>&) {
            inside.fetch_add(1);
            lumtest::eventually([&] { return inside.load() >= 2; }, std::chrono::seconds(5));
            std::lock_guard guard(lock);
            servedOn.insert(std::this_thread::get_id());
        },
        kCategory, 0x325, true);
    pool->postMessage(XTMessage::createWithCategory(kCategory, 0x325));
    pool->postMessage(XTMessage::createWithCategory(kCategory, 0x325));
    EXPECT_TRUE(eventuallyPumping([&] {
        std::lock_guard guard(lock);
        return servedOn.size() == 2;
    }));
    pool->removeSubscriber(target);
}

TEST(XTThreadPool, SizesBoundEachOther)
{
    RunningPool running("Sizing Pool");
    auto& pool = running.pool;
    auto last = pool->members().back();
    pool->setMaxPoolSize(1);
    EXPECT_EQ(pool->minPoolSize(), 1u);
    EXPECT_EQ(pool->members().size(), 1u);
    EXPECT_TRUE(eventuallyPumping([&] { return last->state() == kXTThreadStateStopped; }));

    pool->setMinPoolSize(6);
    EXPECT_EQ(pool->maxPoolSize(), 6u);
    EXPECT_TRUE(eventuallyPumping([&] { return allRunning(*pool, 6); }));
    EXPECT_EQ(pool->members().back()->name().str(), "Sizing Pool 5");
}

TEST(XTThreadPool, NoMessageIsLostWhileMembersStop)
{
    RunningPool running("Busy Pool");
    auto& pool = running.pool;
    pool->setMinPoolSize(4);
    ASSERT_TRUE(eventuallyPumping([&] { return allRunning(*pool, 4); }));

    // Every member is held in a handler until the gate opens, so three of
    // them are told to stop while busy and with work queued behind them.
    std::atomic<int> busy { 0 }, handled { 0 };
    auto gate = std::make_shared<std::latch>(1); // outlives the test should it end early
    auto target = Collector::create();
    pool->addSubscriber(target, fnd::Selector("count:"),
        [&busy, &handled, gate](fnd::Object&, const fnd::Ref<XTMessage>&) {
            busy.fetch_add(1);
            gate->wait();
            handled.fetch_add(1);
        },
        kCategory, 0x320, true);

    constexpr int kMessages = 300;
    for (int i = 0; i < kMessages / 3; ++i)
        pool->postMessage(XTMessage::createWithCategory(kCategory, 0x320));
    EXPECT_TRUE(eventuallyPumping([&] { return busy.load() == 4; }));
    pool->setMaxPoolSize(1);
    for (int i = kMessages / 3; i < kMessages; ++i)
        pool->postMessage(XTMessage::createWithCategory(kCategory, 0x320));
    gate->count_down();
    EXPECT_TRUE(eventuallyPumping([&] { return handled.load() == kMessages; }, 20.0)) << handled.load();
    pool->removeSubscriber(target);
}

// A member's synchronous sends route their replies to that member, also when
// the message named the pool as its reply thread or the reply is posted to
// the pool itself.
TEST(XTThreadPool, SynchronousSendsOfMembersGetTheirReplies)
{
    RunningPool running("Synch Pool");
    auto& pool = running.pool;
    auto helper = XTThread::createWithName("Pool Helper");
    helper->start();
    auto helperTarget = Collector::create();
    helper->addSubscriber(helperTarget, fnd::Selector("answer:"),
        [](fnd::Object&, const fnd::Ref<XTMessage>& m) {
            auto payload = fnd::Dictionary::createMutable();
            payload->setObject(fnd::Value(41), "answer");
            m->replyWithPayload(payload);
        },
        kCategory, 0x322);
    // This one posts its reply to the pool rather than to the sender.
    helper->addSubscriber(helperTarget, fnd::Selector("answerToPool:"),
        [pool = pool](fnd::Object&, const fnd::Ref<XTMessage>& m) {
            auto reply = m->newReply();
            reply->payload()->setObject(fnd::Value(42), "answer");
            pool->postMessage(reply);
        },
        kCategory, 0x323, true);

    auto poolTarget = Collector::create();
    pool->addSubscriber(poolTarget, fnd::Selector("relay:"),
        [pool = pool, helper](fnd::Object&, const fnd::Ref<XTMessage>& m) {
            auto viaHub = XTMessage::createWithCategory(kCategory, 0x322);
            viaHub->setReplyToThread(pool); // overridden: the member waits
            pool->sendMessageSynch(viaHub);
            auto local = XTMessage::createWithCategory(kCategory, 0x323);
            pool->sendLocalMessageSynch(local, helper);
            auto payload = fnd::Dictionary::createMutable();
            payload->setObject(viaHub->payload()->objectForKey("answer"), "hub");
            payload->setObject(local->payload()->objectForKey("answer"), "local");
            m->replyWithPayload(payload);
        },
        kCategory, 0x321);
    ASSERT_TRUE(eventuallyPumping([] { return routedTo(0x321) == 1 && routedTo(0x322) == 1; }));

    auto request = XTMessage::createWithCategory(kCategory, 0x321);
    XTThread::mainThread()->sendMessageSynch(request);
    EXPECT_EQ(request->errorCode(), XTError::noError());
    EXPECT_EQ(request->payload()->objectForKey("hub").intValue(), 41);
    EXPECT_EQ(request->payload()->objectForKey("local").intValue(), 42);

    // From a thread that is no member nothing is sent.
    auto outside = XTMessage::createWithCategory(kCategory, 0x322);
    pool->sendMessageSynch(outside);
    EXPECT_FALSE(outside->isSynchronous());
    EXPECT_EQ(outside->state(), kXTMessageStateCreated);
    EXPECT_EQ(pool->processMessagesForSeconds(1.0), 0.0);

    pool->removeSubscriber(poolTarget);
    helper->removeSubscriber(helperTarget);
    ASSERT_TRUE(eventuallyPumping([] { return routedTo(0x321) == 0 && routedTo(0x322) == 0; }));
    helper->stop();
    EXPECT_TRUE(eventuallyPumping([&] { return helper->state() == kXTThreadStateStopped; }));
}

TEST(XTThreadPool, StoppedPoolAnswersInsteadOfKeepingSendersWaiting)
{
    auto pool = XTThreadPool::createWithName("Stopped Pool");
    pool->start();
    ASSERT_TRUE(eventuallyPumping([&] { return allRunning(*pool, 2); }));
    auto target = Collector::create();
    pool->addSubscriber(target, Collector::selector(), kCategory, 0x324);
    ASSERT_TRUE(eventuallyPumping([] { return routedTo(0x324) == 1; }));

    auto members = pool->members();
    pool->stop();
    EXPECT_EQ(pool->state(), kXTThreadStateStopping);
    for (const auto& member : members)
        EXPECT_TRUE(eventuallyPumping([&] { return member->state() == kXTThreadStateStopped; }));

    auto late = XTMessage::createWithCategory(kCategory, 0x324);
    XTThread::mainThread()->sendMessageSynch(late);
    EXPECT_EQ(late->errorCode(), kXTErrorThreadGone);
    EXPECT_EQ(target->count(), 0u);

    pool->removeSubscriber(target);
    EXPECT_TRUE(eventuallyPumping([] { return routedTo(0x324) == 0; }));
}

} // namespace
