#pragma once
// Helpers of the messaging and thread tests: an object that collects the
// messages it receives through a registered method ("gotMessage:"), a
// stand-in thread that records what a distributor sends the hub, a bounded
// wait for a condition (pumping the main run loop meanwhile), threads that
// are started and finished around a test, and the hub's routing of a code.

#include "corwick/base/XTError.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTMsgDest.hpp"
#include "corwick/threads/XTMessageHub.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Date.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/Thread.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace msgtest {

/// Collects messages delivered to it by method table ("gotMessage:") or by postMessage.
class Collector : public fnd::Object, public XTMsgDest {
    FND_CLASS(Collector, fnd::Object)
    static fnd::Ref<Collector> create() { return fnd::make<Collector>(); }
    static fnd::Selector selector() { return fnd::Selector("gotMessage:"); }

    void gotMessage(const fnd::Ref<XTMessage>& message)
    {
        std::lock_guard guard(mutex_);
        messages_.push_back(message);
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
    }
    void postMessage(const fnd::Ref<XTMessage>& message) override { gotMessage(message); }
    /// A registered method without an argument ("ping").
    void ping() { pings_.fetch_add(1); }
    int pings() const { return pings_.load(); }

    /// Waits (up to `seconds`) until `n` messages arrived.
    bool waitForCount(size_t n, double seconds = 5.0)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return messages_.size() >= n; });
    }
    size_t count()
    {
        std::lock_guard guard(mutex_);
        return messages_.size();
    }
    fnd::Ref<XTMessage> at(size_t i)
    {
        std::lock_guard guard(mutex_);
        return i < messages_.size() ? messages_[i] : nullptr;
    }
    std::thread::id threadAt(size_t i)
    {
        std::lock_guard guard(mutex_);
        return threads_.at(i);
    }

    /// Drops the collected messages (they may name the collector, a cycle).
    void reset()
    {
        std::vector<fnd::Ref<XTMessage>> dropped;
        std::lock_guard guard(mutex_);
        dropped.swap(messages_);
        threads_.clear();
    }
    /// Resets every live collector; run after each test.
    static void resetAll();

    Collector();
    ~Collector() override;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<fnd::Ref<XTMessage>> messages_;
    std::vector<std::thread::id> threads_;
    std::atomic<int> pings_ { 0 };
};

/// Stands in for a distributor's thread: records every message it is asked to send.
class NoticeRecorder : public fnd::Object, public XTThreadProtocol {
public:
    static fnd::Ref<NoticeRecorder> create() { return fnd::make<NoticeRecorder>(); }
    void postMessage(const fnd::Ref<XTMessage>& message) override { sent.push_back(message); }
    void sendMessage(const fnd::Ref<XTMessage>& message, const fnd::Ref<fnd::Object>&, fnd::Selector) override
    {
        sent.push_back(message);
    }
    std::vector<fnd::Ref<XTMessage>> sent;
};

/// Polls `condition` until it holds or `seconds` pass. Called on the main
/// thread it runs the main run loop between checks, so that work delivered
/// through it (replies to the main thread's XTThread) goes on.
inline bool eventuallyPumping(const std::function<bool()>& condition, double seconds = 5.0)
{
    return lumtest::eventually(
        [&] {
            if (condition())
                return true;
            if (fnd::Thread::isMainThread())
                fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.005));
            return false;
        },
        std::chrono::milliseconds(int64_t(seconds * 1000)));
}

/// A new plain thread, started; waits (bounded) until its loop runs.
inline fnd::Ref<XTThread> startedThread(const char* name)
{
    auto thread = XTThread::createWithName(name);
    EXPECT_EQ(thread->start(), XTError::noError());
    EXPECT_TRUE(eventuallyPumping([&] { return thread->isRunning(); }));
    return thread;
}

/// Stops the thread and waits (bounded) until its loop has ended.
inline void finishThread(const fnd::Ref<XTThread>& thread)
{
    thread->stop();
    EXPECT_TRUE(eventuallyPumping([&] { return thread->state() == kXTThreadStateStopped; }));
}

/// A started plain thread, finished when the test leaves its scope.
struct RunningThread {
    explicit RunningThread(const char* name)
        : thread(startedThread(name))
    {
    }
    ~RunningThread() { finishThread(thread); }
    RunningThread(const RunningThread&) = delete;
    RunningThread& operator=(const RunningThread&) = delete;
    fnd::Ref<XTThread> thread;
};

/// How many threads the hub routes messages of the code to.
inline size_t routedTo(uint32_t category, uint32_t task)
{
    auto probe = XTMessage::createWithCategory(category, task);
    return XTMessageHub::hub()->hubDistributor()->newSubscribersListForMessage(*probe)->count();
}

/// Waits until the shared threads made at load time have registered (their
/// loops start on their own OS threads).
inline bool sharedThreadsRunning()
{
    return eventuallyPumping([] {
        auto proxy = XTThread::proxyThread(), general = XTThread::generalThread();
        return proxy->OSThread() && general->OSThread() && XTThread::threadList()->count() >= 4;
    });
}

} // namespace msgtest
