#pragma once
// AssetCacheSaver: the delayed save of the asset cache. A request starts a
// detached saving thread unless one is under way; the thread waits five
// quiet seconds on the process clock (fnd's clock: a ManualClock moves it in
// tests), and a request that arrives meanwhile makes it wait four more. Then
// it writes without blocking; when the writer is busy (another write holds
// the file) it waits four more seconds and tries again instead of giving up.
// Threads: request() and stop() from any thread; the flags are atomics. The
// write function runs on the saving thread with no lock of the saver held.
#include "fnd/Ref.hpp"
#include "fnd/Thread.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tp {

class AssetCacheSaver {
public:
    /// Seconds of quiet before the first write.
    static constexpr int kQuietSteps = 5;

    /// `write(false)` writes unless the writer is busy and answers whether it wrote.
    explicit AssetCacheSaver(std::function<bool(bool blocking)> write);
    ~AssetCacheSaver();
    AssetCacheSaver(const AssetCacheSaver&) = delete;
    AssetCacheSaver& operator=(const AssetCacheSaver&) = delete;

    /// tryToSaveCache: starts the saving thread, or makes the one under way wait longer.
    void request();
    /// Ends a saving thread that is under way without writing and waits
    /// until it has ended; answers whether a save was pending. Later
    /// requests start no thread.
    bool stop();
    /// A saving thread is under way.
    bool isScheduled() const noexcept { return scheduled_.load(); }
    /// Completed writes of the saving thread (for tests and benchmarks).
    unsigned writes() const noexcept { return writes_.load(); }
    /// One-second waits begun (a test advances its clock once the saving
    /// thread waits on it).
    unsigned waitsBegun() const noexcept { return waits_.load(); }

private:
    void run();
    bool waitOneSecond();

    std::function<bool(bool)> write_;
    std::atomic<bool> scheduled_ { false };
    std::atomic<bool> reschedule_ { false };
    std::atomic<bool> stopping_ { false };
    std::atomic<unsigned> writes_ { 0 };
    std::atomic<unsigned> waits_ { 0 };
    std::mutex mutex_;
    std::condition_variable ended_;
    bool running_ = false; // guarded by mutex_
    fnd::Ref<fnd::Thread> thread_; // guarded by mutex_
};

} // namespace tp
