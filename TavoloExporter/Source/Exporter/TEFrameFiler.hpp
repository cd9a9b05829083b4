#pragma once
// Files the read-back frames of an export run into their segments on one
// worker thread, so that the next frame renders while the last one is
// compressed. A frame is copied into one of two buffers allocated up front;
// `submit` waits while both are taken. Frames are filed in the order they
// were submitted; the first failure stops the filing and is kept. A frame
// can also be read straight into a free buffer (`acquire`, `submitFilled`).
// Threads: `submit`, `acquire`, `submitFilled`, `finish` and the destructor
// from the one thread that owns the filer; the filing function runs on the
// worker, never under the filer's lock. `finish` (or the destructor) joins the worker, so whatever
// the filing function wrote is visible to the owner afterwards.

#include "TavoloExporter/Source/Exporter/TEExport.hpp"

#include "fnd/Error.hpp"
#include "fnd/Ref.hpp"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class TE_EXPORT TEFrameFiler {
public:
    /// Files the frame `pixels` (the byte count given to the constructor)
    /// into segment `segment`; false with an error when it could not.
    using FileFunction = std::function<bool(size_t segment, const uint8_t* pixels, fnd::Ref<fnd::Error>* error)>;

    TEFrameFiler(size_t frameBytes, FileFunction file);
    ~TEFrameFiler();
    TEFrameFiler(const TEFrameFiler&) = delete;
    TEFrameFiler& operator=(const TEFrameFiler&) = delete;

    /// Copies the frame and queues it; false (nothing queued) once a filing
    /// failed.
    bool submit(size_t segment, const uint8_t* pixels);
    /// A free buffer of the frame's size for the caller to fill in place (the
    /// copy of `submit` saved), waiting while both are taken; the same one
    /// until it is queued with `submitFilled`. Null once a filing failed.
    uint8_t* acquire();
    /// Queues the acquired buffer's frame for segment `segment`.
    void submitFilled(size_t segment);
    /// Waits for every queued frame and ends the worker; false with the first
    /// failure's error when a filing failed.
    bool finish(fnd::Ref<fnd::Error>* error);

private:
    struct Job {
        size_t segment;
        size_t buffer;
    };
    void work();

    const size_t frameBytes_;
    const FileFunction file_;
    std::array<std::vector<uint8_t>, 2> buffers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<size_t> freeBuffers_;
    std::optional<size_t> acquired_; // the owner's, filled outside the lock
    std::deque<Job> jobs_;
    bool closing_ = false;
    bool failed_ = false;
    fnd::Ref<fnd::Error> failure_;
    std::thread worker_;
};
