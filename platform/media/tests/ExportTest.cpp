// The final write, read back by the ffprobe and ffmpeg tools: an MPEG-4
// file of H.264 and AAC with its frame count, rate, pixel format and colour
// tags; a movie file with MJPEG, 'gama' and the metadata item; pictures
// against the source's; a faded and ducked song's envelope; a cancel that
// leaves the old file; the export reopened and decoded frame by frame.

#include "EnvelopeCheck.hpp"
#include "ToolFixtures.hpp"
#include "TweenFixtures.hpp"

#include "media/ExportSession.hpp"
#include "media/ExportSettings.hpp"
#include "media/MovieAttributes.hpp"

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using mediatest::runCommand;
using mediatest::shellQuoted;

// Builds small source files with ffmpeg, assembles them into editable movies, exports those
// through writeToFile and judges the result with outside tools, so the exporter is not checked
// only by its own reader. The fixture makes the sources once for the suite; show and
// exportAttributes prepare each export, while probe, rgbFrames and bytesOf read the output back.
// Tests share one folder, so each export uses its own file name. These dimensions must match the
// size given to testsrc, because they set the 320 * 240 * 3 = 230400 bytes by which raw frames are
// cut apart.
constexpr int kWidth = 320, kHeight = 240;

class Export : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The process id keeps test runs going on at the same time out of each other's folder.
        folder_ = new std::string(fs::temp_directory_path() / ("export-" + std::to_string(::getpid())));
        fs::create_directories(*folder_);
        // 31 frames at 30 a second, as the exporter's frame loop makes for one second.
        ASSERT_TRUE(runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=30 -frames:v 31 "
            "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p " + shellQuoted(path("video.mov"))))
            << "ffmpeg is needed";
        // 300 frames at 30 a second last 10 s, the length of the song below, so show does not cut
        // the song short and the whole envelope can be heard.
        ASSERT_TRUE(runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=30 -frames:v 300 "
            "-c:v mjpeg -q:v 4 -pix_fmt yuvj420p " + shellQuoted(path("long.mov"))));
        ASSERT_TRUE(mediatest::writeTone(path("song.wav"), 10.0, 48000, 1, 440.0, 0.5));
    }
    static void TearDownTestSuite()
    {
        fs::remove_all(*folder_);
        delete folder_;
    }
    static std::string path(const std::string& name) { return *folder_ + "/" + name; }

    // An editable movie of time scale 3000: the video file's track and the song clipped to it.
    static fnd::Ref<media::Movie> show(const std::string& video, fnd::Ref<media::Track>* song = nullptr)
    {
        // At 3000 units a second a frame at 30 a second is exactly 100 units, so frame times are
        // whole numbers.
        auto movie = media::Movie::createEditable(3000);
        auto pictures = media::Movie::createWithFile(fnd::String(path(video)));
        movie->addTrack(*pictures->trackObjects().at(0));
        auto sound = media::Movie::createWithFile(fnd::String(path("song.wav")));
        auto track = movie->addTrack(*sound->trackObjects().at(0));
        // The song lasts 10 s but is cut to the pictures: 31 frames make about 1.03 s with
        // video.mov.
        track->setRange(media::makeMovieTimeRange(media::makeMovieTime(0, 3000), pictures->duration()));
        if (song)
            *song = track;
        return movie;
    }

    // Without settings the key is left out altogether, so the exporter falls back on its own.
    static fnd::Ref<fnd::Dictionary> exportAttributes(uint32_t type, const std::optional<media::ExportSettings>& settings = {})
    {
        auto a = fnd::Dictionary::createMutable();
        a->setObject(fnd::Value(true), fnd::Value(media::QTMovieExport));
        a->setObject(fnd::Value(int64_t(type)), fnd::Value(media::QTMovieExportType));
        if (settings) {
            const auto bytes = settings->toBytes();
            a->setObject(fnd::Value(fnd::Data::create(bytes)), fnd::Value(media::QTMovieExportSettings));
        }
        return a;
    }

    // ffprobe's entries of one stream ("v:0", "a:0") or of the format, as key → value.
    static std::map<std::string, std::string> probe(const std::string& file, const std::string& stream)
    {
        std::string out;
        // An empty stream name asks for the container's entries, where file-level tags appear
        // under keys starting with "TAG:". The -count_frames option makes ffprobe decode the
        // stream, so nb_read_frames is a real count and not a header field.
        const std::string what = stream.empty() ? "-show_format" : "-select_streams " + stream + " -show_streams";
        EXPECT_TRUE(runCommand("ffprobe -v error -count_frames " + what + " -of default=nw=1 " + shellQuoted(file), &out));
        std::map<std::string, std::string> entries;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (auto eq = line.find('='); eq != std::string::npos)
                entries[line.substr(0, eq)] = line.substr(eq + 1);
        return entries;
    }

    // Frames follow each other with no header or padding, so frame i starts at i times the frame
    // size.
    static std::vector<uint8_t> rgbFrames(const std::string& file)
    {
        std::string out;
        EXPECT_TRUE(runCommand("ffmpeg -nostdin -v error -i " + shellQuoted(file) + " -f rawvideo -pix_fmt rgb24 -", &out));
        return std::vector<uint8_t>(out.begin(), out.end());
    }

    // Identical buffers return 99, which avoids dividing by zero. The limit of 35 dB used below
    // allows a mean squared error of about 20.6, or roughly 4.5 levels per sample.
    static double psnr(const uint8_t* a, const uint8_t* b, size_t n)
    {
        double sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
        return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
    }

    // A file that cannot be opened gives an empty vector, not an error.
    static std::vector<uint8_t> bytesOf(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    // Static because the suite-level set-up and tear-down are static; it is valid only between
    // those two calls.
    static std::string* folder_;
};
std::string* Export::folder_ = nullptr;

TEST_F(Export, MPEG4IsH264AndAACTaggedBT709WithEveryFrame)
{
    auto movie = show("video.mov");
    const std::string out = path("show.mp4");
    fnd::Ref<fnd::Error> error;
    const auto preset = media::ExportSettings::fromBytes(*media::exportPresetBytes(media::kPresetMPEG4H264));
    ASSERT_TRUE(movie->writeToFile(fnd::String(out), exportAttributes(media::kExportTypeMPEG4, preset).get(), &error))
        << (error ? error->description().utf8() : "");
    // Indexing the map with an entry ffprobe did not print yields an empty string, so a missing
    // tag shows up as a failed comparison.
    auto v = probe(out, "v:0");
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["width"], "320");
    EXPECT_EQ(v["height"], "240");
    EXPECT_EQ(v["pix_fmt"], "yuv420p");
    EXPECT_EQ(v["r_frame_rate"], "30/1");
    EXPECT_EQ(v["nb_read_frames"], "31");
    EXPECT_EQ(v["color_primaries"], "bt709");
    EXPECT_EQ(v["color_transfer"], "bt709");
    EXPECT_EQ(v["color_space"], "bt709");
    auto a = probe(out, "a:0");
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_EQ(a["channels"], "2");
    EXPECT_EQ(a["sample_rate"], "48000");
    // The tolerance is one frame at 30 a second.
    EXPECT_NEAR(std::stod(a["duration"]), std::stod(v["duration"]), 1.0 / 30) << "sound and pictures last as long";
    // Every frame against the source's, decoded by the tool; the top row on top.
    const auto source = rgbFrames(path("video.mov"));
    const auto written = rgbFrames(out);
    const size_t frame = size_t(kWidth) * kHeight * 3;
    // This has to stop the test on a mismatch, because the loop below indexes both buffers by the
    // source's size.
    ASSERT_EQ(written.size(), source.size());
    for (size_t i = 0; i < source.size() / frame; ++i)
        EXPECT_GE(psnr(source.data() + i * frame, written.data() + i * frame, frame), 35.0) << "frame " << i;
    // The export opens again and every frame decodes.
    auto reopened = media::Movie::createWithFile(fnd::String(out), &error);
    ASSERT_TRUE(reopened);
    // Asks for the middle of each frame, such as 3050 for frame 30, so rounding at a frame
    // boundary cannot select a neighbour.
    for (int i = 0; i < 31; ++i)
        EXPECT_TRUE(reopened->frameImageAtTime(media::makeMovieTime(i * 100 + 50, 3000), nullptr)) << i;
}

TEST_F(Export, FrameRateOfTheSettingsAndAMovieFileOfMJPEG)
{
    media::ExportSettings ntsc;
    ntsc.frameRate = 29.97;
    auto movie = show("video.mov");
    ASSERT_TRUE(movie->writeToFile(fnd::String(path("ntsc.mp4")), exportAttributes(media::kExportTypeMPEG4, ntsc).get(), nullptr));
    // The rate is kept as the exact decimal 29.97, not turned into 30000/1001.
    EXPECT_EQ(probe(path("ntsc.mp4"), "v:0")["r_frame_rate"], "2997/100");

    media::ExportSettings jpeg;
    jpeg.codecType = media::kCodecTypeJPEG;
    jpeg.spatialQuality = 768;
    // Added after the first export, so only the movie file is expected to carry the item.
    movie->addMetadataItem("mdta", fnd::String("org.example.software"), fnd::String("Exporter 1.0"));
    fnd::Ref<fnd::Error> error;
    const std::string out = path("show.mov");
    ASSERT_TRUE(movie->writeToFile(fnd::String(out), exportAttributes(media::kExportTypeMovie, jpeg).get(), &error))
        << (error ? error->description().utf8() : "");
    EXPECT_EQ(probe(out, "v:0")["codec_name"], "mjpeg");
    EXPECT_EQ(probe(out, "a:0")["codec_name"], "aac");
    EXPECT_EQ(probe(out, "")["TAG:org.example.software"], "Exporter 1.0");
    // The 'gama' atom holds 2.2 as 16.16.
    const auto bytes = bytesOf(out);
    const std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find("gama");
    ASSERT_NE(at, std::string::npos);
    // The value follows the four-letter type, high byte first. Each char goes through uint8_t
    // before widening, since a signed char of 0x80 or more would spread its sign bits over the
    // other bytes. 2.2 is stored as about 144179, and 144179 / 65536 is within the tolerance.
    const uint32_t gamma = uint32_t(uint8_t(text[at + 4])) << 24 | uint32_t(uint8_t(text[at + 5])) << 16
        | uint32_t(uint8_t(text[at + 6])) << 8 | uint8_t(text[at + 7]);
    EXPECT_NEAR(gamma / 65536.0, 2.2, 1e-3);
}

TEST_F(Export, VisualContrastMovesColoursAboutMidGrey)
{
    const size_t frame = size_t(kWidth) * kHeight * 3;
    auto plain = show("video.mov");
    ASSERT_TRUE(plain->writeToFile(fnd::String(path("plain.mp4")), exportAttributes(media::kExportTypeMPEG4).get(), nullptr));
    auto same = show("video.mov");
    same->setVisualContrast(1.0f);
    ASSERT_TRUE(same->writeToFile(fnd::String(path("same.mp4")), exportAttributes(media::kExportTypeMPEG4).get(), nullptr));
    // Comparing for exact equality also needs the encoder to give the same pictures for the same
    // input on both runs.
    EXPECT_EQ(rgbFrames(path("same.mp4")), rgbFrames(path("plain.mp4"))) << "contrast 1 changes nothing";
    auto grey = show("video.mov");
    grey->setVisualContrast(0.0f);
    ASSERT_TRUE(grey->writeToFile(fnd::String(path("grey.mp4")), exportAttributes(media::kExportTypeMPEG4).get(), nullptr));
    const auto g = rgbFrames(path("grey.mp4"));
    ASSERT_GE(g.size(), frame);
    // At contrast 0 each channel collapses to 128 whatever the source colour; the 3 levels of
    // slack cover colour conversion and coding loss.
    for (size_t i = 0; i < frame; ++i)
        ASSERT_NEAR(int(g[i]), 128, 3) << i;
    auto half = show("video.mov");
    half->setVisualContrast(0.5f);
    ASSERT_TRUE(half->writeToFile(fnd::String(path("half.mp4")), exportAttributes(media::kExportTypeMPEG4).get(), nullptr));
    const auto h = rgbFrames(path("half.mp4"));
    const auto p = rgbFrames(path("plain.mp4"));
    // Halfway to grey, within the codec's error.
    double error = 0;
    // The expected value keeps half the distance from 128, so a plain 200 should become 164. The
    // plain export serves as the base, not the source file, so both sides have been through the
    // codec. Only the first frame is compared.
    for (size_t i = 0; i < frame; ++i)
        error += std::fabs((double(p[i]) - 128) * 0.5 + 128 - h[i]);
    EXPECT_LT(error / double(frame), 4.0);
}

TEST_F(Export, AFadedAndDuckedSongFollowsItsEnvelope)
{
    fnd::Ref<media::Track> song;
    auto movie = show("long.mov", &song);
    // Fade in over 2 s, ducked to 0.25 from 4 to 6 s, fade out over the last 2 s.
    auto tween = mediatest::addTweenTrack(*movie, { { 0, 256, 0, 1200, 1200 }, { 256, 256, 0, 0, 1200 },
        { 64, 64, 0, 0, 1200 }, { 256, 256, 0, 0, 1200 }, { 256, 0, 0, 1200, 1200 } });
    ASSERT_EQ(mediatest::linkVolumeTween(*song, *tween), 0);
    const std::string out = path("envelope.mp4");
    ASSERT_TRUE(movie->writeToFile(fnd::String(out), exportAttributes(media::kExportTypeMPEG4).get(), nullptr));
    std::string pcm;
    // The pan filter takes the first channel alone instead of mixing the two, so the level is not
    // altered by a downmix. It is quoted because the shell would read its bar as a pipe.
    ASSERT_TRUE(runCommand("ffmpeg -nostdin -v error -i " + shellQuoted(out) + " -map 0:a -f f32le -af " + shellQuoted("pan=mono|c0=c0") + " -ar 48000 -", &pcm));
    std::vector<float> samples(pcm.size() / 4);
    std::memcpy(samples.data(), pcm.data(), samples.size() * 4);
    // The tone's RMS at unity, from the file the song was made of.
    const int checked = mediatest::expectEnvelope(samples, 48000, 0.5 / std::sqrt(2.0), mediatest::fadedAndDucked);
    // Guards against passing on a short output, where few windows would be compared. A full 10 s
    // gives 99 windows under the default limit, of which the quietest at either end are skipped,
    // leaving about 96.
    EXPECT_GT(checked, 80);
}

TEST_F(Export, ACancelLeavesTheOldFileAndNoPartialFile)
{
    // Lets the export run until the reported progress reaches 0.5, then refuses. The call count
    // shows that progress was reported several times before the stop, so the cancel fell in the
    // middle of the work.
    struct StopHalfway : media::ProgressDelegate {
        int calls = 0;
        bool shouldContinue(media::Movie&, media::MovieOperationPhase, float percent) override
        {
            ++calls;
            return percent < 0.5f;
        }
    } stop;
    auto movie = show("video.mov");
    movie->setDelegate(&stop);
    const std::string out = path("old.mp4");
    { std::ofstream(out) << "the previous export"; }
    fnd::Ref<fnd::Error> error;
    EXPECT_FALSE(movie->writeToFile(fnd::String(out), exportAttributes(media::kExportTypeMPEG4).get(), &error));
    ASSERT_TRUE(error);
    // The code tells a cancel apart from a failed write, which would also return false.
    EXPECT_EQ(error->code(), media::kMovieErrorCancelled);
    EXPECT_GT(stop.calls, 2);
    const auto old = bytesOf(out);
    EXPECT_EQ(std::string(old.begin(), old.end()), "the previous export");
    // Looks through the whole shared folder, so a partial file left by an earlier test in this run
    // would fail here too.
    for (const auto& entry : fs::directory_iterator(*folder_))
        EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();
    // Unknown export types and settings that do not parse write nothing.
    movie->setDelegate(nullptr);
    // With the delegate removed, a refusal can come only from the attributes and not from another
    // cancel.
    auto bad = exportAttributes(media::fourCC("abcd"));
    EXPECT_FALSE(movie->writeToFile(fnd::String(out), bad.get(), nullptr));
    auto garbled = exportAttributes(media::kExportTypeMPEG4);
    garbled->setObject(fnd::Value(fnd::Data::create("xyz", 3)), fnd::Value(media::QTMovieExportSettings));
    EXPECT_FALSE(movie->writeToFile(fnd::String(out), garbled.get(), nullptr));
    // Both refused exports aimed at the same path, so the old bytes must have survived them as
    // well.
    EXPECT_EQ(bytesOf(out), old);
}

} // namespace
