// The canonical stream descriptions.

#include "au/CoreAudioTypes.hpp"

namespace au {

// Fills in a packed 32-bit float PCM description with one frame a packet. Two interleaved channels
// take 8 bytes a frame; separate buffers take 4 whatever the channel count.
AudioStreamBasicDescription canonicalFormat(Float64 sampleRate, UInt32 channels, bool interleaved)
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = sampleRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = interleaved ? kAudioFormatFlagsNativeFloatPacked : kAudioFormatFlagsCanonicalNonInterleaved;
    f.mBytesPerPacket = f.mBytesPerFrame = interleaved ? 4 * channels : 4;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

} // namespace au
