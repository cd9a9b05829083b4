// Costs of the OpenGL stand-in at 1920 x 1080: making the display and a
// context, a BGRA upload, one blended full-frame textured quad and a
// read-back, each with llvmpipe on two threads and on its default count.
// The counter "recorded_ms" is the cost measured on this machine when the
// design was made (on the default thread count; 0 where none was recorded).

#include "gl/Context.hpp"
#include "gl/Display.hpp"
#include "gl/Framebuffer.hpp"
#include "gl/PBuffer.hpp"
#include "gl/PixelFormat.hpp"
#include "gl/Texture.hpp"
#include "gl/Transfer.hpp"
#include "platform/opengl/GL.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kFrameW = 1920, kFrameH = 1080;

// Threads of llvmpipe: 0 is its default (one per core). The count is read
// when the display starts, so a change remakes the display.
void useRendererThreads(int threads)
{
    static int current = -1;
    if (threads == current)
        return;
    if (threads > 0)
        ::setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    else
        ::unsetenv("LP_NUM_THREADS");
    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    if (current != -1)
        gl::Display::resetForTesting();
    current = threads;
}

fnd::Ref<gl::PixelFormat> benchFormat()
{
    const int attributes[] = { 90, 72, 73, 12, 24, 0 };
    return gl::PixelFormat::choose(attributes);
}

// A context over a full-frame pixel buffer, current for the benchmark's life.
struct FrameSetup {
    fnd::Ref<gl::PixelFormat> format = benchFormat();
    fnd::Ref<gl::Context> context = format ? gl::Context::create(*format) : nullptr;
    fnd::Ref<gl::PBuffer> pbuffer = format
        ? gl::PBuffer::create(kFrameW, kFrameH, GL_TEXTURE_RECTANGLE, GL_RGBA, 0, *format)
        : nullptr;
    bool ok = context && pbuffer && context->attach(pbuffer) && context->lock();
    ~FrameSetup()
    {
        if (ok)
            context->unlock();
    }
};

void recordInto(benchmark::State& state, double recordedDefaultMs, double recordedTwoMs)
{
    state.counters["recorded_ms"] = state.range(0) == 0 ? recordedDefaultMs : recordedTwoMs;
    state.SetLabel(state.range(0) == 0 ? "default threads" : "LP_NUM_THREADS=" + std::to_string(state.range(0)));
}

void BM_DisplayAndContext(benchmark::State& state)
{
    useRendererThreads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        gl::Display::resetForTesting();
        auto format = benchFormat();
        auto context = format ? gl::Context::create(*format) : nullptr;
        if (!context) {
            state.SkipWithError("no OpenGL context");
            break;
        }
        gl::ScopedCurrent current(*context);
        glFinish();
    }
    recordInto(state, 26, 0);
}

void BM_UploadBGRA(benchmark::State& state)
{
    useRendererThreads(static_cast<int>(state.range(0)));
    FrameSetup setup;
    if (!setup.ok) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    gl::Texture texture = gl::Texture::create(GL_TEXTURE_RECTANGLE, kFrameW, kFrameH, GL_RGBA8);
    std::vector<uint8_t> pixels(size_t(kFrameW) * kFrameH * 4, 0x80);
    for (auto _ : state) {
        gl::uploadTexture(texture, pixels.data(), kFrameW * 4, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV);
        glFinish();
    }
    recordInto(state, 8, 0);
}

void BM_BlendedQuad(benchmark::State& state)
{
    useRendererThreads(static_cast<int>(state.range(0)));
    FrameSetup setup;
    if (!setup.ok) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    gl::Texture texture = gl::Texture::create(GL_TEXTURE_RECTANGLE, kFrameW, kFrameH, GL_RGBA8);
    std::vector<uint8_t> pixels(size_t(kFrameW) * kFrameH * 4, 0x80);
    gl::uploadTexture(texture, pixels.data(), kFrameW * 4, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV);
    glViewport(0, 0, kFrameW, kFrameH);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, kFrameW, 0, kFrameH, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    for (auto _ : state) {
        gl::drawTexturedQuad(texture, { 0, 0, kFrameW, kFrameH }, { 0, 0, kFrameW, kFrameH });
        glFinish();
    }
    glDisable(GL_BLEND);
    recordInto(state, 5, 9.5);
}

void BM_ReadBack(benchmark::State& state)
{
    useRendererThreads(static_cast<int>(state.range(0)));
    FrameSetup setup;
    if (!setup.ok) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    glClearColor(0.25f, 0.5f, 0.75f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    std::vector<uint8_t> pixels(size_t(kFrameW) * kFrameH * 4);
    for (auto _ : state) {
        gl::readPixels(0, 0, kFrameW, kFrameH, pixels.data(), kFrameW * 4, GL_RGBA, GL_UNSIGNED_BYTE);
        benchmark::DoNotOptimize(pixels.data());
    }
    recordInto(state, 1, 0);
}

// Two threads first, then the default, for every operation.
BENCHMARK(BM_DisplayAndContext)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_UploadBGRA)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendedQuad)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBack)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
