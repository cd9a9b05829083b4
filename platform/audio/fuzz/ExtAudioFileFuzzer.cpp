// Fuzzes the extended audio file with the bytes as a file: open, the file's
// formats and length, a whole read in two client formats, random seeks and
// short reads. The bytes go through a temporary file, since files open by
// path. Seed with small sound files (WAV, AIFF, FLAC, M4A, MP3).

#include "au/BufferList.hpp"
#include "au/ExtAudioFile.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void readInFormat(au::ExtAudioFile& file, const au::AudioStreamBasicDescription& format)
{
    if (file.setClientDataFormat(format) != 0)
        return;
    // At most 10 s at the client rate, in one call.
    const int64_t frames = std::min<int64_t>(file.fileLengthFrames() + 4096, int64_t(format.mSampleRate) * 10);
    const bool interleaved = !(format.mFormatFlags & au::kAudioFormatFlagIsNonInterleaved);
    const uint32_t buffers = interleaved ? 1 : format.mChannelsPerFrame;
    std::vector<std::vector<unsigned char>> bytes(buffers, std::vector<unsigned char>(size_t(frames) * format.mBytesPerFrame + 4));
    std::vector<unsigned char> listBytes(au::audioBufferListSize(buffers));
    auto* list = reinterpret_cast<au::AudioBufferList*>(listBytes.data());
    list->mNumberBuffers = buffers;
    for (uint32_t b = 0; b < buffers; ++b)
        list->mBuffers[b] = au::AudioBuffer { 1, uint32_t(bytes[b].size()), bytes[b].data() };
    file.seek(0);
    uint32_t count = uint32_t(frames);
    file.read(&count, list);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/extAudioFuzz" + std::to_string(::getpid());
    }();
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    } else {
        return 0;
    }
    au::OSStatus status = 0;
    if (auto file = au::ExtAudioFile::open(fnd::String(path), &status)) {
        au::AudioStreamBasicDescription format {};
        uint32_t formatSize = sizeof format;
        file->getProperty(au::kExtAudioFileProperty_FileDataFormat, &formatSize, &format);
        int64_t frames = 0;
        uint32_t framesSize = sizeof frames;
        file->getProperty(au::kExtAudioFileProperty_FileLengthFrames, &framesSize, &frames);
        readInFormat(*file, au::canonicalFormat(44100, 2, false));
        au::AudioStreamBasicDescription ints {};
        ints.mSampleRate = 22050;
        ints.mFormatID = au::kAudioFormatLinearPCM;
        ints.mFormatFlags = au::kAudioFormatFlagIsSignedInteger | au::kAudioFormatFlagIsPacked;
        ints.mBitsPerChannel = 16;
        ints.mChannelsPerFrame = 1;
        ints.mBytesPerFrame = ints.mBytesPerPacket = 2;
        ints.mFramesPerPacket = 1;
        readInFormat(*file, ints);
        // Seeks chosen by the input's own bytes.
        auto buffers = au::BufferList::create(1, 256);
        for (size_t i = 0; i + 4 <= size && i < 64; i += 4) {
            const uint32_t at = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16;
            file->seek(int64_t(at % uint32_t(std::max<int64_t>(1, frames + 1000))));
            uint32_t count = 256;
            buffers->reset();
            // Mono 16-bit interleaved client: one buffer of 512 bytes.
            file->read(&count, &buffers->list());
        }
    }
    std::remove(path.c_str());
    return 0;
}
