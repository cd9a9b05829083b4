#pragma once
// RunLoopSource: an input source that other threads signal. A signalled
// source performs once on its run loop's next pass in one of its modes, then
// waits for the next signal; signals that arrive before it performs are
// merged into one, and a signal that arrives during its own perform waits for
// the following pass, so other sources and timers are served in between.
// Ownership: the run loop retains the sources added to it until they are
// removed or invalidated; the callback holds what it captures until the loop
// drops the invalid source.
// Threads: signal(), invalidate(), isValid() and isSignalled() from any
// thread; the callback runs on the run loop's thread.

#include "fnd/Object.hpp"
#include "fnd/RunLoopMode.hpp"

#include <atomic>
#include <functional>
#include <mutex>

namespace fnd {

class RunLoop;

class RunLoopSource final : public Object {
    FND_CLASS(RunLoopSource, Object)
public:
    static Ref<RunLoopSource> create(std::function<void()> perform);

    /// Marks the source signalled and wakes its run loop.
    void signal();
    /// Stops the source for good; a perform in progress finishes.
    void invalidate();
    bool isValid() const noexcept { return valid_.load(std::memory_order_acquire); }
    bool isSignalled() const noexcept { return signalled_.load(std::memory_order_acquire); }

    ~RunLoopSource() override;

private:
    explicit RunLoopSource(std::function<void()> perform);
    friend class RunLoop;

    std::function<void()> perform_; // dropped by the loop once the source is invalid
    int performing_ = 0;            // loop thread only: performs in progress
    std::atomic<bool> signalled_ { false };
    std::atomic<bool> valid_ { true };
    std::mutex mutex_;        // guards loop_ and modes_
    RunLoop* loop_ = nullptr; // not owned: the loop clears it when it ends
    ModeSet modes_;           // the modes of loop_ it is in
};

} // namespace fnd
