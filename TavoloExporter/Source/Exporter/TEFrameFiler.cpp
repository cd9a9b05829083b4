/*
 * Passes two frame buffers back and forth between the owning thread and one worker. A buffer's
 * index sits in one place at a time: the free list, `acquired_`, a queued job or the worker's
 * current job, which is why pixels are written and read outside the mutex. The mutex guards the
 * lists and flags, and one condition variable serves both waits. Frames queued after `finish` has
 * joined the worker are never filed.
 */
#include "TavoloExporter/Source/Exporter/TEFrameFiler.hpp"

#include <cstring>

TEFrameFiler::TEFrameFiler(size_t frameBytes, FileFunction file) : frameBytes_(frameBytes), file_(std::move(file))
{
    for (auto& buffer : buffers_)
        buffer.resize(frameBytes_);
    freeBuffers_ = { 0, 1 };
    // Started last, because the loop uses the buffers and the free list at once.
    worker_ = std::thread([this] { work(); });
}

TEFrameFiler::~TEFrameFiler() { finish(nullptr); }

bool TEFrameFiler::submit(size_t segment, const uint8_t* pixels)
{
    uint8_t* buffer = acquire();
    if (!buffer)
        return false;
    std::memcpy(buffer, pixels, frameBytes_);
    submitFilled(segment);
    return true;
}

uint8_t* TEFrameFiler::acquire()
{
    if (!acquired_) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return failed_ || !freeBuffers_.empty(); });
        if (failed_)
            return nullptr;
        acquired_ = freeBuffers_.back();
        freeBuffers_.pop_back();
    }
    // The buffer belongs to this thread until it is queued.
    return buffers_[*acquired_].data();
}

void TEFrameFiler::submitFilled(size_t segment)
{
    if (!acquired_)
        return;
    {
        std::lock_guard guard(mutex_);
        jobs_.push_back({ segment, *acquired_ });
    }
    acquired_.reset();
    // Called without the lock, so the woken worker does not block on it straight away.
    changed_.notify_all();
}

bool TEFrameFiler::finish(fnd::Ref<fnd::Error>* error)
{
    if (worker_.joinable()) {
        {
            std::lock_guard guard(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    // The worker has ended: its results are read without the lock.
    if (failed_ && error && !*error)
        *error = failure_;
    return !failed_;
}

void TEFrameFiler::work()
{
    for (;;) {
        Job job;
        bool skip;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
            // Closing alone does not end the loop: jobs queued before `finish` are still worked
            // off, and the worker leaves only on an empty queue.
            if (jobs_.empty())
                return;
            job = jobs_.front();
            jobs_.pop_front();
            // After a failure queued frames are dropped unfiled.
            skip = failed_;
        }
        fnd::Ref<fnd::Error> error;
        const bool filed = skip || file_(job.segment, buffers_[job.buffer].data(), &error);
        {
            std::lock_guard guard(mutex_);
            freeBuffers_.push_back(job.buffer);
            // Only the first failure's error is kept.
            if (!filed && !failed_) {
                failed_ = true;
                failure_ = std::move(error);
            }
        }
        changed_.notify_all();
    }
}
