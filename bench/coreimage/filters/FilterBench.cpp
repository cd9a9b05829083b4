// The built-in filters made by name, beside libvips in the same run, on the
// same 24 MP (6000 × 4000) RGBA 8-bit input in memory, RGBA 8-bit output to
// memory on both sides, at 1 and 8 threads: CIGaussianBlur at σ 2, 10 and 50
// beside vips_gaussblur (both kernels reach ±3σ). CIUnsharpMask,
// CIColorControls and CIColorCube (64³) in megapixels per second, and the
// blur figure σ = 20 on 12 MP with 2 threads. The ratio table prints at the end.

#include "ci/Context.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Image.hpp"
#include "ci/RenderSettings.hpp"
#include "fnd/Data.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <vips/vips.h>

namespace {

// Times filter graphs rendered by the evaluator and the same Gaussian blurs done by libvips, all
// on one generated bitmap, and prints the figures at process exit. A benchmark sets its thread
// count, then hands a body to a shared timer, which stores the mean seconds under a text label in
// a global map. The destructor of the map's owner looks the same labels up to fill its tables, so
// label spelling and benchmark arguments must agree with the loops there. A static object starts
// libvips before main.
constexpr size_t kFltW = 6000, kFltH = 4000;

// Built on the first call and kept until exit, so both sides read the same bytes and the pointers
// handed out stay valid.
const std::vector<uint8_t>& filterBenchInput()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kFltW * kFltH * 4);
        uint32_t seed = 777;
        for (size_t y = 0; y < kFltH; ++y)
            for (size_t x = 0; x < kFltW; ++x) {
                // Unsigned wrap-around is defined, so the fixed seed gives the same noise in every
                // run. Blue takes the top byte, as the low bits of such a generator repeat after
                // short periods.
                seed = seed * 1664525u + 1013904223u;
                uint8_t* p = &b[(y * kFltW + x) * 4];
                // Integer ramp from 0 to 254: x = 3000 gives 127, x = 5999 gives 254.
                p[0] = uint8_t(x * 255 / kFltW);
                p[1] = uint8_t(y * 255 / kFltH);
                p[2] = uint8_t(seed >> 24);
                p[3] = 255;
            }
        return b;
    }();
    return bytes;
}

struct FilterBenchTimes {
    std::map<std::string, double> seconds;
    ~FilterBenchTimes();
};
// Destroyed after main returns, when the benchmarks have run, and that is what prints the tables.
FilterBenchTimes gFilterTimes;

template <class F> void timedFilter(benchmark::State& state, const std::string& label, F&& body)
{
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A failed body leaves no entry under its label, so the table shows nan for it and not a
        // mean over fewer runs.
        if (!body()) {
            state.SkipWithError("operation failed");
            return;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (state.iterations() > 0)
        gFilterTimes.seconds[label] = total / double(state.iterations());
}

FilterBenchTimes::~FilterBenchTimes()
{
    // A label that was not recorded, as when a benchmark filter left it out, gives NAN, which
    // carries through the ratios and rates below. Testing with count first keeps the lookup from
    // inserting a zero.
    auto ms = [&](const std::string& k) { return seconds.count(k) ? seconds[k] * 1e3 : NAN; };
    std::printf("\nCIGaussianBlur beside vips_gaussblur (ours / libvips, below 1 is faster):\n");
    for (int sigma : { 2, 10, 50 })
        for (int n : { 1, 8 }) {
            std::string key = "blur" + std::to_string(sigma) + "/" + std::to_string(n);
            std::printf("  sigma %2d  %d thread%s  ours %8.1f ms  libvips %8.1f ms  ratio %.2f\n",
                sigma, n, n == 1 ? " " : "s", ms("ci/" + key), ms("vips/" + key),
                ms("ci/" + key) / ms("vips/" + key));
        }
    std::printf("\nThroughput (24 MP):\n");
    for (const char* op : { "CIUnsharpMask", "CIColorControls", "CIColorCube" })
        for (int n : { 1, 8 }) {
            std::string key = std::string("ci/") + op + "/" + std::to_string(n);
            // Megapixels over seconds: 120 ms gives 24 / 0.12 = 200 MP/s.
            std::printf("  %-16s %d thread%s  %8.1f ms  %7.1f MP/s\n", op, n, n == 1 ? " " : "s",
                ms(key), 24.0 / (ms(key) / 1e3));
        }
    std::printf("\nCIGaussianBlur sigma 20 on 12 MP, 2 threads: %.1f ms\n", ms("fig/blur20-12MP"));
    std::printf("(machine shared with other jobs: figures vary with its load)\n");
}

// The row stride stays that of the full bitmap whatever the crop. For 4000 × 3000 the rectangle
// starts at y = 1000 and ends at 4000, the full height.
fnd::Ref<ci::Image> filterBenchSource(size_t w, size_t h)
{
    const auto& in = filterBenchInput();
    static auto data = fnd::Data::create(in.data(), in.size());
    return ci::Image::imageWithBitmapData(
        data, kFltW * 4, { double(kFltW), double(kFltH) }, ci::kCIFormatRGBA8, nullptr)
        ->imageByCroppingToRect(fnd::makeRect(0, double(kFltH - h), double(w), double(h)));
}

fnd::Ref<fnd::Data> identityCube64()
{
    static auto data = [] {
        constexpr int n = 64;
        std::vector<float> cube(size_t(n) * n * n * 4);
        size_t i = 0;
        for (int b = 0; b < n; ++b)
            for (int g = 0; g < n; ++g)
                for (int r = 0; r < n; ++r) {
                    // Red runs fastest and blue slowest, four floats an entry, so r = 1, g = b = 0
                    // starts at index 4. Dividing by 63 makes the last entry exactly 1.
                    cube[i++] = float(r) / (n - 1);
                    cube[i++] = float(g) / (n - 1);
                    cube[i++] = float(b) / (n - 1);
                    cube[i++] = 1;
                }
        return fnd::Data::create(cube.data(), cube.size() * sizeof(float));
    }();
    return data;
}

/// The named filter over the source with its defaults and the given settings, cropped to the
/// source.
fnd::Ref<ci::Image> filterGraph(
    const std::string& name, const fnd::Ref<ci::Image>& src, double sigma)
{
    auto f = ci::filterWithName(name);
    // Defaults go in before the settings below, which they would otherwise overwrite.
    f->setDefaults();
    f->setValue(fnd::Value(src), "inputImage");
    if (name == "CIGaussianBlur")
        f->setValue(fnd::Value(sigma), "inputRadius");
    if (name == "CIColorControls") {
        f->setValue(fnd::Value(1.2), "inputSaturation");
        f->setValue(fnd::Value(0.05), "inputBrightness");
        f->setValue(fnd::Value(1.1), "inputContrast");
    }
    if (name == "CIColorCube") {
        f->setValue(fnd::Value(64), "inputCubeDimension");
        f->setValue(fnd::Value(identityCube64()), "inputCubeData");
    }
    auto out = f->outputImage();
    // The crop gives the render a rectangle of the source's size. A null result is caught by the
    // callers' bodies, which then report failure.
    return out ? out->imageByCroppingToRect(src->extent()) : nullptr;
}

// Context creation and the output allocation count towards the time. The buffer is not zeroed, so
// its pages are first touched by the render.
bool renderFilterBench(const ci::Image& image)
{
    cg::Rect e = image.extent();
    size_t w = size_t(e.size.width), h = size_t(e.size.height);
    std::unique_ptr<uint8_t[]> out(new uint8_t[w * h * 4]);
    auto context = ci::Context::create();
    bool ok = context->render(image, out.get(), w * 4, e, ci::kCIFormatRGBA8, nullptr);
    benchmark::DoNotOptimize(out.get());
    return ok;
}

// The graph is built before the timer starts, so the rows measure rendering alone.
void BM_OurBlur(benchmark::State& state)
{
    const int sigma = int(state.range(0)), threads = int(state.range(1));
    ci::setRenderThreadCount(size_t(threads));
    auto image = filterGraph("CIGaussianBlur", filterBenchSource(kFltW, kFltH), sigma);
    timedFilter(state, "ci/blur" + std::to_string(sigma) + "/" + std::to_string(threads),
        [&] { return image && renderFilterBench(*image); });
    ci::setRenderThreadCount(0);
}

// Loading, blurring and writing out are all timed. The amplitude limit sits just under exp(-4.5),
// the value at 3σ: for σ = 2 the tap at 6 stays and the one at 7, about 0.002, goes.
void BM_VipsBlur(benchmark::State& state)
{
    const int sigma = int(state.range(0)), threads = int(state.range(1));
    vips_concurrency_set(threads);
    const auto& bytes = filterBenchInput();
    timedFilter(state, "vips/blur" + std::to_string(sigma) + "/" + std::to_string(threads), [&] {
        // Libvips wraps this memory without copying it, so the bytes must outlive the image.
        VipsImage* in = vips_image_new_from_memory(
            bytes.data(), bytes.size(), int(kFltW), int(kFltH), 4, VIPS_FORMAT_UCHAR);
        VipsImage* out = nullptr;
        // The kernel ends where exp(-x² / 2σ²) falls below min_ampl: just past ±3σ.
        bool ok = in
            && !vips_gaussblur(
                in, &out, double(sigma), "min_ampl", std::exp(-4.5) * 0.999, nullptr);
        if (ok) {
            size_t size = 0;
            // Libvips evaluates lazily: the pixels are computed here, into a new buffer that the
            // caller must free.
            void* mem = vips_image_write_to_memory(out, &size);
            ok = mem != nullptr;
            benchmark::DoNotOptimize(mem);
            g_free(mem);
        }
        if (out)
            g_object_unref(out);
        if (in)
            g_object_unref(in);
        return ok;
    });
}

void BM_OurFilter(benchmark::State& state, std::string name)
{
    const int threads = int(state.range(0));
    ci::setRenderThreadCount(size_t(threads));
    auto image = filterGraph(name, filterBenchSource(kFltW, kFltH), 0);
    timedFilter(state, "ci/" + name + "/" + std::to_string(threads),
        [&] { return image && renderFilterBench(*image); });
    ci::setRenderThreadCount(0);
}

void BM_FigureFilterBlur20(benchmark::State& state)
{
    ci::setRenderThreadCount(2);
    auto image = filterGraph("CIGaussianBlur", filterBenchSource(4000, 3000), 20);
    timedFilter(state, "fig/blur20-12MP", [&] { return image && renderFilterBench(*image); });
    ci::setRenderThreadCount(0);
}

struct FilterVipsStart {
    FilterVipsStart()
    {
        if (VIPS_INIT("coreimage_filter_bench"))
            std::abort();
        // With no operation cache, no result is held over from one iteration to the next.
        vips_cache_set_max(0);
    }
} gFilterVipsStart;

} // namespace

// Wall time is used because the work is spread over threads whose CPU time the main thread's clock
// would miss.
BENCHMARK(BM_OurBlur)
    ->ArgsProduct({ { 2, 10, 50 }, { 1, 8 } })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_VipsBlur)
    ->ArgsProduct({ { 2, 10, 50 }, { 1, 8 } })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_OurFilter, unsharp, std::string("CIUnsharpMask"))
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_OurFilter, controls, std::string("CIColorControls"))
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_OurFilter, cube, std::string("CIColorCube"))
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_FigureFilterBlur20)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
