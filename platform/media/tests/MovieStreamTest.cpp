// The streamed final write, read back by the ffprobe and ffmpeg tools: the
// frames handed in come out in order with the top row on top and their
// colours, with the sound; a failure of the encode side while frames are
// still coming (the file outgrows what the process may write) reaches the
// caller, and a cancel or a stream dropped unfinished leave the old file and
// no partial one.

#include "ToolFixtures.hpp"

#include "media/ExportSession.hpp"
#include "media/ExportSettings.hpp"
#include "media/MovieStream.hpp"

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using mediatest::runCommand;
using mediatest::shellQuoted;

class MovieStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("movie-stream-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    static fnd::Ref<fnd::Dictionary> mpeg4()
    {
        return fnd::Dictionary::create({ { fnd::Value(media::QTMovieExport), fnd::Value(true) },
            { fnd::Value(media::QTMovieExportType), fnd::Value(int64_t(media::kExportTypeMPEG4)) } });
    }
    // Nothing but `name` in the folder: no partial file beside it.
    std::vector<std::string> filesBeside() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.push_back(entry.path().filename().string());
        return names;
    }
    static std::string contents(const std::string& file)
    {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path folder_;
};

// ffprobe's entries of one stream ("v:0", "a:0"), as key → value.
std::map<std::string, std::string> probeStream(const std::string& file, const std::string& stream)
{
    std::string out;
    EXPECT_TRUE(runCommand("ffprobe -v error -count_frames -select_streams " + stream + " -show_streams -of default=nw=1 "
        + shellQuoted(file), &out));
    std::map<std::string, std::string> entries;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos)
            entries[line.substr(0, eq)] = line.substr(eq + 1);
    return entries;
}

// Frame k: the top half red at level 8k + 40, the bottom half blue, in the
// byte order asked for, bottom row first.
void fillFrame(uint8_t* pixels, int width, int height, int k, bool bgra)
{
    for (int row = 0; row < height; ++row) {
        const bool top = row >= height / 2; // rows are bottom-up
        for (int x = 0; x < width; ++x) {
            uint8_t* p = pixels + (size_t(row) * width + x) * 4;
            const uint8_t r = top ? uint8_t(8 * k + 40) : 0, b = top ? 0 : 200;
            p[0] = bgra ? b : r;
            p[1] = 0;
            p[2] = bgra ? r : b;
            p[3] = 255;
        }
    }
}

TEST_F(MovieStream, FramesComeOutInOrderTopRowOnTopWithTheirColoursAndTheSound)
{
    const std::string tone = path("tone.wav");
    ASSERT_TRUE(mediatest::writeTone(tone, 1.0, 48000, 2));
    auto sound = media::Movie::createWithFile(fnd::String(tone));
    ASSERT_TRUE(sound);
    for (const bool bgra : { false, true }) {
        const std::string out = path(bgra ? "bgra.mp4" : "rgba.mp4");
        media::MovieStream::Frames frames;
        frames.width = 64;
        frames.height = 48;
        frames.frameRate = 30;
        frames.count = 20;
        frames.bgra = bgra;
        fnd::Ref<fnd::Error> error;
        auto stream = media::MovieStream::start(fnd::String(out), *mpeg4(), sound, frames, &error);
        ASSERT_TRUE(stream) << (error ? error->description().utf8() : "");
        for (int k = 0; k < 20; ++k) {
            uint8_t* pixels = stream->acquire(&error);
            ASSERT_TRUE(pixels);
            fillFrame(pixels, 64, 48, k, bgra);
            stream->submit();
        }
        ASSERT_TRUE(stream->finish(&error)) << (error ? error->description().utf8() : "");
        // One second of sound: the last frame is held to its end.
        EXPECT_EQ(probeStream(out, "v:0")["nb_read_frames"], "30");
        EXPECT_EQ(probeStream(out, "a:0")["codec_name"], "aac");
        EXPECT_EQ(probeStream(out, "v:0")["color_space"], "bt709");
        std::string rgb;
        ASSERT_TRUE(runCommand("ffmpeg -nostdin -v error -i " + shellQuoted(out) + " -f rawvideo -pix_fmt rgb24 -", &rgb));
        ASSERT_EQ(rgb.size(), size_t(30) * 64 * 48 * 3);
        for (int k : { 0, 10, 19, 29 }) {
            const uint8_t* frame = reinterpret_cast<const uint8_t*>(rgb.data()) + size_t(k) * 64 * 48 * 3;
            const uint8_t* topPixel = frame + (size_t(8) * 64 + 32) * 3;
            const uint8_t* bottomPixel = frame + (size_t(40) * 64 + 32) * 3;
            const int level = 8 * std::min(k, 19) + 40;
            EXPECT_NEAR(topPixel[0], level, 6) << "frame " << k << (bgra ? " BGRA" : " RGBA");
            EXPECT_NEAR(topPixel[2], 0, 6);
            EXPECT_NEAR(bottomPixel[2], 200, 6) << "the bottom row first in memory is the bottom of the picture";
            EXPECT_NEAR(bottomPixel[0], 0, 6);
        }
    }
}

// A write that fails while frames are coming: the file may not grow beyond
// 256 KiB (RLIMIT_FSIZE; SIGXFSZ ignored so that the write reports EFBIG),
// and noise frames outgrow it. The caller's next buffer is refused with the
// error; nothing is left beside the destination.
TEST_F(MovieStream, AnEncoderFailureWhileFramesComeReachesTheCallerAndLeavesNothing)
{
    const std::string out = path("big.mp4");
    media::MovieStream::Frames frames;
    frames.width = 320;
    frames.height = 240;
    frames.frameRate = 30;
    frames.count = 600;
    fnd::Ref<fnd::Error> error;
    auto stream = media::MovieStream::start(fnd::String(out), *mpeg4(), nullptr, frames, &error);
    ASSERT_TRUE(stream);
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 256 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::mt19937 noise(7);
    int handed = 0;
    while (handed < 600) {
        uint8_t* pixels = stream->acquire(&error);
        if (!pixels)
            break;
        for (size_t i = 0; i < size_t(320) * 240 * 4; i += 4)
            std::memset(pixels + i, int(noise() & 0xff), 3);
        stream->submit();
        ++handed;
    }
    const bool finished = stream->finish(&error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_LT(handed, 600) << "the caller is told while frames still come";
    EXPECT_FALSE(finished);
    ASSERT_TRUE(error);
    EXPECT_TRUE(filesBeside().empty());
}

TEST_F(MovieStream, ACancelOrAStreamDroppedUnfinishedKeepsTheOldFile)
{
    for (const bool cancel : { true, false }) {
        const std::string out = path("old.mp4");
        std::ofstream(out) << "the old movie";
        media::MovieStream::Frames frames;
        frames.width = 32;
        frames.height = 32;
        frames.count = 10;
        fnd::Ref<fnd::Error> error;
        auto stream = media::MovieStream::start(fnd::String(out), *mpeg4(), nullptr, frames, &error);
        ASSERT_TRUE(stream);
        for (int k = 0; k < 5; ++k) {
            uint8_t* pixels = stream->acquire(&error);
            ASSERT_TRUE(pixels);
            fillFrame(pixels, 32, 32, k, false);
            stream->submit();
        }
        if (cancel) {
            stream->cancel();
            EXPECT_FALSE(stream->acquire(&error)) << "no frame is taken after a cancel";
            EXPECT_FALSE(stream->finish(&error));
        }
        stream.reset();
        EXPECT_EQ(contents(out), "the old movie");
        EXPECT_EQ(filesBeside(), std::vector<std::string> { "old.mp4" });
    }
}

TEST_F(MovieStream, OnlySettingsOfTheFramesRateStream)
{
    media::ExportSettings pal;
    pal.frameRate = 25;
    const auto bytes = pal.toBytes();
    auto attributes = fnd::Dictionary::createMutable({ { fnd::Value(media::QTMovieExportType), fnd::Value(int64_t(media::kExportTypeMPEG4)) },
        { fnd::Value(media::QTMovieExportSettings), fnd::Value(fnd::Data::create(bytes)) } });
    EXPECT_TRUE(media::MovieStream::canStream(*attributes, 25));
    EXPECT_FALSE(media::MovieStream::canStream(*attributes, 30));
    media::MovieStream::Frames frames;
    frames.width = 16;
    frames.height = 16;
    frames.count = 1;
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(media::MovieStream::start(fnd::String(path("x.mp4")), *attributes, nullptr, frames, &error));
    EXPECT_TRUE(error);
    // An export type nobody writes.
    attributes->setObject(fnd::Value(int64_t(0x78787878)), fnd::Value(media::QTMovieExportType));
    EXPECT_FALSE(media::MovieStream::canStream(*attributes, 25));
}

} // namespace

namespace {

// Frames 0, 3 and 6 drawn, the others repeats of the one before: the movie
// holds each drawn frame over its repeats, exactly as if it had been handed
// in again (decoded frames byte-equal), and the stream's picture buffers
// are the same few whatever the number of frames.
TEST_F(MovieStream, ARepeatIsTheLastFrameAgainAndNeedsOneSubmittedFirst)
{
    const std::string repeated = path("repeated.mp4"), full = path("full.mp4");
    for (const bool repeat : { true, false }) {
        media::MovieStream::Frames frames;
        frames.width = 64;
        frames.height = 48;
        frames.count = 9;
        fnd::Ref<fnd::Error> error;
        auto stream = media::MovieStream::start(fnd::String(repeat ? repeated : full), *mpeg4(), nullptr, frames, &error);
        ASSERT_TRUE(stream);
        EXPECT_FALSE(stream->submitRepeat()) << "nothing to repeat before a frame";
        for (int k = 0; k < 9; ++k) {
            if (repeat && k % 3 != 0) {
                EXPECT_TRUE(stream->submitRepeat());
                continue;
            }
            uint8_t* pixels = stream->acquire(&error);
            ASSERT_TRUE(pixels);
            fillFrame(pixels, 64, 48, k - k % 3, false);
            stream->submit();
        }
        ASSERT_TRUE(stream->finish(&error)) << (error ? error->description().utf8() : "");
        EXPECT_EQ(probeStream(repeat ? repeated : full, "v:0")["nb_read_frames"], "9");
    }
    std::string a, b;
    ASSERT_TRUE(runCommand("ffmpeg -nostdin -v error -i " + shellQuoted(repeated) + " -f rawvideo -pix_fmt rgb24 -", &a));
    ASSERT_TRUE(runCommand("ffmpeg -nostdin -v error -i " + shellQuoted(full) + " -f rawvideo -pix_fmt rgb24 -", &b));
    ASSERT_EQ(a.size(), size_t(9) * 64 * 48 * 3);
    EXPECT_TRUE(a == b) << "repeats decode as the frames handed in again";
    for (int k = 0; k < 9; ++k) {
        const uint8_t* top = reinterpret_cast<const uint8_t*>(a.data()) + size_t(k) * 64 * 48 * 3 + (size_t(8) * 64 + 32) * 3;
        EXPECT_NEAR(top[0], 8 * (k - k % 3) + 40, 6) << "frame " << k;
    }
}

// The progress moves while the encoder works through frames handed in
// ahead of it, reaching 1 before the file is put in place; a NO from the
// caller during the final flush stops the write, and no file is left.
TEST_F(MovieStream, TheFinalFlushReportsItsProgressAndHonoursAStop)
{
    for (const float stopAt : { 2.0f, 0.3f, 1.0f }) {
        SCOPED_TRACE(stopAt);
        const std::string out = path("flush.mp4");
        std::filesystem::remove(out);
        media::MovieStream::Frames frames;
        frames.width = 64;
        frames.height = 48;
        frames.count = 60;
        fnd::Ref<fnd::Error> error;
        auto stream = media::MovieStream::start(fnd::String(out), *mpeg4(), nullptr, frames, &error);
        ASSERT_TRUE(stream);
        uint8_t* pixels = stream->acquire(&error);
        ASSERT_TRUE(pixels);
        fillFrame(pixels, 64, 48, 0, false);
        stream->submit();
        for (int k = 1; k < 60; ++k)
            ASSERT_TRUE(stream->submitRepeat());
        std::vector<float> told;
        const bool written = stream->finish(&error, [&](float share) {
            told.push_back(share);
            return share < stopAt;
        });
        ASSERT_FALSE(told.empty());
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
        if (stopAt > 1) {
            EXPECT_TRUE(written) << (error ? error->description().utf8() : "");
            EXPECT_EQ(told.back(), 1.0f);
            EXPECT_GE(told.size(), 3u) << "the share moves while the frames are encoded";
            EXPECT_EQ(filesBeside(), std::vector<std::string> { "flush.mp4" });
        } else {
            EXPECT_FALSE(written);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), media::kMovieErrorCancelled);
            EXPECT_TRUE(filesBeside().empty()) << "a stop leaves no file";
        }
    }
}

} // namespace
