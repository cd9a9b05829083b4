// End to end: a show drawn by a test renderer (two photos and a cross-fade,
// drawn by the graphics library and written as PNG through imageio), read
// back through imageio and added as frames bottom row first, as the
// exporter reads them from OpenGL; a 440-Hz song made by the ffmpeg tool
// with a fade and a duck built from volume ramp payloads; the show played
// through the capture sink, exported as 'mpg4' and 'MooV', checked by
// ffprobe, by the tool's decode against the PNGs and by the sound's
// envelope, reopened and decoded frame by frame; a cancelled export leaves
// the previous file as it was.

#include "EnvelopeCheck.hpp"
#include "ToolFixtures.hpp"
#include "TweenFixtures.hpp"

#include "media/AudioOutput.hpp"
#include "media/ExportSession.hpp"
#include "media/ExportSettings.hpp"
#include "media/MovieAttributes.hpp"
#include "media/TimelineMixer.hpp"
#include "media/VideoDecode.hpp"

#include "cg/Context.hpp"
#include "cg/Gradient.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

// A named namespace: the test sources may be compiled as one unit.
namespace showtest {

namespace fs = std::filesystem;
using mediatest::runCommand;
using mediatest::shellQuoted;

constexpr int kW = 320, kH = 240, kScale = 3000, kFades = 30;
constexpr int64_t kStill = 13500; // 4.5 s, before and after the 1-s cross-fade
constexpr int kFrames = 300; // 10 s at 30 a second
const double kUnity = 0.125 / std::sqrt(2.0); // the tool's sine at its default amplitude

using Pixels = std::vector<uint8_t>; // RGBA, top row first

// The test renderer: photo A (a warm gradient, a sun, a dark band at the
// top), photo B (a cool gradient, a light block), and A under B at `mix`.
fnd::Ref<cg::Image> render(double mix)
{
    auto context = cg::Context::createBitmap(nullptr, kW, kH, 8, 0, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB),
        pixfmt::kAlphaPremultipliedLast);
    const auto photo = [&](bool b) {
        auto bitmap = cg::Context::createBitmap(nullptr, kW, kH, 8, 0, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB),
            pixfmt::kAlphaPremultipliedLast);
        const double warm[] = { 0.9, 0.35, 0.1, 1, 0.2, 0.45, 0.85, 1 };
        const double cool[] = { 0.1, 0.6, 0.3, 1, 0.55, 0.2, 0.6, 1 };
        auto gradient = cg::Gradient::create(b ? std::span<const double>(cool) : std::span<const double>(warm), nullptr);
        bitmap->drawLinearGradient(*gradient, { 0, 0 }, b ? cg::Point { 0, double(kH) } : cg::Point { double(kW), 0 }, 0);
        if (b) {
            bitmap->setRGBFillColor(0.95, 0.95, 0.85, 1);
            bitmap->fillRect({ { 40, 30 }, { 120, 90 } });
        } else {
            // A sun whose glow fades into the sky, as in a photograph.
            const double sun[] = { 0.95, 0.85, 0.3, 1, 0.95, 0.85, 0.3, 0 };
            bitmap->drawRadialGradient(*cg::Gradient::create(sun, nullptr), { 225, 115 }, 20, { 225, 115 }, 60,
                cg::kCGGradientDrawsBeforeStartLocation);
            bitmap->setRGBFillColor(0.1, 0.1, 0.15, 1);
            bitmap->fillRect({ { 0, kH - 30.0 }, { double(kW), 30 } }); // the top rows
        }
        return bitmap->createImage();
    };
    const cg::Rect all { { 0, 0 }, { double(kW), double(kH) } };
    if (mix < 1)
        context->drawImage(all, *photo(false));
    if (mix > 0) {
        context->setAlpha(mix);
        context->drawImage(all, *photo(true));
    }
    return context->createImage();
}

// An image's pixels as RGBA, top row first, drawn by the graphics library.
Pixels pixelsOf(const cg::Image& image)
{
    Pixels rgba(size_t(kW) * kH * 4);
    auto context = cg::Context::createBitmap(rgba.data(), kW, kH, 8, size_t(kW) * 4,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), pixfmt::kAlphaPremultipliedLast);
    context->drawImage({ { 0, 0 }, { double(kW), double(kH) } }, image);
    return rgba;
}

double psnrRgb(const uint8_t* rgb, const Pixels& rgba)
{
    double sum = 0;
    for (size_t p = 0; p < size_t(kW) * kH; ++p)
        for (int c = 0; c < 3; ++c) {
            const double d = double(rgb[p * 3 + c]) - rgba[p * 4 + c];
            sum += d * d;
        }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / (double(kW) * kH * 3)));
}

double psnrBgra(const uint8_t* a, const uint8_t* b, size_t pixels)
{
    double sum = 0;
    for (size_t p = 0; p < pixels; ++p)
        for (int c = 0; c < 3; ++c) {
            const double d = double(a[p * 4 + c]) - b[p * 4 + c];
            sum += d * d;
        }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / (double(pixels) * 3)));
}

class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new std::string(fs::temp_directory_path() / ("endtoend-" + std::to_string(::getpid())));
        fs::create_directories(*folder_);
        ASSERT_TRUE(runCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 "
            "-c:a pcm_s16le " + shellQuoted(path("song.wav"))))
            << "ffmpeg is needed";
        // The renderer's snapshots: A, the cross-fade's frames, B.
        pngs_ = new std::vector<std::string>;
        for (int k = -1; k <= kFades; ++k) {
            const double mix = k < 0 ? 0 : k == kFades ? 1 : (k + 0.5) / kFades;
            const std::string file = path("frame-" + std::to_string(k + 1) + ".png");
            auto destination = iio::ImageDestination::createWithURL(file, iio::kUTTypePNG, 1);
            ASSERT_TRUE(destination);
            destination->addImage(render(mix));
            ASSERT_TRUE(destination->finalize());
            pngs_->push_back(file);
        }
    }
    static void TearDownTestSuite()
    {
        fs::remove_all(*folder_);
        delete folder_;
        delete pngs_;
    }
    static std::string path(const std::string& name) { return *folder_ + "/" + name; }

    // A PNG snapshot read through imageio.
    static Pixels snapshot(size_t k)
    {
        auto source = iio::ImageSource::createWithURL(pngs_->at(k));
        EXPECT_TRUE(source);
        auto image = source ? source->createImageAtIndex(0) : nullptr;
        EXPECT_TRUE(image);
        return image ? pixelsOf(*image) : Pixels(size_t(kW) * kH * 4);
    }
    // The snapshot output frame `i` (at i / 30 s) shows.
    static size_t snapshotOfFrame(int i) { return i < 135 ? 0 : i < 165 ? size_t(i - 135 + 1) : size_t(kFades + 1); }

    // The show: the snapshots as one segment, the song with a fade and a duck.
    static fnd::Ref<media::Movie> show(fnd::Ref<media::Track>* outSong = nullptr)
    {
        const std::string segmentPath = path("segment.mov");
        auto segment = media::Movie::createWritableFile(fnd::String(segmentPath));
        EXPECT_TRUE(segment);
        segment->setAttribute(fnd::Value(kScale), media::QTMovieTimeScaleAttribute);
        for (size_t k = 0; k < pngs_->size(); ++k) {
            // Bottom row first, as read back from OpenGL.
            const Pixels top = snapshot(k);
            Pixels bottom(top.size());
            const size_t row = size_t(kW) * 4;
            for (int y = 0; y < kH; ++y)
                std::memcpy(bottom.data() + size_t(y) * row, top.data() + size_t(kH - 1 - y) * row, row);
            const int64_t duration = k == 0 || k == pngs_->size() - 1 ? kStill : 100;
            media::FrameImage image { bottom.data(), kW, kH, row, true };
            fnd::Ref<fnd::Error> error;
            EXPECT_TRUE(segment->addImage(image, media::makeMovieTime(duration, kScale), nullptr, &error)) << k;
        }
        EXPECT_TRUE(segment->updateMovieFile());
        auto movie = media::Movie::createEditable(kScale);
        auto frames = media::Movie::createWithFile(fnd::String(segmentPath));
        EXPECT_TRUE(frames);
        auto track = frames->trackObjects().at(0);
        EXPECT_TRUE(movie->insertSegmentOfTrack(*track, track->range(), media::makeMovieTime(0, kScale)));
        auto sound = media::Movie::createWithFile(fnd::String(path("song.wav")));
        auto song = movie->addTrack(*sound->trackObjects().at(0));
        // In over 2 s, down to a quarter from 4 to 6 s, out over the last 2 s.
        auto tween = mediatest::addTweenTrack(*movie, { { 0, 256, 0, 1200, 1200 }, { 256, 256, 0, 0, 1200 },
            { 64, 64, 0, 0, 1200 }, { 256, 256, 0, 0, 1200 }, { 256, 0, 0, 1200, 1200 } });
        EXPECT_EQ(mediatest::linkVolumeTween(*song, *tween), 0);
        if (outSong)
            *outSong = song;
        return movie;
    }

    static fnd::Ref<fnd::Dictionary> exportAttributes(uint32_t type, const media::ExportSettings& settings)
    {
        auto a = fnd::Dictionary::createMutable();
        a->setObject(fnd::Value(true), fnd::Value(media::QTMovieExport));
        a->setObject(fnd::Value(int64_t(type)), fnd::Value(media::QTMovieExportType));
        a->setObject(fnd::Value(fnd::Data::create(settings.toBytes())), fnd::Value(media::QTMovieExportSettings));
        return a;
    }

    static std::map<std::string, std::string> probe(const std::string& file, const std::string& stream)
    {
        std::string out;
        const std::string what = stream.empty() ? "-show_format" : "-select_streams " + stream + " -count_frames -show_streams";
        EXPECT_TRUE(runCommand("ffprobe -v error " + what + " -of default=nw=1 " + shellQuoted(file), &out));
        std::map<std::string, std::string> entries;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (auto eq = line.find('='); eq != std::string::npos)
                entries[line.substr(0, eq)] = line.substr(eq + 1);
        return entries;
    }

    static std::string toolDecode(const std::string& file, const std::string& arguments)
    {
        std::string out;
        EXPECT_TRUE(runCommand("ffmpeg -nostdin -v error -i " + shellQuoted(file) + " " + arguments + " -", &out));
        return out;
    }

    // What every export must hold: the pictures against the snapshots, the
    // sound's envelope, the lengths, and a frame-by-frame decode of its own.
    static void checkExport(const std::string& file, bool jpeg)
    {
        auto v = probe(file, "v:0");
        auto a = probe(file, "a:0");
        EXPECT_EQ(v["width"], "320");
        EXPECT_EQ(v["height"], "240");
        EXPECT_EQ(v["r_frame_rate"], "30/1");
        EXPECT_EQ(v["nb_read_frames"], std::to_string(kFrames));
        EXPECT_EQ(v["color_primaries"], "bt709");
        EXPECT_EQ(v["color_transfer"], "bt709");
        // JPEG decoders read JPEG's Y'CbCr as BT.601 whatever the tags say.
        EXPECT_EQ(v["color_space"], jpeg ? "bt470bg" : "bt709");
        EXPECT_EQ(a["codec_name"], "aac");
        EXPECT_EQ(a["channels"], "2");
        EXPECT_EQ(a["sample_rate"], "48000");
        EXPECT_NEAR(std::stod(a["duration"]), std::stod(v["duration"]), 1.0 / 30) << "sound and pictures last as long";
        // Pictures at the written times, against the PNGs read through imageio; the top row on top.
        const std::string rgb = toolDecode(file, "-map 0:v -f rawvideo -pix_fmt rgb24");
        const size_t frame = size_t(kW) * kH * 3;
        ASSERT_EQ(rgb.size(), frame * kFrames);
        std::map<size_t, Pixels> snapshots;
        double worst = 99;
        for (int i = 0; i < kFrames; ++i) {
            const size_t k = snapshotOfFrame(i);
            if (!snapshots.count(k))
                snapshots[k] = snapshot(k);
            const double p = psnrRgb(reinterpret_cast<const uint8_t*>(rgb.data()) + size_t(i) * frame, snapshots[k]);
            worst = std::min(worst, p);
            EXPECT_GE(p, 35.0) << "frame " << i;
        }
        RecordProperty("worstPicturePSNR", std::to_string(worst));

        // The sound: the song's envelope within 1 dB in 100-ms windows, 25 ms of slack.
        const std::string pcm = toolDecode(file, "-map 0:a -f f32le -af " + shellQuoted("pan=mono|c0=c0") + " -ar 48000");
        std::vector<float> mono(pcm.size() / 4);
        std::memcpy(mono.data(), pcm.data(), mono.size() * 4);
        EXPECT_GT(mediatest::expectEnvelope(mono, 48000, kUnity, mediatest::fadedAndDucked), 80);
        // Reopened and decoded frame by frame, every sample once, as the tool decodes it.
        auto reopened = media::Movie::createWithFile(fnd::String(file));
        ASSERT_TRUE(reopened);
        fnd::Ref<media::Track> pictures;
        for (const auto& track : reopened->trackObjects())
            if (track->mediaType() == media::QTMediaTypeVideo)
                pictures = track;
        ASSERT_TRUE(pictures);
        auto context = media::VisualContext::create({});
        auto session = media::DecompressionSession::create(*pictures, context, nullptr);
        ASSERT_TRUE(session);
        ASSERT_EQ(session->samples().size(), size_t(kFrames));
        std::vector<int64_t> times;
        for (const auto& s : session->samples())
            times.push_back(s.displayTime);
        std::sort(times.begin(), times.end());
        const std::string bgra = toolDecode(file, "-map 0:v -f rawvideo -pix_fmt bgra");
        ASSERT_EQ(bgra.size(), size_t(kW) * kH * 4 * kFrames);
        for (size_t i = 0; i < times.size(); ++i) {
            ASSERT_TRUE(session->showDisplayTime(times[i])) << i;
            auto image = context->copyImage();
            ASSERT_EQ(image->displayTime(), times[i]);
            EXPECT_GE(psnrBgra(image->base(), reinterpret_cast<const uint8_t*>(bgra.data()) + i * size_t(kW) * kH * 4,
                          size_t(kW) * kH),
                45.0)
                << "frame " << i;
        }
        EXPECT_LE(session->decodedSampleCount(), int64_t(kFrames) + 1) << "in order, every sample once";
    }

    static std::string* folder_;
    static std::vector<std::string>* pngs_;
};
std::string* EndToEnd::folder_ = nullptr;
std::vector<std::string>* EndToEnd::pngs_ = nullptr;

TEST_F(EndToEnd, TheShowPlaysThroughTheCaptureSinkAsItsEnvelopeSays)
{
    auto movie = show();
    auto sink = std::make_unique<media::CaptureSink>();
    media::CaptureSink& capture = *sink;
    media::AudioOutput output(std::move(sink));
    movie->setAudioOutput(&output);
    // The offline mix of the same timeline.
    media::TimelineMixer mixer(movie);
    std::vector<float> l(480000), r(480000);
    ASSERT_TRUE(mixer.render(l.data(), r.data(), 480000));
    movie->play();
    const auto played = capture.pull(480000);
    movie->stop();
    ASSERT_EQ(played.size(), size_t(960000));
    std::vector<float> left(480000);
    double worst = 0;
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = played[i * 2];
        worst = std::max(worst, double(std::fabs(left[i] - l[i])));
    }
    EXPECT_LT(worst, 1e-5) << "played as mixed offline";
    EXPECT_GT(mediatest::expectEnvelope(left, 48000, kUnity, mediatest::fadedAndDucked), 80);
}

TEST_F(EndToEnd, TheShowExportsAsMPEG4AndAsAMovieFile)
{
    auto movie = show();
    const std::string mp4 = path("show.mp4");
    fnd::Ref<fnd::Error> error;
    const auto preset = *media::ExportSettings::fromBytes(*media::exportPresetBytes(media::kPresetMPEG4H264));
    ASSERT_TRUE(movie->writeToFile(fnd::String(mp4), exportAttributes(media::kExportTypeMPEG4, preset).get(), &error))
        << (error ? error->description().utf8() : "");
    EXPECT_EQ(probe(mp4, "v:0")["codec_name"], "h264");
    EXPECT_EQ(probe(mp4, "v:0")["pix_fmt"], "yuv420p");
    checkExport(mp4, false);

    media::ExportSettings jpeg;
    jpeg.codecType = media::kCodecTypeJPEG;
    jpeg.spatialQuality = 768;
    movie->addMetadataItem("mdta", fnd::String("org.example.software"), fnd::String("Show 1.0"));
    const std::string mov = path("show.mov");
    ASSERT_TRUE(movie->writeToFile(fnd::String(mov), exportAttributes(media::kExportTypeMovie, jpeg).get(), &error))
        << (error ? error->description().utf8() : "");
    EXPECT_EQ(probe(mov, "v:0")["codec_name"], "mjpeg");
    EXPECT_EQ(probe(mov, "")["TAG:org.example.software"], "Show 1.0");
    checkExport(mov, true);

    // A cancelled export over the first leaves it as it was, and no partial file.
    struct StopHalfway : media::ProgressDelegate {
        bool shouldContinue(media::Movie&, media::MovieOperationPhase, float percent) override { return percent < 0.5f; }
    } stop;
    std::ifstream before(mp4, std::ios::binary);
    const std::string old((std::istreambuf_iterator<char>(before)), {});
    movie->setDelegate(&stop);
    error = nullptr;
    EXPECT_FALSE(movie->writeToFile(fnd::String(mp4), exportAttributes(media::kExportTypeMPEG4, preset).get(), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), media::kMovieErrorCancelled);
    std::ifstream after(mp4, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), old);
    for (const auto& entry : fs::directory_iterator(*folder_))
        EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();
}

} // namespace showtest
