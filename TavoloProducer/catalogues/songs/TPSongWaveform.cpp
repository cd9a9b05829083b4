// TPSongManager: a song's samples in a wanted format, for waveform drawing.
#include "TavoloProducer/catalogues/songs/TPSongManager.hpp"
#include "au/ExtAudioFile.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Decodes a whole song into one heap buffer through ExtAudioFile, in a format the caller chooses.
// The format is set on the file before its length is asked for, the buffer is sized from that
// length, and chunks of up to 65536 frames are read straight into place. Planar output keeps one
// block per channel, and the blocks are moved together if the file ends early. After the arguments
// pass, errors leave through one lambda that frees the buffer and clears both outputs.
constexpr au::UInt32 kChunkFrames = 1 << 16;
constexpr au::OSStatus kMemoryFullError = -108;

// Closes the file on each way out of the function, the early error returns included.
struct FileCloser {
    au::ExtAudioFileRef file = nullptr;
    ~FileCloser()
    {
        if (file)
            au::ExtAudioFileDispose(file);
    }
};

} // namespace

int16_t TPSongManager::copyWaveformForSongAtPath(const fnd::String& path,
    const au::AudioStreamBasicDescription& format, void** samples, int64_t* frames) const
{
    if (!samples || !frames || path.isEmpty())
        return int16_t(au::kAudio_ParamError);
    *samples = nullptr;
    *frames = 0;
    // The status is narrowed to 16 bits; one such as 0x10000 would turn into 0 and read as
    // success, so it becomes -1.
    auto fail = [&](au::OSStatus status) {
        std::free(*samples);
        *samples = nullptr;
        *frames = 0;
        return int16_t(status != 0 && int16_t(status) == 0 ? -1 : status);
    };

    FileCloser closer;
    if (au::OSStatus status = au::ExtAudioFileOpenURL(path, &closer.file);
        status != 0 || !closer.file)
        return fail(status ? status : -43);
    if (au::OSStatus status = au::ExtAudioFileSetProperty(
            closer.file, au::kExtAudioFileProperty_ClientDataFormat, sizeof format, &format);
        status != 0)
        return fail(status);
    int64_t length = 0;
    au::UInt32 size = sizeof length;
    if (au::OSStatus status = au::ExtAudioFileGetProperty(
            closer.file, au::kExtAudioFileProperty_FileLengthFrames, &size, &length);
        status != 0)
        return fail(status);

    const bool planar = (format.mFormatFlags & au::kAudioFormatFlagIsNonInterleaved) != 0;
    const uint32_t channels = std::max<uint32_t>(format.mChannelsPerFrame, 1);
    const uint32_t buffers = planar ? channels : 1;
    const uint64_t bytesPerFrame = format.mBytesPerFrame; // per channel block when planar
    // Divides the limit instead of multiplying the length, which could overflow. Two planar
    // channels of 4 bytes allow 2^31 / 4 / 2 = 268435456 frames.
    if (length < 0 || bytesPerFrame == 0
        || (length > 0 && uint64_t(length) > kLargestWaveformBytes / bytesPerFrame / buffers))
        return fail(au::kAudio_ParamError);
    const uint64_t blockBytes = uint64_t(length) * bytesPerFrame;
    *samples = std::calloc(std::max<uint64_t>(blockBytes * buffers, 1), 1);
    // At least one byte is requested, so a song of zero frames also gets a buffer to free, and
    // null here means the allocation failed.
    if (!*samples)
        return fail(kMemoryFullError);

    std::vector<std::byte> listBytes(au::audioBufferListSize(buffers));
    auto* list = reinterpret_cast<au::AudioBufferList*>(listBytes.data());
    int64_t done = 0;
    while (done < length) {
        const au::UInt32 want = au::UInt32(std::min<int64_t>(kChunkFrames, length - done));
        // The list is filled in anew for each chunk because the read may change its byte sizes.
        list->mNumberBuffers = buffers;
        for (uint32_t b = 0; b < buffers; ++b) {
            list->mBuffers[b].mNumberChannels = planar ? 1 : channels;
            list->mBuffers[b].mDataByteSize = au::UInt32(want * bytesPerFrame);
            // Channel b starts at b * blockBytes. With 4-byte frames and 65536 frames done,
            // channel 1 continues at blockBytes + 262144.
            list->mBuffers[b].mData = static_cast<std::byte*>(*samples) + b * blockBytes
                + uint64_t(done) * bytesPerFrame;
        }
        au::UInt32 got = want;
        if (au::OSStatus status = au::ExtAudioFileRead(closer.file, &got, list); status != 0)
            return fail(status);
        // The file ended before its announced length; without this exit the loop would not finish.
        if (got == 0)
            break;
        done += got;
    }
    // With 100 frames announced, 80 read and 4 bytes each, channel 1 moves from byte 400 to byte
    // 320, so callers can index by the returned frame count. Source and target overlap, hence
    // memmove.
    if (planar && done < length && done > 0) {
        // Fewer frames than announced: close the channel blocks up.
        for (uint32_t b = 1; b < buffers; ++b)
            std::memmove(static_cast<std::byte*>(*samples) + b * uint64_t(done) * bytesPerFrame,
                static_cast<std::byte*>(*samples) + b * blockBytes, uint64_t(done) * bytesPerFrame);
    }
    *frames = done;
    return 0;
}
