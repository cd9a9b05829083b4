// Frames per second of the effect sprites on Mesa llvmpipe, drawn by the
// renderer into a pixel buffer and read back, beside bare_egl_quads drawing
// the same number of textured quads with EGL and GL alone:
//   page flip at t = 0.5: the target and two passes over the 63 x 31 mesh
//     (3907 quads; "mesh 3907");
//   droplet at t = 0.5: the target and 40 rings of 150 segments (6001 quads);
//   tile flip of 8 x 6 halfway: two passes of 48 tiles (97 with the frame
//     quad of the baseline, which thus draws more than the flip);
//   "SoftspriteSepia" over a 1920 x 1080 picture, shown by a one-tile flip at
//     its start: one full-frame quad through a program ("shader": a trivial
//     fragment program).
// Each side runs five times; the table gives the medians and their ratio
// (goal at least 0.5).
//   effect_sprites_bench [frames]   (default 30)

#include "BareEGLBaseline.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRPatchRegistration.hpp"

#include "cg/ColorSpace.hpp"
#include "fnd/Dictionary.hpp"
#include "gl/Context.hpp"
#include "gl/PBuffer.hpp"
#include "gl/PixelFormat.hpp"
#include "gl/Transfer.hpp"
#include "platform/opengl/GL.h"
#include "qc/Image.hpp"
#include "qc/OpenGLContext.hpp"
#include "qc/PatchManager.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/Renderer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <tuple>
#include <string>
#include <vector>

namespace {

fnd::Ref<qc::Image> picture(int w, int h)
{
    auto buffer = qc::PixelBuffer::create(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), w, h,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = buffer->row(y) + 4 * x;
            p[0] = 128, p[1] = uint8_t(y / 3), p[2] = uint8_t(x / 4), p[3] = 255;
        }
    return qc::Image::withPixelBuffer(buffer);
}

struct EffectCase {
    const char* name;
    std::string baseline; // bare_egl_quads layout
    std::function<void(qc::Patch& root, double aspect)> make; // adds the effect to the root
};

double effectFPS(int width, int height, const EffectCase& effect, int frames)
{
    const int attributes[] = { 90, 72, 73, 12, 24, 0 };
    auto format = gl::PixelFormat::choose(attributes);
    auto context = format ? gl::Context::create(*format) : nullptr;
    auto pbuffer = format ? gl::PBuffer::create(width, height, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format) : nullptr;
    if (!context || !pbuffer || !context->attach(pbuffer))
        return 0;
    auto qcContext = qc::OpenGLContext::create(context, format);
    auto& manager = qc::PatchManager::shared();
    auto root = manager.createPatchWithName("QCPatch");
    auto clear = manager.createPatchWithName("QCClear");
    clear->portForKey("inputColor")->setColorValue(0, 0, 0, 0);
    root->addSubpatch(clear, "clear");
    effect.make(*root, double(height) / width);
    auto renderer = qc::Renderer::create(qcContext, root);
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    auto frame = [&] {
        renderer->renderAtTime(0.5);
        gl::ScopedCurrent current(*context);
        gl::readPixels(0, 0, width, height, pixels.data(), size_t(width) * 4, GL_RGBA, GL_UNSIGNED_BYTE);
    };
    for (int i = 0; i < 5; ++i)
        frame();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i)
        frame();
    return frames / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    RegisterTRQCPatches(qc::PatchManager::shared());
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    constexpr int kRuns = 5;
    auto slide = picture(1024, 768), large = picture(1920, 1080);
    auto& manager = qc::PatchManager::shared();
    auto sized = [&](const char* name, double aspect) {
        auto patch = manager.createPatchWithName(name);
        patch->portForKey("inputWidth")->setDoubleValue(2);
        patch->portForKey("inputHeight")->setDoubleValue(2 * aspect);
        patch->portForKey("inputImage")->setImageValue(slide);
        patch->portForKey("inputTargetImage")->setImageValue(slide);
        patch->portForKey("inputTime")->setDoubleValue(0.5);
        return patch;
    };
    const EffectCase cases[] = {
        { "page flip, t = 0.5", "mesh 3907", [&](qc::Patch& root, double aspect) { root.addSubpatch(sized("TRQCPageFlip", aspect)); } },
        { "droplet, t = 0.5", "mesh 6001", [&](qc::Patch& root, double aspect) { root.addSubpatch(sized("TRQCDroplet", aspect)); } },
        { "tile flip 8 x 6", "mesh 97", [&](qc::Patch& root, double aspect) { root.addSubpatch(sized("TRQCTileFlip", aspect)); } },
        { "SoftspriteSepia", "shader",
            [&](qc::Patch& root, double aspect) {
                auto tone = fnd::Dictionary::create({ { fnd::Value(fnd::String("id")), fnd::Value(fnd::String("Sepia")) } });
                auto toned = qc::Image::sameContent(*large);
                toned->setMetadata(fnd::Value(tone), "shader", true);
                auto soft = manager.createPatchWithName("TRQCGLSLShaderSoftsprite");
                soft->portForKey("inputImage")->setImageValue(toned);
                soft->portForKey("inputRadius")->setDoubleValue(0.1);
                auto show = sized("TRQCTileFlip", aspect);
                show->portForKey("inputTilesX")->setIndexValue(1);
                show->portForKey("inputTilesY")->setIndexValue(1);
                show->portForKey("inputTime")->setDoubleValue(0);
                root.addSubpatch(soft, "soft");
                root.addSubpatch(show, "show");
                root.createConnection(soft->portForKey("outputImage"), show->portForKey("inputImage"));
            } },
    };
    std::printf("%-12s %-20s %10s %10s %7s\n", "size", "case", "effect fps", "bare fps", "ratio");
    const int sizes[][2] = { { 1280, 720 }, { 1920, 1080 } };
    for (const EffectCase& effect : cases) {
        std::map<std::tuple<int, int, int>, std::vector<double>> bare;
        for (int run = 0; run < kRuns; ++run)
            for (const auto& [key, fps] : benchrenderer::bareFPS(frames, effect.baseline.c_str()))
                bare[key].push_back(fps);
        for (const auto& s : sizes) {
            std::vector<double> fps;
            for (int run = 0; run < kRuns; ++run)
                fps.push_back(effectFPS(s[0], s[1], effect, frames));
            double base = 0;
            for (const auto& [key, values] : bare)
                if (std::get<0>(key) == s[0] && std::get<1>(key) == s[1])
                    base = median(values);
            const double mine = median(fps);
            std::printf("%4d x %-5d %-20s %10.2f %10.2f %7.2f\n", s[0], s[1], effect.name, mine, base,
                base > 0 ? mine / base : 0.0);
        }
    }
    std::printf("(medians of %d runs a side, %d timed frames each)\n", kRuns, frames);
    return 0;
}
