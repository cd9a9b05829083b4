#pragma once
// The social plug-ins' test fixture: the service's REST fake started once per
// suite (the suite is skipped, with the reason, where it cannot start), a
// fresh world (host, manager, plug-in) per test, logged in when `LogIn`,
// set up further by the suite's setUpWorld(), with the fake's request log
// cleared, and the plug-in under test.
// Peer: start(), stop(), the `fake` (null when it did not start) and `reason`.
// World: `initialised`, `plugin` and logIn().
// Threads: the test's thread.

#include <gtest/gtest.h>

#include <memory>

template<class Peer, class World, class Plugin, bool LogIn = false>
class SocialPluginFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Peer::start(); }
    static void TearDownTestSuite() { Peer::stop(); }
    void SetUp() override
    {
        if (!Peer::fake)
            GTEST_SKIP() << Peer::reason;
        world_ = std::make_unique<World>();
        ASSERT_TRUE(world_->initialised);
        if constexpr (LogIn)
            ASSERT_TRUE(world_->logIn());
        setUpWorld();
        Peer::fake->clearRequests();
    }
    /// The suite's own set-up, after the log-in and before the request log is cleared.
    virtual void setUpWorld() { }
    void TearDown() override { world_.reset(); }
    Plugin& plugin() { return *world_->plugin; }

    std::unique_ptr<World> world_;
};
