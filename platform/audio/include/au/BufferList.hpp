#pragma once
// BufferList: the utility buffer list. It owns one buffer of 32-bit floats
// per channel, zeroed, and exposes them as a platform AudioBufferList (one
// channel a buffer, byte sizes set to the capacity).
// Ownership: owns its buffers; the list it exposes points into them and
// lives as long as the BufferList.
// Threads: confined: one thread at a time.

#include "au/CoreAudioTypes.hpp"

#include <memory>
#include <vector>

namespace au {

class BufferList {
public:
    /// Null for no channels, more than 64, or a size past 2^31 bytes a buffer.
    static std::unique_ptr<BufferList> create(UInt32 channels, UInt32 framesPerChannel);

    AudioBufferList& list() noexcept { return *list_; }
    const AudioBufferList& list() const noexcept { return *list_; }
    UInt32 channels() const noexcept { return channels_; }
    UInt32 frames() const noexcept { return frames_; }
    float* channel(UInt32 index) noexcept { return samples_.data() + size_t(index) * frames_; }
    /// Sets every buffer's byte size back to the capacity and zeroes the samples.
    void reset();

private:
    BufferList() = default;
    UInt32 channels_ = 0;
    UInt32 frames_ = 0;
    std::vector<float> samples_;
    std::vector<unsigned char> listBytes_;
    AudioBufferList* list_ = nullptr;
};

} // namespace au
