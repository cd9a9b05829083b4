#include "TavoloExporter/Source/Exporter/TEFrameFiler.hpp"

#include <cstring>

TEFrameFiler::TEFrameFiler(size_t frameBytes, FileFunction file) : frameBytes_(frameBytes), file_(std::move(file))
{
    for (auto& buffer : buffers_)
        buffer.resize(frameBytes_);
    freeBuffers_ = { 0, 1 };
    worker_ = std::thread([this] { work(); });
}

TEFrameFiler::~TEFrameFiler() { finish(nullptr); }

bool TEFrameFiler::submit(size_t segment, const uint8_t* pixels)
{
    size_t buffer;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return failed_ || !freeBuffers_.empty(); });
        if (failed_)
            return false;
        buffer = freeBuffers_.back();
        freeBuffers_.pop_back();
    }
    // The buffer belongs to this thread until it is queued.
    std::memcpy(buffers_[buffer].data(), pixels, frameBytes_);
    {
        std::lock_guard guard(mutex_);
        jobs_.push_back({ segment, buffer });
    }
    changed_.notify_all();
    return true;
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
            if (!filed && !failed_) {
                failed_ = true;
                failure_ = std::move(error);
            }
        }
        changed_.notify_all();
    }
}
