// Caches, brokers and factories: the registry and chains, inline and
// background fulfilment, the answers to waiting requests when a background
// fulfilment fails, is given up, never runs or outlives the thread that asked, removal of many keys on the maintenance
// thread, and copy-on-write requests.

#include "CacheStoresTestSupport.hpp"

#include "corwick/cache/XTCache32BitWarehouse.hpp"
#include "corwick/cache/XTCacheBroker.hpp"
#include "corwick/cache/XTCacheCOWFactory.hpp"
#include "corwick/cache/XTCacheCOWRequest.hpp"
#include "corwick/cache/XTCacheStore.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>

using namespace cachestorestest;

namespace {

// A cache of one store, its warehouse named as the cache.
struct OneStoreCache : TestCache {
    explicit OneStoreCache(const char* name) : TestCache(name, { name }) { }
};

// A factory that handles nothing.
class RefusingFactory final : public XTCacheFactory {
public:
    RefusingFactory() = default;
};

} // namespace

TEST(XTCache, RegistryFindsByNameUntilShutdown)
{
    auto cache = XTCache::createWithName(fnd::String("Registry Cache"));
    EXPECT_EQ(XTCache::cacheForName(fnd::String("Registry Cache")), cache);
    EXPECT_FALSE(XTCache::cacheForName(fnd::String("No Such Cache")));
    cache->shutdown();
    EXPECT_FALSE(XTCache::cacheForName(fnd::String("Registry Cache")));
}

TEST(XTCache, InsertedBrokerIsAskedFirst)
{
    auto cache = XTCache::createWithName(fnd::String("Brokers"));
    auto refusing = fnd::make<RefusingFactory>();
    auto first = TestFactory::create();
    auto second = TestFactory::create();
    cache->addCacheFactory(refusing);
    cache->addCacheFactory(first);
    auto request = TestRequest::create(1, true);
    EXPECT_EQ(cache->brokerForRequest(request.get())->factory(), first);
    cache->insertCacheFactory(second);
    EXPECT_EQ(cache->brokerChain()->factory(), second);
    EXPECT_EQ(cache->brokerForRequest(request.get())->factory(), second);
    EXPECT_EQ(cache->brokerForRequest(request.get())->cache(), cache.get());
    first->handles = second->handles = false;
    EXPECT_FALSE(cache->brokerForRequest(request.get()));
    cache->shutdown();
}

TEST(XTCacheFactory, SynchronousRequestIsFilledOnTheCallingThread)
{
    OneStoreCache c("Inline");
    RunningThread worker("Inline Fulfilment");
    c.factory->setFulfillmentThread(worker.thread);
    auto request = TestRequest::create(1, true);
    auto ref = c.cache->newObjectForRequest(request.get());
    ASSERT_TRUE(ref);
    EXPECT_TRUE(ref->isReady());
    EXPECT_NE(c.factory->lastThread, worker.thread); // the test's own thread
    EXPECT_EQ(c.factory->backgroundRequests(), 0u);
}

TEST(XTCacheFactory, AsynchronousRequestIsFilledOnTheFulfilmentThread)
{
    OneStoreCache c("Background");
    GatedBackground background(*c.factory, "Background");
    auto request = TestRequest::create(2, false, background.responses.thread);
    request->setIsBackgroundTask(true);
    auto ref = c.cache->newObjectForRequest(request.get());
    ASSERT_TRUE(ref);
    EXPECT_FALSE(ref->isReady()); // answered at once, filled later
    EXPECT_TRUE(ref->isRequested());
    fnd::Ref<XTMessage> message = ref->page()->fulfillmentMessage();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->priority(), kXTCacheBackgroundPriority);
    EXPECT_EQ(message->task(), kXTCacheFulfillmentTask);
    c.factory->gate.open();
    EXPECT_TRUE(waitFor([&] { return request->completed.load() == 1; }));
    EXPECT_TRUE(ref->isReady());
    EXPECT_TRUE(holdsPattern(*ref->page(), 2));
    EXPECT_EQ(c.factory->lastThread, background.worker.thread);
    EXPECT_TRUE(waitFor([&] { return c.factory->backgroundRequests() == 0 && !ref->page()->fulfillmentMessage(); }));
}

TEST(XTCacheFactory, SynchronousRequestOnTheFulfilmentThreadNeverWaitsForItsOwnQueue)
{
    OneStoreCache c("Own Queue");
    GatedBackground background(*c.factory, "Own Queue");
    std::atomic<int> nested { -1 }; // -1 not asked yet, 0 answered not ready, 1 ready
    c.factory->duringFill = [&](int id) {
        if (id != 1)
            return;
        // Filling page 1 needs page 2, whose fill waits behind this one in the worker's queue.
        auto inner = TestRequest::create(2, true);
        auto ref = c.cache->newObjectForRequest(inner.get());
        nested = ref && ref->isReady() ? 1 : 0;
    };
    auto first = TestRequest::create(1, false, background.responses.thread);
    auto firstRef = c.cache->newObjectForRequest(first.get());
    ASSERT_TRUE(waitFor([&] { return c.factory->calls.load() == 1; })); // held at the gate on the worker
    auto second = TestRequest::create(2, false, background.responses.thread);
    auto secondRef = c.cache->newObjectForRequest(second.get());
    ASSERT_TRUE(secondRef && secondRef->isRequested());
    c.factory->gated = false;
    c.factory->gate.open();
    ASSERT_TRUE(waitFor([&] { return nested.load() != -1; }));
    EXPECT_EQ(nested.load(), 0); // answered as it is instead of waiting for ever
    EXPECT_TRUE(waitFor([&] { return firstRef->isReady() && secondRef->isReady(); }));
    EXPECT_TRUE(holdsPattern(*secondRef->page(), 2));
    EXPECT_TRUE(waitFor([&] { return first->completed.load() == 1 && second->completed.load() == 1; }));
}

TEST(XTCacheFactory, UserInteractionRequestGoesToItsThreadAtPriority4)
{
    OneStoreCache c("User Interaction");
    GatedBackground background(*c.factory, "UI");
    RunningThread ui("UI High Priority");
    c.factory->setUserInteractionFulfillmentThread(ui.thread);
    auto request = TestRequest::create(3, false, background.responses.thread);
    request->setIsUserInteractionTask(true);
    request->setIsBackgroundTask(true); // both: user interaction wins
    auto ref = c.cache->newObjectForRequest(request.get());
    ASSERT_TRUE(ref && ref->page()->fulfillmentMessage());
    EXPECT_EQ(ref->page()->fulfillmentMessage()->priority(), kXTCacheUserInteractionPriority);
    c.factory->gate.open();
    EXPECT_TRUE(waitFor([&] { return request->completed.load() == 1; }));
    EXPECT_EQ(c.factory->lastThread, ui.thread);
}

TEST(XTCacheFactory, FailedBackgroundFulfilmentAnswersEveryWaiterAborted)
{
    // The page could not be filled: nobody may wait for it for ever.
    OneStoreCache c("Background Failure");
    GatedBackground background(*c.factory, "Failure");
    c.factory->fails = true;
    auto first = TestRequest::create(4, false, background.responses.thread);
    auto second = TestRequest::create(4, false, background.responses.thread);
    auto firstRef = c.cache->newObjectForRequest(first.get());
    auto secondRef = c.cache->newObjectForRequest(second.get());
    ASSERT_TRUE(firstRef && secondRef);
    c.factory->gate.open();
    EXPECT_TRUE(waitFor([&] { return first->aborted.load() == 1 && second->aborted.load() == 1; }));
    EXPECT_EQ(first->completed.load() + second->completed.load(), 0);
    EXPECT_FALSE(firstRef->isReady());
    EXPECT_FALSE(firstRef->isRequested());
    EXPECT_TRUE(waitFor([&] { return c.factory->backgroundRequests() == 0; }));

    // The page can be asked for again and is then filled.
    c.factory->fails = false;
    auto retry = TestRequest::create(4, true);
    auto ref = c.cache->newObjectForRequest(retry.get());
    ASSERT_TRUE(ref);
    EXPECT_TRUE(ref->isReady());
}

TEST(XTCacheFactory, GivenUpBackgroundFulfilmentAnswersAborted)
{
    OneStoreCache c("Given Up");
    GatedBackground background(*c.factory, "Given Up");
    // Key 1 holds the thread; key 2 is aborted while it waits in the queue.
    auto blocker = TestRequest::create(1, false, background.responses.thread);
    auto request = TestRequest::create(2, false, background.responses.thread);
    auto blockerRef = c.cache->newObjectForRequest(blocker.get());
    auto ref = c.cache->newObjectForRequest(request.get());
    ASSERT_TRUE(ref);
    request->abort();
    c.factory->gate.open();
    EXPECT_TRUE(waitFor([&] { return request->aborted.load() == 1; }));
    EXPECT_EQ(request->completed.load(), 0);
    EXPECT_EQ(c.factory->calls.load(), 1); // the work for key 2 was dropped
    EXPECT_FALSE(ref->isReady());
    EXPECT_FALSE(ref->isRequested());
}

TEST(XTCacheFactory, AnswerWhoseAskingThreadEndedIsStillGiven)
{
    // The thread that asked for the page ends while the work runs, so the
    // answer cannot be handed to it: it is given where that is found, the
    // waiting request hears once and the fulfilment is let go of.
    OneStoreCache c("Ended Asker");
    GatedBackground background(*c.factory, "Ended Asker");
    auto asker = XTThread::createWithName(fnd::String("Ended Asker"));
    asker->start();
    auto target = msgtest::Collector::create();
    constexpr uint32_t kAsk = 91;
    auto request = TestRequest::create(5, false, background.responses.thread);
    fnd::Ref<XTCachePageRef> ref;
    std::atomic<bool> asked { false };
    asker->addObjectSubscriber(target, fnd::Selector("ask:"),
        [&](fnd::Object&, const fnd::Ref<XTMessage>&) {
            ref = c.cache->newObjectForRequest(request.get());
            asked = true;
        },
        kAsk);
    asker->postMessage(XTMessage::createWithTarget(target, kAsk));
    ASSERT_TRUE(waitFor([&] { return asked.load(); }));
    ASSERT_TRUE(ref);
    EXPECT_TRUE(ref->isRequested());
    asker->removeObjectSubscriber(target, kAsk);
    ASSERT_EQ(asker->stop(), XTError::noError());
    ASSERT_TRUE(waitFor([&] { return asker->state() == kXTThreadStateStopped; }));

    c.factory->gate.open();
    EXPECT_TRUE(waitFor([&] { return request->responses() == 1; }));
    EXPECT_EQ(request->completed.load(), 1);
    EXPECT_TRUE(ref->isReady());
    EXPECT_TRUE(waitFor([&] { return c.factory->backgroundRequests() == 0; }));
    EXPECT_FALSE(ref->page()->fulfillmentMessage());
}

namespace {

// Stops a plain thread (running or still starting) and waits until its loop has ended.
bool stopAndJoin(const fnd::Ref<XTThread>& thread)
{
    return thread->stop() == XTError::noError()
        && waitFor([&] { return thread->state() == kXTThreadStateStopped && !thread->OSThread(); });
}

} // namespace

TEST(XTCacheFactory, FulfilmentThatNeverRunsAnswersEveryWaiterAborted)
{
    // The fulfilment message never reaches the work: its thread stopped before
    // the request, its thread stopped while the message waited in its queue,
    // or the factory gave its threads up meanwhile. The waiting requests each
    // hear "aborted" once, a synchronous caller waiting for the page wakes
    // (here the posting thread itself, whose queue the answer would otherwise
    // wait in), and the page is left empty, free to be asked for again.
    enum class Loss { StoppedBefore, StoppedWhileQueued, FactoryShutDown };
    const struct {
        const char* label;
        Loss loss;
    } cases[] = {
        { "thread stopped before the request", Loss::StoppedBefore },
        { "thread stopped while the message was queued", Loss::StoppedWhileQueued },
        { "factory shut down while the message was queued", Loss::FactoryShutDown },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        OneStoreCache cache("Lost Fulfilment");
        RunningThread responses("Lost Fulfilment Responses");
        auto worker = XTThread::createWithName(fnd::String("Lost Fulfilment Worker"));
        worker->start();
        cache.factory->setFulfillmentThread(worker);
        cache.factory->gated = true;
        cache.factory->gate.close();

        auto blocker = TestRequest::create(1, false, responses.thread);
        fnd::Ref<XTCachePageRef> blockerRef;
        if (c.loss == Loss::StoppedBefore) {
            ASSERT_TRUE(stopAndJoin(worker)); // right after start: the loop may not run yet
        } else {
            // Key 1 holds the worker at the gate, so key 2's message stays queued.
            blockerRef = cache.cache->newObjectForRequest(blocker.get());
            ASSERT_TRUE(blockerRef);
            ASSERT_TRUE(waitFor([&] { return cache.factory->calls.load() == 1; }));
        }

        auto first = TestRequest::create(2, false, responses.thread);
        auto second = TestRequest::create(2, false, responses.thread);
        auto firstRef = cache.cache->newObjectForRequest(first.get());
        auto secondRef = cache.cache->newObjectForRequest(second.get());
        ASSERT_TRUE(firstRef && secondRef);
        ASSERT_EQ(firstRef->page(), secondRef->page());

        if (c.loss != Loss::StoppedBefore) {
            EXPECT_TRUE(firstRef->isRequested());
            // The loss happens once this thread sleeps waiting synchronously
            // for the page. Should the wait not end, the request is aborted
            // after 10 s so that the fault shows as a failure, not a hang.
            auto synchronous = TestRequest::create(2, true);
            const pid_t caller = static_cast<pid_t>(::gettid());
            std::atomic<bool> calling { false }, waited { false }, rescued { false };
            std::thread loser([&] {
                EXPECT_TRUE(lumtest::eventually([&] { return calling && lumtest::isAsleep(caller); }));
                if (c.loss == Loss::StoppedWhileQueued)
                    EXPECT_EQ(worker->stop(), XTError::noError());
                else
                    cache.factory->shutdown();
                cache.factory->gate.open();
                if (!lumtest::eventually([&] { return waited.load(); })) {
                    rescued = true;
                    synchronous->abort();
                }
            });
            calling = true;
            auto waitedRef = cache.cache->newObjectForRequest(synchronous.get());
            waited = true;
            loser.join();
            EXPECT_FALSE(rescued) << "the synchronous wait did not end";
            ASSERT_TRUE(waitedRef);
            EXPECT_EQ(waitedRef->page(), firstRef->page());
            EXPECT_FALSE(waitedRef->isReady());
        }

        EXPECT_TRUE(waitFor([&] { return first->aborted.load() == 1 && second->aborted.load() == 1; }));
        EXPECT_EQ(first->completed.load() + second->completed.load(), 0);
        EXPECT_FALSE(firstRef->isReady());
        EXPECT_FALSE(firstRef->isRequested());
        // Every fulfilment was answered and let go of (no cycle through the page's message).
        EXPECT_TRUE(waitFor([&] { return cache.factory->backgroundRequests() == 0; }));
        EXPECT_FALSE(firstRef->page()->fulfillmentMessage());
        if (blockerRef) {
            // The work already running when the loss happened still completes.
            EXPECT_TRUE(waitFor([&] { return blocker->completed.load() == 1; }));
            EXPECT_TRUE(blockerRef->isReady());
            EXPECT_FALSE(blockerRef->page()->fulfillmentMessage());
        }
        EXPECT_EQ(cache.factory->calls.load(), c.loss == Loss::StoppedBefore ? 0 : 1); // key 2 never ran

        // Asked for again, synchronously, the page is filled here.
        cache.factory->gate.open();
        auto retry = TestRequest::create(2, true);
        auto ref = cache.cache->newObjectForRequest(retry.get());
        ASSERT_TRUE(ref);
        EXPECT_TRUE(ref->isReady());
        EXPECT_TRUE(holdsPattern(*ref->page(), 2));
        if (worker->isRunning())
            worker->stop();
        EXPECT_TRUE(waitFor([&] { return worker->state() == kXTThreadStateStopped; }));
    }
}

TEST(XTCache, ManyKeysAreRemovedOnTheMaintenanceThread)
{
    OneStoreCache c("Removal");
    RunningThread maintenance("Removal Maintenance");
    c.cache->setMaintenanceThread(maintenance.thread);
    auto fill = [&](int count) {
        std::vector<fnd::Ref<XTCacheKey>> keys;
        for (int i = 0; i < count; ++i) {
            auto request = TestRequest::create(i * 100, true); // no two similar
            EXPECT_TRUE(c.cache->newObjectForRequest(request.get()));
            keys.push_back(request->key());
        }
        return keys;
    };
    auto present = [&](int id) {
        auto request = TestRequest::create(id, true);
        return static_cast<bool>(c.cache->newObjectLookupForRequest(request.get()));
    };
    // Ten keys: removed before the call returns.
    auto ten = fill(10);
    c.cache->removeCachedObjectsForKeys(ten);
    EXPECT_FALSE(present(0));
    EXPECT_FALSE(present(900));
    // Eleven keys: handed to the maintenance thread.
    auto eleven = fill(11);
    c.cache->removeCachedObjectsForKeys(eleven);
    EXPECT_TRUE(waitFor([&] { return !present(0) && !present(1000); }));
}

TEST(XTCacheCOWFactory, TagsAreUniqueAndStartAfter0xF0F0)
{
    const uint32_t first = XTCacheCOWFactory::nextCOWTag();
    EXPECT_GE(first, 61681u);
    EXPECT_EQ(XTCacheCOWFactory::nextCOWTag(), first + 1);
}

namespace {

// A copy-on-write key over a test key: a fresh tag per copy.
class TestCOWKey final : public XTCacheCOWKey {
public:
    TestCOWKey(fnd::Ref<XTCacheKey> parent, uint32_t tag) : parent_(std::move(parent)), tag_(tag) { }
    bool isEqualToKey(const XTCacheKey& other) const override { return isEqual(other); }
    bool isSimilarToKey(const XTCacheKey& other) const override { return isEqual(other); }
    fnd::Ref<XTCacheKey> copyKey() const override { return fnd::Ref<XTCacheKey>::retain(const_cast<TestCOWKey*>(this)); }
    bool isEqual(const fnd::Object& other) const override
    {
        auto* key = dynamic_cast<const TestCOWKey*>(&other);
        return key && key->tag_ == tag_;
    }
    size_t hash() const override { return tag_; }
    fnd::Ref<XTCacheKey> parentKey() const override { return parent_; }
    uint32_t cowTag() const override { return tag_; }
    fnd::Ref<XTCacheKey> newCOWKey() const override { return fnd::make<TestCOWKey>(parent_, XTCacheCOWFactory::nextCOWTag()); }

private:
    fnd::Ref<XTCacheKey> parent_;
    uint32_t tag_;
};

} // namespace

TEST(XTCacheCOWFactory, CopyOnWriteGivesAReadyModifiedCopy)
{
    OneStoreCache source("COW Source");
    OneStoreCache copies("COW Copies");
    copies.cache->addCacheFactory(XTCacheCOWFactory::create());

    auto sourceRequest = TestRequest::create(6, true);
    auto sourceRef = source.cache->newObjectForRequest(sourceRequest.get());
    ASSERT_TRUE(sourceRef && sourceRef->isReady());
    // The source request's key becomes a copy-on-write key.
    sourceRequest->setKey(fnd::make<TestCOWKey>(TestKey::create(6), 0));
    sourceRef->page()->setKey(sourceRequest->key());

    auto request = XTCacheCOWRequest::createWithRequest(sourceRequest, source.cache);
    ASSERT_TRUE(request);
    request->setIsSynchronous(true);
    auto ref = copies.cache->newObjectForRequest(request.get());
    ASSERT_TRUE(ref);
    EXPECT_NE(ref->page(), sourceRef->page());
    EXPECT_TRUE(ref->isReady());
    EXPECT_TRUE(ref->isModified());
    EXPECT_TRUE(ref->page()->key()->isEqualToKey(*request->key()));
    EXPECT_TRUE(holdsPattern(*ref->page(), 6));
    EXPECT_EQ(source.factory->calls.load(), 1);
}
