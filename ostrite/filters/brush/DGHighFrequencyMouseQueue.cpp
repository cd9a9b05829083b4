// The high-frequency mouse queue: the sampling thread and the reads.

#include "ostrite/filters/brush/DGHighFrequencyMouseQueue.hpp"

#include "fnd/AutoreleasePool.hpp"
#include "fnd/ClassInfo.hpp"

#include <chrono>
#include <pthread.h>
#include <thread>

// Records mouse positions on a detached thread and hands them to a reader in time order. The
// mouse-down sets the last point, the last access time and the first sample before the thread
// starts, so the sampler has real values to compare with from its first cycle. The sampler then
// appends at the back of samples_ while mousePointsThroughTime removes from the front, and each
// read renews the recording window. kill only raises a flag, which the loop tests once a cycle.
fnd::Ref<DGHighFrequencyMouseQueue> DGHighFrequencyMouseQueue::initForMouseDown(
    const DGMouseDownEvent& event, const DGMouseWindow& window,
    std::shared_ptr<DGMouseInputSource> source)
{
    if (!source)
        return nullptr;
    auto queue = fnd::make<DGHighFrequencyMouseQueue>();
    const fnd::Point start = window.convertBaseToScreen(event.locationInWindow);
    queue->setLastPoint(start);
    queue->setLastAccessTime(event.timestamp);
    // No lock is needed here: the thread that shares samples_ has not started yet.
    queue->samples_.push_back({ start, event.timestamp });
    queue->source_ = std::move(source);
    std::thread([queue] {
        pthread_setname_np(pthread_self(), "DGMouseQueue");
        queue->_mouseQueueThread();
    }).detach();
    return queue;
}

fnd::Point DGHighFrequencyMouseQueue::lastPoint() const
{
    std::lock_guard<std::mutex> guard(pointLock_);
    return lastPoint_;
}

void DGHighFrequencyMouseQueue::setLastPoint(fnd::Point point)
{
    std::lock_guard<std::mutex> guard(pointLock_);
    lastPoint_ = point;
}

void DGHighFrequencyMouseQueue::kill() { setExitNow(true); }

void DGHighFrequencyMouseQueue::_mouseQueueThread()
{
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(kSamplingPeriod));
    // The flag is tested last, so one cycle runs even when kill comes before the thread gets
    // going.
    do {
        fnd::AutoreleasePool pool;
        const auto cycleStart = std::chrono::steady_clock::now();
        const fnd::Point location = source_->currentMouseLocation();
        const double time = source_->currentEventTime();
        const fnd::Point last = lastPoint();
        // A mouse at rest adds nothing. After a read through time 100, a move seen at 110 is
        // recorded and one at 110.5 is not; lastPoint_ then stays put, so the next read lets the
        // new position in.
        if ((location.x != last.x || location.y != last.y)
            && time - lastAccessTime() <= kRecordingWindow) {
            setLastPoint(location);
            std::lock_guard<std::mutex> guard(lock_);
            samples_.push_back({ location, time });
        }
        // The period runs from the start of the cycle, so a slow cycle does
        // not stretch it.
        std::this_thread::sleep_until(cycleStart + period);
    } while (!exitNow());
    source_->samplingStopped();
}

std::vector<fnd::Point> DGHighFrequencyMouseQueue::mousePointsThroughTime(double time)
{
    std::deque<Sample> snapshot;
    {
        std::lock_guard<std::mutex> guard(lock_);
        snapshot = samples_;
    }
    setLastAccessTime(time);
    std::vector<fnd::Point> points;
    for (const Sample& sample : snapshot) {
        // Samples are in time order, so the first later one ends the walk and the points taken are
        // a prefix of the queue.
        if (sample.time > time)
            break;
        points.push_back(sample.point);
    }
    if (!points.empty()) {
        std::lock_guard<std::mutex> guard(lock_);
        // The count from the snapshot still fits the live queue, because the sampler only appends
        // at the back and removal happens only here, on the reader's side.
        samples_.erase(samples_.begin(), samples_.begin() + std::ptrdiff_t(points.size()));
    }
    return points;
}

FND_DEFINE_CLASS(DGHighFrequencyMouseQueue)
