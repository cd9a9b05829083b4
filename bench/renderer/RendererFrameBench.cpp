// Frames per second of the renderer driven as the exporter drives it: a
// pixel-buffer context (90, 72, 73, 12 = 24), a renderer with "noAudio" and
// "readonly" in mode 1, a top layer of N = 1, 4, 16 blended sprites of one
// 1024 x 768 picture; per frame setTime, a synchronous frame request and a
// read-back of the whole frame; at 1280 x 720 and 1920 x 1080. In the same
// run the baseline program bare_egl_quads (beside this one) does the same
// work with EGL and GL alone; the table gives both and their ratio (goal at
// least 0.8). Each side is measured three times and its best run counts, so
// that a busy machine disturbs the ratio less.
//   renderer_frame_bench [frames]   (default 60 timed frames after 5 untimed ones)

#include "BareEGLBaseline.hpp"

#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCCroppingSprite.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRTopLayerFactory.hpp"

#include "cg/ColorSpace.hpp"
#include "gl/Context.hpp"
#include "gl/PBuffer.hpp"
#include "gl/PixelFormat.hpp"
#include "gl/Transfer.hpp"
#include "platform/opengl/GL.h"
#include "qc/Image.hpp"
#include "qc/PatchManager.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <unistd.h>

namespace {

// A top layer of N sprites of one picture, each moved a little to the right.
class BenchLayer final : public TRLayer {
public:
    static fnd::Ref<BenchLayer> create(TCPlug& plug, const fnd::Ref<qc::Image>& picture, int quads)
    {
        auto layer = fnd::Ref<BenchLayer>::adopt(new BenchLayer());
        layer->mPlug = fnd::Ref<TCPlug>::retain(&plug);
        layer->mPatch = TRQCLayer::createWithTRLayer(layer.get());
        for (int q = 0; q < quads; ++q) {
            auto sprite = qc::PatchManager::shared().createPatchWithName("TRQCCroppingSprite");
            sprite->portForKey("inputImage")->setImageValue(picture);
            sprite->portForKey("inputX")->setDoubleValue(0.02 * q);
            sprite->portForKey("inputWidth")->setDoubleValue(1);
            sprite->portForKey("inputHeight")->setDoubleValue(0.75);
            layer->mPatch->addSubpatch(sprite, "sprite" + std::to_string(q));
        }
        return layer;
    }
    void prerenderInContext(qc::OpenGLContext*, double) override { }
    TRQCLayer* qcLayer() const override { return mPatch.get(); }
    TRQCLayer* lockFunctionalQCLayer() override
    {
        mTweaking.lock();
        return mPatch.get();
    }
    void unlockQCLayer() override { mTweaking.unlock(); }
    void setPixelSize(TRFloatSize size) override { mPixelSize = size; }
    void updateGeometry() override { }
    void cleanup() override { }
    void _relieveThyself() override { }
    TCPlug* plug() const override { return mPlug.get(); }
    TRFloatSize pixelSize() const override { return mPixelSize; }
    TRLayerProtocol* superlayer() const override { return nullptr; }

private:
    fnd::Ref<TCPlug> mPlug;
    fnd::Ref<TRQCLayer> mPatch;
    std::recursive_mutex mTweaking;
    TRFloatSize mPixelSize;
};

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

// Frames per second of one case; 0 when it cannot run.
double rendererFPS(int width, int height, int quads, int frames, const fnd::Ref<qc::Image>& picture)
{
    const int attributes[] = { 90, 72, 73, 12, 24, 0 };
    auto format = gl::PixelFormat::choose(attributes);
    auto context = format ? gl::Context::create(*format) : nullptr;
    auto pbuffer = format ? gl::PBuffer::create(width, height, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format) : nullptr;
    if (!context || !pbuffer || !context->attach(pbuffer))
        return 0;
    auto parameters = fnd::Dictionary::create({ { fnd::String("noAudio"), true }, { fnd::String("readonly"), true } });
    auto renderer = TRRenderer::createWithParameters(parameters.get());
    renderer->setOpenGLContext(context, format);
    renderer->setSize({ float(width), float(height) });
    renderer->setMode(1);
    TRSetTopLayerFactory([&](TCPlug& plug, const fnd::Ref<fnd::Dictionary>&, TRLayer*) {
        return fnd::Ref<TRLayer>(BenchLayer::create(plug, picture, quads));
    });
    auto montage = TCMontage::createFromScratch();
    montage->rootPlug()->setMainDuration(1000);
    renderer->setMontage(montage);
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    double t = 0;
    auto frame = [&] {
        renderer->setTime(t += 0.04);
        renderer->requestRendering(true);
        gl::ScopedCurrent current(*context);
        gl::readPixels(0, 0, width, height, pixels.data(), size_t(width) * 4, GL_RGBA, GL_UNSIGNED_BYTE);
    };
    for (int i = 0; i < 5; ++i)
        frame();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i)
        frame();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    renderer->cleanup();
    TRSetTopLayerFactory({});
    return frames / seconds;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
    auto picture = benchPicture();
    std::map<std::tuple<int, int, int>, double> bare;
    for (int run = 0; run < 3; ++run)
        for (const auto& [key, fps] : benchrenderer::bareFPS(frames))
            bare[key] = std::max(bare[key], fps);
    std::printf("%-12s %4s %12s %12s %7s\n", "size", "N", "renderer fps", "bare fps", "ratio");
    const int sizes[][2] = { { 1280, 720 }, { 1920, 1080 } };
    for (const auto& s : sizes)
        for (int quads : { 1, 4, 16 }) {
            double fps = 0;
            for (int run = 0; run < 3; ++run)
                fps = std::max(fps, rendererFPS(s[0], s[1], quads, frames, picture));
            auto found = bare.find({ s[0], s[1], quads });
            const double base = found == bare.end() ? 0 : found->second;
            std::printf("%4d x %-5d %4d %12.2f %12.2f %7.2f\n", s[0], s[1], quads, fps, base, base > 0 ? fps / base : 0.0);
        }
    return 0;
}
