/*
 * Keeps a sliding range [start_, end_) of frames in one ring per channel, with a frame's slot
 * taken from its low bits. Storing moves the range forward, and fetching checks it before reading
 * a slot, since a slot alone does not tell which frame it holds.
 */
#include "TavoloProducer/catalogues/beats/FunctionStore.hpp"

#include <algorithm>

namespace tavolo::beats {

void FunctionStore::allocate(uint32_t channels, uint32_t capacity)
{
    uint32_t rounded = 1;
    while (rounded < capacity && rounded < (1u << 30))
        rounded <<= 1;
    channels_ = channels;
    capacity_ = rounded;
    start_ = end_ = 0;
    data_.assign(channels, {});
}

void FunctionStore::store(const float* values, int64_t frame)
{
    if (channels_ == 0 || frame < 0)
        return;
    // A gap or a step back empties the range, so older frames are no longer fetched even though
    // their values remain in the ring.
    if (frame != end_) {
        start_ = end_ = frame;
    }
    const size_t slot = size_t(uint64_t(frame) & (capacity_ - 1));
    for (uint32_t c = 0; c < channels_; ++c) {
        std::vector<float>& d = data_[c];
        if (slot >= d.size()) {
            // Grows geometrically up to the capacity.
            d.resize(std::min<size_t>(capacity_, std::max<size_t>(slot + 1, d.size() * 2 + 64)), 0.0f);
        }
        d[slot] = values[c];
    }
    end_ = frame + 1;
    // With capacity 4, storing frames 0 to 5 leaves 2 to 5 held. A partial fetch of 1 to 3 then
    // gives zero, frame 2, frame 3.
    if (end_ - start_ > int64_t(capacity_))
        start_ = end_ - capacity_;
}

bool FunctionStore::holds(int64_t first, uint64_t count) const noexcept
{
    return first >= start_ && first + int64_t(count) <= end_;
}

int32_t FunctionStore::fetch(uint32_t channel, float* out, uint32_t count, int64_t first, bool partial) const
{
    const bool whole = holds(first, count);
    if (!whole && !partial) {
        std::fill(out, out + count, 0.0f);
        return kTooMuch;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t frame = first + i;
        if (channel < channels_ && frame >= start_ && frame < end_) {
            const std::vector<float>& d = data_[channel];
            const size_t slot = size_t(uint64_t(frame) & (capacity_ - 1));
            out[i] = slot < d.size() ? d[slot] : 0.0f;
        } else {
            out[i] = 0.0f;
        }
    }
    return 0;
}

} // namespace tavolo::beats
