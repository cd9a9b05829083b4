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

#include "TavoloExporter/Source/Exporter/TEExporter.hpp"
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"
#include "appkit/BitmapImageRep.hpp"
#include "appkit/Image.hpp"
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
    void checkAuthoredShow(const demo::AuthoredSlideshowResult& result, size_t photos, int bars, int w, int h);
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

// PSNR of the luma (BT.601 weights) of two packed RGB pictures of n pixels.
double lumaPSNR(const uint8_t* a, const uint8_t* b, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = a + i * 3;
        const uint8_t* q = b + i * 3;
        const double d = 0.299 * (p[0] - q[0]) + 0.587 * (p[1] - q[1]) + 0.114 * (p[2] - q[2]);
        sum += d * d;
    }
    const double mse = sum / double(n);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

double meanDifference(const uint8_t* a, const uint8_t* b, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(n);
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

// The demo host's show, authored as the demo does (its photographs, six
// bars of song, 640 x 360): the package is saved beside the movie and opens
// again; the movie lasts the show at 30 frames a second; the title frame
// shows white text and no text cursor; every photograph has a slide; each
// frame at the middle of a slide is the renderer's own snapshot of the
// reopened package (luma PSNR of 35 dB or more) and every cut lies on an analysed
// beat within a frame. The figures are printed.
TEST_F(SlideshowDemo, TheAuthoredShowIsSavedBesideItsMovie)
{
    bool generated = false;
    const auto photos = demo::slideshowPhotos(DEMO_PHOTOS, (folder_ / "photos").string(), &generated);
    ASSERT_EQ(photos.size(), 5u);
    const auto result = demo::authorAndExportSlideshow(photos, (folder_ / "work").string(), (folder_ / "out").string(), { 640, 360 });
    ASSERT_NO_FATAL_FAILURE(checkAuthoredShow(result, photos.size(), 6, 640, 360));
}

namespace {

// The checks of an authored show of `photos` photographs and `bars` bars, exported at w x h.
void SlideshowDemo::checkAuthoredShow(const demo::AuthoredSlideshowResult& result, size_t photos, int bars, int w, int h)
{
    const size_t frameBytes = size_t(w) * h * 3;
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.package, (folder_ / "out" / "slideshow.mtge").string());
    EXPECT_EQ(result.movie, (folder_ / "out" / "slideshow.mp4").string());
    EXPECT_EQ(result.containers, photos + 1);
    EXPECT_NEAR(result.showSeconds, bars * 4 * demo::kSongBeat, 0.05);
    fnd::Ref<fnd::Error> error;
    auto reopened = demo::openShow(result.package, &error);
    ASSERT_TRUE(reopened) << (error ? error->localizedDescription().str() : "");
    EXPECT_EQ(reopened->orderedVideoPaths().size(), photos);

    const auto times = demo::exportFrameTimes(result.showSeconds, 30);
    EXPECT_EQ(result.frames, times.size());
    EXPECT_EQ(extest::probe(result.movie, "v:0")["nb_read_frames"], std::to_string(times.size()));
    EXPECT_EQ(extest::probe(result.movie, "a:0")["codec_name"], "aac");
    const auto frames = extest::rgbFrames(result.movie);
    ASSERT_EQ(frames.size(), frameBytes * times.size());
    const uint8_t* title = frames.data() + 10 * frameBytes;
    size_t white = 0, red = 0;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        const uint8_t* p = title + i * 3;
        white += p[0] > 200 && p[1] > 200 && p[2] > 200;
        red += p[0] > 160 && p[1] < 70 && p[2] < 70;
    }
    EXPECT_GT(white, 50u);
    EXPECT_EQ(red, 0u);

    // Frames in the middle of each slide against the renderer's snapshots of the reopened package.
    auto& controller = TPAuthoringController::sharedController();
    controller.prepareDocumentForExport(*reopened, nullptr);
    ASSERT_FALSE(reopened->mainLayers().empty());
    const TPLayer& main = *reopened->mainLayers().front();
    auto snapshots = TEExporter::initWithDocument(reopened);
    ASSERT_TRUE(snapshots->setupExportForSize({ double(w), double(h) }, nullptr));
    std::string psnrs;
    for (const auto& container : main.effectContainers()) {
        const size_t k = size_t(std::lround((main.timeIn() + container->startTime() + container->duration() / 2) * 30));
        ASSERT_LT(k, times.size());
        auto image = snapshots->snapshotAtTime(times[k], nullptr);
        ASSERT_TRUE(image);
        const uint8_t* bottomUp = image->representations().front()->bitmapData();
        std::vector<uint8_t> shot(frameBytes);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                std::copy_n(bottomUp + (size_t(h - 1 - y) * w + size_t(x)) * 4, 3, &shot[(size_t(y) * w + size_t(x)) * 3]);
        // Luma PSNR: the movie's 4:2:0 colour halves the chroma of detailed photographs.
        const double db = lumaPSNR(frames.data() + k * frameBytes, shot.data(), size_t(w) * h);
        EXPECT_GE(db, 35.0) << "frame " << k;
        psnrs += " " + std::to_string(k) + ":" + std::to_string(int(std::round(db * 10)) / 10.0).substr(0, 4);
    }
    snapshots->cleanupExport();
    snapshots = nullptr;
    // Cuts (frame-to-frame changes) against the analysed beats.
    const auto beats = controller.beatsForAudioPlaylist(*reopened->audioPlaylist(), demo::showOptions("", 7).get());
    ASSERT_TRUE(beats && !beats->empty());
    std::string offsets;
    for (size_t k = 1; k < times.size(); ++k) {
        if (meanDifference(frames.data() + k * frameBytes, frames.data() + (k - 1) * frameBytes, frameBytes) < 12)
            continue;
        double nearest = 1e9;
        for (double b : *beats)
            nearest = std::abs(b - times[k]) < std::abs(nearest) ? b - times[k] : nearest;
        EXPECT_LE(std::abs(nearest), 1.0 / 30 + 1e-6) << "a cut at frame " << k;
        offsets += " " + std::to_string(k) + ":" + std::to_string(int(std::lround(nearest * 1000))) + "ms";
    }
    controller.prepareDocumentForPlayback(*reopened, nullptr);
    reopened->close();
    std::printf("authored show: %.3f s, %zu frames, PSNR at slide middles (frame:dB)%s; cuts (frame:beat - frame)%s\n",
        result.showSeconds, times.size(), psnrs.c_str(), offsets.c_str());
}

} // namespace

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
