// Noise reduction, skin smoothing and edge sharpening, each one tiled pass
// per region, on a photo-like RGBA 8-bit image in memory (24 MP, or the
// megapixels in DG_PASS_BENCH_MP), rendered to RGBA 8-bit memory at 1 and 8
// threads; beside them, in the same run, cv::bilateralFilter over the same
// disc as noise reduction at radius 5 (radius 10: d = 21), on 8-bit and float
// RGB. Pin the run with taskset (for example -c 0-7). Medians of the
// iterations print at the end, in milliseconds, with the ratios to OpenCV.

#include "ci/Context.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Image.hpp"
#include "ci/RenderSettings.hpp"
#include "fnd/Data.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct PassSize {
    size_t w, h;
};

// The size is worked out on the first call and kept, so the input, the output buffers and the
// report all use the same one even if the environment changes later.
PassSize passSize()
{
    static const PassSize size = [] {
        double mp = 24;
        // atof gives 0 for text that is not a number, so such a value, like zero or a negative
        // one, leaves the 24 in place.
        if (const char* e = std::getenv("DG_PASS_BENCH_MP"); e && std::atof(e) > 0)
            mp = std::atof(e);
        // The width is 1.5 times the height, so the area is 1.5 h² and h = sqrt(mp * 1e6 * 2 / 3).
        // For 24 megapixels that is 4000, with a width of 6000; other sizes are cut to whole
        // pixels.
        const double h = std::sqrt(mp * 1e6 * 2 / 3);
        return PassSize { size_t(h * 1.5), size_t(h) };
    }();
    return size;
}

// Smooth gradients, a few hard edges and grain: a photograph's mix.
const std::vector<uint8_t>& passInput()
{
    static const std::vector<uint8_t> bytes = [] {
        const auto [w, h] = passSize();
        std::vector<uint8_t> b(w * h * 4);
        uint32_t seed = 77;
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                // The seed is fixed and wraps at 32 bits, so the grain is the same in every run.
                // Its top four bits, 0 to 15, less 8 give a grain of -8 to 7, shared by the three
                // channels of a pixel.
                seed = seed * 1664525u + 1013904223u;
                const int grain = int(seed >> 28) - 8;
                // The coordinates are unsigned, so left of or above the centre the difference
                // wraps; its square wraps back to the right value, since (-3)² is 9 modulo 2^64
                // too. The disc has a radius of h / 3.
                const bool disc = (x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) < h * h / 9;
                // Red runs from 0 to 199 across the width; with the disc and the grain it spans -8
                // to 246, so the clamp below is needed at the dark end, where a plain cast would
                // turn -8 into 248.
                const int r = int(x * 200 / w) + (disc ? 40 : 0) + grain;
                const int g = int(y * 180 / h) + ((x / 97) % 2 ? 30 : 0) + grain;
                const int bl = 90 + int(60 * std::sin(double(x + y) / 150)) + grain;
                uint8_t* p = &b[(y * w + x) * 4];
                p[0] = uint8_t(std::clamp(r, 0, 255));
                p[1] = uint8_t(std::clamp(g, 0, 255));
                p[2] = uint8_t(std::clamp(bl, 0, 255));
                p[3] = 255;
            }
        return b;
    }();
    return bytes;
}

std::map<std::string, std::vector<double>>& passTimes()
{
    static std::map<std::string, std::vector<double>> times;
    return times;
}

// Keeps each iteration's wall time in seconds under the key, because the report wants medians. A
// body that returns false ends the case at once and leaves no sample for that iteration.
template <class F> void timedPass(benchmark::State& state, const std::string& key, F&& body)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!body()) {
            state.SkipWithError("operation failed");
            return;
        }
        passTimes()[key].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// Builds the filter graph once, outside the timing. An unknown filter or a missing output gives
// null, which BM_PassFilter's body turns into a failed iteration.
fnd::Ref<ci::Image> passGraph(const std::string& name)
{
    auto f = ci::filterWithName(name);
    if (!f)
        return nullptr;
    const auto [w, h] = passSize();
    static auto data = fnd::Data::create(passInput().data(), passInput().size());
    auto src = ci::Image::imageWithBitmapData(data, w * 4, { double(w), double(h) }, ci::kCIFormatRGBA8, nullptr);
    // Defaults go in first, since setting them later would overwrite the inputs below.
    // DGProSharpenFilter has no branch of its own here and runs on its defaults.
    f->setDefaults();
    f->setValue(fnd::Value(src), "inputImage");
    if (name == "DGBilateralFilter")
        f->setValue(fnd::Value(5.0), "inputRadius");
    if (name == "DGSkinSmoothingFilter") {
        f->setValue(fnd::Value(10.0), "inputRadius");
        f->setValue(fnd::Value(0.5), "inputEdgeDetail");
        f->setValue(fnd::Value(1.0), "inputIntensity");
    }
    // The crop holds the result to the photo's own rectangle, the one the output buffer is sized
    // for, whatever margin a filter's output may have.
    auto out = f->outputImage();
    return out ? out->imageByCroppingToRect(src->extent()) : nullptr;
}

void BM_PassFilter(benchmark::State& state, std::string name, std::string label)
{
    const int threads = int(state.range(0));
    ci::setRenderThreadCount(size_t(threads));
    auto image = passGraph(name);
    const auto [w, h] = passSize();
    // The buffer is allocated without being filled and is reused by the iterations of the case, so
    // the first render may also pay for touching its pages.
    std::unique_ptr<uint8_t[]> out(new uint8_t[w * h * 4]);
    timedPass(state, label + "/" + std::to_string(threads), [&] {
        // A new context for each iteration puts its creation inside the timing and lets no
        // iteration lean on a context used before.
        auto context = ci::Context::create();
        const bool ok = image
            && context->render(*image, out.get(), w * 4, fnd::makeRect(0, 0, double(w), double(h)), ci::kCIFormatRGBA8,
                nullptr);
        benchmark::DoNotOptimize(out.get());
        return ok;
    });
    // Reached after a failed render too, since timedPass only returns; this case's thread count is
    // not left set for the next one.
    ci::setRenderThreadCount(0);
}

void BM_OpenCVBilateral(benchmark::State& state, bool floats)
{
    const int threads = int(state.range(0));
    cv::setNumThreads(threads);
    const auto [w, h] = passSize();
    // The Mat wraps the shared input without copying it. The const_cast is there because the
    // constructor takes a plain pointer; the pixels are only read, by the conversion below.
    cv::Mat rgba(int(h), int(w), CV_8UC4, const_cast<uint8_t*>(passInput().data()));
    cv::Mat rgb;
    // cv::bilateralFilter takes one or three channels, so alpha has to go. This conversion and the
    // one to float stay outside the timing.
    cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
    // Scaling to 0..1 moves the colour sigma with it: 0.1 here corresponds to 25.5 on the 8-bit
    // scale, close to the 25 used there.
    if (floats)
        rgb.convertTo(rgb, CV_32FC3, 1.0 / 255);
    // Colour sigma of the same order as noise reduction's default edge detail.
    const double sigmaColor = floats ? 0.1 : 25.0;
    timedPass(state, std::string(floats ? "cv32f" : "cv8u") + "/" + std::to_string(threads), [&] {
        // The result is local to the body, so its allocation counts in each iteration.
        cv::Mat dst;
        // A diameter of 21 reaches 10 pixels from the centre, two spatial sigmas of 5.
        cv::bilateralFilter(rgb, dst, 21, sigmaColor, 5.0, cv::BORDER_REFLECT);
        benchmark::DoNotOptimize(dst.data);
        return !dst.empty();
    });
}

// Gives milliseconds, or NAN for a key with no samples, as when a command-line filter leaves the
// case out. NAN also carries through a ratio, so a missing case cannot pass for a time of zero.
double passMedian(const std::string& key)
{
    auto it = passTimes().find(key);
    if (it == passTimes().end() || it->second.empty())
        return NAN;
    auto v = it->second;
    std::sort(v.begin(), v.end());
    // Three samples give index 1, the middle one; an even number gives the upper of the two middle
    // ones.
    return v[v.size() / 2] * 1e3;
}

struct PassReport {
    ~PassReport()
    {
        const auto [w, h] = passSize();
        std::printf("\nOne-pass detail filters on %zu x %zu (%.1f MP), medians:\n", w, h, double(w * h) / 1e6);
        for (const char* what : { "noise5", "cv8u", "cv32f", "skin", "sharpen" })
            for (int n : { 1, 8 })
                std::printf("  %-8s %d thread(s) %10.1f ms\n", what, n, passMedian(std::string(what) + "/" + std::to_string(n)));
        for (int n : { 1, 8 })
            std::printf("  noise r5 / cv::bilateralFilter d 21, %d thread(s): %.2f (8-bit), %.2f (float)\n", n,
                passMedian("noise5/" + std::to_string(n)) / passMedian("cv8u/" + std::to_string(n)),
                passMedian("noise5/" + std::to_string(n)) / passMedian("cv32f/" + std::to_string(n)));
        std::printf("(machine shared with other jobs: figures vary with its load)\n");
    }
} gPassReport;

} // namespace

// The argument is the thread count. Ours and OpenCV's alternate in one run.
BENCHMARK_CAPTURE(BM_PassFilter, noise5, std::string("DGBilateralFilter"), std::string("noise5"))
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Real time is the measure because CPU time of the main thread would leave out the work done on
// other threads.
BENCHMARK_CAPTURE(BM_OpenCVBilateral, u8, false)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_OpenCVBilateral, f32, true)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_PassFilter, skin, std::string("DGSkinSmoothingFilter"), std::string("skin"))
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// The label is the first half of the key in passTimes and has to match a name in the report's
// list, or its median prints as NAN.
BENCHMARK_CAPTURE(BM_PassFilter, sharpen, std::string("DGProSharpenFilter"), std::string("sharpen"))
    ->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
