// Planar float into linear PCM client formats.

#include "SampleFormat.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace au::detail {

// Moves planar float into the caller's PCM buffers in the layout the caller described.
// checkClientFormat comes first: it turns a stream description into a ClientFormat, and the other
// functions rely on the result without checking it again. framesThatFit then tells how many frames
// the list can take, writeFrames converts them at a frame offset, and setByteSizes records the
// amount written. The out format is filled only when the description passes.
OSStatus checkClientFormat(const AudioStreamBasicDescription& f, OSStatus nonPCMStatus, ClientFormat* out)
{
    if (f.mFormatID != kAudioFormatLinearPCM)
        return nonPCMStatus;
    ClientFormat c;
    c.sampleRate = f.mSampleRate;
    c.channels = f.mChannelsPerFrame;
    c.isFloat = (f.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    c.bits = f.mBitsPerChannel;
    c.bigEndian = (f.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0;
    c.interleaved = (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
    // Written as a negated range so that a NaN rate, which fails both comparisons, is refused too.
    if (!(f.mSampleRate >= 1.0 && f.mSampleRate <= 768000.0) || c.channels == 0 || c.channels > 64)
        return kAudioConverterErr_FormatNotSupported;
    const bool goodBits = c.isFloat ? (c.bits == 32 || c.bits == 64)
                                    : ((f.mFormatFlags & kAudioFormatFlagIsSignedInteger) != 0
                                          && (c.bits == 16 || c.bits == 24 || c.bits == 32));
    if (!goodBits)
        return kAudioConverterErr_FormatNotSupported;
    c.bytesPerSample = c.bits / 8;
    // Counts one buffer's share of a frame: 16-bit stereo is 4 bytes interleaved but 2 with a
    // buffer per channel.
    c.bytesPerFrame = c.bytesPerSample * (c.interleaved ? c.channels : 1);
    // Packed samples only, one frame a packet.
    if (f.mBytesPerFrame != c.bytesPerFrame || (f.mFramesPerPacket != 1 && f.mFramesPerPacket != 0)
        || (f.mBytesPerPacket != c.bytesPerFrame && f.mBytesPerPacket != 0))
        return kAudioConverterErr_FormatNotSupported;
    if (out)
        *out = c;
    return noErr;
}

UInt32 framesThatFit(const ClientFormat& format, const AudioBufferList* list)
{
    if (!list || list->mNumberBuffers != format.buffers())
        return 0;
    UInt32 fit = UINT32_MAX;
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
        const AudioBuffer& buffer = list->mBuffers[b];
        // The buffers' channel counts are not read: callers set 1 for an
        // interleaved buffer too.
        if (!buffer.mData)
            return 0;
        // The smallest buffer decides, and a partial frame is dropped: at 4 bytes a frame, buffers
        // of 4096 and 4002 bytes fit 1000 frames.
        fit = std::min(fit, buffer.mDataByteSize / format.bytesPerFrame);
    }
    return fit;
}

void setByteSizes(const ClientFormat& format, AudioBufferList& list, UInt32 frames)
{
    // Turns the sizes from room into data: 480 frames of interleaved 16-bit stereo give 1920
    // bytes. framesThatFit must therefore run before this.
    for (UInt32 b = 0; b < list.mNumberBuffers; ++b)
        list.mBuffers[b].mDataByteSize = frames * format.bytesPerFrame;
}

namespace {

// Reverses the bytes through a copy, which works for floats and integers alike without aliasing
// trouble.
template<class T>
T swapped(T v)
{
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &v, sizeof(T));
    std::reverse(bytes, bytes + sizeof(T));
    std::memcpy(&v, bytes, sizeof(T));
    return v;
}

// One sample into `out` (bytesPerSample bytes).
inline void putSample(const ClientFormat& f, float x, unsigned char* out)
{
    if (f.isFloat) {
        if (f.bits == 32) {
            // Without the big-endian flag the bytes go out in the host's own order, so this counts
            // on a little-endian host.
            const float v = f.bigEndian ? swapped(x) : x;
            std::memcpy(out, &v, 4);
        } else {
            const double d = f.bigEndian ? swapped(double(x)) : double(x);
            std::memcpy(out, &d, 8);
        }
        return;
    }
    if (f.bits == 16) {
        // Full scale is 32768, so -1.0 fits exactly while 1.0 gives 32768 and is clipped to 32767;
        // 0.5 becomes 16384.
        const int16_t v = int16_t(std::clamp(std::lrint(double(x) * 32768.0), -32768L, 32767L));
        const int16_t w = f.bigEndian ? swapped(v) : v;
        std::memcpy(out, &w, 2);
    } else if (f.bits == 24) {
        const long v = std::clamp(std::lrint(double(x) * 8388608.0), -8388608L, 8388607L);
        // There is no 3-byte integer to copy, so the low three bytes are taken apart. 0.5 gives
        // 4194304, or 0x400000, stored as 00 00 40 in little-endian order.
        const unsigned char b0 = uint8_t(v), b1 = uint8_t(v >> 8), b2 = uint8_t(v >> 16);
        if (f.bigEndian) {
            out[0] = b2, out[1] = b1, out[2] = b0;
        } else {
            out[0] = b0, out[1] = b1, out[2] = b2;
        }
    } else {
        // 1.0 scales to 2147483648, one more than 32 bits can hold, so rounding and clipping are
        // done in 64 bits before narrowing.
        const int32_t v = int32_t(std::clamp(std::llrint(double(x) * 2147483648.0), -2147483648LL, 2147483647LL));
        const int32_t w = f.bigEndian ? swapped(v) : v;
        std::memcpy(out, &w, 4);
    }
}

} // namespace

// Does no bounds check: at + frames must stay within what framesThatFit gave for the list.
// fillBuffer passes its running count as at, so slices follow one another.
void writeFrames(const ClientFormat& f, const float* const* planes, size_t frames, AudioBufferList& list, size_t at)
{
    if (f.interleaved) {
        auto* out = static_cast<unsigned char*>(list.mBuffers[0].mData) + at * f.bytesPerFrame;
        // Samples already in the client's form are stored directly, skipping the per-sample format
        // choice in putSample.
        if (f.isFloat && f.bits == 32 && !f.bigEndian) {
            auto* samples = reinterpret_cast<float*>(out);
            for (size_t i = 0; i < frames; ++i)
                for (UInt32 c = 0; c < f.channels; ++c)
                    samples[i * f.channels + c] = planes[c][i];
            return;
        }
        for (size_t i = 0; i < frames; ++i)
            for (UInt32 c = 0; c < f.channels; ++c)
                putSample(f, planes[c][i], out + i * f.bytesPerFrame + c * f.bytesPerSample);
        return;
    }
    for (UInt32 c = 0; c < f.channels; ++c) {
        // Here a buffer holds one channel, so bytesPerFrame equals bytesPerSample and the plane
        // can be copied in one go when it is native float.
        auto* out = static_cast<unsigned char*>(list.mBuffers[c].mData) + at * f.bytesPerFrame;
        if (f.isFloat && f.bits == 32 && !f.bigEndian) {
            std::memcpy(out, planes[c], frames * sizeof(float));
            continue;
        }
        for (size_t i = 0; i < frames; ++i)
            putSample(f, planes[c][i], out + i * f.bytesPerSample);
    }
}

} // namespace au::detail
