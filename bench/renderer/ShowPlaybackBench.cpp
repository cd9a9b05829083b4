// Frames per second of a show played through the playback layer on
// llvmpipe, at 1280 x 720 and 1920 x 1080, as a host plays it: the kit's
// display clock draws the layer (its pixel buffer) and the layer asks its
// renderer for one frame per tick, the show playing on the layer's clock;
// each tick moves the clock 1/25 s and the frame is read back. Untimed
// before: the show once at every half second, each frame once its pictures
// are in (as a view that has played it), and a check that every step shows
// its picture or movie. Forward over the whole show at 25 frames a second: a
// serial container of five "JustASlide" plugs of 4 s joined by 1 s built-in
// 3D transitions over a picture, a second picture, a 1920 x 1080 H.264
// movie (decoded in process), a 1280 x 720 FFV1 movie (decoded by the
// bundle's frame server) and a third picture; pictures written by
// ImageMagick and movies by the ffmpeg program at start. Beside it the
// baseline program bare_egl_quads draws two full-frame quads per frame with
// EGL and GL alone. Each side runs five times; the table gives the medians
// and their ratio (goal at least 0.5).
//   show_playback_bench [frames [runs]]   (default 400, the whole show at 25
//   frames a second, and 5 runs a side)

#include "BareEGLBaseline.hpp"

#include "TavoloRenderer/Source/engine/images/tests/TRImageTestSupport.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerParallelizer.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRTopLayerFactory.hpp"
#include "TavoloRenderer/Source/engine/view/TRTavoloLayer.hpp"

#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "appkit/OpenGLLayer.hpp"
#include "fnd/Array.hpp"
#include "fnd/PropertyList.hpp"
#include "gl/Context.hpp"
#include "gl/PBuffer.hpp"
#include "gl/PixelFormat.hpp"
#include "gl/Transfer.hpp"
#include "qc/Authoring.hpp"
#include "platform/opengl/GL.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>
#include <unistd.h>

namespace {

constexpr double kStep = 4, kTransition = 1;
constexpr int kSteps = 5;
constexpr double kShow = kSteps * kStep - (kSteps - 1) * kTransition;
constexpr double kRate = 25; // the movies' rate: each frame a new sample

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

struct Media {
    std::vector<std::string> paths; // in the show's order
    std::shared_ptr<trimagetest::TableAssetManager> assets = std::make_shared<trimagetest::TableAssetManager>();

    bool make(const std::string& folder)
    {
        const std::string red = folder + "/red.png", green = folder + "/green.png", cyan = folder + "/cyan.png";
        const std::string h264 = folder + "/hd.mp4", ffv1 = folder + "/hd.mov";
        for (const auto& [path, colour] : { std::pair { red, "rgb(220,30,30)" }, { green, "rgb(30,200,60)" }, { cyan, "rgb(30,200,200)" } }) {
            if (!run("convert -size 1920x1080 xc:'" + std::string(colour) + "' '" + path + "'"))
                return false;
            assets->set(path, { fnd::Size { 1920, 1080 } });
        }
        if (!run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25:d=4 -c:v libx264 -g 25 -pix_fmt yuv420p "
                 "-preset veryfast '" + h264 + "'")
            || !run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1280x720:r=25:d=4 -c:v ffv1 -pix_fmt bgr0 '" + ffv1 + "'"))
            return false;
        assets->set(h264, { fnd::Size { 1920, 1080 }, true, 0, 4 });
        assets->set(ffv1, { fnd::Size { 1280, 720 }, true, 0, 4 });
        paths = { red, green, h264, ffv1, cyan };
        return true;
    }
};

fnd::Ref<TCMontage> show(const Media& media)
{
    auto montage = TCMontage::createFromScratch();
    montage->rootPlug()->setMainDuration(kShow);
    auto serial = montage->createSerializerContainer();
    auto plug = trlayertest::rootContainer(*montage).setPlugForContainer(serial, fnd::String("show"));
    plug->setSize({ 2, 2 });
    plug->setMainDuration(kShow);
    for (size_t i = 0; i < media.paths.size(); ++i) {
        auto effect = montage->createEffectContainer();
        effect->setEffectID(fnd::String("JustASlide"));
        effect->addSlideForAsset(montage->videoAssetForFileAtPath(fnd::String(media.paths[i])));
        auto step = serial->addPlugForContainer(effect);
        step->setMainDuration(kStep);
        if (i + 1 < media.paths.size()) {
            step->setTransitionDuration(kTransition);
            step->setTransitionID(fnd::String("Simple3D"));
        }
    }
    return montage;
}

/// The document the layer shows: the montage and the media's answers.
class BenchDocument final : public TRPlaybackDocument {
public:
    BenchDocument(fnd::Ref<TCMontage> montage, std::shared_ptr<trimagetest::TableAssetManager> assets)
        : mMontage(std::move(montage)), mAssets(std::move(assets))
    {
    }
    fnd::Ref<TCMontage> montage() const override { return mMontage; }
    double duration() const override { return mMontage->rootPlug()->fullDuration(); }
    bool isSupportedMovie(fnd::Object* asset) override { return mAssets->isSupportedMovie(asset); }
    fnd::Size resolutionForAsset(fnd::Object* asset) override { return mAssets->resolutionForAsset(asset); }
    double startTimeForAsset(fnd::Object* asset) override { return mAssets->startTimeForAsset(asset); }
    double stopTimeForAsset(fnd::Object* asset) override { return mAssets->stopTimeForAsset(asset); }
    fnd::Value attributeForAssetForKey(fnd::Object*, const fnd::String&) override { return {}; }
    fnd::Value descriptionForRandomTransitionPresetID(const fnd::String&) override { return {}; }

private:
    fnd::Ref<TCMontage> mMontage;
    std::shared_ptr<trimagetest::TableAssetManager> mAssets;
};

// Frames per second of the show played forward; 0 when it cannot run.
double playbackRun(int width, int height, const Media& media, int frames)
{
    TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
    fnd::Ref<TRTavoloLayer> layer = TRTavoloLayer::layerWithDocument(std::make_shared<BenchDocument>(show(media), media.assets));
    if (!layer)
        return 0;
    layer->setBounds(fnd::makeRect(0, 0, width, height));
    appkit::DisplayClock clock;
    clock.addLayer(layer);
    double hostTime = 1000;
    clock.tick(hostTime); // the first draw starts the show at 0
    auto finish = [&](double fps) {
        clock.removeLayer(*layer);
        layer->cleanup();
        TRSetTopLayerFactory({});
        return fps;
    };
    if (!layer->layerContext())
        return finish(0);
    layer->pause();
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    auto readBack = [&] {
        gl::ScopedCurrent current(*layer->layerContext());
        gl::readPixels(0, 0, width, height, pixels.data(), size_t(width) * 4, GL_RGBA, GL_UNSIGNED_BYTE);
    };
    // Untimed: a paused frame at `t` once the top layer is preloaded for it
    // (pictures and movie frames arrive from the provider queue), or 5 s.
    auto settledFrame = [&](double t) {
        layer->setTime(t);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < limit) {
            clock.tick(hostTime += 1.0 / 60);
            TRLayer* top = layer->renderer()->topLayer().get();
            if (top && top->isPreloadedForTime(t))
                break;
            usleep(200);
        }
        clock.tick(hostTime += 1.0 / 60);
        readBack();
    };
    // The show once at every half second, as a view that has played it;
    // the frame server is bound by then.
    for (double t = 0; t < kShow; t += 0.5)
        settledFrame(t);
    // Amid each step the frame shows its picture or movie (opaque, not
    // black, at the centre).
    for (int i = 0; i < kSteps; ++i) {
        settledFrame(i * (kStep - kTransition) + kStep / 2);
        const uint8_t* p = pixels.data() + (size_t(height / 2) * width + size_t(width / 2)) * 4;
        if (p[3] != 255 || p[0] + p[1] + p[2] == 0) {
            std::fprintf(stderr, "show_playback_bench: a %d x %d frame of step %d shows nothing (%d %d %d %d)\n", width,
                height, i, p[0], p[1], p[2], p[3]);
            return finish(0);
        }
    }
    // Timed: played from 0, the clock 1/25 s further each tick, each frame read back.
    layer->setTime(0);
    layer->play();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        clock.tick(hostTime += 1.0 / kRate);
        readBack();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    layer->pause();
    return finish(frames / seconds);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    // Played, not looped: at most the show's length.
    const int frames = std::min(argc > 1 ? std::max(1, std::atoi(argv[1])) : int(kShow * kRate), int(kShow * kRate) - 1);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/show-playback-bench-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        std::fprintf(stderr, "show_playback_bench: no temporary folder\n");
        return 1;
    }
    // The user's effect library of this run: "JustASlide" with its one image
    // input (bypassed outside editing, it loads no composition).
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    std::filesystem::create_directories(folder + "/WendlowSlideshow");
    auto justASlide = fnd::Dictionary::create(
        { { fnd::String("imageInputInfo"), fnd::Value(fnd::Array::create({ fnd::Value(fnd::Dictionary::create()) })) } });
    Media media;
    if (!fnd::plist::writeFile(folder + "/WendlowSlideshow/EffectDescriptions.plist",
            fnd::Value(fnd::Dictionary::create({ { fnd::String("JustASlide"), fnd::Value(justASlide) } })), fnd::plist::Format::XML,
            true)
        || !media.make(folder)) {
        std::fprintf(stderr, "show_playback_bench: the effect library or the media cannot be written\n");
        std::filesystem::remove_all(folder);
        return 1;
    }
    RegisterAllWeNeed();
    {
        // Its composition (read in editing only): the image over the layer.
        qc::Author author;
        auto root = author.make("QCPatch");
        if (root) {
            author.add(*root, "TRQCCroppingSprite", "s0");
            author.add(*root, "TRQCLayerInfo", "info");
            author.connect(*root, "info", "outputWidth", "s0", "inputWidth");
            author.connect(*root, "info", "outputHeight", "s0", "inputHeight");
            author.publish(*root, "s0", "inputImage", "image0");
            std::filesystem::create_directories(folder + "/WendlowSlideshow/Effects");
            author.write(*root, folder + "/WendlowSlideshow/Effects/JustASlide.qtz");
        }
    }
    std::map<std::tuple<int, int, int>, std::vector<double>> bare;
    for (int i = 0; i < runs; ++i)
        for (const auto& [key, fps] : benchrenderer::bareFPS(frames, "full"))
            bare[key].push_back(fps);
    std::printf("%-12s %10s %10s %7s\n", "size", "show fps", "bare fps", "ratio");
    const int sizes[][2] = { { 1280, 720 }, { 1920, 1080 } };
    for (const auto& s : sizes) {
        std::vector<double> fps;
        for (int i = 0; i < runs; ++i)
            fps.push_back(playbackRun(s[0], s[1], media, frames));
        const double ours = median(fps), base = median(bare[{ s[0], s[1], 2 }]);
        std::printf("%4d x %-5d %10.2f %10.2f %7.2f\n", s[0], s[1], ours, base, base > 0 ? ours / base : 0.0);
    }
    std::printf("(%d frames at %.0f a second over the %.0f s show, played forward through the playback layer; medians of %d runs a side)\n",
        frames, kRate, kShow, runs);
    std::filesystem::remove_all(folder);
    return 0;
}
