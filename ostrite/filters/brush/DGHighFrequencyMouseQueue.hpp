#pragma once
// DGHighFrequencyMouseQueue: samples the mouse position on a thread of its
// own a hundred times a second, from a mouse-down until the host stops it,
// and hands the positions to the host in time order: each read returns the
// positions recorded up to the time the host names. The host makes one
// queue per mouse-down.
// The platform is reached through DGMouseInputSource, which the host
// implements: the current mouse location in screen coordinates and the
// event clock (monotonic seconds since boot, the clock of the mouse events'
// time stamps). Recording pauses while the host has not read for more than
// 10 seconds of event time after its last read's time.
// Ownership: the sampling thread holds the queue (and through it the input
// source) until it ends; the queue is freed when both have let go.
// Threads: two threads touch a queue, the sampler and the host's reader;
// the sample queue is guarded by a mutex held only to append, copy or
// remove; lastAccessTime and exitNow are atomics, lastPoint sits behind its
// own small mutex.

#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

/// What the queue reads of the platform; implemented by the host.
class DGMouseInputSource {
public:
    virtual ~DGMouseInputSource() = default;
    /// The mouse location now, screen coordinates.
    virtual fnd::Point currentMouseLocation() = 0;
    /// The event clock now: seconds since system start-up.
    virtual double currentEventTime() = 0;
    /// Called on the sampling thread when it ends.
    virtual void samplingStopped() { }
};

/// The window of a mouse-down: converts its base coordinates to the screen's.
class DGMouseWindow {
public:
    virtual ~DGMouseWindow() = default;
    virtual fnd::Point convertBaseToScreen(fnd::Point point) const = 0;
};

/// A mouse-down event: where in its window's base coordinates, and when.
struct DGMouseDownEvent {
    fnd::Point locationInWindow;
    double timestamp = 0; ///< event clock, seconds
};

class DGHighFrequencyMouseQueue final : public fnd::Object {
    FND_CLASS(DGHighFrequencyMouseQueue, fnd::Object)

    DGHighFrequencyMouseQueue() = default;
    /// Records the mouse-down position (in screen coordinates) as the first
    /// sample and starts the sampling thread over `source`.
    static fnd::Ref<DGHighFrequencyMouseQueue> initForMouseDown(const DGMouseDownEvent& event,
        const DGMouseWindow& window, std::shared_ptr<DGMouseInputSource> source);

    /// Removes and returns the samples recorded at or before `time`, oldest
    /// first; empty when there are none (nothing is removed then).
    std::vector<fnd::Point> mousePointsThroughTime(double time);
    /// Asks the sampling thread to stop; it ends within one cycle, after at
    /// most one more sample.
    void kill();

    double lastAccessTime() const noexcept { return lastAccessTime_.load(); }
    void setLastAccessTime(double time) noexcept { lastAccessTime_.store(time); }
    fnd::Point lastPoint() const;
    void setLastPoint(fnd::Point point);
    bool exitNow() const noexcept { return exitNow_.load(); }
    void setExitNow(bool exitNow) noexcept { exitNow_.store(exitNow); }

    /// The sampling period and the recording window after the last read.
    static constexpr double kSamplingPeriod = 0.01;
    static constexpr double kRecordingWindow = 10.0;

private:
    struct Sample {
        fnd::Point point;
        double time;
    };
    /// The sampling loop, run on the queue's own thread.
    void _mouseQueueThread();

    std::mutex lock_; // guards samples_
    std::atomic<bool> exitNow_ { false };
    mutable std::mutex pointLock_;
    fnd::Point lastPoint_ {};
    std::atomic<double> lastAccessTime_ { 0 };
    std::deque<Sample> samples_;
    std::shared_ptr<DGMouseInputSource> source_;
};
