#include "TavoloProducer/catalogues/assets/AssetCacheSaver.hpp"

#include "fnd/Log.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/Timer.hpp"

namespace tp {

AssetCacheSaver::AssetCacheSaver(std::function<bool(bool)> write)
    : write_(std::move(write))
{
}

AssetCacheSaver::~AssetCacheSaver() { stop(); }

void AssetCacheSaver::request()
{
    if (stopping_.load())
        return;
    if (scheduled_.exchange(true)) {
        reschedule_.store(true);
        return;
    }
    std::unique_lock lock(mutex_);
    // A thread that has just ended its write may still be winding down.
    ended_.wait(lock, [this] { return !running_; });
    running_ = true;
    thread_ = fnd::Thread::detach([this] { run(); }, "Asset cache saving");
    if (!thread_) {
        running_ = false;
        scheduled_.store(false);
        fnd::log("Could not start the asset cache saving thread; the cache is written when the "
                 "program ends");
    }
}

bool AssetCacheSaver::waitOneSecond()
{
    fnd::RunLoop& loop = fnd::RunLoop::current();
    bool fired = false;
    auto timer
        = fnd::Timer::timerWithTimeInterval(1.0, false, [&fired](fnd::Timer&) { fired = true; });
    loop.addTimer(timer, fnd::RunLoopMode::defaultMode());
    waits_.fetch_add(1);
    while (!fired && !stopping_.load())
        loop.runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::distantFuture());
    timer->invalidate();
    return fired;
}

void AssetCacheSaver::run()
{
    int steps = 0;
    while (!stopping_.load()) {
        if (reschedule_.exchange(false)) {
            steps = 1;
            continue;
        }
        if (steps < kQuietSteps) {
            if (waitOneSecond())
                ++steps;
            continue;
        }
        if (!write_(false)) {
            steps = 1; // the writer was busy: wait and try again
            continue;
        }
        writes_.fetch_add(1);
        scheduled_.store(false);
        // A request between the write and the flag's clearing found the
        // flag still set and only asked for a reschedule: serve it here.
        if (!reschedule_.exchange(false) || scheduled_.exchange(true))
            break;
        steps = 1;
    }
    std::lock_guard lock(mutex_);
    running_ = false;
    thread_ = nullptr;
    ended_.notify_all();
}

bool AssetCacheSaver::stop()
{
    stopping_.store(true);
    std::unique_lock lock(mutex_);
    if (thread_)
        thread_->runLoop().stop();
    ended_.wait(lock, [this] { return !running_; });
    const bool pending = scheduled_.exchange(false);
    reschedule_.store(false);
    return pending;
}

} // namespace tp
