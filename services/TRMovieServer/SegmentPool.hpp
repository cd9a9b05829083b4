#pragma once
// SegmentPool: the frame allocator of one movie key. Every buffer is a
// shared segment of its own, so a frame starts at its segment's first
// byte; a released buffer is kept (named and mapped) for a later frame of
// the same size or smaller, and every segment goes with the pool.
// Threads: pixel buffers may be released on any thread: one mutex guards
// the entries; segments are made outside it.
#include "ipc/SharedFrames.hpp"
#include "media/VideoDecode.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace services {

class SegmentPool final : public media::FrameAllocator {
public:
    struct Holding {
        fnd::String name;
        size_t size = 0;
    };

    void* allocate(size_t bytes) override;
    void release(void* base) override;
    /// The segment whose start lies at most 1023 bytes below `base`.
    std::optional<Holding> segmentHolding(const void* base) const;
    size_t segmentCount() const;

private:
    struct Entry {
        std::unique_ptr<ipc::FrameSegment> segment;
        bool inUse = false;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

} // namespace services
