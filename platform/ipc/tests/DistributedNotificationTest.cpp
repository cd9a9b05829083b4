// The in-process distributed notification centre: matching, copies of the
// user information, delivery on the observer's run loop, removal.
#include "RunLoopPump.hpp"

#include "ipc/DistributedNotificationCenter.hpp"

#include "fnd/Data.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using ipctest::pumpUntil;

TEST(DistributedNotificationCenter, MatchesNameAndObjectAndCopiesUserInfo)
{
    ipc::DistributedNotificationCenter center;
    std::vector<std::string> seen;
    int token = 0;
    center.addObserver(&token, [&](const ipc::DistributedNotification& n) {
        // Each delivery becomes name/object/value, with "-" for a missing part, so one string
        // comparison checks all three.
        seen.push_back(n.name.str() + "/" + (n.object ? n.object->str() : "-") + "/"
            + (n.userInfo ? n.userInfo->objectForKey("k").stringValue().str() : "-"));
    }, fnd::String("org.lumetra.Test"));
    int any = 0;
    std::atomic<int> anyCount { 0 };
    // No name is given, so the object alone selects. Of the three posts below only the first
    // carries "obj", which is why one call is expected.
    center.addObserver(&any, [&](const ipc::DistributedNotification&) { ++anyCount; }, std::nullopt, fnd::String("obj"));

    auto info = fnd::Dictionary::createMutable();
    info->setObject("v", "k");
    EXPECT_TRUE(center.postNotification("org.lumetra.Test", fnd::String("obj"), info));
    info->setObject("changed", "k"); // the observer has its own copy
    // No observer matches this post, yet it returns true: the result reports that the post was
    // accepted, not that somebody received it.
    EXPECT_TRUE(center.postNotification("org.lumetra.Other"));
    EXPECT_TRUE(center.postNotification("org.lumetra.Test"));
    EXPECT_TRUE(seen.empty()); // nothing is delivered before the loop runs
    pumpUntil([&] { return seen.size() == 2 && anyCount == 1; });
    EXPECT_EQ(seen[0], "org.lumetra.Test/obj/v");
    EXPECT_EQ(seen[1], "org.lumetra.Test/-/-");

    // A null is not a property-list value, so this user information is refused.
    auto bad = fnd::Dictionary::create({ { "k", fnd::Value::null() } });
    EXPECT_FALSE(center.postNotification("org.lumetra.Test", std::nullopt, bad));
}

TEST(DistributedNotificationCenter, DeliversOnTheObserversThreadAndStopsAfterRemoval)
{
    ipc::DistributedNotificationCenter center;
    std::atomic<int> delivered { 0 };
    std::atomic<bool> onObserverThread { false };
    std::atomic<bool> ready { false }, done { false };
    int token = 0;
    std::thread observer([&] {
        const std::thread::id self = std::this_thread::get_id();
        // Registered from inside the thread, because delivery is expected on the run loop of the
        // thread that added the observer.
        center.addObserver(&token, [&](const ipc::DistributedNotification&) {
            onObserverThread = std::this_thread::get_id() == self;
            ++delivered;
        }, fnd::String("n"));
        ready = true;
        // Runs of 10 ms let the loop notice done soon after it is set.
        while (!done)
            fnd::RunLoop::current().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.01));
        center.removeObserver(&token);
    });
    // Posting before the observer is registered could lose the notification, so the main thread
    // waits for ready.
    ASSERT_TRUE(lumtest::eventually([&] { return ready.load(); }));
    center.postNotification("n");
    EXPECT_TRUE(lumtest::eventually([&] { return delivered == 1; }));
    EXPECT_TRUE(onObserverThread);
    done = true;
    observer.join();

    // Removed on the main thread before its loop runs: never called.
    int mainToken = 0;
    int calls = 0;
    center.addObserver(&mainToken, [&](const ipc::DistributedNotification&) { ++calls; }, fnd::String("m"));
    center.postNotification("m");
    center.removeObserver(&mainToken);
    int marker = 0;
    // The marker makes the negative check reliable without a sleep. "m2" is posted after "m", so
    // once it arrives the loop has had its chance to deliver "m", and calls must still be 0. The
    // counter's address also serves as the observer token.
    center.addObserver(&marker, [&](const ipc::DistributedNotification&) { ++marker; }, fnd::String("m2"));
    center.postNotification("m2");
    pumpUntil([&] { return marker == 1; });
    EXPECT_EQ(calls, 0);
    center.removeObserver(&marker);
}

} // namespace
