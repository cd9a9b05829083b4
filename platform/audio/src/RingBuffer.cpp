// The utility ring buffer: frames by index in a power-of-two ring.

#include "au/RingBuffer.hpp"

#include <algorithm>
#include <cstring>

namespace au {

// Keeps the latest frames of a stream in one byte ring per channel, addressed by absolute frame
// index. A frame's place is its index masked by the power-of-two capacity, and start_ and end_
// bound the half-open range held. store moves that range and fills gaps with silence, while fetch
// copies out of it and leaves it alone. allocate must succeed before either can move frames, and
// it drops earlier contents even when it then refuses its arguments.
bool RingBuffer::allocate(UInt32 channels, UInt32 bytesPerFrame, UInt32 capacityFrames)
{
    deallocate();
    if (channels == 0 || channels > 64 || bytesPerFrame == 0 || capacityFrames == 0 || capacityFrames > (1u << 30))
        return false;
    // Rounds up to a power of two so that a mask can stand in for the remainder: 1000 becomes
    // 1024, and 1024 stays.
    uint64_t capacity = 1;
    while (capacity < capacityFrames)
        capacity <<= 1;
    // Limits each channel to 2 GiB. The product is taken in 64 bits: 2^30 frames of 2 bytes just
    // pass, and of 4 bytes are refused.
    if (capacity * bytesPerFrame > (uint64_t(1) << 31))
        return false;
    channels_ = channels;
    bytesPerFrame_ = bytesPerFrame;
    capacity_ = UInt32(capacity);
    buffers_.assign(channels, std::vector<unsigned char>(size_t(capacity) * bytesPerFrame, 0));
    start_ = end_ = 0;
    return true;
}

void RingBuffer::deallocate()
{
    buffers_.clear();
    // A capacity of 0 marks the ring as unallocated, which store and fetch test before they build
    // a mask from it.
    channels_ = bytesPerFrame_ = capacity_ = 0;
    start_ = end_ = 0;
}

void RingBuffer::getTimeBounds(int64_t& startFrame, int64_t& endFrame) const noexcept
{
    startFrame = start_;
    endFrame = end_;
}

namespace {

// A list that holds `channels` buffers of at least `bytes` each.
bool listHolds(const AudioBufferList* list, UInt32 channels, uint64_t bytes)
{
    // Extra buffers are allowed and are not touched.
    if (!list || list->mNumberBuffers < channels)
        return false;
    for (UInt32 c = 0; c < channels; ++c)
        if (!list->mBuffers[c].mData || list->mBuffers[c].mDataByteSize < bytes)
            return false;
    return true;
}

} // namespace

// Silences a span, splitting it where the ring wraps. With capacity 1024, 100 frames from 1000
// become 24 at the end and 76 at the start. The mask also places negative indexes, -1 landing on
// 1023.
void RingBuffer::zero(int64_t frame, size_t frames)
{
    const size_t mask = capacity_ - 1;
    for (auto& buffer : buffers_)
        for (size_t done = 0; done < frames;) {
            const size_t at = size_t(frame + int64_t(done)) & mask;
            const size_t run = std::min(frames - done, size_t(capacity_) - at);
            std::memset(buffer.data() + at * bytesPerFrame_, 0, run * bytesPerFrame_);
            done += run;
        }
}

void RingBuffer::copyIn(const AudioBufferList& list, size_t listOffset, int64_t frame, size_t frames)
{
    const size_t mask = capacity_ - 1;
    for (UInt32 c = 0; c < channels_; ++c) {
        const auto* source = static_cast<const unsigned char*>(list.mBuffers[c].mData) + listOffset * bytesPerFrame_;
        for (size_t done = 0; done < frames;) {
            const size_t at = size_t(frame + int64_t(done)) & mask;
            const size_t run = std::min(frames - done, size_t(capacity_) - at);
            std::memcpy(buffers_[c].data() + at * bytesPerFrame_, source + done * bytesPerFrame_, run * bytesPerFrame_);
            done += run;
        }
    }
}

// Writes frames at startFrame and moves the held range to end after them. All checks come before
// the first change, so a refused call leaves the ring as it was.
OSStatus RingBuffer::store(const AudioBufferList* list, UInt32 frames, int64_t startFrame)
{
    if (frames == 0)
        return kRingBufferError_OK;
    if (capacity_ == 0 || frames > capacity_ || !listHolds(list, channels_, uint64_t(frames) * bytesPerFrame_)
        || startFrame > INT64_MAX - int64_t(frames))
        return kRingBufferError_TooMuch;
    const int64_t endWrite = startFrame + frames;
    if (startFrame < end_) {
        // Going backwards: everything held goes.
        start_ = end_ = startFrame;
    } else if (startFrame > end_) {
        // Silence between what was held and the new frames (at most a ring's worth).
        const int64_t gapStart = std::max(end_, endWrite - int64_t(capacity_));
        if (gapStart < startFrame)
            zero(gapStart, size_t(startFrame - gapStart));
        // An empty ring has nothing before the gap, so the range begins at the new frames and the
        // silence is not counted as held.
        if (end_ - start_ == 0)
            start_ = startFrame;
    }
    copyIn(*list, 0, startFrame, frames);
    end_ = endWrite;
    // The new frames have overwritten the oldest ones, so the start follows to keep the range
    // within one capacity.
    if (end_ - start_ > int64_t(capacity_))
        start_ = end_ - capacity_;
    return kRingBufferError_OK;
}

// Copies out a range by absolute index. With partial set, whatever is missing from the ring comes
// back as silence and the call succeeds, even if nothing overlaps.
OSStatus RingBuffer::fetch(AudioBufferList* list, UInt32 frames, int64_t startFrame, bool partial) const
{
    if (frames == 0)
        return kRingBufferError_OK;
    const uint64_t bytes = uint64_t(frames) * bytesPerFrame_;
    if (capacity_ == 0 || !listHolds(list, channels_, bytes) || startFrame > INT64_MAX - int64_t(frames))
        return kRingBufferError_TooMuch;
    const int64_t endRead = startFrame + frames;
    const bool whole = startFrame >= start_ && endRead <= end_;
    // The overlap of the request and the held range. With 100 to 300 held, 256 frames from 200
    // give a = 200 and b = 300: 100 frames copied, 156 silent.
    const int64_t a = std::max(startFrame, start_);
    const int64_t b = std::min(endRead, end_);
    // Clearing comes before the range check, so a request refused for its range still leaves
    // silence in the buffers.
    for (UInt32 c = 0; c < channels_; ++c)
        std::memset(list->mBuffers[c].mData, 0, size_t(bytes));
    if (!whole && !partial)
        return kRingBufferError_TooMuch;
    const size_t mask = capacity_ - 1;
    // The a < b test must precede the subtraction below, which would wrap to a huge count when the
    // ranges do not meet.
    for (UInt32 c = 0; c < channels_ && a < b; ++c) {
        auto* target = static_cast<unsigned char*>(list->mBuffers[c].mData) + size_t(a - startFrame) * bytesPerFrame_;
        const size_t frameCount = size_t(b - a);
        for (size_t done = 0; done < frameCount;) {
            const size_t at = size_t(a + int64_t(done)) & mask;
            const size_t run = std::min(frameCount - done, size_t(capacity_) - at);
            std::memcpy(target + done * bytesPerFrame_, buffers_[c].data() + at * bytesPerFrame_, run * bytesPerFrame_);
            done += run;
        }
    }
    return kRingBufferError_OK;
}

} // namespace au
