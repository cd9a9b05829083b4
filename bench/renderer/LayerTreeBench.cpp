// Frames per second of the real layer tree driven as the exporter drives a
// renderer (pixel-buffer context, "noAudio" and "readonly", mode 1; per
// frame setTime, a synchronous frame request and a read-back), at 1280 x 720
// and 1920 x 1080 on llvmpipe:
//  (a) the root with 16 placed 2D children, each a leaf layer drawing one
//      1024 x 768 picture into a quarter by a quarter of the frame;
//  (b) a serial container of 10 slides joined by built-in 3D transitions,
//      sampled evenly over the whole show; each slide fills the frame.
// Beside them the baseline program bare_egl_quads draws the same quads with
// EGL and GL alone: for (a) 16 quads in a 4 x 4 grid, for (b) one full-frame
// quad per frame, two for the frames sampled inside a transition (the
// baseline's time per frame is mixed in the same proportion). A role change
// of the serial layer asks for one more pass (its frame barrier), so the
// table also gives the tree's passes per frame. Each side runs five times;
// the table gives the medians and their ratio (goal at least 0.6).
//   layer_tree_bench [frames]   (default 60 timed frames after 5 untimed ones)

#include "BareEGLBaseline.hpp"

#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"

#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"

#include "cg/ColorSpace.hpp"
#include "gl/Context.hpp"
#include "gl/PBuffer.hpp"
#include "gl/PixelFormat.hpp"
#include "gl/Transfer.hpp"
#include "platform/opengl/GL.h"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>
#include <unistd.h>

namespace {

fnd::Ref<qc::Image> benchPicture()
{
    auto buffer = qc::PixelBuffer::create(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), 1024, 768,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB));
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x) {
            uint8_t* p = buffer->row(y) + 4 * x;
            p[0] = 128, p[1] = uint8_t(y / 3), p[2] = uint8_t(x / 4), p[3] = 255;
        }
    return qc::Image::withPixelBuffer(buffer);
}

fnd::Ref<TCMontage> placedChildren()
{
    auto montage = TCMontage::createFromScratch();
    montage->rootPlug()->setMainDuration(1000);
    for (int i = 0; i < 16; ++i)
        trlayertest::addEffectChild(*montage, trlayertest::rootContainer(*montage), ("c" + std::to_string(i)).c_str(),
            1000, { -0.75 + 0.5 * (i % 4), -0.75 + 0.5 * (i / 4) }, { 0.5, 0.5 })
            ->setZIndex(i);
    return montage;
}

fnd::Ref<TCMontage> slideShow()
{
    auto montage = TCMontage::createFromScratch();
    montage->rootPlug()->setMainDuration(40);
    auto serial = montage->createSerializerContainer();
    auto plug = trlayertest::rootContainer(*montage).setPlugForContainer(serial, fnd::String("slides"));
    plug->setSize({ 2, 2 });
    plug->setMainDuration(10 * 4 - 9 * 1);
    for (int i = 0; i < 10; ++i) {
        auto step = serial->addPlugForContainer(montage->createEffectContainer());
        step->setMainDuration(4);
        step->setTransitionDuration(i < 9 ? 1 : 0);
        if (i < 9)
            step->setTransitionID(fnd::String("Simple3D"));
    }
    return montage;
}

struct TreeRun {
    double fps = 0; // 0 when the case cannot run
    double passesPerFrame = 0;
};

// The times the slides case samples: the show's first 31 s in even steps.
double sampleTime(const TCMontage& montage, int index, int frames)
{
    const double show = std::min(montage.rootPlug()->fullDuration(), 31.0);
    return show * (index % frames) / frames;
}

// The share of the sampled times at which the slide show draws two slides:
// slide i (4 s) hands over to slide i + 1 during the last second of its own,
// from 3 i + 3 to 3 i + 4.
double transitionShare(const TCMontage& montage, int frames)
{
    int inside = 0;
    for (int i = 0; i < frames; ++i) {
        const double t = sampleTime(montage, i, frames);
        const double local = std::fmod(t, 3.0);
        if (t >= 3 && t < 3 * 9 + 1 && local < 1)
            ++inside;
    }
    return double(inside) / frames;
}

TreeRun treeRun(int width, int height, const fnd::Ref<TCMontage>& montage, int frames, const fnd::Ref<qc::Image>& picture)
{
    const int attributes[] = { 90, 72, 73, 12, 24, 0 };
    auto format = gl::PixelFormat::choose(attributes);
    auto context = format ? gl::Context::create(*format) : nullptr;
    auto pbuffer = format ? gl::PBuffer::create(width, height, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format) : nullptr;
    if (!context || !pbuffer || !context->attach(pbuffer))
        return {};
    TRSetEffectLayerMaker([&](TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters, TRLayer* superlayer) {
        auto leaf = trlayertest::TRTestLeafLayer::create(plug, parameters, superlayer);
        if (leaf)
            leaf->setPicture(picture);
        return fnd::Ref<TRLayer>(leaf);
    });
    auto parameters = fnd::Dictionary::create({ { fnd::String("noAudio"), true }, { fnd::String("readonly"), true } });
    auto renderer = TRRenderer::createWithParameters(parameters.get());
    renderer->setOpenGLContext(context, format);
    renderer->setSize({ float(width), float(height) });
    renderer->setMode(1);
    renderer->setMontage(montage);
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    int index = 0;
    // setTime also asks for a frame without waiting; that request goes
    // through the main thread's run loop, which this program never runs, so
    // each frame is the one pass of the synchronous request (plus a frame
    // barrier's where the serial layer changes roles).
    auto frame = [&] {
        renderer->setTime(sampleTime(*montage, index++, frames));
        renderer->requestRendering(true);
        gl::ScopedCurrent current(*context);
        gl::readPixels(0, 0, width, height, pixels.data(), size_t(width) * 4, GL_RGBA, GL_UNSIGNED_BYTE);
    };
    for (int i = 0; i < 5; ++i)
        frame();
    index = 0;
    const uint64_t passesBefore = renderer->passCount();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i)
        frame();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    TreeRun run { frames / seconds, double(renderer->passCount() - passesBefore) / frames };
    renderer->setMontage(nullptr);
    renderer->cleanup();
    TRSetEffectLayerMaker({});
    return run;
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
    RegisterAllWeNeed();
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    constexpr int kRuns = 5;
    auto picture = benchPicture();
    // Baseline medians by (width, height, N) for each layout.
    std::map<std::tuple<int, int, int>, std::vector<double>> grid, full;
    for (int run = 0; run < kRuns; ++run) {
        for (const auto& [key, fps] : benchrenderer::bareFPS(frames, "grid"))
            grid[key].push_back(fps);
        for (const auto& [key, fps] : benchrenderer::bareFPS(frames, "full"))
            full[key].push_back(fps);
    }
    const double share = transitionShare(*slideShow(), frames);
    std::printf("%-12s %-22s %9s %10s %10s %7s\n", "size", "case", "passes/f", "tree fps", "bare fps", "ratio");
    const int sizes[][2] = { { 1280, 720 }, { 1920, 1080 } };
    for (const auto& s : sizes)
        for (int c = 0; c < 2; ++c) {
            std::vector<double> fps, passes;
            for (int run = 0; run < kRuns; ++run) {
                TreeRun r = treeRun(s[0], s[1], c == 0 ? placedChildren() : slideShow(), frames, picture);
                fps.push_back(r.fps);
                passes.push_back(r.passesPerFrame);
            }
            double base = 0;
            if (c == 0) {
                base = median(grid[{ s[0], s[1], 16 }]);
            } else {
                const double one = median(full[{ s[0], s[1], 1 }]), two = median(full[{ s[0], s[1], 2 }]);
                base = one > 0 && two > 0 ? 1 / ((1 - share) / one + share / two) : 0;
            }
            const double tree = median(fps);
            std::printf("%4d x %-5d %-22s %9.2f %10.2f %10.2f %7.2f\n", s[0], s[1],
                c == 0 ? "16 placed 2D children" : "10 slides, 3D trans.", median(passes), tree, base,
                base > 0 ? tree / base : 0.0);
        }
    std::printf("(slides: %.0f %% of the sampled frames draw two slides; medians of %d runs a side)\n", 100 * share, kRuns);
    return 0;
}
