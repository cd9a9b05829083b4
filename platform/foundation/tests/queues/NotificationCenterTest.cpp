// Notification centre: name and sender filters, removal by owner and token,
// changes during a post, the posting thread, posts on the main thread, and
// removal racing with delivery.

#include "fnd/Dictionary.hpp"
#include "fnd/Exception.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/Thread.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using fnd::Notification;
using fnd::NotificationCenter;
using fnd::ObserverToken;
using fnd::RunLoopMode;
using lumtest::eventually;

// Registers lambdas with a notification centre, posts to them, and compares which ones ran, in
// what order and on which thread. Many observers append a label to a vector, so one comparison
// covers filter, order and count. The address of a local variable serves as the owner's identity
// for removal, and tokens are kept because an observer goes when its token is destroyed.
// NoteSender carries no data; its live count shows how long a post holds the sender. The threaded
// tests use latches and polling to bring removal and delivery together.
struct NoteSender final : fnd::Object {
    // Counted across threads and across tests, so a test compares with a value taken beforehand
    // and not with zero.
    static inline std::atomic<int> live { 0 };
    NoteSender() { ++live; }
    ~NoteSender() override { --live; }
};

TEST(NotificationCenter, NameAndSenderFiltersWithNilMeaningAny)
{
    NotificationCenter center;
    auto layer1 = fnd::make<NoteSender>();
    auto layer2 = fnd::make<NoteSender>();
    std::vector<std::string> calls;
    int owner = 0;
    // The label is copied into the observer because the parameter is gone by the time of a post.
    // The vector is held by reference and has to outlive the registrations.
    auto record = [&](std::string label) {
        return [&calls, label](const Notification&) { calls.push_back(label); };
    };
    // Dropping a returned token would remove its observer at once, so all four are stored until
    // the test ends.
    std::vector<ObserverToken> tokens;
    tokens.push_back(center.addObserver(&owner, fnd::String("LayerIn"), nullptr, record("name")));
    tokens.push_back(center.addObserver(&owner, std::nullopt, layer1.get(), record("sender")));
    tokens.push_back(center.addObserver(&owner, fnd::String("LayerIn"), layer1.get(), record("both")));
    tokens.push_back(center.addObserver(&owner, std::nullopt, nullptr, record("any")));

    struct Case {
        const char* name;
        const fnd::Object* object;
        std::vector<std::string> expected; // in registration order
    };
    // A filter that is set must match, and one left open matches anything. LayerIn from layer2
    // therefore reaches "name" and "any" but fails the two filters on layer1. A post without a
    // sender fails them as well: null is a wildcard in a registration, not in a post.
    const Case cases[] = {
        { "LayerIn", layer1.get(), { "name", "sender", "both", "any" } },
        { "LayerIn", layer2.get(), { "name", "any" } },
        { "LayerIn", nullptr, { "name", "any" } },
        { "LayerOut", layer1.get(), { "sender", "any" } },
        { "LayerOut", nullptr, { "any" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.object == layer1.get() ? " layer1" : c.object ? " layer2" : " nil"));
        calls.clear();
        center.post(fnd::String(c.name), c.object);
        EXPECT_EQ(calls, c.expected);
    }

    // The notification carries the name, the sender's identity and the user information.
    auto info = fnd::Dictionary::create({ { fnd::Value("key"), fnd::Value(7) } });
    std::optional<std::string> seenName;
    int seenValue = 0;
    auto token = center.addObserver(&owner, fnd::String("LayerLooped"), nullptr, [&](const Notification& n) {
        seenName = n.name().str();
        // Compared by address, since the notification carries the sender itself and not a copy of
        // it.
        EXPECT_EQ(n.object(), layer2.get());
        seenValue = n.userInfo()->objectForKey(fnd::Value("key")).intValue();
    });
    center.post("LayerLooped", layer2.get(), info);
    EXPECT_EQ(seenName, "LayerLooped");
    EXPECT_EQ(seenValue, 7);
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

TEST(NotificationCenter, RemovalByOwnerByNameAndSenderAndByToken)
{
    NotificationCenter center;
    auto layer = fnd::make<NoteSender>();
    int view = 0;
    int other = 0;
    std::vector<std::string> calls;
    auto record = [&](std::string label) {
        return [&calls, label](const Notification&) { calls.push_back(label); };
    };
    // Both names are posted, so an observer without a name filter appears twice and one with a
    // name at most once.
    auto postAll = [&] {
        calls.clear();
        center.post("LayerIn", layer.get());
        center.post("LayerOut", layer.get());
    };
    auto t1 = center.addObserver(&view, fnd::String("LayerIn"), nullptr, record("view in"));
    auto t2 = center.addObserver(&view, fnd::String("LayerOut"), layer.get(), record("view out"));
    auto t3 = center.addObserver(&view, std::nullopt, nullptr, record("view any"));
    auto t4 = center.addObserver(&other, fnd::String("LayerIn"), nullptr, record("other in"));

    // The null sender means any sender here too, so t2 goes although it was registered for one
    // layer. The observer without a name stays, although it also hears LayerOut.
    center.removeObserver(&view, fnd::String("LayerOut"), nullptr); // only that name
    postAll();
    // The first three labels come from LayerIn in registration order; the last comes from
    // LayerOut, which only the nameless observer still receives.
    EXPECT_EQ(calls, (std::vector<std::string> { "view in", "view any", "other in", "view any" }));
    // A token notices that its observer was removed by owner, without having been reset itself.
    EXPECT_FALSE(t2.isActive());
    EXPECT_TRUE(t1.isActive());

    center.removeObserver(&view); // all of the owner's
    postAll();
    EXPECT_EQ(calls, (std::vector<std::string> { "other in" }));
    EXPECT_FALSE(t1.isActive());
    EXPECT_FALSE(t3.isActive());

    { ObserverToken gone = std::move(t4); } // the token's end removes it
    postAll();
    EXPECT_TRUE(calls.empty());
    center.removeObserver(nullptr); // nothing to do
}

TEST(NotificationCenter, AddingAndRemovingDuringAPost)
{
    NotificationCenter center;
    int owner = 0;
    std::vector<std::string> calls;
    // Declared before any observer is added, because the callbacks capture these tokens by
    // reference and reset or fill them in the middle of a post.
    ObserverToken second;
    ObserverToken added;
    ObserverToken self;
    auto first = center.addObserver(&owner, fnd::String("Tick"), nullptr, [&](const Notification&) {
        calls.push_back("first");
        second.reset(); // registered after this one: not called any more in this post
        if (!added.isActive())
            added = center.addObserver(&owner, fnd::String("Tick"), nullptr, [&](const Notification&) { calls.push_back("added"); });
    });
    second = center.addObserver(&owner, fnd::String("Tick"), nullptr, [&](const Notification&) { calls.push_back("second"); });
    self = center.addObserver(&owner, fnd::String("Tick"), nullptr, [&](const Notification&) {
        calls.push_back("self");
        self.reset(); // removing itself inside its own callback does not wait for itself
    });
    center.post("Tick");
    // The second observer was removed before its turn, and the one added during the post has to
    // wait for the next post.
    EXPECT_EQ(calls, (std::vector<std::string> { "first", "self" }));
    calls.clear();
    center.post("Tick");
    // Now the added observer runs. It appears once because the isActive check kept the first
    // callback from registering it anew.
    EXPECT_EQ(calls, (std::vector<std::string> { "first", "added" }));
}

TEST(NotificationCenter, ExceptionReachesThePosterAndLeavesTheCentreUsable)
{
    NotificationCenter center;
    int owner = 0;
    int after = 0;
    // Registered ahead of the counting observer, so that an untouched count shows that the
    // exception stopped the delivery.
    auto thrower = center.addObserver(&owner, fnd::String("Bad"), nullptr,
        [](const Notification&) { fnd::raise(fnd::NSGenericException, "observer failed"); });
    auto later = center.addObserver(&owner, fnd::String("Bad"), nullptr, [&](const Notification&) { ++after; });
    EXPECT_THROW(center.post("Bad"), fnd::Exception);
    EXPECT_EQ(after, 0); // the post ended there
    thrower.reset();     // the centre is not left locked
    center.post("Bad");
    EXPECT_EQ(after, 1);
}

TEST(NotificationCenter, PostFromAWorkerIsDeliveredOnThatWorker)
{
    NotificationCenter center;
    int owner = 0;
    // No thread has the number 0, so a different value shows that the callback has run.
    std::atomic<pid_t> deliveredOn { 0 };
    auto token = center.addObserver(&owner, fnd::String("LayerIn"), nullptr,
        [&](const Notification&) { deliveredOn = static_cast<pid_t>(::gettid()); });
    std::atomic<pid_t> worker { 0 };
    auto thread = fnd::Thread::detach([&] {
        // Stored before the post, so it is already set when the test sees the delivery.
        worker = static_cast<pid_t>(::gettid());
        center.post("LayerIn");
    });
    ASSERT_TRUE(thread);
    ASSERT_TRUE(eventually([&] { return deliveredOn != 0; }));
    EXPECT_EQ(deliveredOn.load(), worker.load());
    // The thread's block refers to locals of this test and must be through with them before they
    // go.
    EXPECT_TRUE(eventually([&] { return !thread->isRunning(); }));
}

TEST(NotificationCenter, PostOnMainThreadIsDeliveredWhenTheMainLoopRuns)
{
    ASSERT_TRUE(fnd::Thread::isMainThread());
    // The shared centre outlives this test, but the token does not; its end removes the observer,
    // which refers to locals here.
    auto& center = NotificationCenter::defaultCenter();
    int owner = 0;
    std::vector<std::string> calls;
    bool onMain = false;
    const fnd::Object* seenSender = nullptr;
    int aliveAtDelivery = 0;
    auto token = center.addObserver(&owner, fnd::String("Playback Over"), nullptr, [&](const Notification& n) {
        calls.push_back(n.name().str());
        onMain = fnd::Thread::isMainThread();
        seenSender = n.object();
        aliveAtDelivery = NoteSender::live.load();
    });

    const int liveBefore = NoteSender::live.load();
    const fnd::Object* sender = nullptr;
    std::atomic<bool> posted { false };
    auto worker = fnd::Thread::detach([&] {
        auto renderer = fnd::make<NoteSender>();
        // Kept only to compare addresses. It holds no reference, so it must not be followed once
        // the worker has let go of the object.
        sender = renderer.get();
        EXPECT_TRUE(center.postOnMainThread("Playback Over", renderer.get(), nullptr, false));
        posted = true; // returned without waiting; the renderer's last reference goes here
    });
    ASSERT_TRUE(worker);
    ASSERT_TRUE(eventually([&] { return posted.load(); }));
    EXPECT_TRUE(calls.empty()); // not before the main loop turns
    ASSERT_TRUE(eventually([&] {
        fnd::RunLoop::main().runMode(RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.05));
        return !calls.empty();
    }));
    EXPECT_EQ(calls, (std::vector<std::string> { "Playback Over" }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(seenSender, sender);
    EXPECT_EQ(aliveAtDelivery, liveBefore + 1); // the post kept the sender alive
    EXPECT_EQ(NoteSender::live.load(), liveBefore); // and let it go afterwards

    // Waiting from the main thread itself posts at once.
    calls.clear();
    // Queueing the post and then waiting would block the very thread that has to run the main
    // loop. The delivery therefore happens inside the call, with no turn of the loop.
    EXPECT_TRUE(center.postOnMainThread("Playback Over", nullptr, nullptr, true));
    EXPECT_EQ(calls.size(), 1u);
}

TEST(NotificationCenter, RemovalWaitsForACallbackRunningOnAnotherThread)
{
    NotificationCenter center;
    int owner = 0;
    // Two latches fix the order: the first says that the callback has begun, the second holds it
    // there until the remover has been seen waiting.
    std::latch inCallback(1);
    std::latch leave(1);
    std::atomic<bool> callbackDone { false };
    auto token = center.addObserver(&owner, fnd::String("Slow"), nullptr, [&](const Notification&) {
        inCallback.count_down();
        leave.wait();
        callbackDone = true;
    });
    std::thread poster([&] { center.post("Slow"); });
    inCallback.wait();
    std::atomic<pid_t> removerThread { 0 };
    std::atomic<bool> removed { false };
    std::thread remover([&] {
        removerThread = static_cast<pid_t>(::gettid());
        // Returns only after the callback on the other thread has ended. If it merely took the
        // observer off the list, the check on the next line would fail.
        center.removeObserver(&owner);
        EXPECT_TRUE(callbackDone); // the owner may go now
        removed = true;
    });
    // The remover stores its number just before the removal, so finding it asleep after that
    // points to the wait for the callback.
    EXPECT_TRUE(eventually([&] { return removerThread != 0 && lumtest::isAsleep(removerThread); }));
    EXPECT_FALSE(removed);
    // Released only now; earlier, the callback could have ended before the removal began, and no
    // waiting would have been tested.
    leave.count_down();
    remover.join();
    poster.join();
    EXPECT_TRUE(removed);
}

TEST(NotificationCenter, ConcurrentPostsAndRemovals)
{
    NotificationCenter center;
    std::atomic<bool> stop { false };
    std::atomic<long> delivered { 0 };
    std::vector<std::thread> posters;
    for (int i = 0; i < 2; ++i)
        posters.emplace_back([&] {
            while (!stop)
                center.post("Race");
        });
    // Each round's observer state dies right after its removal returns: a
    // callback still running would touch freed memory (ASan) or race (TSan).
    for (int round = 0; round < 300; ++round) {
        auto state = std::make_unique<std::atomic<long>>(0);
        int owner = 0;
        // The callback gets a raw pointer and does not keep the state alive. Only the removal's
        // wait makes it possible to free the state afterwards.
        auto token = center.addObserver(&owner, fnd::String("Race"), nullptr, [p = state.get(), &delivered](const Notification&) {
            ++*p;
            ++delivered;
        });
        auto any = center.addObserver(&owner, std::nullopt, nullptr, [p = state.get()](const Notification&) { ++*p; });
        // Either observer raises the count. Waiting for the first call puts the removal among
        // running posts instead of ahead of them.
        EXPECT_TRUE(eventually([&] { return state->load() > 0; })); // delivery is under way
        // Odd rounds remove both observers through the owner, even rounds through their tokens, so
        // both ways are held to the same guarantee.
        if (round % 2)
            center.removeObserver(&owner);
        else {
            token.reset();
            any.reset();
        }
        // Freed by hand while the posters are still running and before the tokens leave scope, so
        // nothing but the removal above separates the callbacks from this memory.
        state.reset();
    }
    stop = true;
    for (auto& poster : posters)
        poster.join();
    EXPECT_GT(delivered.load(), 0);
}

} // namespace
