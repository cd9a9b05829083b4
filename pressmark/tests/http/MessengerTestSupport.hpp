#pragma once
// Helpers of the messenger tests: a coordinator whose cancelled flag the test
// sets, and a recorder of the messenger's notifications that runs the main
// run loop (the test's thread) until the transactions have ended.

#include "pressmark/http/ISNewMessenger.hpp"
#include "testing/RunLoopWait.hpp"

#include "fnd/Date.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"
#include "fnd/Timer.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace pmtest {

class TestCoordinator final : public PSOrderCoordinatorBase {
public:
    static fnd::Ref<TestCoordinator> create() { return fnd::Ref<TestCoordinator>::adopt(new TestCoordinator); }
};

struct MessengerNote {
    std::string name;
    fnd::Ref<fnd::Dictionary> userInfo;
    std::string text(const char* key) const
    {
        return userInfo && userInfo->objectForKey(key).isString() ? std::string(userInfo->objectForKey(key).asString().utf8())
                                                                 : std::string();
    }
    bool has(const char* key) const { return userInfo && userInfo->containsKey(key); }
    int64_t integer(const char* key) const { return userInfo ? userInfo->objectForKey(key).integerValue() : 0; }
};

class MessengerRecorder {
public:
    explicit MessengerRecorder(ISNewMessenger& messenger) : messenger_(messenger)
    {
        token_ = fnd::NotificationCenter::defaultCenter().addObserver(this, std::nullopt, &messenger,
            [this](const fnd::Notification& note) { notes.push_back({ std::string(note.name().utf8()), note.userInfo() }); });
    }

    /// Runs the main loop until `count` notifications arrived and no
    /// transaction runs any more (bounded).
    bool waitFor(size_t count, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        if (!lumtest::runLoopUntil(fnd::RunLoop::main(),
                [&] { return notes.size() >= count && messenger_.runningTransactionCount() == 0; }, limit))
            return false;
        // Anything queued for the main thread after the last notification.
        fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::now());
        return true;
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const MessengerNote& note : notes)
            out.push_back(note.name);
        return out;
    }

    std::vector<MessengerNote> notes;

private:
    ISNewMessenger& messenger_;
    fnd::ObserverToken token_;
};

} // namespace pmtest
