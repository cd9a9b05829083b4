// Frames of the renderer's drawing patches at 1920 × 1080 on Mesa llvmpipe
// with two rendering threads (LP_NUM_THREADS=2 unless set):
// - Simple3DCube/Upload: a cube frame of the built-in 3D transition over two
//   new images each frame (texture upload, then drawing) into a
//   render-in-image; Simple3DCube/Draw: the same images again (drawing only).
// - Chain/Evaluate: one pass of a three-filter chain with animations (the
//   patch graph only: the Core Image graph is built, nothing rendered);
//   Chain/Render: the pass and the chain's output rendered to pixels on the
//   CPU; Chain/Frame: the pass, the rendering and a sprite drawing the
//   output into the frame (rendering, upload and drawing).
// Each frame ends with a one-pixel read-back, so the GL work is finished.

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloCore/Source/Filters/TCFilter.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRFilterChain.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchRegistration.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCCroppingSprite.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCRenderInImage.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCSimple3DTransition.hpp"
#include "gl/Context.hpp"
#include "gl/PBuffer.hpp"
#include "gl/PixelFormat.hpp"
#include "gl/Transfer.hpp"
#include "platform/opengl/GL.h"
#include "qc/OpenGLContext.hpp"
#include "qc/PatchManager.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"
#include "qc/Renderer.hpp"
#include "qc/Scheduler.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// Measures the drawing patches by building small patch graphs once and then running them again and
// again at advancing times. Simple3DCube renders a transition into an offscreen image and isolates
// the upload cost by swapping in new image objects or keeping the old ones. Chain runs an animated
// filter chain in three depths: a scheduler pass alone, the pass plus rendering to a pixel buffer,
// or a full frame drawn by a renderer. TRBenchGL supplies the context, and its finish() closes
// each OpenGL frame within the timed region.
const bool kTRBenchEnvironment = [] {
    // Runs during static initialisation, before main() and so before a benchmark can create a
    // context; Mesa would not notice variables set after it has read them. The last argument 0
    // keeps a value the user has already set.
    setenv("LP_NUM_THREADS", "2", 0);
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    return true;
}();

constexpr int kW = 1920, kH = 1080;

// Holds the OpenGL context of one benchmark run. If a step of the setup fails, qcContext stays
// null, and callers that draw test it before they go on.
struct TRBenchGL {
    fnd::Ref<gl::Context> context;
    fnd::Ref<qc::OpenGLContext> qcContext;
    TRBenchGL()
    {
        const int attributes[] = { 90, 72, 73, 12, 24, 0 };
        auto format = gl::PixelFormat::choose(attributes);
        context = format ? gl::Context::create(*format) : nullptr;
        auto pbuffer = format ? gl::PBuffer::create(kW, kH, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format) : nullptr;
        if (context && pbuffer && context->attach(pbuffer))
            qcContext = qc::OpenGLContext::create(context, format);
    }
    // Reading a pixel into client memory cannot return until the drawing that affects it is done,
    // so this waits for the frame at the cost of four bytes. It dereferences context, so it may be
    // called only after a successful setup.
    void finish()
    {
        gl::ScopedCurrent current(*context);
        uint8_t pixel[4];
        gl::readPixels(0, 0, 1, 1, pixel, 4, GL_RGBA, GL_UNSIGNED_BYTE);
    }
};

// Makes an opaque frame-sized picture in BGRA order: the seed shifts the blue ramp and sets red,
// so different seeds give different pictures. Blue wraps at 256: x = 1919 with seed 1 gives 1920
// mod 256 = 128.
fnd::Ref<qc::Image> trBenchImage(uint8_t seed)
{
    auto buffer = qc::PixelBuffer::create(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), kW, kH,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB));
    for (int y = 0; y < kH; ++y) {
        uint8_t* row = buffer->row(y);
        for (int x = 0; x < kW; ++x) {
            row[4 * x] = uint8_t(x + seed), row[4 * x + 1] = uint8_t(y), row[4 * x + 2] = seed, row[4 * x + 3] = 255;
        }
    }
    return qc::Image::withPixelBuffer(buffer);
}

// Keeps one texture buffer, made at the first request's size, and returns it for later requests
// whatever their ID or size. Frames after the first thus draw without allocating a target.
class TRBenchProvider final : public TRTextureBufferProvider {
public:
    fnd::Ref<qc::TextureBuffer> textureBufferForID(
        const fnd::Value&, const std::vector<fnd::Value>*, TRFloatSize size, qc::Context&) override
    {
        if (!buffer)
            buffer = qc::TextureBuffer::create(int(size.width), int(size.height));
        return buffer;
    }
    fnd::Ref<qc::TextureBuffer> buffer;
};

void Simple3DCube(benchmark::State& state)
{
    const bool upload = state.range(0) != 0;
    RegisterTRQCPatches(qc::PatchManager::shared());
    // Declared ahead of the patches and the renderer, so its references to the context are
    // released after theirs.
    TRBenchGL gl;
    if (!gl.qcContext) {
        state.SkipWithError("no EGL context");
        return;
    }
    auto root = qc::PatchManager::shared().createPatchWithName("QCPatch");
    auto rii = TRQCRenderInImage::createWithIdentifier();
    TRBenchProvider provider;
    // The patch is given a plain pointer, so the provider has to stay alive as long as frames are
    // rendered.
    rii->setTextureBufferProvider(&provider);
    rii->setObjectID(fnd::Value(1));
    rii->addSubpatch(qc::PatchManager::shared().createPatchWithName("QCClear"), "clear");
    auto cube = TRQCSimple3DTransition::createWithIdentifier();
    cube->portForKey("inputSubtype")->setIndexValue(7);
    cube->portForKey("inputProgress")->setDoubleValue(0.3);
    cube->portForKey("inputWidth")->setDoubleValue(2);
    // Width 2 spans the frame in Quartz Composer units, and 2.0 * 1080 / 1920 = 1.125 keeps its
    // 16:9 shape.
    cube->portForKey("inputHeight")->setDoubleValue(2.0 * kH / kW);
    rii->addSubpatch(cube, "cube");
    root->addSubpatch(rii, "rii");
    // Gives the render-in-image's output a consumer, through the connection made below.
    auto catcher = TRQCImageCatcher::createWithIdentifier();
    root->addSubpatch(catcher, "catcher");
    root->createConnection(rii->portForKey("outputImage"), catcher->inputImagePort());
    auto renderer = qc::Renderer::create(gl.qcContext, root);
    auto source = trBenchImage(1), target = trBenchImage(2);
    int frame = 0;
    cube->portForKey("inputSourceImage")->setImageValue(source);
    cube->portForKey("inputTargetImage")->setImageValue(target);
    renderer->renderAtTime(0); // first uploads outside the loop
    gl.finish();
    for (auto _ : state) {
        if (upload) {
            // Making the new image objects and setting the ports is left out of the measurement;
            // the upload they cause happens during the render and is counted.
            state.PauseTiming();
            // New image objects over the same pixels: each is uploaded again.
            cube->portForKey("inputSourceImage")->setImageValue(qc::Image::sameContent(*source));
            cube->portForKey("inputTargetImage")->setImageValue(qc::Image::sameContent(*target));
            state.ResumeTiming();
        }
        // Time 0 was used by the untimed frame, so the loop starts at 1 and no two frames share a
        // time. The transition's progress stays at 0.3, so the geometry is the same in each.
        renderer->renderAtTime(++frame);
        gl.finish();
    }
}
BENCHMARK(Simple3DCube)->Arg(1)->Arg(0)->ArgNames({ "upload" })->Unit(benchmark::kMillisecond)->UseRealTime();

// A chain of tone, blur and colour controls, each with an animated input.
fnd::Ref<qc::Patch> trBenchChain(std::vector<fnd::Ref<TRQCAnimation>>* animations)
{
    std::vector<fnd::Ref<TCFilter>> filters;
    for (auto [id, key] : { std::pair { "CISepiaTone", "inputIntensity" }, { "CIGaussianBlur", "inputRadius" },
             { "CIColorControls", "inputSaturation" } }) {
        auto filter = fnd::make<TCFilter>();
        filter->setFilterID(fnd::String(id));
        auto path = filter->animationPathForKey(key, true);
        // Two keyframes with different values make the input vary along its path instead of
        // staying constant.
        path->createKeyframeWithScalar(0.1f, 0);
        path->createKeyframeWithScalar(0.9f, 1);
        filters.push_back(filter);
    }
    auto none = TRFilterAndTransitionManager::createWithLibraryFolders({});
    auto noAnimations = TRAnimationManager::createWithLibraryFolders({});
    // The builder appends the animations it creates to the caller's vector, so their durations can
    // be set only after this call. Both managers are made without library folders.
    auto chain = TRBuildFiltersPatchForFilters(filters, 3, nullptr, animations, *none, *noAnimations);
    for (auto& a : *animations)
        a->setDuration(10);
    return chain;
}

void Chain(benchmark::State& state)
{
    const int mode = int(state.range(0)); // 0 evaluate, 1 render, 2 frame
    RegisterTRQCPatches(qc::PatchManager::shared());
    TRBenchGL gl;
    // Modes 0 and 1 run on a plain context without OpenGL, so a failed setup stops only the frame
    // mode.
    if (mode == 2 && !gl.qcContext) {
        state.SkipWithError("no EGL context");
        return;
    }
    std::vector<fnd::Ref<TRQCAnimation>> animations;
    auto chain = trBenchChain(&animations);
    // The input picture is set once, so from pass to pass it is the animated filter inputs that
    // change.
    chain->portForKey("inputImage")->setImageValue(trBenchImage(3));
    auto root = qc::PatchManager::shared().createPatchWithName("QCPatch");
    root->addSubpatch(chain, "chain");
    fnd::Ref<TRQCCroppingSprite> sprite;
    if (mode == 2) {
        sprite = TRQCCroppingSprite::createWithIdentifier();
        sprite->portForKey("inputWidth")->setDoubleValue(2);
        sprite->portForKey("inputHeight")->setDoubleValue(2.0 * kH / kW);
        root->addSubpatch(sprite, "sprite");
        root->createConnection(chain->portForKey("outputImage"), sprite->portForKey("inputImage"));
    } else {
        // Without a sprite to draw it, the chain's output is published on the root, where mode 1
        // reads it after the pass.
        root->createProxyPort(chain->portForKey("outputImage"), "outputImage");
    }
    // Only one of the two is created. Both are declared after the graph and the context, so they
    // are destroyed before them.
    std::unique_ptr<qc::Renderer> renderer;
    std::unique_ptr<qc::Scheduler> scheduler;
    if (mode == 2)
        renderer = qc::Renderer::create(gl.qcContext, root);
    else
        scheduler = std::make_unique<qc::Scheduler>(qc::Context::create(), root);
    double time = 0;
    for (auto _ : state) {
        // Advances before the pass, so the first one runs at 0.01 and each evaluates the
        // animations at a new time.
        time += 0.01;
        if (mode == 2) {
            renderer->renderAtTime(time);
            gl.finish();
            continue;
        }
        scheduler->runPass(time);
        if (mode == 1) {
            auto image = root->portForKey("outputImage")->imageValue();
            // Asking for a pixel buffer is what makes the filters compute pixels; mode 0 ends
            // before this, with the graph only built.
            auto pixels = image ? image->createPixelBuffer(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), {}, nullptr)
                                : nullptr;
            benchmark::DoNotOptimize(pixels);
        }
    }
}
// Subtracting the time of mode 0 from that of mode 1 gives roughly the cost of rendering on the
// CPU.
BENCHMARK(Chain)->Arg(0)->Arg(1)->Arg(2)->ArgNames({ "mode" })->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
