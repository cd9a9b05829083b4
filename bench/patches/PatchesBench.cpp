// Costs of the patch-graph runtime.
//   Scheduler/Pass: one headless pass over a root of chains, each a
//   time-mode-1 source, a run of processors and a consumer, so every patch
//   executes in every pass ("patches" counts them; microseconds per pass).
//   Renderer/ThreeLayerFrame: one 1920 x 1080 frame through qc::Renderer on
//   llvmpipe with two threads: a clear and three blended full-frame textured
//   layers, finished with glFinish. The textures are made in the first
//   frame, as a running show makes them once per picture. "expected_ms" is
//   the design's expectation for this frame.

#include "gl/Context.hpp"
#include "gl/PBuffer.hpp"
#include "gl/PixelFormat.hpp"
#include "platform/opengl/GL.h"
#include "qc/Context.hpp"
#include "qc/GLPorts.hpp"
#include "qc/Image.hpp"
#include "qc/OpenGLContext.hpp"
#include "qc/Patch.hpp"
#include "qc/PatchManager.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"
#include "qc/Renderer.hpp"
#include "qc/Scheduler.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Two benchmarks build patch graphs from small patch classes and time how they run.
// registerBenchPatches puts the classes into the shared PatchManager under names, and must come
// before the createPatchWithName calls that use those names. BM_SchedulerPass links sources, steps
// and sinks through their ports and drives them with a Scheduler and a plain context.
// BM_ThreeLayerFrame stacks LayerPatch consumers over a clear patch and draws them through a
// Renderer into an off-screen pixel buffer. In both, the time advances before each pass or frame,
// and the graph is built outside the timing loop.
constexpr int kFrameW = 1920, kFrameH = 1080;

// Time mode 1: outputs its time every pass.
class SourcePatch : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Processor, .timeMode = qc::TimeMode::EveryPass,
        .allowsSubpatches = false };
    // The base class is initialised first, and the && chain stops at the first failure, so a port
    // is not created on a patch whose base failed.
    bool initWithIdentifier(const fnd::Value& identifier) override
    {
        return Patch::initWithIdentifier(identifier) && createOutput(qc::PortType::Number, "out");
    }
    bool execute(qc::Context&, double time, const fnd::Value&) override
    {
        // The time differs in each pass, so the steps downstream get a new input value each time.
        portForKey("out")->setDoubleValue(time);
        return true;
    }
};

// A processor: "out" = "in" + 1.
class StepPatch : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Processor, .allowsSubpatches = false };
    bool initWithIdentifier(const fnd::Value& identifier) override
    {
        return Patch::initWithIdentifier(identifier) && createInput(qc::PortType::Number, "in")
            && createOutput(qc::PortType::Number, "out");
    }
    bool execute(qc::Context&, double, const fnd::Value&) override
    {
        // The added 1 makes the value depend on the whole chain: ten steps after a source at time
        // t, the sink reads t + 10.
        portForKey("out")->setDoubleValue(portForKey("in")->doubleValue() + 1);
        return true;
    }
};

// A consumer reading "value".
class SinkPatch : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Consumer, .allowsSubpatches = false };
    bool initWithIdentifier(const fnd::Value& identifier) override
    {
        return Patch::initWithIdentifier(identifier) && createInput(qc::PortType::Number, "value");
    }
    bool execute(qc::Context&, double, const fnd::Value&) override
    {
        // Keeps the compiler from dropping a read whose result is otherwise unused.
        benchmark::DoNotOptimize(portForKey("value")->doubleValue());
        return true;
    }
};

// A consumer drawing its image over the whole of the context's bounds, blended
// "over" (premultiplied).
class LayerPatch : public qc::Patch {
public:
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Consumer, .allowsSubpatches = false };
    bool initWithIdentifier(const fnd::Value& identifier) override
    {
        return Patch::initWithIdentifier(identifier) && createInput(qc::PortType::GLImage, "inputImage")
            && createInput(qc::PortType::GLBlending, "blending");
    }
    bool execute(qc::Context& context, double, const fnd::Value&) override
    {
        // The cast is unchecked, so this patch may only run under an OpenGLContext, as
        // BM_ThreeLayerFrame provides.
        auto& gl = static_cast<qc::OpenGLContext&>(context);
        qc::Port& image = *portForKey("inputImage");
        qc::Port& blending = *portForKey("blending");
        qc::setOnOpenGLContext(blending, gl);
        if (!qc::setOnOpenGLContext(image, gl, 0))
            return false;
        // Half extents, for a quad centred on the origin: bounds 2 wide give x from -1 to 1.
        const double w = context.bounds().size.width / 2, h = context.bounds().size.height / 2;
        glBegin(GL_QUADS);
        // Texture coordinates run from 0 to 1 whatever the image's size, so the image set on unit
        // 0 has to be mapped to that range.
        glTexCoord2d(0, 0);
        glVertex2d(-w, -h);
        glTexCoord2d(1, 0);
        glVertex2d(w, -h);
        glTexCoord2d(1, 1);
        glVertex2d(w, h);
        glTexCoord2d(0, 1);
        glVertex2d(-w, h);
        glEnd();
        // Undone in the reverse order of setting, so the next layer does not inherit this one's
        // texture or blending.
        qc::unsetOnOpenGLContext(image, gl, 0);
        qc::unsetOnOpenGLContext(blending, gl);
        return true;
    }
};

void registerBenchPatches()
{
    // Both benchmarks call this, and the benchmark library may enter a benchmark function several
    // times, so the flag keeps the names from being registered again.
    static std::once_flag once;
    std::call_once(once, [] {
        auto& m = qc::PatchManager::shared();
        m.registerNodeWithClass<SourcePatch>("BenchSource");
        m.registerNodeWithClass<StepPatch>("BenchStep");
        m.registerNodeWithClass<SinkPatch>("BenchSink");
        m.registerNodeWithClass<LayerPatch>("BenchLayer");
    });
}

void BM_SchedulerPass(benchmark::State& state)
{
    registerBenchPatches();
    auto& m = qc::PatchManager::shared();
    // The first argument is the number of chains, the second the number of steps between a source
    // and its sink.
    const int chains = int(state.range(0)), length = int(state.range(1));
    auto root = m.createPatchWithName("QCPatch");
    for (int c = 0; c < chains; ++c) {
        // The prefix keeps names distinct within the one root: chain 3 has "c3_source", "c3_0",
        // "c3_1" and so on, then "c3_sink".
        std::string prefix = "c";
        prefix += std::to_string(c);
        prefix += '_';
        auto source = m.createPatchWithName("BenchSource");
        root->addSubpatch(source, prefix + "source");
        qc::Patch* previous = source.get();
        for (int i = 0; i < length; ++i) {
            auto step = m.createPatchWithName("BenchStep");
            root->addSubpatch(step, prefix + std::to_string(i));
            root->createConnection(previous->portForKey("out"), step->portForKey("in"));
            // The step's own reference ends with this loop body, so the raw pointer relies on the
            // root keeping the subpatch alive until the next connection is made.
            previous = step.get();
        }
        auto sink = m.createPatchWithName("BenchSink");
        root->addSubpatch(sink, prefix + "sink");
        root->createConnection(previous->portForKey("out"), sink->portForKey("value"));
    }
    qc::Scheduler scheduler(qc::Context::create(), root);
    double t = 0;
    // Time moves on by 1/60 before each pass, so no two passes see the same time.
    for (auto _ : state)
        benchmark::DoNotOptimize(scheduler.runPass(t += 1.0 / 60));
    // The 2 stands for the source and the sink of each chain; the root is not counted. 100 chains
    // of 10 steps give 1,200.
    state.counters["patches"] = double(chains * (length + 2));
    state.SetItemsProcessed(int64_t(state.iterations()) * chains * (length + 2));
}
// The second pair has ten times the chains of the first, and the third has longer chains: 120,
// 1,200 and 5,200 patches.
BENCHMARK(BM_SchedulerPass)->Args({ 10, 10 })->Args({ 100, 10 })->Args({ 100, 50 })->Unit(benchmark::kMicrosecond);

// A full-frame BGRA8 image of one premultiplied colour.
fnd::Ref<qc::Image> solidImage(uint8_t b, uint8_t g, uint8_t r, uint8_t a)
{
    auto buffer = qc::PixelBuffer::create(qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), kFrameW, kFrameH,
        qc::QCGetIndexedColorSpace(2));
    for (int y = 0; y < kFrameH; ++y)
        for (int x = 0; x < kFrameW; ++x) {
            uint8_t* p = buffer->row(y) + size_t(x) * 4;
            // Up to 15 is taken off the alpha along diagonals, so 255 varies between 240 and 255.
            // The lowest alpha passed in is 96, so the subtraction cannot wrap below zero.
            p[0] = b, p[1] = g, p[2] = r, p[3] = uint8_t(a - (x + y) % 16); // not one flat value
        }
    return qc::Image::withPixelBuffer(buffer);
}

void BM_ThreeLayerFrame(benchmark::State& state)
{
    // llvmpipe reads its thread count when the display starts: set it first.
    ::setenv("LP_NUM_THREADS", "2", 1);
    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    registerBenchPatches();
    const int attributes[] = { 90, 72, 73, 12, 24, 0 };
    auto format = gl::PixelFormat::choose(attributes);
    // A null format gives a null context and pixel buffer, so the single test below covers a
    // failure at any of these steps.
    auto context = format ? gl::Context::create(*format) : nullptr;
    auto pbuffer = format ? gl::PBuffer::create(kFrameW, kFrameH, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format) : nullptr;
    if (!context || !pbuffer || !context->attach(pbuffer)) {
        state.SkipWithError("no OpenGL context can be made");
        return;
    }
    auto qcContext = qc::OpenGLContext::create(context, format);
    auto& m = qc::PatchManager::shared();
    auto root = m.createPatchWithName("QCPatch");
    root->addSubpatch(m.createPatchWithName("QCClear"), "clear");
    // Bytes in the order solidImage takes them: blue, green, red, alpha. The lower alphas of the
    // second and third layers let what lies beneath show through, so blending has visible work to
    // do.
    const uint8_t colours[3][4] = { { 200, 40, 40, 255 }, { 20, 120, 20, 160 }, { 10, 10, 90, 96 } };
    for (int i = 0; i < 3; ++i) {
        auto layer = m.createPatchWithName("BenchLayer");
        layer->portForKey("inputImage")->setImageValue(solidImage(colours[i][0], colours[i][1], colours[i][2], colours[i][3]));
        root->addSubpatch(layer, "layer" + std::to_string(i));
        // Places 1 to 3 put the layers after the clear, which was added first; a clear that ran
        // later would wipe them out.
        root->setOrder(i + 1, *layer);
    }
    auto renderer = qc::Renderer::create(qcContext, root);
    // Keeps the context current to the end of the function, as the direct gl calls below need one.
    gl::ScopedCurrent current(*context);
    glViewport(0, 0, kFrameW, kFrameH);
    // First frame: textures are made and uploaded, shaders compiled.
    if (!renderer->renderAtTime(0)) {
        state.SkipWithError("the first frame failed");
        return;
    }
    // Waits for the first frame's work to end, so none of it runs on into the first timed frame.
    glFinish();
    double t = 0;
    for (auto _ : state) {
        // glFinish follows inside the timed loop because GL calls may return before the drawing is
        // done.
        renderer->renderAtTime(t += 1.0 / 30);
        glFinish();
    }
    // A fixed figure to read beside the measured time, not a result of this run.
    state.counters["expected_ms"] = 30;
}
// llvmpipe draws on threads of its own, so wall time is measured; this thread's CPU time would
// miss their work.
BENCHMARK(BM_ThreeLayerFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace
