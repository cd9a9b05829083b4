// The sound reader against the ffmpeg tool's decode of files made by sox and
// the tool: lengths, whole reads, exact seeks, other rates and channel
// counts, reads near the end, and files that are no sound.

#include "ToolFixtures.hpp"

#include "media/AudioReader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// Compares AudioReader's output, sample by sample, with what the ffmpeg tool decodes from the same
// files. The fixture makes one three-second stereo tone, converts it to several formats once for
// the whole suite, and removes the folder at the end. The tests open files through openReader,
// collect interleaved samples with readAll and measure the gap with largestDifference. The
// constant is the tone's length, 132300 frames, which the formats with an exact length must
// report.
constexpr int64_t kToneFrames = 3 * 44100;

// The files are shared by the tests and made once, as running the tools for each test would be
// slow. A test that adds files of its own must use names not taken here.
class AudioReading : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The process ID in the name keeps test runs going on at the same time out of each other's
        // files.
        folder_ = new std::string(std::filesystem::temp_directory_path() / ("reader-" + std::to_string(::getpid())));
        std::filesystem::create_directories(*folder_);
        ASSERT_TRUE(mediatest::writeTone(path("tone.wav"), 3.0, 44100, 2)) << "sox is needed";
        ASSERT_TRUE(mediatest::convertWithTool(path("tone.wav"), path("tone.aiff"), ""));
        ASSERT_TRUE(mediatest::writeTone(path("six.wav"), 1.0, 48000, 6));
        ASSERT_TRUE(mediatest::convertWithTool(path("tone.wav"), path("tone.m4a"), "-c:a aac -b:a 160k")) << "ffmpeg is needed";
        ASSERT_TRUE(mediatest::convertWithTool(path("tone.wav"), path("tone.flac"), "-c:a flac"));
        ASSERT_TRUE(mediatest::convertWithTool(path("tone.wav"), path("tone.mp3"), "-c:a libmp3lame -b:a 192k"));
        ASSERT_TRUE(mediatest::writeToolMovie(path("movie.mp4"), path("tone.wav"), 3.0));
    }
    static void TearDownTestSuite()
    {
        std::filesystem::remove_all(*folder_);
        delete folder_;
    }
    static std::string path(const std::string& name) { return *folder_ + "/" + name; }

    static std::string* folder_;
};
std::string* AudioReading::folder_ = nullptr;

std::unique_ptr<media::AudioReader> openReader(const std::string& file, bool audioOnly = false)
{
    // A failed open is reported here with the reader's own message, but null is still returned, so
    // callers must assert before using the result.
    fnd::Ref<fnd::Error> error;
    media::AudioReaderOptions options;
    options.audioFilesOnly = audioOnly;
    auto reader = media::AudioReader::open(fnd::String(file), options, &error);
    EXPECT_TRUE(reader) << (error ? error->localizedDescription().utf8() : "");
    return reader;
}

// Reads everything (or `limit` frames) from the current position, interleaved.
std::vector<float> readAll(media::AudioReader& reader, int64_t limit = INT64_MAX, int64_t slice = 10000)
{
    const int channels = reader.outputChannels();
    // The reader fills one buffer per channel; the loop below weaves them together, frame by
    // frame, into the order the tool writes.
    std::vector<std::vector<float>> planes(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(slice)));
    std::vector<float*> pointers;
    for (auto& p : planes)
        pointers.push_back(p.data());
    std::vector<float> out;
    while (limit > 0) {
        // With a limit of 20000 and a slice of 3000, full reads give six slices and then 2000. A
        // short read is not taken for the end; only a result of 0 or less stops the loop.
        const int64_t got = reader.read(pointers.data(), std::min(slice, limit));
        EXPECT_GE(got, 0);
        if (got <= 0)
            break;
        for (int64_t i = 0; i < got; ++i)
            for (int c = 0; c < channels; ++c)
                out.push_back(planes[size_t(c)][size_t(i)]);
        limit -= got;
    }
    return out;
}

// Looks only at the samples both lists have, and gives 0 for an empty one, so callers must check
// the lengths as well.
double largestDifference(const std::vector<float>& a, const std::vector<float>& b, size_t count)
{
    double worst = 0;
    for (size_t i = 0; i < count && i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, std::fabs(double(a[i]) - double(b[i])));
    return worst;
}

TEST_F(AudioReading, LengthsAreExactAndWholeReadsMatchTheTool)
{
    struct Case {
        const char* name;
        bool exact;
        const char* codec;
    };
    for (const Case& c : { Case { "tone.wav", true, "pcm_s16le" }, Case { "tone.aiff", true, "pcm_s16be" },
             Case { "tone.flac", true, "flac" }, Case { "tone.m4a", true, "aac" }, Case { "movie.mp4", true, "aac" },
             Case { "tone.mp3", false, "mp3float" } }) {
        SCOPED_TRACE(c.name);
        auto reader = openReader(path(c.name));
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->nativeSampleRate(), 44100);
        EXPECT_EQ(reader->nativeChannels(), 2);
        EXPECT_EQ(reader->codecName(), c.codec);
        EXPECT_EQ(reader->isLengthExact(), c.exact);
        const std::vector<float> tool = mediatest::decodeWithTool(path(c.name), 44100, 2);
        const std::vector<float> ours = readAll(*reader);
        if (c.exact) {
            EXPECT_EQ(reader->nativeLength(), kToneFrames);
            // Two channels make 264600 values out of 132300 frames.
            EXPECT_EQ(int64_t(ours.size()), 2 * kToneFrames);
        } else {
            // MP3: the library's estimate, within one MP3 frame of the truth.
            EXPECT_NEAR(double(reader->nativeLength()), double(tool.size() / 2), 1152.0);
            EXPECT_LE(ours.size(), tool.size());
            // One MP3 frame holds 1152 samples per channel, so in interleaved stereo the read may
            // fall short by 2304 values.
            EXPECT_GE(ours.size(), tool.size() - 2 * 1152);
        }
        EXPECT_LE(largestDifference(ours, tool, std::min(ours.size(), tool.size())), 1e-6);
        // At the end the answer must be 0 before any buffer is touched, since no buffers are
        // passed.
        EXPECT_EQ(reader->read(nullptr, 100), 0); // at the end
    }
}

TEST_F(AudioReading, ASeekReadsWhatAWholeReadGivesThere)
{
    for (const char* name : { "tone.wav", "tone.aiff", "tone.flac", "tone.m4a", "tone.mp3", "movie.mp4" }) {
        SCOPED_TRACE(name);
        auto reader = openReader(path(name));
        ASSERT_TRUE(reader);
        const std::vector<float> whole = readAll(*reader);
        // The order covers a jump forward, one back, one to the very start and a return to an
        // earlier place, so state left by one seek would show in the next.
        for (int64_t frame : { int64_t(44100), int64_t(1), int64_t(100000), int64_t(0), int64_t(44100) }) {
            SCOPED_TRACE(frame);
            ASSERT_TRUE(reader->seek(frame));
            EXPECT_EQ(reader->position(), frame);
            // Slices of 3000 where the whole read used 10000 put the read borders elsewhere; the
            // samples must not depend on them.
            const std::vector<float> part = readAll(*reader, 20000, 3000);
            ASSERT_EQ(part.size(), 40000u);
            // A frame is two values, so frame 100000 starts at index 200000. The 20000 frames read
            // from there end at 120000, well inside the tone.
            const std::vector<float> expected(whole.begin() + frame * 2, whole.begin() + frame * 2 + 40000);
            // Both sides come from the same decoder, so nothing short of equality will do, also
            // for the lossy formats.
            EXPECT_EQ(largestDifference(part, expected, part.size()), 0.0);
        }
        // Past the end: nothing.
        ASSERT_TRUE(reader->seek(10 * kToneFrames));
        EXPECT_TRUE(readAll(*reader).empty());
    }
}

TEST_F(AudioReading, OtherRatesAndChannelCountsMatchTheTool)
{
    struct Case {
        const char* name;
        int rate;
        int channels;
    };
    // The cases change the rate alone, the channels alone and both together, mixing down as well
    // as up; the last keeps six channels and changes only the rate.
    for (const Case& c : { Case { "tone.wav", 48000, 2 }, Case { "tone.wav", 44100, 1 }, Case { "tone.m4a", 48000, 1 },
             Case { "tone.flac", 44100, 6 }, Case { "six.wav", 48000, 2 }, Case { "six.wav", 44100, 6 } }) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.rate) + " " + std::to_string(c.channels));
        auto reader = openReader(path(c.name));
        ASSERT_TRUE(reader);
        ASSERT_TRUE(reader->setOutputFormat(c.rate, c.channels));
        const std::vector<float> ours = readAll(*reader);
        const std::vector<float> tool = mediatest::decodeWithTool(path(c.name), c.rate, c.channels);
        ASSERT_FALSE(tool.empty());
        // outputLength counts frames at the output's rate, hence the factor for the channels.
        EXPECT_EQ(int64_t(ours.size()), reader->outputLength() * c.channels);
        // The tool keeps AAC's padding at the end; the reader trims it.
        if (std::string(c.name) != "tone.m4a") {
            // Allows two frames of difference, as the two conversions may round the length
            // differently.
            EXPECT_NEAR(double(ours.size()), double(tool.size()), 2.0 * c.channels);
        }
        const size_t n = std::min(ours.size(), tool.size());
        EXPECT_LE(largestDifference(ours, tool, n), 1.0 / 32768); // 1 LSB of 16 bits
    }
}

TEST_F(AudioReading, AMonoFileReadsWholeOnEveryChannel)
{
    ASSERT_TRUE(mediatest::writeTone(path("mono.wav"), 0.5, 48000, 1));
    auto mono = openReader(path("mono.wav"));
    auto stereo = openReader(path("mono.wav"));
    ASSERT_TRUE(mono && stereo);
    ASSERT_TRUE(stereo->setOutputFormat(48000, 2));
    const std::vector<float> one = readAll(*mono);
    const std::vector<float> two = readAll(*stereo);
    ASSERT_EQ(two.size(), one.size() * 2);
    float worst = 0;
    // Frame i of the stereo read sits at 2i and 2i + 1, and both must equal the mono sample
    // exactly.
    for (size_t i = 0; i < one.size(); ++i)
        worst = std::max({ worst, std::fabs(two[i * 2] - one[i]), std::fabs(two[i * 2 + 1] - one[i]) });
    EXPECT_EQ(worst, 0.0f) << "not 3 dB down on each side";
}

TEST_F(AudioReading, RefusesWhatIsNoSound)
{
    {
        // Opening the stream creates the file, and the end of the block closes it before the
        // reader looks.
        std::ofstream empty(path("empty.wav"));
    }
    {
        std::ifstream whole(path("tone.wav"), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
        std::ofstream header(path("header.wav"), std::ios::binary);
        // The 30 bytes hold the 12-byte RIFF header, the 8-byte chunk header and 10 of the
        // format's 16 bytes.
        header.write(bytes.data(), 30); // cut inside the format chunk
    }
    for (const char* name : { "empty.wav", "header.wav", "missing.wav" }) {
        SCOPED_TRACE(name);
        fnd::Ref<fnd::Error> error;
        EXPECT_FALSE(media::AudioReader::open(fnd::String(path(name)), {}, &error));
        ASSERT_TRUE(error);
        // The message must name the file, so that a user can tell which one failed.
        EXPECT_NE(error->localizedDescription().utf8().find(path(name)), std::string::npos);
    }
    // A movie is no audio file when only audio files may open.
    fnd::Ref<fnd::Error> error;
    media::AudioReaderOptions only;
    only.audioFilesOnly = true;
    // The same movie opens with the default options in the length test, so only the option can
    // cause this refusal.
    EXPECT_FALSE(media::AudioReader::open(fnd::String(path("movie.mp4")), only, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), media::kMovieErrorNotAnAudioFile);
    // Bad output formats.
    auto reader = openReader(path("tone.wav"));
    ASSERT_TRUE(reader);
    // Zero and negative rates, no channels, one channel above 64 and an excessive rate must each
    // be refused.
    for (auto [rate, channels] : { std::pair { 0, 2 }, std::pair { 44100, 0 }, std::pair { 44100, 65 }, std::pair { -1, 2 },
             std::pair { 10000000, 2 } })
        EXPECT_FALSE(reader->setOutputFormat(rate, channels));
}

TEST_F(AudioReading, AReadNearTheEndGivesWhatIsLeft)
{
    auto reader = openReader(path("tone.flac"));
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->seek(kToneFrames - 100));
    // The value 7 lies outside the range of the samples, so any sample written past the 100 frames
    // left would show.
    std::vector<float> left(1000, 7.0f), right(1000, 7.0f);
    float* planes[2] = { left.data(), right.data() };
    EXPECT_EQ(reader->read(planes, 1000), 100);
    EXPECT_EQ(left[100], 7.0f); // nothing written past what was read
    EXPECT_EQ(reader->read(planes, 1000), 0);
}

// A rate and channel count the converter refuses (34 channels with no order
// cannot be mixed to two) leave the reader as it was.
TEST_F(AudioReading, ARefusedOutputFormatChangesNothing)
{
    // The WAV file is built by hand: 34 channels of 16-bit samples with no channel order given.
    // Its numbers are little-endian, so u32 writes the low half first.
    std::vector<unsigned char> bytes;
    auto u16 = [&](uint32_t v) { bytes.push_back(uint8_t(v)), bytes.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    auto tag = [&](const char* t) { bytes.insert(bytes.end(), t, t + 4); };
    // The sound takes 1000 * 34 * 2 = 68000 bytes; the RIFF size adds the 36 header bytes that
    // follow that field.
    const uint32_t channels = 34, frames = 1000, data = frames * channels * 2;
    tag("RIFF"), u32(36 + data), tag("WAVE"), tag("fmt "), u32(16), u16(1), u16(channels), u32(8000),
        u32(8000 * channels * 2), u16(channels * 2), u16(16), tag("data"), u32(data);
    for (uint32_t i = 0; i < frames * channels; ++i)
        u16(uint16_t(int16_t(i % 100 * 100)));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is opened.
    std::ofstream(path("unordered.wav"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    auto reader = openReader(path("unordered.wav"));
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->outputChannels(), 34);
    // Ten frames are read first so that a reader reset by the refused call would be noticed: its
    // position would no longer be 10.
    ASSERT_EQ(readAll(*reader, 10).size(), size_t(10) * 34);
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(reader->setOutputFormat(44100, 2, &error));
    EXPECT_TRUE(error);
    EXPECT_EQ(reader->outputChannels(), 34);
    EXPECT_EQ(reader->outputSampleRate(), 8000);
    EXPECT_EQ(reader->position(), 10);
    const std::vector<float> rest = readAll(*reader);
    ASSERT_EQ(rest.size(), size_t(990) * 34);
    // Frame 10 starts at sample 340, and 340 % 100 * 100 is 4000, or about 0.122 after scaling.
    // Any other value means that frames were lost or repeated.
    EXPECT_FLOAT_EQ(rest[0], float(10 * 34 % 100 * 100) / 32768.0f);
}

} // namespace
