#pragma once
// RingBuffer: the utility ring buffer. Frames are stored by their 64-bit
// frame index into a ring of a power-of-two capacity (the capacity asked
// for, rounded up), one buffer a channel, and fetched back by first frame
// and count. The ring holds the most recent `capacity` frames stored; a
// store before the end of what is held starts the ring anew, a store past
// it leaves silence in between.
// A fetch of a range not wholly held fails with status 3
// (kRingBufferError_TooMuch, never 0, -1 or -2, which callers count as
// success) and zeroes the output; with partial fetching the held frames are
// copied and the others read as zeros, with status 0.
// Ownership: owns its memory; the caller's lists are only read or written.
// Threads: confined: one thread at a time.

#include "au/CoreAudioTypes.hpp"

#include <cstdint>
#include <vector>

namespace au {

inline constexpr OSStatus kRingBufferError_OK = 0;
inline constexpr OSStatus kRingBufferError_TooMuch = 3;

class RingBuffer {
public:
    /// Sizes the ring: `capacityFrames` rounded up to a power of two (at
    /// most 2^30 frames, 2^31 bytes a channel); false (and an empty ring)
    /// otherwise.
    bool allocate(UInt32 channels, UInt32 bytesPerFrame, UInt32 capacityFrames);
    void deallocate();
    UInt32 capacityFrames() const noexcept { return capacity_; }
    UInt32 channels() const noexcept { return channels_; }

    /// Stores `frames` frames of `list` (one buffer a channel, each holding
    /// at least frames × bytes per frame) at `startFrame`.
    OSStatus store(const AudioBufferList* list, UInt32 frames, int64_t startFrame);
    /// Fetches `frames` frames from `startFrame` into `list` (its buffers'
    /// byte sizes are the capacity checked, and are left as they are).
    OSStatus fetch(AudioBufferList* list, UInt32 frames, int64_t startFrame, bool partial = false) const;
    /// The frames held: [start, end).
    void getTimeBounds(int64_t& startFrame, int64_t& endFrame) const noexcept;

private:
    void copyIn(const AudioBufferList& list, size_t listOffset, int64_t frame, size_t frames);
    void zero(int64_t frame, size_t frames);
    UInt32 channels_ = 0;
    UInt32 bytesPerFrame_ = 0;
    UInt32 capacity_ = 0;
    int64_t start_ = 0;
    int64_t end_ = 0;
    std::vector<std::vector<unsigned char>> buffers_;
};

} // namespace au
