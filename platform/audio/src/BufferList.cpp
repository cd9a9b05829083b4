// The utility buffer list: one owned float buffer a channel.

#include "au/BufferList.hpp"

#include <algorithm>
#include <new>

namespace au {

// Builds a zeroed float buffer list in which the object owns both the samples and the list record.
// Zero or more than 64 channels, or more than 2^31 bytes a channel, gives null; that limit also
// keeps the byte size within a UInt32.
std::unique_ptr<BufferList> BufferList::create(UInt32 channels, UInt32 framesPerChannel)
{
    if (channels == 0 || channels > 64 || uint64_t(framesPerChannel) * sizeof(float) > (uint64_t(1) << 31))
        return nullptr;
    std::unique_ptr<BufferList> made(new BufferList());
    made->channels_ = channels;
    made->frames_ = framesPerChannel;
    made->samples_.assign(size_t(channels) * framesPerChannel, 0.0f);
    made->listBytes_.assign(audioBufferListSize(channels), 0);
    made->list_ = reinterpret_cast<AudioBufferList*>(made->listBytes_.data());
    made->list_->mNumberBuffers = channels;
    made->reset();
    return made;
}

void BufferList::reset()
{
    // Rewrites sizes and pointers as well as samples, so a list that a render shortened is whole
    // again.
    std::fill(samples_.begin(), samples_.end(), 0.0f);
    for (UInt32 c = 0; c < channels_; ++c) {
        AudioBuffer& buffer = list_->mBuffers[c];
        buffer.mNumberChannels = 1;
        buffer.mDataByteSize = frames_ * UInt32(sizeof(float));
        buffer.mData = channel(c);
    }
}

} // namespace au
