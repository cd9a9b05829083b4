/*
 * Hands out shared memory segments as frame buffers and finds the segment behind a pixel address.
 * Segments are marked free for reuse, not destroyed, so the count grows only when no free one is
 * large enough.
 */
#include "SegmentPool.hpp"

namespace services {

void* SegmentPool::allocate(size_t bytes)
{
    {
        std::lock_guard guard(mutex_);
        for (Entry& entry : entries_)
            if (!entry.inUse && entry.segment->size() >= bytes) {
                // Marked under the same lock as the search, so two threads cannot take one
                // segment.
                entry.inUse = true;
                return entry.segment->bytes();
            }
    }
    auto segment = ipc::FrameSegment::create(bytes);
    if (!segment)
        return nullptr;
    void* base = segment->bytes();
    std::lock_guard guard(mutex_);
    entries_.push_back(Entry { std::move(segment), true });
    return base;
}

void SegmentPool::release(void* base)
{
    std::lock_guard guard(mutex_);
    for (Entry& entry : entries_)
        if (entry.segment->bytes() == base)
            entry.inUse = false;
}

std::optional<SegmentPool::Holding> SegmentPool::segmentHolding(const void* base) const
{
    const auto address = reinterpret_cast<uintptr_t>(base);
    std::lock_guard guard(mutex_);
    for (const Entry& entry : entries_) {
        const auto start = reinterpret_cast<uintptr_t>(entry.segment->bytes());
        // The order matters: below the start, the unsigned difference would wrap. An offset of
        // 1023 matches, 1024 does not.
        if (address >= start && address - start <= 1023)
            return Holding { entry.segment->name(), entry.segment->size() };
    }
    return std::nullopt;
}

size_t SegmentPool::segmentCount() const
{
    std::lock_guard guard(mutex_);
    return entries_.size();
}

} // namespace services
