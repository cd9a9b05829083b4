// The slideshow road end to end, the host's way, on the real renderer (Mesa
// llvmpipe) with the demo's effect library and its style "Lumetra":
// - 24 photographs (the authoring fixtures, with crops and turns made by
//   ImageMagick where fewer were fetched, generated ones without any) and a
//   32-s song made by sox (drums, bass and chords at 120 beats a minute)
//   are authored by the authoring controller into a new document, saved as
//   a package, opened again; a slide is moved and the title's caption
//   edited; the show is prepared for export and exported through the
//   exporter made for the document to 1280 x 720 H.264 with AAC sound;
// - the movie is read back by ffprobe and ffmpeg: its length and frame
//   count are the document's; frames at chosen times equal the renderer's
//   own snapshot of that time (PSNR of 35 dB or more) and carry no text
//   cursor; every slide change is a cut on an analysed beat, within one
//   frame; the sound's level follows the song's fades and the document's
//   fade-out (RMS per window against the song itself);
// - every slide is framed for its file's own picture size;
// - the same road with a damaged package, a missing photograph and a
//   destination that cannot be written: clear errors and nothing half
//   written.

#include "AuthoredShow.hpp"
#include "ToolFixtures.hpp"
#include "ToolReader.hpp"

#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloExporter/Source/Exporter/TEExporter.hpp"
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/audio/TPAudioPlaylist.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "TavoloProducer/model/effects/TPSlide.hpp"
#include "TavoloProducer/model/effects/TPText.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Image.hpp"
#include "fnd/Array.hpp"
#include "fnd/AttributedString.hpp"
#include "platform/opengl/tests/GLTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using fnd::String;
using fnd::Value;

constexpr int W = 1280, H = 720;
constexpr double kFPS = 15;
constexpr int kBars = 16; // 32 s at 120 beats a minute
constexpr size_t kPhotos = 24;
constexpr const char* kCaption = "Twenty-four photographs";
constexpr const char* kEditedCaption = "A road of photographs";

// The authoring fixtures of the producer's tests, in a fixed order.
// leuvenA.jpg and leuvenB.jpg were resized from camera files and keep the
// camera's EXIF pixel dimensions (3264 x 2448 for 751 x 563): their slides
// must be fetched and framed at their real size.
constexpr const char* kFixtures[] = { "astronaut.png", "rocket.jpg", "coffee.png", "chelsea.png", "camera.png",
    "coins.png", "building.jpg", "home.jpg", "hubble_deep_field.jpg", "moon.png", "board.jpg", "stuff.jpg", "messi5.jpg",
    "basketball1.png", "aero1.jpg", "leuvenA.jpg", "motorcycle_left.png", "motorcycle_right.png", "apple.jpg",
    "leuvenB.jpg", "fruits.jpg", "butterfly.jpg", "baboon.jpg", "HappyFish.jpg" };
static_assert(std::size(kFixtures) == kPhotos);

bool run(const std::string& command, std::string* output = nullptr) { return mediatest::runCommand(command, output); }
std::string q(const std::string& text) { return mediatest::shellQuoted(text); }

/// The 24 photographs in `folder`: the fixtures that were fetched, and for
/// each missing one a crop and turn of a fetched one by ImageMagick, or a
/// generated picture when none was fetched.
std::vector<std::string> photographs(const fs::path& folder)
{
    std::vector<std::string> fetched, out;
    std::error_code ec;
    for (const char* name : kFixtures)
        if (fs::file_size(fs::path(LUM_PHOTO_FIXTURES) / name, ec) > 0 && !ec)
            fetched.push_back((fs::path(LUM_PHOTO_FIXTURES) / name).string());
    for (size_t i = 0; i < kPhotos; ++i) {
        const std::string name = kFixtures[i];
        const fs::path fixture = fs::path(LUM_PHOTO_FIXTURES) / name;
        if (std::find(fetched.begin(), fetched.end(), fixture.string()) != fetched.end()) {
            out.push_back(fixture.string());
            continue;
        }
        const std::string made = (folder / ("made-" + std::to_string(i) + ".jpg")).string();
        const std::string command = fetched.empty()
            ? "convert -size 800x600 gradient:'#" + std::string(i % 2 ? "d04020" : "2050c0") + "-#" + std::to_string(100000 + 37 * i)
                + "' -fill '#30c050' -draw 'circle " + std::to_string(100 + 25 * i) + ",300 " + std::to_string(160 + 25 * i)
                + ",300' " + q(made)
            : "convert " + q(fetched[i % fetched.size()]) + " -gravity center -crop " + std::to_string(90 - i % 3 * 10) + "%x"
                + std::to_string(80 - i % 2 * 10) + "%+0+0 +repage -rotate " + std::to_string(i % 4 * 90) + " " + q(made);
        EXPECT_TRUE(run(command)) << command;
        out.push_back(made);
    }
    return out;
}

/// Frames `indexes` of the movie as packed RGB, top row first.
std::vector<std::vector<uint8_t>> framesAt(const std::string& movie, const std::vector<size_t>& indexes, int w, int h)
{
    std::string select;
    for (size_t k : indexes)
        select += (select.empty() ? "" : "+") + std::string("eq(n\\,") + std::to_string(k) + ")";
    std::string bytes;
    EXPECT_TRUE(run("ffmpeg -nostdin -v error -i " + q(movie) + " -vf \"select='" + select + "',scale=" + std::to_string(w) + ":"
            + std::to_string(h) + "\" -vsync 0 -f rawvideo -pix_fmt rgb24 -",
        &bytes));
    const size_t size = size_t(w) * h * 3;
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; at + size <= bytes.size(); at += size)
        out.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + size));
    return out;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

/// The renderer's frame at `time`, as packed RGB top row first (the snapshot is bottom-up RGBA).
std::vector<uint8_t> snapshot(TEExporter& snapshots, double time)
{
    auto image = snapshots.snapshotAtTime(time, nullptr);
    EXPECT_TRUE(image);
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    if (!image)
        return rgb;
    const uint8_t* bottomUp = image->representations().front()->bitmapData();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            std::copy_n(bottomUp + (size_t(H - 1 - y) * W + size_t(x)) * 4, 3, &rgb[(size_t(y) * W + size_t(x)) * 3]);
    return rgb;
}

/// Pixels of the text cursor's red (the caret colour) in the left quarter of a frame.
size_t caretPixels(const std::vector<uint8_t>& rgb, int w, int h)
{
    size_t red = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 4; ++x) {
            const uint8_t* p = &rgb[(size_t(y) * w + size_t(x)) * 3];
            red += p[0] > 160 && p[1] < 70 && p[2] < 70;
        }
    return red;
}

/// RMS per `window` seconds of mono samples at `rate`.
std::vector<double> rmsWindows(const std::vector<float>& samples, int rate, double window)
{
    const size_t n = size_t(rate * window);
    std::vector<double> out;
    for (size_t first = 0; first + n <= samples.size(); first += n) {
        double sum = 0;
        for (size_t i = first; i < first + n; ++i)
            sum += double(samples[i]) * samples[i];
        out.push_back(std::sqrt(sum / double(n)));
    }
    return out;
}

double nearestBeatDistance(double t, const std::vector<double>& beats)
{
    double best = 1e9;
    for (double b : beats)
        best = std::min(best, std::abs(b - t));
    return best;
}

std::string describe(const fnd::Ref<fnd::Error>& error) { return error ? error->localizedDescription().str() : std::string("(no error)"); }

class SlideshowRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The demo's effect library and style, as the engine's user library
        // of this test process (its data folder, which the test main made).
        const char* data = std::getenv("XDG_DATA_HOME");
        ASSERT_TRUE(data && *data);
        std::error_code ec;
        fs::copy(DEMO_LIBRARY, fs::path(data) / "WendlowSlideshow", fs::copy_options::recursive | fs::copy_options::overwrite_existing,
            ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    void SetUp() override
    {
        GL_REQUIRE_CONTEXT();
        folder_ = fs::temp_directory_path() / ("slideshow-road-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override
    {
        EXPECT_TRUE(TPAuthoringController::sharedController().waitForBeatAnalysis(std::chrono::seconds(120)));
        fs::remove_all(folder_);
    }
    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    fs::path folder_;
};

} // namespace

TEST_F(SlideshowRoad, PhotographsAndASongAuthoredSavedOpenedEditedAndExported)
{
    // The song and the photographs.
    const std::string song = path("song.wav");
    std::string why;
    ASSERT_TRUE(demo::writeSong(song, kBars, &why)) << why;
    const auto photos = photographs(folder_);
    ASSERT_EQ(photos.size(), kPhotos);

    // Authored in the style, saved as a package, the authored document closed.
    auto authored = demo::authorShow(photos, song, kCaption, 11, &why);
    ASSERT_TRUE(authored) << why;
    const std::string package = path("Road.mtge");
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(demo::saveShow(*authored, package, &error)) << describe(error);
    const double songSeconds = authored->audioPlaylist()->duration();
    EXPECT_NEAR(songSeconds, kBars * 4 * demo::kSongBeat, 0.05);
    authored->close();
    authored = nullptr;

    // Opened again: one main layer of the title and the 24 photographs.
    auto document = demo::openShow(package, &error);
    ASSERT_TRUE(document) << describe(error);
    ASSERT_EQ(document->mainLayers().size(), 1u);
    auto& controller = TPAuthoringController::sharedController();
    const auto options = demo::showOptions(kCaption, 11);
    const auto beats = controller.beatsForAudioPlaylist(*document->audioPlaylist(), options.get());
    ASSERT_TRUE(beats);
    // The analysed beats: every half second of the song, where the kick
    // sounds, within a frame of the movie.
    ASSERT_GE(beats->size(), size_t(kBars * 4 * 0.9));
    double offsets = 0;
    for (double b : *beats) {
        const double offset = b - std::round(b / demo::kSongBeat) * demo::kSongBeat;
        EXPECT_LE(std::abs(offset), 1.0 / kFPS) << "beat at " << b;
        offsets += offset;
    }
    std::printf("analysed beats: %zu, mean offset from the kick %+.1f ms\n", beats->size(), 1000 * offsets / double(beats->size()));
    std::vector<String> shown = document->orderedVideoPaths();
    ASSERT_EQ(shown.size(), kPhotos);

    // A slide moved (the third to the seventh place) and the caption edited.
    controller.moveSlidesFromIndicies(fnd::IndexSet { 2 }, 6, *document, nullptr);
    const std::vector<String> moved = document->orderedVideoPaths();
    ASSERT_EQ(moved.size(), kPhotos);
    // The same photographs in a new order (the style re-flows them over its containers).
    EXPECT_FALSE(moved == shown);
    EXPECT_TRUE(std::is_permutation(moved.begin(), moved.end(), shown.begin()));
    auto title = document->titleEffect();
    ASSERT_TRUE(title);
    ASSERT_FALSE(title->texts().empty());
    const auto& caption = title->texts().front();
    ASSERT_TRUE(caption->attributedString());
    EXPECT_EQ(caption->attributedString()->string().str(), kCaption);
    caption->setAttributedString(fnd::AttributedString::create(String(kEditedCaption), caption->attributedString()->attributesAtIndex(0)));
    // The song's fade-out lengthened to 3 s (the document's fade-out).
    document->audioPlaylist()->setFadeOutDuration(3.0);

    // Prepared for export and exported at 1280 x 720, 15 frames a second.
    controller.prepareDocumentForExport(*document, nullptr);
    const TPLayer& main = *document->mainLayers().front();
    ASSERT_EQ(main.countOfEffectContainers(), kPhotos + 1);
    const double duration = document->duration();
    EXPECT_NEAR(duration, songSeconds, 0.05);
    // Every slide is framed for its file's own picture size.
    for (const auto& slide : document->allSlides()) {
        const String file = document->absolutePathForAssetPath(*slide->path()).value_or(*slide->path());
        std::string size;
        ASSERT_TRUE(run("identify -format '%wx%h' " + q(file.str()), &size));
        const fnd::Size resolution = document->resolutionForPath(file);
        EXPECT_EQ(std::to_string(int(resolution.width)) + "x" + std::to_string(int(resolution.height)), size) << file.str();
    }
    const std::string movie = path("road.mp4");
    {
        auto exporter = TEExporter::initWithDocument(document);
        ASSERT_TRUE(exporter);
        const auto exportOptions = demo::highQualityExportOptions({ W, H }, kFPS);
        ASSERT_TRUE(exporter->exportMontageToFileAtPath(String(movie), { W, H }, 0, duration, exportOptions.get(), &error))
            << describe(error);
        EXPECT_FALSE(error) << describe(error);
    }
    const auto times = demo::exportFrameTimes(duration, kFPS);

    // From outside: H.264 of 1280 x 720 and AAC, as long as the show, one frame per frame time.
    const auto video = extest::probe(movie, "v:0");
    const auto audio = extest::probe(movie, "a:0");
    EXPECT_EQ(video.at("codec_name"), "h264");
    EXPECT_EQ(video.at("width"), std::to_string(W));
    EXPECT_EQ(video.at("height"), std::to_string(H));
    EXPECT_EQ(audio.at("codec_name"), "aac");
    EXPECT_EQ(video.at("nb_read_frames"), std::to_string(times.size()));
    EXPECT_NEAR(std::stod(video.at("duration")), double(times.size()) / kFPS, 1.5 / kFPS);
    EXPECT_NEAR(std::stod(extest::probe(movie, "").at("duration")), duration, 2.0 / kFPS);

    // Slide changes: the cuts of a small grey decode, each on a container's
    // start and on an analysed beat, within one frame.
    std::vector<double> starts;
    for (size_t c = 1; c < main.effectContainers().size(); ++c)
        starts.push_back(main.effectContainers()[c]->startTime() + main.timeIn());
    // Every container starts on a beat but those of the tail that the fit to
    // the song's length shortened (their lengths no longer whole beats): the
    // off-beat starts form one run at the end, of at most three containers.
    size_t onBeatRun = 0;
    while (onBeatRun < starts.size() && nearestBeatDistance(starts[onBeatRun], *beats) <= 1.0 / kFPS)
        ++onBeatRun;
    const size_t fittedTail = starts.size() - onBeatRun;
    EXPECT_LE(fittedTail, 3u) << "a container starts off the beats at " << starts[std::min(onBeatRun, starts.size() - 1)];
    for (size_t c = onBeatRun; c < starts.size(); ++c)
        std::printf("fitted to the song: a container starts at %.3f s\n", starts[c]);
    std::string grey;
    ASSERT_TRUE(run("ffmpeg -nostdin -v error -i " + q(movie) + " -vf scale=64:36 -f rawvideo -pix_fmt gray -", &grey));
    constexpr size_t kGrey = 64 * 36;
    ASSERT_EQ(grey.size(), kGrey * times.size());
    std::vector<size_t> cuts;
    for (size_t k = 1; k < times.size(); ++k) {
        double sum = 0;
        for (size_t i = 0; i < kGrey; ++i)
            sum += std::abs(int(uint8_t(grey[k * kGrey + i])) - int(uint8_t(grey[(k - 1) * kGrey + i])));
        if (sum / kGrey > 12)
            cuts.push_back(k);
    }
    EXPECT_EQ(cuts.size(), starts.size());
    size_t offBeat = 0;
    double worst = 0;
    for (size_t k : cuts) {
        // The first frame at or after a container's start.
        double nearest = 1e9;
        for (double s : starts)
            nearest = std::min(nearest, std::abs(times[k] - s));
        EXPECT_LE(nearest, 1.0 / kFPS + 1e-6) << "a cut at frame " << k << " is no slide change";
        const double beat = nearestBeatDistance(times[k], *beats);
        if (beat > 1.0 / kFPS + 1e-6)
            ++offBeat;
        worst = std::max(worst, beat);
    }
    std::printf("%zu cuts; the farthest from an analysed beat by %.0f ms\n", cuts.size(), 1000 * worst);
    // Only the fitted tail's cuts may lie off the beats.
    EXPECT_LE(offBeat, fittedTail);

    // Frames at chosen times (the title, slides, the frame after a cut) are the renderer's own snapshots.
    std::vector<size_t> chosen { 5 };
    for (size_t c : { size_t(1), size_t(8), size_t(17), kPhotos }) {
        const auto& container = main.effectContainers()[c];
        const double middle = main.timeIn() + container->startTime() + container->duration() / 2;
        chosen.push_back(size_t(std::lround(middle * kFPS)));
    }
    if (!cuts.empty())
        chosen.push_back(cuts[cuts.size() / 2]);
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    const auto decoded = framesAt(movie, chosen, W, H);
    ASSERT_EQ(decoded.size(), chosen.size());
    {
        auto snapshots = TEExporter::initWithDocument(document);
        ASSERT_TRUE(snapshots->setupExportForSize({ W, H }, nullptr));
        for (size_t i = 0; i < chosen.size(); ++i) {
            const double t = times.at(chosen[i]);
            const auto shot = snapshot(*snapshots, t);
            EXPECT_GE(psnr(decoded[i], shot), 35.0) << "frame " << chosen[i] << " at " << t << " s";

        }
        snapshots->cleanupExport();
    }
    // The title shows light text over the dark ground, and no text cursor.
    EXPECT_EQ(caretPixels(decoded.front(), W, H), 0u);
    size_t light = 0;
    for (size_t i = 0; i + 2 < decoded.front().size(); i += 3)
        light += decoded.front()[i] > 200 && decoded.front()[i + 1] > 200 && decoded.front()[i + 2] > 200;
    EXPECT_GT(light, 500u);

    // The sound: the song under its fade-in (1 s) and the document's fade-out
    // (3 s, the background playlist's), window by window against the song itself.
    const auto exported = mediatest::decodeWithTool(movie, 48000, 1);
    const auto original = mediatest::decodeWithTool(song, 48000, 1);
    const auto ours = rmsWindows(exported, 48000, 0.1), theirs = rmsWindows(original, 48000, 0.1);
    ASSERT_GE(ours.size(), size_t(duration * 10) - 2);
    const double fadeIn = document->audioPlaylist()->fadeInDuration(), fadeOut = document->fadeOutAudioDuration();
    EXPECT_EQ(fadeIn, 1.0);
    EXPECT_EQ(fadeOut, 3.0);
    const auto gain = [&](double t) {
        return std::min(1.0, t / fadeIn) * std::min(1.0, std::max(0.0, (duration - t) / fadeOut));
    };
    int checked = 0;
    for (size_t w = 0; w + 1 < std::min(ours.size(), theirs.size()); ++w) {
        const double t0 = double(w) * 0.1, t1 = t0 + 0.1;
        const double low = std::min(gain(t0), gain(t1)), high = std::max(gain(t0), gain(t1));
        if (low < 0.1 || theirs[w] < 1e-3)
            continue;
        const double ratio = ours[w] / theirs[w];
        EXPECT_GE(20 * std::log10(ratio), 20 * std::log10(low) - 1.5) << "window at " << t0 << " s";
        EXPECT_LE(20 * std::log10(ratio), 20 * std::log10(high) + 1.5) << "window at " << t0 << " s";
        ++checked;
    }
    EXPECT_GT(checked, int(duration * 10 * 0.7));
    // The last window is near silence.
    EXPECT_LT(ours.back(), 0.2 * *std::max_element(ours.begin(), ours.end()));

    controller.prepareDocumentForPlayback(*document, nullptr);
    document->close();
}

// The road's failures: clear errors and nothing half written.
TEST_F(SlideshowRoad, ADamagedPackageAMissingPhotographAndAnUnwritableDestination)
{
    const std::string song = path("song.wav");
    std::string why;
    ASSERT_TRUE(demo::writeSong(song, 2, &why)) << why;
    std::vector<std::string> photos;
    for (int i = 0; i < 3; ++i) {
        photos.push_back(path("photo-" + std::to_string(i) + ".png"));
        ASSERT_TRUE(run("convert -size 480x320 gradient:'#" + std::string(i == 1 ? "20a040" : "c03020") + "-#2040c0' " + q(photos.back())));
    }
    auto document = demo::authorShow(photos, song, kCaption, 3, &why);
    ASSERT_TRUE(document) << why;
    const std::string package = path("Small.mtge");
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(demo::saveShow(*document, package, &error)) << describe(error);

    // A damaged package: its model overwritten with other bytes. The open
    // fails with an error that says so; the package stays as it is.
    {
        const std::string damaged = path("Damaged.mtge");
        fs::copy(package, damaged, fs::copy_options::recursive);
        std::ofstream(fs::path(damaged) / "data.mtgDoc", std::ios::trunc) << "bplist00 this is not an archive";
        fnd::Ref<fnd::Error> openError;
        EXPECT_FALSE(demo::openShow(damaged, &openError));
        ASSERT_TRUE(openError);
        EXPECT_FALSE(openError->localizedDescription().isEmpty());
        std::string kept;
        std::getline(std::ifstream(fs::path(damaged) / "data.mtgDoc"), kept);
        EXPECT_EQ(kept, "bplist00 this is not an archive");
    }

    // A photograph that went away: the movie is written with its slide
    // empty and the run lists it; strict, the run refuses and writes nothing.
    auto opened = demo::openShow(package, &error);
    ASSERT_TRUE(opened) << describe(error);
    std::string gone;
    for (const auto& slide : opened->allSlides())
        if (slide->path() && gone.empty())
            gone = opened->absolutePathForAssetPath(*slide->path()).value_or(*slide->path()).str();
    ASSERT_FALSE(gone.empty());
    ASSERT_TRUE(fs::remove(gone)) << gone;
    const double duration = opened->duration();
    {
        auto exporter = TEExporter::initWithDocument(opened);
        const std::string movie = path("holes.mp4");
        fnd::Ref<fnd::Error> holes;
        EXPECT_TRUE(exporter->exportMontageToFileAtPath(String(movie), { 320, 180 }, 0, duration, nullptr, &holes));
        ASSERT_TRUE(holes);
        EXPECT_EQ(holes->code(), kTEExporterErrorUnreadableAssets);
        const auto listed = holes->userInfo()->objectForKey(Value(kTEUnreadableAssetsKey)).asArray();
        ASSERT_TRUE(listed);
        ASSERT_EQ(listed->count(), 1u);
        EXPECT_EQ(fs::path(listed->objectAtIndex(0).stringValue().str()).filename(), fs::path(gone).filename());
        EXPECT_TRUE(fs::is_regular_file(movie));

        const std::string strictMovie = path("strict.mp4");
        auto strict = fnd::Dictionary::create({ { Value(kTEStrictAssetsOption), Value(true) } });
        fnd::Ref<fnd::Error> refused;
        EXPECT_FALSE(exporter->exportMontageToFileAtPath(String(strictMovie), { 320, 180 }, 0, duration, strict.get(), &refused));
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->code(), kTEExporterErrorUnreadableAssets);
        EXPECT_FALSE(fs::exists(strictMovie));
    }

    // Destinations that cannot be written: inside a file, and over a folder.
    // The run fails with the reason; no movie, no partial file, no private folder left.
    {
        auto exporter = TEExporter::initWithDocument(document);
        const std::string file = path("plain-file");
        std::ofstream(file) << "a file, not a folder";
        const std::string folder = path("a-folder.mp4");
        fs::create_directories(fs::path(folder) / "inside");
        for (const std::string& destination : { file + "/movie.mp4", folder }) {
            SCOPED_TRACE(destination);
            fnd::Ref<fnd::Error> unwritable;
            EXPECT_FALSE(exporter->exportMontageToFileAtPath(String(destination), { 320, 180 }, 0, 1, nullptr, &unwritable));
            ASSERT_TRUE(unwritable);
            EXPECT_FALSE(unwritable->localizedDescription().isEmpty());
        }
        EXPECT_TRUE(fs::is_regular_file(file));
        EXPECT_TRUE(fs::is_directory(fs::path(folder) / "inside"));
        for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(".partial-"), std::string::npos) << entry.path();
        }
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
            EXPECT_NE(entry.path().filename().string().rfind("TEExport-", 0), 0u) << entry.path();
    }
    opened->close();
    document->close();
}
