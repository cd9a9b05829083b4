#pragma once
// Test support: a core-services thread of the test's own, on which work runs
// as the plug-in's does (synchronous truth-manager requests wait on it).
// run() waits, with a bound, for the work to end, turning the caller's run
// loop meanwhile (the utilities do some work on the main thread); start() does not.
// Threads: the object is used from the test's thread.

#include "corwick/threads/XTRunLoopThread.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace gallerytest {

class CoreThread {
public:
    explicit CoreThread(const char* name);
    ~CoreThread();
    CoreThread(const CoreThread&) = delete;
    CoreThread& operator=(const CoreThread&) = delete;

    /// Starts `work` on the thread; the future becomes ready when it ended.
    std::shared_future<void> start(std::function<void()> work);
    /// Runs `work` on the thread; false when it did not end within `limit`.
    bool run(std::function<void()> work, std::chrono::seconds limit = std::chrono::seconds(120));
    /// Waits for started work, turning the caller's run loop meanwhile.
    static bool wait(const std::shared_future<void>& done, std::chrono::seconds limit = std::chrono::seconds(120));
    const fnd::Ref<XTRunLoopThread>& thread() const { return thread_; }

private:
    struct Queue;
    fnd::Ref<XTRunLoopThread> thread_;
    fnd::Ref<fnd::Object> target_;
    std::shared_ptr<Queue> queue_;
    std::shared_future<void> ended_;
};

} // namespace gallerytest
