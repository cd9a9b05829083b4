// Frames per second of the real layer tree driven as the exporter drives a
// renderer (pixel-buffer context, "noAudio" and "readonly", mode 1; per
// frame setTime, a synchronous frame request and a read-back), at 1280 x 720
// and 1920 x 1080 on llvmpipe:
//  (a) the root with 16 placed 2D children, each a leaf layer drawing one
//      1024 x 768 picture;
//  (b) a serial container of 10 slides joined by built-in 3D transitions,
//      sampled evenly over the whole show.
// Beside them the baseline program bare_egl_quads does the same number of
// quads per frame with EGL and GL alone (16 for (a), 1 for (b)); the table
// gives both and their ratio (goal at least 0.6). Best of three runs a side.
//   layer_tree_bench [frames]   (default 60 timed frames after 5 untimed ones)

#include "BareEGLBaseline.hpp"

#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"

#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Plugs/TCPlugSerial.hpp"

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
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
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

// Frames per second of one case; 0 when it cannot run.
double treeFPS(int width, int height, const fnd::Ref<TCMontage>& montage, int frames, const fnd::Ref<qc::Image>& picture)
{
    const int attributes[] = { 90, 72, 73, 12, 24, 0 };
    auto format = gl::PixelFormat::choose(attributes);
    auto context = format ? gl::Context::create(*format) : nullptr;
    auto pbuffer = format ? gl::PBuffer::create(width, height, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format) : nullptr;
    if (!context || !pbuffer || !context->attach(pbuffer))
        return 0;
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
    const double show = std::min(montage->rootPlug()->fullDuration(), 31.0);
    int index = 0;
    auto frame = [&] {
        renderer->setTime(show * (index++ % frames) / frames);
        renderer->requestRendering(true);
        gl::ScopedCurrent current(*context);
        gl::readPixels(0, 0, width, height, pixels.data(), size_t(width) * 4, GL_RGBA, GL_UNSIGNED_BYTE);
    };
    for (int i = 0; i < 5; ++i)
        frame();
    index = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i)
        frame();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    renderer->setMontage(nullptr);
    renderer->cleanup();
    TRSetEffectLayerMaker({});
    return frames / seconds;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    RegisterAllWeNeed();
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    auto picture = benchPicture();
    std::map<std::tuple<int, int, int>, double> bare;
    for (int run = 0; run < 3; ++run)
        for (const auto& [key, fps] : benchrenderer::bareFPS(frames))
            bare[key] = std::max(bare[key], fps);
    std::printf("%-12s %-22s %4s %10s %10s %7s\n", "size", "case", "N", "tree fps", "bare fps", "ratio");
    const int sizes[][2] = { { 1280, 720 }, { 1920, 1080 } };
    for (const auto& s : sizes)
        for (int c = 0; c < 2; ++c) {
            const int quads = c == 0 ? 16 : 1;
            double fps = 0;
            for (int run = 0; run < 3; ++run)
                fps = std::max(fps, treeFPS(s[0], s[1], c == 0 ? placedChildren() : slideShow(), frames, picture));
            auto found = bare.find({ s[0], s[1], quads });
            const double base = found == bare.end() ? 0 : found->second;
            std::printf("%4d x %-5d %-22s %4d %10.2f %10.2f %7.2f\n", s[0], s[1],
                c == 0 ? "16 placed 2D children" : "10 slides, 3D trans.", quads, fps, base,
                base > 0 ? fps / base : 0.0);
        }
    return 0;
}
