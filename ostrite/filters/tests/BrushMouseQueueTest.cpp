// The high-frequency mouse queue over a fake input source: the mouse-down
// position comes first, reads split at their time, recording pauses after
// 10 seconds without reads, and kill stops the sampler after at most one
// more sample. Waits are on the sampler's readings, bounded.

#include "ostrite/filters/brush/DGHighFrequencyMouseQueue.hpp"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// The mouse and event clock the test sets; each reading is counted.
class FakeMouse final : public DGMouseInputSource {
public:
    fnd::Point currentMouseLocation() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++readings_;
        changed_.notify_all();
        if (moving_)
            location_.x += 1;
        return location_;
    }
    double currentEventTime() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return time_;
    }
    void samplingStopped() override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }
    void set(fnd::Point location, double time, bool moving = false)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        location_ = location;
        time_ = time;
        moving_ = moving;
    }
    /// Waits until the sampler has taken `count` more readings (two cover a
    /// whole cycle after a change). False when that takes more than 10 s.
    bool awaitReadings(int count)
    {
        std::unique_lock<std::mutex> guard(mutex_);
        const long target = readings_ + count;
        return changed_.wait_for(
            guard, std::chrono::seconds(10), [&] { return readings_ >= target; });
    }
    bool awaitStopped()
    {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return stopped_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    fnd::Point location_ {};
    double time_ = 0;
    bool moving_ = false;
    long readings_ = 0;
    bool stopped_ = false;
};

class OffsetWindow final : public DGMouseWindow {
public:
    fnd::Point convertBaseToScreen(fnd::Point p) const override { return { p.x + 100, p.y + 100 }; }
};

struct QueueFixture {
    std::shared_ptr<FakeMouse> mouse = std::make_shared<FakeMouse>();
    fnd::Ref<DGHighFrequencyMouseQueue> queue;
    QueueFixture()
    {
        mouse->set({ 110, 120 }, 5.0);
        queue = DGHighFrequencyMouseQueue::initForMouseDown(
            { { 10, 20 }, 5.0 }, OffsetWindow(), mouse);
    }
    ~QueueFixture()
    {
        queue->kill();
        EXPECT_TRUE(mouse->awaitStopped());
    }
};

using Points = std::vector<fnd::Point>;

TEST(DGHighFrequencyMouseQueue, MouseDownComesFirstAndAStillMouseAddsNothing)
{
    QueueFixture f;
    ASSERT_TRUE(f.mouse->awaitReadings(3));
    EXPECT_EQ(f.queue->mousePointsThroughTime(100), (Points { { 110, 120 } }));
    EXPECT_TRUE(f.queue->mousePointsThroughTime(100).empty());
}

TEST(DGHighFrequencyMouseQueue, ReadsReturnSamplesUpToTheirTime)
{
    QueueFixture f;
    f.mouse->set({ 200, 200 }, 6.0);
    ASSERT_TRUE(f.mouse->awaitReadings(2));
    f.mouse->set({ 300, 300 }, 6.5);
    ASSERT_TRUE(f.mouse->awaitReadings(2));
    EXPECT_TRUE(f.queue->mousePointsThroughTime(4.0).empty()); // earlier than every sample
    EXPECT_EQ(f.queue->mousePointsThroughTime(6.0), (Points { { 110, 120 }, { 200, 200 } }));
    EXPECT_TRUE(f.queue->mousePointsThroughTime(6.2).empty());
    EXPECT_EQ(f.queue->mousePointsThroughTime(6.5), (Points { { 300, 300 } }));
    EXPECT_EQ(f.queue->lastAccessTime(), 6.5);
    EXPECT_EQ(f.queue->lastPoint(), (fnd::Point { 300, 300 }));
}

TEST(DGHighFrequencyMouseQueue, RecordingPausesTenSecondsAfterTheLastRead)
{
    QueueFixture f;
    f.mouse->set({ 200, 200 }, 15.5); // 10.5 s after the mouse-down
    ASSERT_TRUE(f.mouse->awaitReadings(2));
    EXPECT_EQ(f.queue->mousePointsThroughTime(15.5), (Points { { 110, 120 } }));
    ASSERT_TRUE(f.mouse->awaitReadings(2)); // recording again after the read
    f.mouse->set({ 250, 250 }, 16.0);
    ASSERT_TRUE(f.mouse->awaitReadings(2));
    const Points points = f.queue->mousePointsThroughTime(16.0);
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.back(), (fnd::Point { 250, 250 }));
}

TEST(DGHighFrequencyMouseQueue, KillStopsAfterAtMostOneSample)
{
    auto mouse = std::make_shared<FakeMouse>();
    mouse->set({ 110, 120 }, 5.0);
    auto queue
        = DGHighFrequencyMouseQueue::initForMouseDown({ { 10, 20 }, 5.0 }, OffsetWindow(), mouse);
    ASSERT_TRUE(mouse->awaitReadings(2));
    EXPECT_EQ(queue->mousePointsThroughTime(5.0).size(), 1u);
    queue->kill();
    mouse->set({ 110, 120 }, 5.0, true); // a new position at every reading from now on
    ASSERT_TRUE(mouse->awaitStopped());
    EXPECT_LE(queue->mousePointsThroughTime(5.0).size(), 1u);
}

} // namespace
