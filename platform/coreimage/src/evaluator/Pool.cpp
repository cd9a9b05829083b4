// The worker pool and the render settings.

#include "platform/coreimage/src/evaluator/Pool.hpp"

#include "ci/RenderSettings.hpp"
#include "fnd/mp.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ci {

namespace {

// Spreads numbered tasks over the calling thread and detached workers, and keeps the sizes that
// renders ask for. poolRun drops empty runs and passes the rest to the one WorkerPool, which lists
// a PoolJob that workers can join. Caller and workers draw indices from the same counter, and the
// caller then waits for tasks still running elsewhere. The settings are plain atomics in which
// zero means the default, resolved when they are read.
std::atomic<size_t> gPoolThreadSetting { 0 };
std::atomic<size_t> gPoolTileW { 0 }, gPoolTileH { 0 }, gPoolRegion { 0 };

// Held by shared_ptr because a worker may still be leaving work() after run() has returned. The
// task pointer refers to the caller's function, so it is followed only for an index below count,
// and run() waits for those.
struct PoolJob {
    const std::function<void(size_t)>* task;
    size_t count;
    size_t maxHelpers;
    std::atomic<size_t> next { 0 };
    size_t helpers = 0; // guarded by the pool's lock
    std::mutex doneLock;
    std::condition_variable doneSignal;
    size_t done = 0;

    // Runs tasks until none is left; answers how many it ran.
    void work()
    {
        for (;;) {
            // Relaxed order is enough to make each index unique; finished work is published
            // through doneLock. The counter overshoots: 3 tasks drawn by 2 threads leave it at 5.
            size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count)
                return;
            (*task)(i);
            std::lock_guard lock(doneLock);
            if (++done == count)
                doneSignal.notify_all();
        }
    }
};

class WorkerPool {
public:
    static WorkerPool& shared()
    {
        static WorkerPool* pool = new WorkerPool(); // lives for the process; workers never join
        return *pool;
    }

    void run(size_t count, size_t threads, const std::function<void(size_t)>& task)
    {
        auto job = std::make_shared<PoolJob>();
        job->task = &task;
        job->count = count;
        // The caller takes one share itself: 8 threads and 3 tasks give min(7, 2) = 2 helpers. A
        // count of zero would wrap here, which poolRun prevents.
        job->maxHelpers = threads > 1 ? std::min(threads - 1, count - 1) : 0;
        if (job->maxHelpers > 0) {
            std::lock_guard lock(lock_);
            // Workers are added up to the largest helper count requested so far and stay for later
            // jobs. Concurrent jobs share them, so a job may get fewer helpers than its maximum.
            while (workers_ < job->maxHelpers) {
                std::thread([this] { workerLoop(); }).detach();
                ++workers_;
            }
            jobs_.push_back(job);
            signal_.notify_all();
        }
        job->work();
        if (job->maxHelpers > 0) {
            std::lock_guard lock(lock_);
            auto it = std::find(jobs_.begin(), jobs_.end(), job);
            if (it != jobs_.end())
                jobs_.erase(it);
        }
        std::unique_lock done(job->doneLock);
        // Running out of indices does not mean the tasks are finished. Returning before done
        // reaches count would leave a worker calling a function that may be gone.
        job->doneSignal.wait(done, [&] { return job->done == job->count; });
    }

private:
    void workerLoop()
    {
        pthread_setname_np(pthread_self(), "ci.worker");
        std::unique_lock lock(lock_);
        for (;;) {
            std::shared_ptr<PoolJob> job;
            // The oldest job with a free helper place and undrawn indices wins. The pool may hold
            // more workers than this job's thread limit, so the limit is enforced here.
            for (auto& j : jobs_)
                if (j->helpers < j->maxHelpers && j->next.load(std::memory_order_relaxed) < j->count) {
                    job = j;
                    break;
                }
            if (!job) {
                // The lock is held from the scan until the wait, so a job pushed in between cannot
                // be missed.
                signal_.wait(lock);
                continue;
            }
            ++job->helpers;
            lock.unlock();
            job->work();
            lock.lock();
            --job->helpers;
        }
    }

    std::mutex lock_;
    std::condition_variable signal_;
    std::deque<std::shared_ptr<PoolJob>> jobs_;
    size_t workers_ = 0;
};

} // namespace

void setRenderThreadCount(size_t count) noexcept { gPoolThreadSetting.store(std::min<size_t>(count, 256)); }
size_t renderThreadCount() noexcept { return detail::poolThreadCount(); }
void setRenderTileSize(size_t width, size_t height) noexcept
{
    gPoolTileW.store(std::min<size_t>(width, 4096));
    gPoolTileH.store(std::min<size_t>(height, 4096));
}
void setRenderRegionSize(size_t side) noexcept { gPoolRegion.store(std::min<size_t>(side, 8192)); }

namespace detail {

void poolRun(size_t count, size_t threads, const std::function<void(size_t)>& task)
{
    if (count == 0)
        return;
    WorkerPool::shared().run(count, threads, task);
}

size_t poolThreadCount() noexcept
{
    if (size_t n = gPoolThreadSetting.load())
        return n;
    // Evaluated once, on the first call without a setting, so later changes to the variable have
    // no effect. Text that is not a number parses as 0 and falls through.
    static const size_t fallback = [] {
        if (const char* env = std::getenv("CI_THREADS")) {
            long v = std::strtol(env, nullptr, 10);
            if (v >= 1 && v <= 256)
                return size_t(v);
        }
        // The processors this process may run on (a taskset or a container's share), not the machine's:
        // more workers than processors only take turns on them, each with its own stage buffers.
        return size_t(fnd::mp::processorsScheduled());
    }();
    return fallback;
}

void renderTileSize(size_t& width, size_t& height) noexcept
{
    width = gPoolTileW.load();
    height = gPoolTileH.load();
    // One zero discards both values: a setting of 512 by 0 yields 256 by 64.
    if (width == 0 || height == 0) {
        width = 256;
        height = 64;
    }
}

size_t renderRegionSize() noexcept
{
    size_t r = gPoolRegion.load();
    return r ? r : 2048;
}

} // namespace detail
} // namespace ci
