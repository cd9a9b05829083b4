// Snapshots per second of the renderer's top layer on llvmpipe, at
// 1280 x 720 and 1920 x 1080, taken as a caller takes them
// (copyCGSnapshotAtTimeAndSize on a renderer set up as the exporter sets
// it up, sampled evenly over the show):
//  (a) a serial container of 10 "JustASlide" effect plugs, each with one
//      1024 x 768 slide; each snapshot draws one slide filling the frame;
//  (b) the root with 16 placed "JustASlide" children in a 4 x 4 grid.
// Every snapshot makes a private copy of the layer, a pixel buffer and a
// context of its own, renders once, reads the picture back as a bitmap and
// releases it all. Beside them the baseline program bare_egl_quads does that
// work with EGL and GL alone ("fresh": per frame a pixel buffer, a context,
// the texture upload, the quads, the read-back, the release): one
// full-frame quad for (a), 16 grid quads for (b). Each side runs five times;
// the table gives the medians and their ratio (goal at least 0.5).
//   snapshot_bench [snapshots]   (default 30 timed snapshots after 3 untimed ones)

#include "BareEGLBaseline.hpp"

#include "TavoloRenderer/Source/engine/images/tests/TRImageTestSupport.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRTopLayerFactory.hpp"

#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "fnd/Array.hpp"
#include "fnd/PropertyList.hpp"
#include "gl/Context.hpp"
#include "qc/Authoring.hpp"
#include "gl/PBuffer.hpp"
#include "gl/PixelFormat.hpp"
#include "platform/opengl/GL.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>
#include <unistd.h>

namespace {

struct Show {
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
    double duration = 0;
};

void addSlide(TCMontage& montage, TCContainerEffect& effect, const std::string& slide)
{
    effect.setEffectID(fnd::String("JustASlide"));
    effect.addSlideForAsset(montage.videoAssetForFileAtPath(fnd::String(slide)));
}

Show tenSlides(const std::string& slide)
{
    Show show;
    show.duration = 40;
    show.montage->rootPlug()->setMainDuration(show.duration);
    auto serial = show.montage->createSerializerContainer();
    auto plug = trlayertest::rootContainer(*show.montage).setPlugForContainer(serial, fnd::String("slides"));
    plug->setSize({ 2, 2 });
    plug->setMainDuration(show.duration);
    for (int i = 0; i < 10; ++i) {
        auto effect = show.montage->createEffectContainer();
        addSlide(*show.montage, *effect, slide);
        serial->addPlugForContainer(effect)->setMainDuration(4);
    }
    return show;
}

Show placedChildren(const std::string& slide)
{
    Show show;
    show.duration = 40;
    show.montage->rootPlug()->setMainDuration(show.duration);
    auto& root = trlayertest::rootContainer(*show.montage);
    for (int i = 0; i < 16; ++i) {
        auto child = trlayertest::addEffectChild(*show.montage, root, ("c" + std::to_string(i)).c_str(), show.duration,
            { -0.75 + 0.5 * (i % 4), -0.75 + 0.5 * (i / 4) }, { 0.5, 0.5 });
        child->setZIndex(i);
        addSlide(*show.montage, static_cast<TCContainerEffect&>(*child->container()), slide);
    }
    return show;
}

// Snapshots per second of the show's top layer; 0 when it cannot run.
double snapshotRun(int width, int height, const Show& show, int snapshots,
    const std::shared_ptr<trimagetest::TableAssetManager>& assets)
{
    const int attributes[] = { 90, 72, 73, 12, 24, 0 };
    auto format = gl::PixelFormat::choose(attributes);
    auto context = format ? gl::Context::create(*format) : nullptr;
    auto pbuffer = format ? gl::PBuffer::create(width, height, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format) : nullptr;
    if (!context || !pbuffer || !context->attach(pbuffer))
        return 0;
    TRSetTopLayerFactory(&TRCreateParallelizerTopLayer);
    auto parameters = fnd::Dictionary::create({ { fnd::String("noAudio"), true }, { fnd::String("readonly"), true } });
    auto renderer = TRRenderer::createWithParameters(parameters.get());
    renderer->setOpenGLContext(context, format);
    renderer->setSize({ float(width), float(height) });
    renderer->setAssetManagementDelegate(assets);
    renderer->setMode(1);
    renderer->setMontage(show.montage);
    auto timeOf = [&](int i) { return show.duration * (i % snapshots) / snapshots; };
    // The show played at its first sampled times, as a caller's view has
    // played it: the slide's picture (one file for every slide) is decoded
    // and shared. Each time gets passes until it is preloaded, or 2 s.
    for (int i = 0; i < std::min(snapshots, 3); ++i) {
        renderer->setTime(timeOf(i));
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < limit) {
            renderer->requestRendering(true);
            if (renderer->topLayer() && renderer->topLayer()->isPreloadedForTime(timeOf(i)))
                break;
            usleep(1000);
        }
    }
    int index = 0, made = 0;
    fnd::Ref<cg::Image> still;
    auto snapshot = [&] {
        still = renderer->copyCGSnapshotAtTimeAndSize(timeOf(index++), { float(width), float(height) });
        made += still ? 1 : 0;
    };
    // Untimed: the snapshots must show the slide (opaque amid the lower
    // left eighth, inside a slide in either layout).
    for (int i = 0; i < 3; ++i) {
        snapshot();
        fnd::Ref<fnd::Data> data = still && still->dataProvider() ? still->dataProvider()->copyData() : nullptr;
        const size_t centre = (size_t(height - height / 8) * still->bytesPerRow()) + size_t(width / 8) * 4;
        if (!data || data->length() < centre + 4 || static_cast<const uint8_t*>(data->bytes())[centre + 3] != 255) {
            std::fprintf(stderr, "snapshot_bench: a %d x %d snapshot does not show the slide (%d %d %d %d, info %x)\n", width, height, data ? static_cast<const uint8_t*>(data->bytes())[centre] : -1, data ? static_cast<const uint8_t*>(data->bytes())[centre + 1] : -1, data ? static_cast<const uint8_t*>(data->bytes())[centre + 2] : -1, data ? static_cast<const uint8_t*>(data->bytes())[centre + 3] : -1, still ? unsigned(still->bitmapInfo()) : 0u);
            renderer->cleanup();
            TRSetTopLayerFactory({});
            return 0;
        }
    }
    index = made = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < snapshots; ++i)
        snapshot();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    renderer->setMontage(nullptr);
    renderer->cleanup();
    TRSetTopLayerFactory({});
    return made == snapshots ? snapshots / seconds : 0;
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
    const int snapshots = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    constexpr int kRuns = 5;
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/snapshot-bench-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        std::fprintf(stderr, "snapshot_bench: no temporary folder\n");
        return 1;
    }
    // The user's effect library of this run: "JustASlide" with its one image
    // input (bypassed outside editing, it loads no composition).
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    std::filesystem::create_directories(folder + "/WendlowSlideshow");
    auto justASlide = fnd::Dictionary::create({ { fnd::String("imageInputInfo"), fnd::Value(fnd::Array::create({ fnd::Value(fnd::Dictionary::create()) })) } });
    if (!fnd::plist::writeFile(folder + "/WendlowSlideshow/EffectDescriptions.plist",
            fnd::Value(fnd::Dictionary::create({ { fnd::String("JustASlide"), fnd::Value(justASlide) } })), fnd::plist::Format::XML, true)) {
        std::fprintf(stderr, "snapshot_bench: the effect library cannot be written\n");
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
    const std::string slide = folder + "/slide.jpg";
    if (!trimagetest::writePicture(slide, 1024, 768, false)) {
        std::fprintf(stderr, "snapshot_bench: the slide cannot be written\n");
        return 1;
    }
    auto assets = std::make_shared<trimagetest::TableAssetManager>();
    assets->set(slide, { fnd::Size { 1024, 768 } });
    std::map<std::tuple<int, int, int>, std::vector<double>> grid, full;
    for (int run = 0; run < kRuns; ++run) {
        for (const auto& [key, fps] : benchrenderer::bareFPS(snapshots, "grid fresh"))
            grid[key].push_back(fps);
        for (const auto& [key, fps] : benchrenderer::bareFPS(snapshots, "full fresh"))
            full[key].push_back(fps);
    }
    std::printf("%-12s %-26s %12s %10s %7s\n", "size", "case", "snapshots/s", "bare /s", "ratio");
    const int sizes[][2] = { { 1280, 720 }, { 1920, 1080 } };
    for (const auto& s : sizes)
        for (int c = 0; c < 2; ++c) {
            std::vector<double> rates;
            for (int run = 0; run < kRuns; ++run)
                rates.push_back(snapshotRun(s[0], s[1], c == 0 ? tenSlides(slide) : placedChildren(slide), snapshots, assets));
            const double base = c == 0 ? median(full[{ s[0], s[1], 1 }]) : median(grid[{ s[0], s[1], 16 }]);
            const double rate = median(rates);
            std::printf("%4d x %-5d %-26s %12.2f %10.2f %7.2f\n", s[0], s[1],
                c == 0 ? "10 JustASlide plugs" : "parallel, 16 children", rate, base, base > 0 ? rate / base : 0.0);
        }
    std::printf("(medians of %d runs a side, %d snapshots each)\n", kRuns, snapshots);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
