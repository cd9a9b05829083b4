#pragma once
// TCPlaybackView: what the producer's playback navigation needs of a
// playback view: its document, its time, playing and pausing, and the bail
// flag that ends a running time watcher. The renderer's view implements it,
// so the producer steers the real view without linking the renderer.
// An implementation raises the bail flag (raiseBailTimeWatcher) whenever
// its time is set and whenever it is started or paused, so a user action
// ends a running watcher.
// Ownership: the view is a reference-counted object (playbackViewObject); a
// watcher on a thread of its own holds a reference to it while it runs.
// Threads: every member may be called from any thread.

#include "TavoloCore/Source/Objects/TCPlaybackDocument.hpp"

#include "fnd/Object.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class TCPlaybackView {
public:
    virtual ~TCPlaybackView() = default;

    /// The document the view plays, or null.
    virtual std::shared_ptr<TCPlaybackDocument> document() const = 0;
    /// The show time in seconds.
    virtual double time() const = 0;
    virtual void setTime(double seconds) = 0;
    virtual bool isPlaying() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    /// The object whose reference count keeps the view alive.
    virtual fnd::Object& playbackViewObject() = 0;

    bool bailTimeWatcher() const noexcept { return mBail.load(std::memory_order_acquire); }
    void setBailTimeWatcher(bool bail)
    {
        {
            std::lock_guard lock(mWakeLock);
            mBail.store(bail, std::memory_order_release);
        }
        if (bail)
            mWake.notify_all();
    }
    /// For implementations: a user action ends a running watcher.
    void raiseBailTimeWatcher() { setBailTimeWatcher(true); }

    // The watcher's bookkeeping: every move has a generation of its own, so
    // a watcher of an earlier move never pauses a later one.
    uint64_t beginMove() noexcept { return mGeneration.fetch_add(1, std::memory_order_acq_rel) + 1; }
    bool isCurrentMove(uint64_t generation) const noexcept { return mGeneration.load(std::memory_order_acquire) == generation; }
    /// Waits up to `step`, or until the bail flag is raised.
    void waitForPoll(std::chrono::nanoseconds step)
    {
        std::unique_lock lock(mWakeLock);
        mWake.wait_for(lock, step, [this] { return mBail.load(std::memory_order_acquire); });
    }

private:
    std::atomic<bool> mBail { false };
    std::atomic<uint64_t> mGeneration { 0 };
    std::mutex mWakeLock; // only around the wake-up condition
    std::condition_variable mWake;
};
