// A whole show played through the playback layer on the kit's display clock
// (off screen on llvmpipe, 1280 × 720), as a host shows it: the clock draws
// the layer on every tick and the layer asks its renderer for one frame.
// The montage: background music (two sines written by the ffmpeg program,
// a playlist of its own top-level plug) under a serial container of five
// steps of 3 s joined by 1 s transitions:
//   0-3   a red picture            -> page flip (a library bundle)
//   2-5   "Pair": green | blue     -> dissolve (a filter transition)
//   4-7   an H.264 movie with sound, decoded in process: yellow 1 s, then
//         magenta (its last picture held)  -> cube (the built-in 3D)
//   6-9   an FFV1 movie decoded by the frame server: cyan 1 s, then orange
//                                  -> shatter (a library bundle)
//   8-11  a title effect: a styled text drawn by the text renderer.
// Frames are written as PNG every 0.5 s and read back: each step's colours
// at their place, mixed frames inside the transitions, the title's glyphs
// as Pango draws the same text. The sound played into a capture sink on a
// manual clock follows the songs' fades, the ducking under the movie slides
// and the closing fade within 1 dB. gotoEnd goes to the show's end and
// playing through it posts one "Playback Over". In editing mode a click on
// the title begins editing through the host, and a typed word shows in the
// frame once editing ends.

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TavoloRenderer/Source/effects/tests/gl/TRTestLibraryBundles.hpp"
#include "TavoloRenderer/Source/engine/images/TRMovieServerLink.hpp"
#include "TavoloRenderer/Source/engine/images/tests/TRImageTestSupport.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerEffect.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerParallelizer.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TREffectLibraryFixture.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRendererGlobals.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRTopLayerFactory.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRPlaybackSoundtrack.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRVolumeEnvelope.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/tests/TRSoundtrackLoudness.hpp"
#include "TavoloRenderer/Source/engine/view/TRTavoloLayer.hpp"

#include "TavoloCore/Source/Audio/TCAudioPlaylist.hpp"
#include "TavoloCore/Source/Audio/TCSong.hpp"
#include "TavoloCore/Source/Effects/TCText.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Color.hpp"
#include "appkit/Font.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/OpenGLLayer.hpp"
#include "appkit/StringDrawing.hpp"
#include "appkit/TextAttributes.hpp"
#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "fnd/Clock.hpp"
#include "fnd/Invocation.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/RunLoopMode.hpp"
#include "gl/Context.hpp"
#include "gl/Transfer.hpp"
#include "media/AudioOutput.hpp"
#include "media/Movie.hpp"
#include "pixfmt/PixelFormat.hpp"
#include "qc/Structure.hpp"
#include "testing/Eventually.hpp"
#include "testing/Golden.hpp"
#include "testing/RunLoopWait.hpp"
#include "testing/SilentProcess.hpp"

#include "platform/opengl/GL.h"
#include "platform/opengl/tests/GLTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;
using gltest::Rgba8;
using treffecttest::dict;
using fnd::String;

namespace {

constexpr int kW = 1280, kH = 720;
constexpr int kTitleW = 512, kTitleH = 128; // the title's box in the middle of the frame
constexpr double kStep = 3, kTransition = 1, kShow = 11;
const Rgba8 kRed { 220, 30, 30, 255 }, kGreen { 30, 200, 60, 255 }, kBlue { 40, 60, 220, 255 },
    kYellow { 230, 210, 30, 255 }, kMagenta { 210, 40, 200, 255 }, kCyan { 30, 200, 200, 255 },
    kOrange { 240, 140, 40, 255 }, kClear { 0, 0, 0, 0 };

std::string hex(Rgba8 c)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", c.r, c.g, c.b);
    return text;
}

std::string text(Rgba8 c)
{
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
}

bool near(Rgba8 a, Rgba8 b, int tolerance = 16)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance
        && std::abs(a.a - b.a) <= tolerance;
}

/// `a` and `b` mixed `t` of the way in linear light (the filter
/// transitions' working space), as sRGB.
Rgba8 mixLinear(Rgba8 a, Rgba8 b, double t)
{
    auto linear = [](uint8_t v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    auto encoded = [](double c) {
        const double v = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
        return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    };
    auto m = [&](uint8_t x, uint8_t y) { return encoded(linear(x) + (linear(y) - linear(x)) * t); };
    return { m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), 255 };
}

/// The title's styled text: bold white type of 72 points.
fnd::Ref<fnd::AttributedString> titleText(const char* text)
{
    auto attributes = fnd::Dictionary::create(
        { { fnd::Value(String(appkit::NSFontAttributeName)), fnd::Value(appkit::Font::boldSystemFontOfSize(72)) },
            { fnd::Value(String(appkit::NSForegroundColorAttributeName)), fnd::Value(appkit::Color::whiteColor()) } });
    return fnd::AttributedString::create(String(text), attributes);
}

/// The share of the title's box that the kit's string drawing (Pango's
/// layout) of `text` covers on a `w` × `h` image (the text renderer's),
/// that image filling the box as the cropping sprite fills it: scaled to
/// cover it, centred, the overflow cut.
double referenceCoverage(const fnd::AttributedString& text, int w, int h)
{
    auto rep = appkit::BitmapImageRep::initWithBitmapDataPlanes(nullptr, w, h, 8, 4, true, false,
        appkit::NSCalibratedRGBColorSpace, 0, 32);
    auto context = appkit::GraphicsContext::graphicsContextWithBitmapImageRep(*rep);
    appkit::GraphicsContext* previous = appkit::GraphicsContext::currentContext();
    appkit::GraphicsContext::setCurrentContext(context.get());
    appkit::drawAttributedStringAtPoint(text, { 0, 0 });
    appkit::GraphicsContext::setCurrentContext(previous);
    const double scale = std::max(double(kTitleW) / w, double(kTitleH) / h);
    double sum = 0;
    for (int y = 0; y < kTitleH; ++y)
        for (int x = 0; x < kTitleW; ++x) {
            const int sx = std::clamp(int(std::floor((x + 0.5 - kTitleW / 2.0) / scale + w / 2.0)), 0, w - 1);
            const int sy = std::clamp(int(std::floor((y + 0.5 - kTitleH / 2.0) / scale + h / 2.0)), 0, h - 1);
            sum += rep->bitmapData()[(size_t(sy) * w + size_t(sx)) * 4 + 3] / 255.0;
        }
    return sum / (double(kTitleW) * kTitleH);
}

/// The library of the show: the effect-layer tests' effects, with the page
/// flip and shatter transitions added, before any manager reads it.
void writeShowLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        treffecttest::writeEffectLibrary();
        const fs::path folder = fs::path(std::getenv("XDG_DATA_HOME")) / "WendlowSlideshow";
        // The page curls away from the top right corner over the transition.
        treffecttest::writeTransitionBundle(folder, "PageFlip", treffecttest::pictureTransitionDescription(),
            [](qc::Author& a, qc::Patch& root) {
                a.add(root, "TRQCSplitterImage", "source");
                a.add(root, "TRQCSplitterImage", "target");
                qc::Patch* flip = a.add(root, "TRQCPageFlip", "flip");
                a.add(root, "QCTime", "time");
                ASSERT_TRUE(flip);
                a.set(*flip, "inputDirection", fnd::Value(int64_t(1)));
                a.set(*flip, "inputWidth", fnd::Value(2.0));
                a.set(*flip, "inputHeight", fnd::Value(2.0));
                a.connect(root, "time", "outputTime", "flip", "inputTime");
                a.connect(root, "source", "outputImage", "flip", "inputImage");
                a.connect(root, "target", "outputImage", "flip", "inputTargetImage");
                a.publish(root, "source", "inputImage", "inputImage");
                a.publish(root, "target", "inputImage", "inputTargetImage");
            });
        treffecttest::writeTransitionBundle(folder, "Shatter", treffecttest::pictureTransitionDescription(),
            [](qc::Author& a, qc::Patch& root) { treffecttest::buildShatterComposition(a, root, kW / 4, kH / 4); });
        // The title: the effect's first text drawn by a text renderer (its
        // element "text0", in edit mode while the text is edited) onto a
        // sprite of kTitleBox in the middle of the frame.
        treffecttest::writeEffectBundle(folder, "Title", dict({}), [](qc::Author& a, qc::Patch& root) {
            treffecttest::publishSplitter(a, root, "TRQCSplitterStructure", "inputStructure", "text0");
            treffecttest::publishSplitter(a, root, "TRQCSplitterBoolean", "inputBoolean", "text0Edited");
            qc::Patch* title = a.add(root, "TRQCTextRenderer", "title");
            qc::Patch* sprite = a.add(root, "TRQCCroppingSprite", "titleSprite");
            ASSERT_TRUE(title && sprite);
            a.set(*title, "inputElementID", fnd::Value(String("text0")));
            a.set(*title, "pixelWidth", fnd::Value(int64_t(kTitleW)));
            a.set(*title, "pixelHeight", fnd::Value(int64_t(kTitleH)));
            a.set(*sprite, "inputElementID", fnd::Value(String("text0")));
            a.set(*sprite, "inputWidth", 2.0 * kTitleW / kW);
            a.set(*sprite, "inputHeight", 2.0 * kTitleH / kW);
            a.connect(root, "split_text0", "outputStructure", "title", "inputAttributedText");
            a.connect(root, "split_text0Edited", "outputBoolean", "title", "editMode");
            a.connect(root, "title", "outputImage", "titleSprite", "inputImage");
        });
    });
}

/// The producer's document as the layer sees it: the montage, its length
/// and the asset answers.
class ShowDocument final : public TRPlaybackDocument {
public:
    ShowDocument(fnd::Ref<TCMontage> montage, std::shared_ptr<trimagetest::TableAssetManager> assets)
        : mMontage(std::move(montage)), mAssets(std::move(assets))
    {
    }
    fnd::Ref<TCMontage> montage() const override { return mMontage; }
    double duration() const override { return mMontage->rootPlug()->fullDuration(); }
    bool isSupportedMovie(fnd::Object* asset) override { return mAssets->isSupportedMovie(asset); }
    fnd::Size resolutionForAsset(fnd::Object* asset) override { return mAssets->resolutionForAsset(asset); }
    double startTimeForAsset(fnd::Object* asset) override { return mAssets->startTimeForAsset(asset); }
    double stopTimeForAsset(fnd::Object* asset) override { return mAssets->stopTimeForAsset(asset); }
    fnd::Value attributeForAssetForKey(fnd::Object* asset, const fnd::String& key) override
    {
        return mAssets->attributeForAssetForKey(asset, key);
    }
    fnd::Value descriptionForRandomTransitionPresetID(const fnd::String&) override { return {}; }

private:
    fnd::Ref<TCMontage> mMontage;
    std::shared_ptr<trimagetest::TableAssetManager> mAssets;
};

struct ShowFiles {
    fs::path folder;
    std::string red, pairLeft, pairRight, h264, ffv1, low, high;

    ShowFiles()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/playback-show-XXXXXX";
        EXPECT_TRUE(::mkdtemp(pattern.data()));
        folder = pattern;
        auto picture = [&](const char* name, Rgba8 c) {
            const std::string path = (folder / name).string();
            EXPECT_EQ(lumtest::runSilently({ "convert", "-size", "1280x720", "xc:#" + hex(c), "-depth", "8", "PNG24:" + path }), 0);
            return path;
        };
        red = picture("red.png", kRed);
        pairLeft = picture("green.png", kGreen);
        pairRight = picture("blue.png", kBlue);
        auto twoColours = [](Rgba8 first, Rgba8 second) {
            return std::vector<std::string> { "-f", "lavfi", "-i", "color=c=0x" + hex(first) + ":s=64x48:r=25:d=1", "-f",
                "lavfi", "-i", "color=c=0x" + hex(second) + ":s=64x48:r=25:d=1" };
        };
        // The movie with sound: a 880 Hz sine for its 2 s (FLAC, the tone's own level).
        h264 = (folder / "first.mkv").string();
        std::vector<std::string> argv { "ffmpeg", "-nostdin", "-v", "error", "-y" };
        for (auto& a : twoColours(kYellow, kMagenta))
            argv.push_back(a);
        for (auto a : { "-f", "lavfi", "-i", "sine=frequency=880:sample_rate=48000:duration=2", "-filter_complex",
                 "[0][1]concat=n=2:v=1[v]", "-map", "[v]", "-map", "2:a", "-c:v", "libx264", "-g", "10", "-bf", "0", "-crf",
                 "4", "-pix_fmt", "yuv420p", "-c:a", "flac", "-ac", "2" })
            argv.push_back(a);
        argv.push_back(h264);
        EXPECT_EQ(lumtest::runSilently(argv), 0);
        ffv1 = (folder / "second.mov").string();
        argv = { "ffmpeg", "-nostdin", "-v", "error", "-y" };
        for (auto& a : twoColours(kCyan, kOrange))
            argv.push_back(a);
        for (auto a : { "-filter_complex", "[0][1]concat=n=2:v=1", "-c:v", "ffv1", "-pix_fmt", "bgr0" })
            argv.push_back(a);
        argv.push_back(ffv1);
        EXPECT_EQ(lumtest::runSilently(argv), 0);
        auto sine = [&](const char* name, int frequency) {
            const std::string path = (folder / name).string();
            EXPECT_EQ(lumtest::runSilently({ "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "sine=frequency=" + std::to_string(frequency) + ":sample_rate=48000:duration=6", "-ac", "2", path }),
                0);
            return path;
        };
        low = sine("low.wav", 440);
        high = sine("high.wav", 660);
    }
    ~ShowFiles()
    {
        std::error_code ignored;
        // With TR_SHOW_FRAMES_DIR set, the frames are kept there.
        if (const char* keep = std::getenv("TR_SHOW_FRAMES_DIR"); keep && *keep)
            fs::copy(folder / "frames", keep, fs::copy_options::overwrite_existing | fs::copy_options::recursive, ignored);
        fs::remove_all(folder, ignored);
    }
};

struct Show {
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
    std::shared_ptr<trimagetest::TableAssetManager> assets = std::make_shared<trimagetest::TableAssetManager>();

    explicit Show(const ShowFiles& files)
    {
        writeShowLibrary();
        for (const auto& path : { files.red, files.pairLeft, files.pairRight })
            assets->set(path, { fnd::Size { kW, kH } });
        assets->set(files.h264, { fnd::Size { 64, 48 }, true, 0, 2 });
        assets->set(files.ffv1, { fnd::Size { 64, 48 }, true, 0, 2 });
        for (const auto& song : { files.low, files.high })
            assets->set(song, { fnd::Size {}, false, 0, 6 });
        montage->lock();
        montage->rootPlug()->setMainDuration(kShow);
        // The background music, under the slides: 6 s songs with 2 s fades,
        // one after the other.
        auto music = montage->createEffectContainer();
        music->setEffectID(String("Clear"));
        auto musicPlug = trlayertest::rootContainer(*montage).setPlugForContainer(music, String("backgroundAudio"));
        musicPlug->setMainDuration(kShow);
        auto playlist = music->audioPlaylistCreateIfNeeded();
        for (const auto& song : { files.low, files.high }) {
            auto added = playlist->addSongForAsset(montage->audioAssetForFileAtPath(String(song)));
            added->setFadeInDuration(2);
            added->setFadeOutDuration(2);
        }
        auto serial = montage->createSerializerContainer();
        auto serialPlug = trlayertest::rootContainer(*montage).setPlugForContainer(serial, String("show"));
        serialPlug->setMainDuration(kShow);
        serialPlug->setSize({ 2, 2 });
        struct Step {
            const char* effect;
            std::vector<std::string> assets;
            const char* transition;
        } plan[] = { { "JustASlide", { files.red }, "PageFlip" },
            { "Pair", { files.pairLeft, files.pairRight }, "CIDissolveTransition" },
            { "JustASlide", { files.h264 }, "Simple3D" }, { "JustASlide", { files.ffv1 }, "Shatter" },
            { "Title", {}, nullptr } };
        for (const Step& s : plan) {
            auto effect = montage->createEffectContainer();
            effect->setEffectID(String(s.effect));
            for (const auto& path : s.assets)
                effect->addSlideForAsset(montage->videoAssetForFileAtPath(String(path)));
            if (std::string(s.effect) == "Title")
                effect->addTextForAttributedString(titleText("Tavolo"));
            auto step = serial->addPlugForContainer(effect);
            step->setMainDuration(kStep);
            if (s.transition) {
                step->setTransitionDuration(kTransition);
                step->setTransitionID(String(s.transition));
                if (std::string(s.transition) == "Simple3D") // the cube
                    step->setTransitionAttribute(dict({ { String("subtype"), 7 } }), String("CIFilterAttributes"));
            }
        }
        montage->unlock();
    }
};

/// The host's side of in-place editing: records and accepts.
class EditingHost final : public TREditingDelegate {
public:
    bool beginEditingTextElement(const fnd::String& id, TCContainer* container, fnd::Point, const std::vector<fnd::Point>&) override
    {
        begun.push_back(id.str());
        containers.push_back(container);
        return true;
    }
    void endEditingTextElement(const fnd::String& id, TCContainer*) override { ended.push_back(id.str()); }
    std::vector<std::string> begun, ended;
    std::vector<TCContainer*> containers;
};

/// The title's text renderer as laid out: its text and image size.
struct TitleLayout {
    fnd::Ref<fnd::AttributedString> text;
    int width = 0, height = 0;
};

std::optional<TitleLayout> titleLayout(TRLayerEffect& layer)
{
    fnd::Ref<qc::Patch> renderer = layer.textRendererForElementID(String("text0"));
    qc::Port* port = renderer ? renderer->portForKey("outputSpecial") : nullptr;
    fnd::Ref<qc::Structure> special = port ? port->structureValue() : nullptr;
    fnd::Ref<qc::Structure> text = special ? special->memberForKey("attributedText").as<qc::Structure>() : nullptr;
    if (!text)
        return std::nullopt;
    return TitleLayout { TRUtilities::attributedStringWithAttributedText(*text),
        int(special->memberForKey("width").integerValue()), int(special->memberForKey("height").integerValue()) };
}

/// Counts "Playback Over" from `renderer` (posted on the main thread).
struct PlaybackOverCount {
    explicit PlaybackOverCount(TRRenderer* renderer)
        : token(fnd::NotificationCenter::defaultCenter().addObserver(&owner, String("Playback Over"), renderer,
              [this](const fnd::Notification&) { count.fetch_add(1); }))
    {
    }
    ~PlaybackOverCount() { fnd::NotificationCenter::defaultCenter().removeObserver(&owner); }
    int owner = 0;
    std::atomic<int> count { 0 };
    fnd::ObserverToken token;
};

/// A frame read back through a PNG file: RGBA, rows top first.
struct Frame {
    std::vector<uint8_t> rgba;
    Rgba8 at(double fx, double fy) const // fractions of the width and height from the top left
    {
        const int x = std::clamp(int(fx * kW), 0, kW - 1), y = std::clamp(int(fy * kH), 0, kH - 1);
        const uint8_t* p = &rgba[(size_t(y) * kW + size_t(x)) * 4];
        return { p[0], p[1], p[2], p[3] };
    }
    /// The mean opacity of the title's box.
    double titleCoverage() const
    {
        double sum = 0;
        for (int y = (kH - kTitleH) / 2; y < (kH + kTitleH) / 2; ++y)
            for (int x = (kW - kTitleW) / 2; x < (kW + kTitleW) / 2; ++x)
                sum += rgba[(size_t(y) * kW + size_t(x)) * 4 + 3] / 255.0;
        return sum / (double(kTitleW) * kTitleH);
    }
    /// The fraction of a grid of samples near `c`.
    double share(Rgba8 c, int tolerance = 24) const
    {
        int near_ = 0, all = 0;
        for (int y = 4; y < kH; y += 16)
            for (int x = 4; x < kW; x += 16, ++all)
                near_ += near(at(double(x) / kW, double(y) / kH), c, tolerance);
        return double(near_) / all;
    }
};

struct PlayedShow {
    appkit::DisplayClock clock;
    double hostTime = 100;
    fnd::Ref<TRTavoloLayer> layer;
    fs::path frames;

    void tick() { clock.tick(hostTime += 1.0 / 60); }
    TRLayer* top() const { return layer->renderer()->topLayer().get(); }
    /// The frame at `t` once its pictures are in, written as a PNG and read back.
    Frame frameAt(double t)
    {
        layer->setTime(t);
        EXPECT_TRUE(lumtest::eventually([&] {
            tick();
            return top() && top()->isPreloadedForTime(t);
        }, std::chrono::seconds(120)))
            << "the pictures of " << t << " s never arrived";
        tick();
        std::vector<uint8_t> bottomFirst(size_t(kW) * kH * 4), topFirst(bottomFirst.size());
        {
            gl::ScopedCurrent current(*layer->layerContext());
            EXPECT_TRUE(gl::readPixels(0, 0, kW, kH, bottomFirst.data(), size_t(kW) * 4, GL_RGBA, GL_UNSIGNED_BYTE));
        }
        for (int y = 0; y < kH; ++y)
            std::copy_n(&bottomFirst[size_t(kH - 1 - y) * kW * 4], size_t(kW) * 4, &topFirst[size_t(y) * kW * 4]);
        char name[32];
        std::snprintf(name, sizeof name, "frame-%05.2f.png", t);
        auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::move(topFirst)));
        auto image = cg::Image::create(kW, kH, 8, 32, size_t(kW) * 4, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB),
            pixfmt::kAlphaPremultipliedLast, provider, nullptr, false, cg::kCGRenderingIntentDefault);
        const std::string path = (frames / name).string();
        EXPECT_TRUE(image && appkit::testing::writePNG(*image, path)) << path;
        auto back = appkit::testing::readImage(path);
        EXPECT_TRUE(back) << path;
        return { back ? appkit::testing::rgbaPixels(*back) : std::vector<uint8_t>(size_t(kW) * kH * 4) };
    }
};

double envelope(std::initializer_list<std::pair<double, double>> points, double t)
{
    TRVolumeEnvelope e;
    size_t i = 0;
    for (const auto& [time, volume] : points)
        e.points[i++] = { float(time), float(volume) };
    return e.valueAt(t);
}

} // namespace

TEST(PlaybackShowEndToEndGL, TheWholeShowThroughThePlaybackLayer)
{
    GL_REQUIRE_CONTEXT();
    ShowFiles files;
    Show show(files);
    TRMovieServerLink::shared().resetForTesting("");
    TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
    auto* capture = new media::CaptureSink();
    media::AudioOutput output { std::unique_ptr<media::AudioSink>(capture) };
    PlayedShow played;
    played.frames = files.folder / "frames";
    fs::create_directories(played.frames);
    auto document = std::make_shared<ShowDocument>(show.montage, show.assets);
    played.layer = TRTavoloLayer::layerWithDocument(document);
    ASSERT_TRUE(played.layer);
    // The host's switch (no renderer resets it): the music ducks to 0.25
    // with 1 s ramps; a 2 s closing fade.
    gAutomaticFadeOutAndDucking = true;
    TRTavoloLayer& layer = *played.layer;
    layer.renderer()->setAudioOutput(&output);
    layer.setBounds(fnd::makeRect(0, 0, kW, kH));
    played.clock.addLayer(played.layer);
    PlaybackOverCount over(layer.renderer());
    played.tick();
    layer.pause();

    // Frames every 0.5 s, the instants where a picture changes aside.
    // "Pair" fits each picture into its half: a band across the middle.
    struct Expected {
        double t;
        std::vector<std::tuple<double, double, Rgba8>> places; // colours at fractions of the frame
        std::vector<Rgba8> shown {}; // inside a transition: each of these over part of the frame
        std::optional<Rgba8> pieces {}; // inside the shatter: some of the frame, not all
    };
    auto steady = [](double t, Rgba8 c) {
        return Expected { t, { { 0.5, 0.5, c }, { 0.1, 0.1, c }, { 0.9, 0.9, c } } };
    };
    const Rgba8 halfYellow { kYellow.r, kYellow.g, kYellow.b, 128 };
    const std::vector<Expected> plan = {
        steady(0, kRed),
        steady(0.5, kRed),
        steady(1.5, kRed),
        // The page turns away from the top right corner over the pair's blue half.
        { 2.5, {}, { kRed, kBlue } },
        { 3.5, { { 0.25, 0.5, kGreen }, { 0.75, 0.5, kBlue } } },
        // Halfway through the dissolve into the movie's first second.
        { 4.5,
            { { 0.25, 0.5, mixLinear(kGreen, kYellow, 0.5) }, { 0.75, 0.5, mixLinear(kBlue, kYellow, 0.5) },
                { 0.5, 0.05, halfYellow } } },
        steady(5.5, kMagenta),
        // The cube turns the movie's last picture away and the server's movie in.
        { 6.5, {}, { kMagenta, kCyan } },
        steady(7.5, kOrange),
        // The server movie's last picture shatters; the title follows.
        { 8.5, {}, {}, kOrange },
        { 9.5, { { 0.1, 0.1, kClear }, { 0.9, 0.9, kClear } } },
        { 10.5, { { 0.1, 0.1, kClear }, { 0.9, 0.9, kClear } } },
    };
    for (const Expected& e : plan) {
        SCOPED_TRACE(e.t);
        auto judge = [&](const Frame& frame, bool report) {
            bool good = true;
            auto fail = [&](const std::string& why) {
                good = false;
                if (report)
                    ADD_FAILURE() << why;
            };
            for (const auto& [fx, fy, c] : e.places)
                if (const Rgba8 got = frame.at(fx, fy); !near(got, c, 8))
                    fail("at (" + std::to_string(fx) + ", " + std::to_string(fy) + "): " + text(got) + " for " + text(c));
            for (const Rgba8& c : e.shown)
                if (const double share = frame.share(c); share < 0.05)
                    fail("a mixed frame shows " + text(c) + " over " + std::to_string(share) + " of it");
            if (e.pieces)
                if (const double share = frame.share(*e.pieces); share < 0.05 || share > 0.9)
                    fail("pieces in flight cover " + std::to_string(share) + " of the frame");
            return good;
        };
        if (e.t >= 6 && e.t < 9) {
            // The server's movie: no picture while the server is being bound,
            // then pictures from the next frame on.
            Frame frame;
            if (!lumtest::eventually([&] { return judge(frame = played.frameAt(e.t), false); }, std::chrono::seconds(60)))
                judge(frame, true);
        } else {
            judge(played.frameAt(e.t), true);
        }
    }
    EXPECT_EQ(TRMovieServerLink::shared().waitUntilSettled(60), TRMovieServerLink::State::Bound);

    // The title's glyphs cover its box as Pango covers an image of the
    // text renderer's size with the same text.
    const fnd::Point titleCentre { kW / 2.0, kH / 2.0 };
    auto titleLayer = [&] {
        return fnd::dynamicRefCast<TRLayerEffect>(layer.renderer()->layerHitAtPoint(titleCentre, false, nullptr, nullptr));
    };
    auto expectTitle = [&](const Frame& frame, const char* expected) {
        auto effect = titleLayer();
        ASSERT_TRUE(effect);
        const std::optional<TitleLayout> laid = titleLayout(*effect);
        ASSERT_TRUE(laid && laid->width > 0 && laid->height > 0);
        EXPECT_EQ(laid->text->string().str(), expected);
        const double reference = referenceCoverage(*laid->text, laid->width, laid->height);
        EXPECT_GT(reference, 0.05);
        EXPECT_NEAR(frame.titleCoverage(), reference, 0.02) << expected << ", " << laid->width << " x " << laid->height;
    };
    const Frame titleFrame = played.frameAt(10);
    expectTitle(titleFrame, "Tavolo");

    // The sound, from 0 s to the end, on a manual clock in steps of 50 ms.
    layer.setTime(0);
    played.tick();
    ASSERT_TRUE(lumtest::runLoopUntil(fnd::RunLoop::main(), [&] {
        auto soundtrack = layer.renderer()->playbackSoundtrack();
        return soundtrack && soundtrack->movieForPlug("backgroundAudio");
    }));
    auto soundtrack = layer.renderer()->playbackSoundtrack();
    std::optional<fnd::ManualClock> manual;
    manual.emplace(fnd::Date(1000));
    layer.play();
    ASSERT_TRUE(lumtest::runLoopUntil(fnd::RunLoop::main(), [&] { return soundtrack->hasTimer(); }));
    std::vector<std::pair<double, size_t>> windows; // show time, first sample
    std::vector<float> left;
    double showTime = 0;
    for (int step = 1; showTime < kShow - 0.1 - 1e-9; ++step) {
        showTime += trsoundtracktest::kWindowSeconds;
        manual->setNow(fnd::Date(1000 + trsoundtracktest::kWindowSeconds * step + 1e-6));
        played.clock.tick(played.hostTime += trsoundtracktest::kWindowSeconds);
        fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::now());
        auto block = capture->pull(trsoundtracktest::kWindowFrames);
        ASSERT_EQ(block.size(), size_t(2 * trsoundtracktest::kWindowFrames)) << "at " << showTime;
        windows.push_back({ showTime, left.size() });
        for (int i = 0; i < trsoundtracktest::kWindowFrames; ++i)
            left.push_back(block[2 * size_t(i)]);
    }
    layer.pause();
    manual.reset();
    using namespace trsoundtracktest;
    // The movie slide with sound ducks the music while it plays (2 s from
    // its start); the server's silent movie ducks nothing.
    auto duck = [](double t) { return envelope({ { 3, 1 }, { 4, 0.25 }, { 6, 0.25 }, { 7, 1 } }, t); };
    auto closing = [](double t) { return std::clamp((kShow - t) / 2, 0.0, 1.0); };
    struct Band {
        double frequency;
        std::function<double(double)> gain;
    } bands[] = {
        { 440, [&](double t) { return envelope({ { 0, 0 }, { 2, 1 }, { 4, 1 }, { 6, 0 } }, t) * duck(t) * closing(t); } },
        // Cut at the show's end: its fade-out ends there.
        { 660, [&](double t) { return envelope({ { 6, 0 }, { 8, 1 }, { 9, 1 }, { 11, 0 } }, t) * duck(t) * closing(t); } },
        // Laid when its step's layer comes in, at 4 s: heard from the next
        // 50 ms block of the output on.
        { 880, [&](double t) { return envelope({ { 4.05, 0 }, { 4.05, 1 }, { 6, 1 }, { 6, 0 } }, t) * closing(t); } },
    };
    // Every tone has the same level: the first song at 2.5 s, before the ducking, sets it.
    const auto reference = std::find_if(windows.begin(), windows.end(), [](auto& w) { return std::fabs(w.first - 2.5) < 1e-6; });
    ASSERT_NE(reference, windows.end());
    const double full = bandAmplitude(&left[reference->second], 440);
    ASSERT_GT(full, 0.05);
    for (const auto& band : bands) {
        int within = 0;
        for (const auto& [at, first] : windows) {
            const double measured = decibels(bandAmplitude(&left[first], band.frequency) / full);
            const auto range = allowedRange(band.gain, at);
            switch (judge(measured, range)) {
            case Verdict::Within:
                ++within;
                break;
            case Verdict::Outside:
                ADD_FAILURE() << band.frequency << " Hz at " << at << " s: " << measured << " dB, allowed " << range.first
                              << " to " << range.second;
                break;
            case Verdict::NotSilent:
                ADD_FAILURE() << band.frequency << " Hz at " << at << " s: " << measured << " dB, not silent";
                break;
            default:
                break;
            }
        }
        EXPECT_GT(within, 20) << band.frequency << " Hz";
    }

    // gotoEnd: the show's end (the songs are cut there); playing on from
    // just before it posts "Playback Over" once.
    layer.gotoEnd();
    EXPECT_NEAR(layer.time(), kShow, 1e-9);
    layer.setTime(kShow - 0.5);
    layer.play();
    EXPECT_TRUE(lumtest::runLoopUntil(fnd::RunLoop::main(), [&] {
        played.tick();
        return over.count.load() > 0;
    }, std::chrono::seconds(60)));
    for (int i = 0; i < 5; ++i)
        played.tick();
    lumtest::runLoopUntil(fnd::RunLoop::main(), [&] { return !layer.isPlaying(); });
    EXPECT_EQ(over.count.load(), 1);
    EXPECT_FALSE(layer.isPlaying());

    // In editing mode a click selects the title, a second click on its text
    // begins editing through the host; a word typed into it shows in the
    // next frame once editing ends.
    auto host = std::make_shared<EditingHost>();
    layer.renderer()->setEditingDelegate(host);
    layer.renderer()->setIsEditing(true);
    played.frameAt(10);
    layer.renderer()->mouseDownAt(titleCentre, 1, 0);
    EXPECT_TRUE(host->begun.empty());
    layer.renderer()->mouseDownAt(titleCentre, 1, 0);
    ASSERT_EQ(host->begun, (std::vector<std::string> { "text0" }));
    ASSERT_TRUE(titleLayer());
    EXPECT_EQ(host->containers[0], titleLayer()->plug()->container().get());
    EXPECT_EQ(layer.renderer()->editedElement(), std::optional<String>(String("text0")));
    played.frameAt(10); // the text renderer in edit mode
    // Editing begins with the whole text selected: the typed word replaces it.
    auto typing = fnd::Invocation::invocationWithSelector(fnd::Selector("insertText:"));
    typing->setArgument(fnd::Value(String("Show")), 0);
    EXPECT_TRUE(layer.renderer()->propagateInvocationToEditingTextView(typing));
    layer.renderer()->endTextEditing(true);
    EXPECT_EQ(host->ended, (std::vector<std::string> { "text0" }));
    EXPECT_FALSE(layer.renderer()->editedElement());
    played.frameAt(10); // lays the edited text out
    const Frame edited = played.frameAt(10);
    expectTitle(edited, "Show");
    EXPECT_GT(std::fabs(edited.titleCoverage() - titleFrame.titleCoverage()), 0.01);

    played.clock.removeLayer(layer);
    layer.cleanup();
    gAutomaticFadeOutAndDucking = false;
    TRSetTopLayerFactory({});
    TRMovieServerLink::shared().resetForTesting("");
}
