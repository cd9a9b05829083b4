// The demo's slideshow exported on llvmpipe (at a quarter of the demo's
// area) and read back by the ffprobe and ffmpeg tools: an H.264 movie of 15 s
// at 30 frames a second with AAC sound as long as its pictures; the title's
// white text across the middle of a dark ground; each photograph alone on
// screen matching the photograph itself (cropped to fill, or turned a little
// over the ground); each hand-over a picture of its own between its two
// neighbours; the music faded in and out. Without the fetched photographs
// five are generated.

#include "AuthoredShow.hpp"
#include "SlideshowDemo.hpp"

#include "TavoloProducer/document/document/TPDocument.hpp"
#include "ToolFixtures.hpp"
#include "ToolReader.hpp"

#include "platform/opengl/tests/GLTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
constexpr int W = 320, H = 180;
constexpr size_t kFrameBytes = size_t(W) * H * 3;

class SlideshowDemo : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The library the build wrote, as the engine's user library of this
        // test process (its data folder, which the test main made).
        const char* data = std::getenv("XDG_DATA_HOME");
        ASSERT_TRUE(data && *data);
        std::error_code ec;
        fs::copy(DEMO_LIBRARY, fs::path(data) / "WendlowSlideshow",
            fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    void SetUp() override
    {
        GL_REQUIRE_CONTEXT();
        folder_ = fs::temp_directory_path() / ("slideshow-demo-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

const uint8_t* frameAt(const std::vector<uint8_t>& frames, double t)
{
    const size_t k = size_t(std::lround(t * 30));
    return k * kFrameBytes + kFrameBytes <= frames.size() ? frames.data() + k * kFrameBytes : nullptr;
}

double meanAbsoluteDifference(const uint8_t* a, const uint8_t* b)
{
    double sum = 0;
    for (size_t i = 0; i < kFrameBytes; ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(kFrameBytes);
}

// The mean level (0-255) of the pixels in [x0, x1) × [y0, y1), rows from the top.
double meanLevel(const uint8_t* frame, int x0, int y0, int x1, int y1)
{
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c)
                sum += frame[(size_t(y) * W + size_t(x)) * 3 + size_t(c)];
    return sum / (3.0 * (x1 - x0) * (y1 - y0));
}

// The photograph scaled to cover the frame and cropped about its centre, as
// packed RGB, by the ffmpeg tool.
std::vector<uint8_t> filled(const std::string& photo)
{
    std::string out;
    mediatest::runCommand("ffmpeg -nostdin -v error -i " + mediatest::shellQuoted(photo) + " -vf scale=" + std::to_string(W)
            + ":" + std::to_string(H) + ":force_original_aspect_ratio=increase,crop=" + std::to_string(W) + ":"
            + std::to_string(H) + " -f rawvideo -pix_fmt rgb24 -",
        &out);
    return std::vector<uint8_t>(out.begin(), out.end());
}

// The left channel's RMS over [from, to) seconds of the movie's decoded sound.
double soundLevel(const std::vector<float>& left, double from, double to)
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = size_t(from * 48000); i < size_t(to * 48000) && i < left.size(); ++i, ++n)
        sum += double(left[i]) * left[i];
    return n ? std::sqrt(sum / double(n)) : 0;
}

} // namespace

TEST_F(SlideshowDemo, TheExportedMovieShowsTitlePhotographsHandOversAndMusic)
{
    bool generated = false;
    const auto photos = demo::slideshowPhotos(DEMO_PHOTOS, (folder_ / "photos").string(), &generated);
    ASSERT_EQ(photos.size(), 5u);
    const std::string movie = (folder_ / "slideshow.mp4").string();
    const demo::SlideshowResult result = demo::exportSlideshow(photos, (folder_ / "work").string(), movie, { W, H });
    ASSERT_TRUE(result.ok) << result.error;
    const demo::SlideshowPlan plan = demo::slideshowPlan();
    ASSERT_DOUBLE_EQ(plan.duration, 15.0);
    EXPECT_EQ(result.frames, 451u);
    EXPECT_NEAR(result.seconds, 15.0, 0.05);

    auto video = extest::probe(movie, "v:0"), audio = extest::probe(movie, "a:0");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["r_frame_rate"], "30/1");
    EXPECT_EQ(video["width"], std::to_string(W));
    EXPECT_EQ(video["height"], std::to_string(H));
    EXPECT_EQ(video["nb_read_frames"], "451");
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["sample_rate"], "48000");
    EXPECT_EQ(audio["channels"], "2");
    ASSERT_FALSE(audio["duration"].empty());
    EXPECT_NEAR(std::stod(audio["duration"]), std::stod(video["duration"]), 1.0 / 30);

    const auto frames = extest::rgbFrames(movie);
    ASSERT_EQ(frames.size(), kFrameBytes * 451);

    // The title: white text across the middle band, the dark ground above and below.
    const uint8_t* title = frameAt(frames, plan.titleTime);
    ASSERT_TRUE(title);
    EXPECT_LT(meanLevel(title, 0, 0, W, H / 4), 40);
    EXPECT_LT(meanLevel(title, 0, 3 * H / 4, W, H), 40);
    int white = 0;
    for (int y = H / 3; y < 2 * H / 3; ++y)
        for (int x = 0; x < W; ++x)
            white += title[(size_t(y) * W + size_t(x)) * 3] > 200 && title[(size_t(y) * W + size_t(x)) * 3 + 2] > 200;
    EXPECT_GT(white, W * H / 200) << "too little text in the middle band";

    // The photographs: the filling slides (the first, third and fifth) are
    // the photograph cropped to fill; the turning ones lie over the ground,
    // their corners dark. All five differ from one another.
    ASSERT_EQ(plan.photoTimes.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE("photograph " + std::to_string(i + 1) + " at " + std::to_string(plan.photoTimes[i]) + " s");
        const uint8_t* frame = frameAt(frames, plan.photoTimes[i]);
        ASSERT_TRUE(frame);
        if (i % 2 == 0) {
            const auto expected = filled(photos[i]);
            ASSERT_EQ(expected.size(), kFrameBytes);
            EXPECT_GE(extest::psnr(frame, expected.data(), kFrameBytes), 24.0);
        } else {
            EXPECT_LT(meanLevel(frame, 0, 0, 8, 8), 40);
            EXPECT_LT(meanLevel(frame, W - 8, H - 8, W, H), 40);
            EXPECT_GT(meanLevel(frame, W / 3, H / 3, 2 * W / 3, 2 * H / 3), 40);
        }
        for (size_t j = 0; j < i; ++j)
            EXPECT_GT(meanAbsoluteDifference(frame, frameAt(frames, plan.photoTimes[j])), 15.0) << "same as " << j + 1;
    }

    // Each hand-over is a picture of its own between its neighbours.
    ASSERT_EQ(plan.transitions.size(), 5u);
    const double before[] = { plan.titleTime, plan.photoTimes[0], plan.photoTimes[1], plan.photoTimes[2], plan.photoTimes[3] };
    for (size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(plan.transitions[k].second + " at " + std::to_string(plan.transitions[k].first) + " s");
        const uint8_t* middle = frameAt(frames, plan.transitions[k].first);
        ASSERT_TRUE(middle);
        EXPECT_GT(meanAbsoluteDifference(middle, frameAt(frames, before[k])), 4.0);
        EXPECT_GT(meanAbsoluteDifference(middle, frameAt(frames, plan.photoTimes[k])), 4.0);
    }

    // The music: quiet at the very start, full in the middle, faded out at the end.
    std::string pcm;
    ASSERT_TRUE(mediatest::runCommand(
        "ffmpeg -nostdin -v error -i " + mediatest::shellQuoted(movie) + " -map a:0 -af 'pan=mono|c0=c0' -ar 48000 -f f32le -", &pcm));
    std::vector<float> left(pcm.size() / sizeof(float));
    std::memcpy(left.data(), pcm.data(), left.size() * sizeof(float));
    const double full = soundLevel(left, 6, 9);
    ASSERT_GT(full, 0.02);
    EXPECT_LT(soundLevel(left, 0, 0.1), full / 4);
    EXPECT_LT(soundLevel(left, 14.85, 15.0), full / 4);
}

// The demo host's show, authored: the package is saved beside the movie and
// opens again; the movie lasts the show at 30 frames a second; the title
// frame shows white text and no text cursor; every photograph has a slide.
TEST_F(SlideshowDemo, TheAuthoredShowIsSavedBesideItsMovie)
{
    bool generated = false;
    const auto photos = demo::slideshowPhotos(DEMO_PHOTOS, (folder_ / "photos").string(), &generated);
    ASSERT_EQ(photos.size(), 5u);
    const auto result = demo::authorAndExportSlideshow(photos, (folder_ / "work").string(), (folder_ / "out").string(), { W, H }, 4);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.package, (folder_ / "out" / "slideshow.mtge").string());
    EXPECT_EQ(result.movie, (folder_ / "out" / "slideshow.mp4").string());
    EXPECT_EQ(result.containers, photos.size() + 1);
    EXPECT_NEAR(result.showSeconds, 4 * 4 * demo::kSongBeat, 0.05);
    fnd::Ref<fnd::Error> error;
    auto reopened = demo::openShow(result.package, &error);
    ASSERT_TRUE(reopened) << (error ? error->localizedDescription().str() : "");
    EXPECT_EQ(reopened->orderedVideoPaths().size(), photos.size());
    reopened->close();

    const auto times = demo::exportFrameTimes(result.showSeconds, 30);
    EXPECT_EQ(result.frames, times.size());
    EXPECT_EQ(extest::probe(result.movie, "v:0")["nb_read_frames"], std::to_string(times.size()));
    EXPECT_EQ(extest::probe(result.movie, "a:0")["codec_name"], "aac");
    const auto frames = extest::rgbFrames(result.movie);
    ASSERT_EQ(frames.size(), kFrameBytes * times.size());
    const uint8_t* title = frames.data() + 10 * kFrameBytes;
    size_t white = 0, red = 0;
    for (size_t i = 0; i < size_t(W) * H; ++i) {
        const uint8_t* p = title + i * 3;
        white += p[0] > 200 && p[1] > 200 && p[2] > 200;
        red += p[0] > 160 && p[1] < 70 && p[2] < 70;
    }
    EXPECT_GT(white, 50u);
    EXPECT_EQ(red, 0u);
}

// Without the fetched photographs the demo generates five of its own: PNG
// files that decode and differ from one another.
TEST(SlideshowDemoPhotos, FiveAreGeneratedWhenTheFetchedOnesAreAbsent)
{
    const fs::path folder = fs::temp_directory_path() / ("slideshow-photos-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    bool generated = false;
    const auto photos = demo::slideshowPhotos((folder / "absent").string(), (folder / "made").string(), &generated);
    EXPECT_TRUE(generated);
    ASSERT_EQ(photos.size(), 5u);
    std::vector<std::string> pictures;
    for (const auto& photo : photos) {
        std::string out;
        ASSERT_TRUE(mediatest::runCommand(
            "ffmpeg -nostdin -v error -i " + mediatest::shellQuoted(photo) + " -vf scale=64:48 -f rawvideo -pix_fmt rgb24 -", &out))
            << photo;
        ASSERT_EQ(out.size(), size_t(64) * 48 * 3) << photo;
        for (const auto& earlier : pictures)
            EXPECT_LT(extest::psnr(reinterpret_cast<const uint8_t*>(out.data()), reinterpret_cast<const uint8_t*>(earlier.data()),
                          out.size()),
                20.0);
        pictures.push_back(out);
    }
    fs::remove_all(folder);
}
