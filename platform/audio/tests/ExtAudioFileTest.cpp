// The extended audio file against the ffmpeg tool's decode: lengths, every
// client format of a table, seeks, whole-file reads, reads at the end, and
// what it refuses.

#include "AudioFixtures.hpp"

#include "au/BufferList.hpp"
#include "au/ExtAudioFile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

using au::OSStatus;

// Each test opens a fixture through openFile, sets a client format, and pulls samples through
// readWhole, which turns any PCM layout into one interleaved list of doubles. That common form
// lets one comparison serve float and integer, planar and interleaved reads. The file keeps a read
// position between calls, so a test that reads twice depends on the seek or read before it. The
// tone fixtures are expected to hold 3 s at 44100 Hz, 132300 frames.
constexpr int64_t kToneFrames = 3 * 44100;

// The status starts at -1, so an open that never writes it counts as a failure. EXPECT only
// records the failure and the pointer still comes back, so a caller that goes on to use the file
// asserts on it first.
std::unique_ptr<au::ExtAudioFile> openFile(const std::string& name)
{
    OSStatus status = -1;
    auto file = au::ExtAudioFile::open(fnd::String(audiotest::fixture(name)), &status);
    EXPECT_EQ(status, 0) << name;
    return file;
}

// Builds a packed linear PCM description whose derived sizes agree with each other, so a test can
// spoil one field and know that field is the reason for a refusal.
au::AudioStreamBasicDescription pcm(double rate, uint32_t channels, bool isFloat, uint32_t bits, bool interleaved)
{
    au::AudioStreamBasicDescription f {};
    f.mSampleRate = rate;
    f.mFormatID = au::kAudioFormatLinearPCM;
    f.mFormatFlags = (isFloat ? au::kAudioFormatFlagIsFloat : au::kAudioFormatFlagIsSignedInteger) | au::kAudioFormatFlagIsPacked
        | (interleaved ? 0 : au::kAudioFormatFlagIsNonInterleaved);
    f.mBitsPerChannel = bits;
    f.mChannelsPerFrame = channels;
    // In a planar format a frame counts the bytes of one channel, because each buffer holds one
    // channel. 24-bit stereo gives 6 bytes interleaved and 3 planar. The division comes first, so
    // a depth below 8 bits gives 0.
    f.mBytesPerFrame = f.mBytesPerPacket = bits / 8 * (interleaved ? channels : 1);
    f.mFramesPerPacket = 1;
    return f;
}

// A sample of a client buffer as a float, with the format's scale.
double sampleAt(const au::AudioStreamBasicDescription& f, const unsigned char* p)
{
    // The samples are copied out with memcpy because a byte pointer into the buffer need not be
    // aligned for the wider type.
    if (f.mFormatFlags & au::kAudioFormatFlagIsFloat) {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    if (f.mBitsPerChannel == 16) {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v / 32768.0;
    }
    if (f.mBitsPerChannel == 24) {
        // The three little-endian bytes go into the top of a 32-bit word, and the shift back down
        // spreads the sign bit. FF FF FF becomes FFFFFF00, then -1; placing the bytes low would
        // read it as 16777215.
        const int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
        return v / 8388608.0;
    }
    // What is left is 32-bit integer. A double holds each such value exactly, so the scaling adds
    // no rounding that could hide a one-step error.
    int32_t v;
    std::memcpy(&v, p, 4);
    return v / 2147483648.0;
}

// Reads the whole file in one call, 11.107's way for interleaved formats
// (one buffer) or one buffer a channel; answers the frames as floats.
std::vector<double> readWhole(au::ExtAudioFile& file, const au::AudioStreamBasicDescription& f, uint32_t frames, uint32_t* read)
{
    const bool interleaved = !(f.mFormatFlags & au::kAudioFormatFlagIsNonInterleaved);
    const uint32_t buffers = interleaved ? 1 : f.mChannelsPerFrame;
    // mBytesPerFrame already covers all channels when interleaved and one channel when planar, so
    // the same product sizes the buffers of both layouts.
    std::vector<std::vector<unsigned char>> bytes(buffers, std::vector<unsigned char>(size_t(frames) * f.mBytesPerFrame));
    // The list has a variable length, one entry per buffer, so it lives in a byte vector of the
    // computed size. The vectors own the memory, and the list only points into them during this
    // call.
    std::vector<unsigned char> listBytes(au::audioBufferListSize(buffers));
    auto* list = reinterpret_cast<au::AudioBufferList*>(listBytes.data());
    list->mNumberBuffers = buffers;
    // The first field stays 1 even for an interleaved buffer that carries several channels; the
    // byte size is what tells the reader how much room there is.
    for (uint32_t b = 0; b < buffers; ++b)
        list->mBuffers[b] = au::AudioBuffer { 1, uint32_t(bytes[b].size()), bytes[b].data() };
    *read = frames;
    // The count goes in as the frames wanted and comes back as the frames delivered, so everything
    // after this line uses the returned value.
    EXPECT_EQ(file.read(read, list), 0);
    std::vector<double> out;
    const uint32_t bytesPerSample = f.mBitsPerChannel / 8;
    // Frame by frame, then channel by channel, so channel c of frame i lands at i * channels + c
    // whatever the client layout was. That is also the order of the ffmpeg tool's samples.
    for (uint32_t i = 0; i < *read; ++i)
        for (uint32_t c = 0; c < f.mChannelsPerFrame; ++c)
            out.push_back(interleaved ? sampleAt(f, bytes[0].data() + (size_t(i) * f.mChannelsPerFrame + c) * bytesPerSample)
                                      : sampleAt(f, bytes[c].data() + size_t(i) * bytesPerSample));
    // A short read must also shrink the byte sizes in the list. 10 frames of planar float leave 40
    // in each buffer, however large the buffer was.
    for (uint32_t b = 0; b < buffers; ++b)
        EXPECT_EQ(list->mBuffers[b].mDataByteSize, *read * f.mBytesPerFrame);
    return out;
}

// A WAV with a plain 16-byte format chunk (no channel mask), so the channels
// have no order the converter could mix down from.
void writeUnorderedWav(const std::string& path, uint16_t channels, uint32_t rate, uint32_t frames)
{
    std::vector<unsigned char> bytes;
    // WAV fields are little-endian, so the low byte is pushed first; u32 builds on this with the
    // low half first.
    auto u16 = [&](uint32_t v) { bytes.push_back(uint8_t(v)), bytes.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    auto tag = [&](const char* t) { bytes.insert(bytes.end(), t, t + 4); };
    // The RIFF size leaves out its own 8-byte start, hence 36 plus the data in a 44-byte header.
    // 1000 frames of 34 channels make 68000 data bytes and a RIFF size of 68036.
    const uint32_t data = uint32_t(frames) * channels * 2;
    tag("RIFF"), u32(36 + data), tag("WAVE"), tag("fmt "), u32(16), u16(1), u16(channels), u32(rate),
        u32(rate * channels * 2), u16(channels * 2), u16(16), tag("data"), u32(data);
    // The ramp runs over samples, not frames, so neighbouring channels differ. It climbs from
    // -5000 to 4950 in steps of 50 and repeats after 200 samples.
    for (uint32_t i = 0; i < frames * channels; ++i)
        u16(uint16_t(int16_t((i % 200) * 50 - 5000)));
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before the caller opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(ExtAudioFile, LengthInFramesIsExact)
{
    for (const char* name : { "tone.wav", "tone.aiff", "tone.flac", "tone.m4a" }) {
        SCOPED_TRACE(name);
        auto file = openFile(name);
        ASSERT_TRUE(file);
        int64_t frames = 0;
        // The size goes in as the room at the pointer and comes back as the bytes written, which
        // is why it is set again before the next property.
        uint32_t size = sizeof frames;
        EXPECT_EQ(file->getProperty(au::kExtAudioFileProperty_FileLengthFrames, &size, &frames), 0);
        EXPECT_EQ(size, 8u);
        EXPECT_EQ(frames, kToneFrames);
        au::AudioStreamBasicDescription f {};
        size = sizeof f;
        EXPECT_EQ(file->getProperty(au::kExtAudioFileProperty_FileDataFormat, &size, &f), 0);
        EXPECT_EQ(f.mSampleRate, 44100.0);
        EXPECT_EQ(f.mChannelsPerFrame, 2u);
    }
    // MP3: the estimate, within one MP3 frame of what decodes.
    auto mp3 = openFile("tone.mp3");
    ASSERT_TRUE(mp3);
    // The tool's output is interleaved stereo, so half its size is the frame count. An MPEG-1
    // Layer III frame holds 1152 samples a channel, which sets the tolerance.
    const std::vector<float> tool = mediatest::decodeWithTool(audiotest::fixture("tone.mp3"), 44100, 2);
    EXPECT_NEAR(double(mp3->fileLengthFrames()), double(tool.size() / 2), 1152.0);
    EXPECT_EQ(mp3->fileDataFormat().mFormatID, au::kAudioFormatMPEGLayer3);
    EXPECT_EQ(openFile("tone.m4a")->fileDataFormat().mFormatID, au::kAudioFormatMPEG4AAC);
    const au::AudioStreamBasicDescription aiff = openFile("tone.aiff")->fileDataFormat();
    EXPECT_EQ(aiff.mFormatFlags & au::kAudioFormatFlagIsBigEndian, au::kAudioFormatFlagIsBigEndian);
    EXPECT_EQ(aiff.mBitsPerChannel, 16u);
}

TEST(ExtAudioFile, EveryClientFormatMatchesTheTool)
{
    struct Case {
        const char* file;
        double rate;
        uint32_t channels;
        bool isFloat;
        uint32_t bits;
        bool interleaved;
    };
    // The rows mix containers with resampling, mixing up and down, sample depths and both layouts,
    // so a failure can be placed by comparing the rows that pass.
    const Case cases[] = {
        { "tone.wav", 44100, 2, true, 32, false },
        { "tone.wav", 44100, 2, true, 32, true },
        { "tone.wav", 44100, 2, false, 16, true },
        { "tone.wav", 44100, 1, false, 16, false },
        { "tone.wav", 48000, 2, false, 24, true },
        { "tone.wav", 48000, 6, false, 32, false },
        { "tone.m4a", 44100, 2, true, 32, false },
        { "tone.m4a", 48000, 2, false, 16, false },
        { "tone.flac", 44100, 6, false, 24, false },
        { "tone.aiff", 44100, 2, false, 32, true },
        { "tone48.wav", 44100, 2, true, 32, true },
        { "six.wav", 48000, 6, false, 16, true },
        { "six.wav", 44100, 2, true, 32, false },
        { "movie.mp4", 44100, 2, true, 32, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(int(c.rate)) + " Hz, " + std::to_string(c.channels) + " ch, "
            + (c.isFloat ? "float" : "int") + std::to_string(c.bits) + (c.interleaved ? " interleaved" : " planar"));
        if (std::string(c.file) == "movie.mp4")
            continue; // movies do not open (below)
        auto file = openFile(c.file);
        ASSERT_TRUE(file);
        const au::AudioStreamBasicDescription format = pcm(c.rate, c.channels, c.isFloat, c.bits, c.interleaved);
        ASSERT_EQ(file->setProperty(au::kExtAudioFileProperty_ClientDataFormat, sizeof format, &format), 0);
        au::AudioStreamBasicDescription back {};
        uint32_t size = sizeof back;
        ASSERT_EQ(file->getProperty(au::kExtAudioFileProperty_ClientDataFormat, &size, &back), 0);
        // The bytes can be compared whole because pcm zeroes the structure before filling it, so
        // fields it does not set match too.
        EXPECT_EQ(std::memcmp(&back, &format, sizeof format), 0);
        const std::vector<float> tool = mediatest::decodeWithTool(audiotest::fixture(c.file), int(c.rate), int(c.channels));
        ASSERT_FALSE(tool.empty());
        uint32_t read = 0;
        // The 5000 spare frames let the read run past the tool's length instead of being cut off
        // by the request.
        const std::vector<double> ours = readWhole(*file, format, uint32_t(tool.size() / c.channels) + 5000, &read);
        EXPECT_GT(read, 0u);
        // One LSB of the format (float: of 16 bits).
        const double lsb = c.isFloat ? 1.0 / 32768 : std::ldexp(1.0, 1 - int(c.bits));
        double worst = 0;
        // The two decodes may differ in length, so only the part both have is compared. Keeping
        // the largest error gives one figure per row instead of a failure per sample.
        for (size_t i = 0; i < ours.size() && i < tool.size(); ++i)
            worst = std::max(worst, std::fabs(ours[i] - double(tool[i])));
        EXPECT_LE(worst, lsb) << "worst " << worst;
    }
}

TEST(ExtAudioFile, ASeekThenAReadIsTheWholeReadFromThere)
{
    for (const char* name : { "tone.wav", "tone.m4a", "tone.flac", "tone.mp3" }) {
        SCOPED_TRACE(name);
        auto file = openFile(name);
        ASSERT_TRUE(file);
        const au::AudioStreamBasicDescription format = au::canonicalFormat(44100, 2, false);
        ASSERT_EQ(file->setClientDataFormat(format), 0);
        uint32_t read = 0;
        // This read goes to the end of the file, so the seek that follows has to move backwards
        // and cannot pass by just carrying on.
        const std::vector<double> whole = readWhole(*file, format, uint32_t(kToneFrames) + 2000, &read);
        ASSERT_EQ(au::ExtAudioFileSeek(file.get(), 44100), 0);
        int64_t at = 0;
        ASSERT_EQ(au::ExtAudioFileTell(file.get(), &at), 0);
        EXPECT_EQ(at, 44100);
        uint32_t partRead = 0;
        const std::vector<double> part = readWhole(*file, format, 30000, &partRead);
        ASSERT_EQ(partRead, 30000u);
        // Equality is exact, even for AAC and MP3, where a decoder's output depends on earlier
        // packets: a seek must not leave traces of a cold start. The part begins at frame 44100,
        // so its first sample is whole[88200].
        for (size_t i = 0; i < part.size(); ++i)
            ASSERT_EQ(part[i], whole[44100 * 2 + i]) << i;
    }
}

TEST(ExtAudioFile, TheWholeFileInOneCallAndReadsAtTheEnd)
{
    auto file = openFile("tone.m4a");
    ASSERT_TRUE(file);
    const au::AudioStreamBasicDescription format = au::canonicalFormat(44100, 2, true);
    ASSERT_EQ(file->setClientDataFormat(format), 0);
    uint32_t read = 0;
    // The request is exactly the reported length, so the count also shows that the AAC file's
    // length and its decoded frames agree.
    const std::vector<double> whole = readWhole(*file, format, uint32_t(file->fileLengthFrames()), &read);
    EXPECT_EQ(read, uint32_t(kToneFrames));
    // Past the end: fewer frames, the count set, no stale samples.
    ASSERT_EQ(file->seek(kToneFrames - 10), 0);
    uint32_t tail = 0;
    const std::vector<double> last = readWhole(*file, format, 1000, &tail);
    EXPECT_EQ(tail, 10u);
    ASSERT_EQ(last.size(), 20u);
    // Index 19 is the second channel of the tenth frame, the last sample of the file, so the tail
    // is aligned to the end and not merely the right length.
    EXPECT_EQ(last[19], whole.back());
    uint32_t none = 0;
    // At the end a read still succeeds, as readWhole expects status 0, and a count of zero is what
    // tells the caller to stop.
    readWhole(*file, format, 1000, &none);
    EXPECT_EQ(none, 0u);
    // A read into a list that does not fit the format fails and reads nothing.
    auto mono = au::BufferList::create(1, 100);
    ASSERT_EQ(file->setClientDataFormat(au::canonicalFormat(44100, 2, false)), 0);
    uint32_t frames = 100;
    EXPECT_NE(file->read(&frames, &mono->list()), 0);
    EXPECT_EQ(frames, 0u);
}

TEST(ExtAudioFile, RefusesBadClientFormatsAndProperties)
{
    auto file = openFile("tone.wav");
    ASSERT_TRUE(file);
    std::vector<au::AudioStreamBasicDescription> bad;
    for (uint32_t channels : { 0u, 65u })
        bad.push_back(pcm(44100, channels, true, 32, false));
    // NaN needs its own case because every ordered comparison with it is false, so a plain test
    // for rates at or below zero would let it through.
    for (double rate : { 0.0, std::nan(""), -44100.0, 1e9 })
        bad.push_back(pcm(rate, 2, true, 32, false));
    // 7 bits round down to 0 bytes a frame; the 8-bit row below has consistent sizes and must be
    // refused for its depth.
    bad.push_back(pcm(44100, 2, false, 7, true));
    bad.push_back(pcm(44100, 2, false, 8, true));
    au::AudioStreamBasicDescription aac = pcm(44100, 2, true, 32, false);
    aac.mFormatID = au::kAudioFormatMPEG4AAC;
    bad.push_back(aac);
    au::AudioStreamBasicDescription wrongBytes = pcm(44100, 2, true, 32, true);
    // Interleaved stereo float takes 8 bytes a frame; 4 contradicts the flags and channel count.
    wrongBytes.mBytesPerFrame = 4;
    bad.push_back(wrongBytes);
    for (const auto& f : bad) {
        SCOPED_TRACE(f.mChannelsPerFrame);
        EXPECT_NE(file->setProperty(au::kExtAudioFileProperty_ClientDataFormat, sizeof f, &f), 0);
    }
    const au::AudioStreamBasicDescription good = au::canonicalFormat(44100, 2, false);
    // The description is 40 bytes, so 39 is one short. The next call has the right size, leaving
    // the property itself as the reason for refusal.
    EXPECT_EQ(file->setProperty(au::kExtAudioFileProperty_ClientDataFormat, 39, &good), au::kExtAudioFileError_InvalidPropertySize);
    EXPECT_EQ(file->setProperty(au::kExtAudioFileProperty_FileDataFormat, 40, &good), au::kExtAudioFileError_InvalidProperty);
    int64_t frames = 0;
    uint32_t size = 4;
    EXPECT_EQ(file->getProperty(au::kExtAudioFileProperty_FileLengthFrames, &size, &frames), au::kExtAudioFileError_InvalidPropertySize);
    // The size is made valid again so that the unknown identifier is the only thing wrong.
    size = 8;
    EXPECT_EQ(file->getProperty(au::fourCC("zzzz"), &size, &frames), au::kExtAudioFileError_InvalidProperty);
    EXPECT_EQ(file->seek(-1), au::kExtAudioFileError_InvalidSeek);
}

// Found by the fuzzer: a client format the converter refuses used to leave
// the file without a converter, and the next read crashed.
TEST(ExtAudioFile, ARefusedClientFormatKeepsTheOldOne)
{
    const std::string path = audiotest::fixtureFolder() + "/unordered.wav";
    writeUnorderedWav(path, 34, 8000, 1000);
    auto file = openFile("unordered.wav");
    ASSERT_TRUE(file);
    const au::AudioStreamBasicDescription all = pcm(8000, 34, true, 32, false);
    // The client takes the file's own rate and all 34 channels, so no mixing is needed and this
    // format can be set.
    ASSERT_EQ(file->setClientDataFormat(all), 0);
    EXPECT_EQ(file->setClientDataFormat(au::canonicalFormat(44100, 2, false)), au::kAudioConverterErr_FormatNotSupported);
    au::AudioStreamBasicDescription client {};
    uint32_t size = sizeof client;
    ASSERT_EQ(file->getProperty(au::kExtAudioFileProperty_ClientDataFormat, &size, &client), 0);
    EXPECT_EQ(client.mChannelsPerFrame, 34u);
    EXPECT_EQ(client.mSampleRate, 8000.0);
    uint32_t read = 0;
    // Asking for 2000 frames and getting 1000 shows that the kept converter still works and stops
    // at the end of the file.
    const std::vector<double> samples = readWhole(*file, all, 2000, &read);
    EXPECT_EQ(read, 1000u);
    ASSERT_EQ(samples.size(), size_t(1000) * 34);
    // Sample 1 is the second channel of frame 0. The ramp gives it 50 - 5000 = -4950, about -0.151
    // as a float.
    EXPECT_NEAR(samples[1], (50 - 5000) / 32768.0, 1e-6);
    std::remove(path.c_str());
}

TEST(ExtAudioFile, OnlyAudioFilesOpen)
{
    const std::string folder = audiotest::fixtureFolder();
    {
        std::ofstream empty(folder + "/empty.wav");
    }
    {
        std::ifstream whole(folder + "/tone.wav", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
        std::ofstream cut(folder + "/cut.wav", std::ios::binary);
        // A minimal PCM WAV header takes 44 bytes, so 40 cannot reach any samples. This copy is
        // written before the bytes are changed below, so its only fault is the length.
        cut.write(bytes.data(), 40);
        // A header that claims an absurd rate and channel count.
        bytes[22] = char(0xFF), bytes[23] = char(0x7F);
        // Little-endian, these four bytes make a rate of 2147483647, and the two before them 32767
        // channels. The block's end closes both streams before the files are opened.
        bytes[24] = char(0xFF), bytes[25] = char(0xFF), bytes[26] = char(0xFF), bytes[27] = char(0x7F);
        std::ofstream absurd(folder + "/absurd.wav", std::ios::binary);
        absurd.write(bytes.data(), std::streamsize(bytes.size()));
    }
    struct Case {
        const char* name;
        OSStatus status;
    };
    // A status of 0 in this table means that any error will do; the other rows name the exact
    // code.
    for (const Case& c : { Case { "movie.mp4", au::kAudioFileUnsupportedFileTypeError }, Case { "missing.wav", -43 },
             Case { "empty.wav", au::kAudioFileInvalidFileError }, Case { "cut.wav", 0 }, Case { "absurd.wav", 0 } }) {
        SCOPED_TRACE(c.name);
        // The reference starts as a non-null dummy, so the null check at the end proves that the
        // failed open cleared it.
        au::ExtAudioFileRef file = reinterpret_cast<au::ExtAudioFileRef>(1);
        const OSStatus status = au::ExtAudioFileOpenURL(fnd::String(folder + "/" + c.name), &file);
        EXPECT_NE(status, 0);
        if (c.status != 0) {
            EXPECT_EQ(status, c.status);
        }
        EXPECT_EQ(file, nullptr);
    }
}

} // namespace
