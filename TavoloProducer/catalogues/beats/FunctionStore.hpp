#pragma once
// FunctionStore: the beat function's store. Frames of a few channels (one
// float each) are stored by frame index into a ring of a power-of-two
// capacity and fetched back by first frame and count; as the utility ring
// buffer does, it holds the most recent `capacity` frames, a fetch of a range
// not wholly held fails with status 3 (zeros written), and a partial fetch
// reads frames not held as zeros with status 0. Memory grows with the
// frames really stored, never past the capacity.
// Threads: confined.

#include <cstdint>
#include <vector>

namespace tavolo::beats {

class FunctionStore {
public:
    static constexpr int32_t kTooMuch = 3;

    /// `capacity` is rounded up to a power of two (at most 2^30).
    void allocate(uint32_t channels, uint32_t capacity);
    uint32_t capacity() const noexcept { return capacity_; }
    uint32_t channels() const noexcept { return channels_; }
    /// Stores one frame (a value per channel) at `frame`, which follows the last
    /// one stored or starts the store anew.
    void store(const float* values, int64_t frame);
    /// Fetches channel `channel`'s frames [first, first + count) into `out`.
    int32_t fetch(uint32_t channel, float* out, uint32_t count, int64_t first, bool partial) const;
    bool holds(int64_t first, uint64_t count) const noexcept;

private:
    uint32_t channels_ = 0;
    uint32_t capacity_ = 0;
    int64_t start_ = 0;
    int64_t end_ = 0;
    std::vector<std::vector<float>> data_;
};

} // namespace tavolo::beats
