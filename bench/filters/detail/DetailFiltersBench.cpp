// The engine's detail filters made by name on one 24 MP (6000 × 4000) RGBA
// 8-bit image in memory, rendered to RGBA 8-bit memory, at one thread and at
// all cores: the Gaussian pyramid blur at σ 2, 10, 20, 50 and 100 beside
// vips_gaussblur at σ 20 (kernel to ±3σ) in the same run, noise reduction at
// radius 1, 2 and 5, and edge sharpening and skin smoothing at their
// defaults (skin smoothing at intensity 1). Figures and the libvips ratio
// print at the end, in milliseconds and megapixels per second.
//
// For scripts/bench-peers (bench/peers/PeerCase.hpp, each side a case of its
// own at 1 and 8 threads): noise reduction at radius 5 beside OpenCV's
// cv::bilateralFilter over the same disc of radius 2r (diameter 4r + 1,
// sigmaSpace r, sigmaColor 25 of 255) on the same pixels as 8-bit RGB (the
// peer takes 1 or 3 channels, so alpha is left out on its side), on the
// 1000 × 1000 top-left corner of the image (ours takes tens of seconds on
// 24 MP); edge
// sharpening and skin smoothing as ours alone (no sensible peer filter).

#include "PeerCase.hpp"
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
#include <thread>
#include <vector>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vips/vips.h>

namespace {

// 6000 × 4000 gives 24 MP, or 96,000,000 bytes in RGBA 8-bit.
constexpr size_t kDetailW = 6000, kDetailH = 4000;
constexpr double kDetailMP = double(kDetailW * kDetailH) / 1e6;

// The standard lets hardware_concurrency return 0 when the count is unknown; that becomes 1.
int allCores() { return int(std::max(1u, std::thread::hardware_concurrency())); }

// Built on the first call and shared by the engine, libvips and OpenCV cases, so they read the
// same pixels. The fixed seed makes the image the same in every run.
const std::vector<uint8_t>& detailBenchInput()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kDetailW * kDetailH * 4);
        uint32_t seed = 4242;
        for (size_t y = 0; y < kDetailH; ++y)
            for (size_t x = 0; x < kDetailW; ++x) {
                // The unsigned product wraps modulo 2^32. Blue takes the top byte of the state,
                // since the low bits of such a generator repeat after short periods.
                seed = seed * 1664525u + 1013904223u;
                uint8_t* p = &b[(y * kDetailW + x) * 4];
                // Integer ramps: x = 3000 gives 127 and the last column, 5999, gives 254. Green
                // does the same down the rows, so the image mixes smooth gradients with noise.
                p[0] = uint8_t(x * 255 / kDetailW);
                p[1] = uint8_t(y * 255 / kDetailH);
                p[2] = uint8_t(seed >> 24);
                p[3] = 255;
            }
        return b;
    }();
    return bytes;
}

std::map<std::string, double>& detailTimes()
{
    static std::map<std::string, double> times;
    return times;
}

// Stores the mean seconds per iteration under the label, measured around the body alone. A body
// that returns false ends the case with an error and stores nothing, which the report later shows
// as nan.
template <class F> void timedDetail(benchmark::State& state, const std::string& label, F&& body)
{
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!body()) {
            state.SkipWithError("operation failed");
            return;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (state.iterations() > 0)
        detailTimes()[label] = total / double(state.iterations());
}

// The data object is made once and reused, while each call returns a new image over it.
fnd::Ref<ci::Image> detailSource()
{
    const auto& in = detailBenchInput();
    static auto data = fnd::Data::create(in.data(), in.size());
    return ci::Image::imageWithBitmapData(
        data, kDetailW * 4, { double(kDetailW), double(kDetailH) }, ci::kCIFormatRGBA8, nullptr);
}

// Sets up the filter and returns its output image, or null if the name is unknown or the filter
// gives no output. The value reaches only the blur and the bilateral filter, as their radius;
// sharpening ignores it and skin smoothing uses the fixed inputs below.
fnd::Ref<ci::Image> detailGraph(const std::string& name, double value)
{
    auto f = ci::filterWithName(name);
    if (!f)
        return nullptr;
    auto src = detailSource();
    f->setDefaults();
    f->setValue(fnd::Value(src), "inputImage");
    if (name == "DGGaussianPyramidBlur" || name == "DGBilateralFilter")
        f->setValue(fnd::Value(value), "inputRadius");
    if (name == "DGSkinSmoothingFilter") {
        f->setValue(fnd::Value(10.0), "inputRadius");
        f->setValue(fnd::Value(0.5), "inputEdgeDetail");
        f->setValue(fnd::Value(1.0), "inputIntensity");
    }
    auto out = f->outputImage();
    // The crop holds the result to the source rectangle, whatever extent the filter reports, so
    // each render covers the same 24 MP.
    return out ? out->imageByCroppingToRect(src->extent()) : nullptr;
}

// Context and buffer are new on each call, so their cost is part of the measured time. The array
// form of new used here leaves the bytes uninitialised, which avoids a clearing pass before the
// render.
bool renderDetail(const ci::Image& image)
{
    std::unique_ptr<uint8_t[]> out(new uint8_t[kDetailW * kDetailH * 4]);
    auto context = ci::Context::create();
    bool ok = context->render(image, out.get(), kDetailW * 4,
        fnd::makeRect(0, 0, double(kDetailW), double(kDetailH)), ci::kCIFormatRGBA8, nullptr);
    benchmark::DoNotOptimize(out.get());
    return ok;
}

// The second part is a mode and not a count: "pyramid20/1" is one thread, "pyramid20/0" is all
// cores. The report builds its keys the same way, so both ends have to change together.
std::string detailKey(const std::string& what, int threads) { return what + "/" + std::to_string(threads); }

// The graph is made before the clock starts, so the figure covers only renderDetail. The label and
// the whole-number value form the key, such as "noise" and 5 for "noise5".
void BM_DetailFilter(benchmark::State& state, std::string name, std::string label)
{
    const double value = double(state.range(0));
    const int threads = state.range(1) == 0 ? allCores() : int(state.range(1));
    ci::setRenderThreadCount(size_t(threads));
    auto image = detailGraph(name, value);
    timedDetail(state, detailKey(label + std::to_string(int(value)), state.range(1) == 0 ? 0 : 1),
        [&] { return image && renderDetail(*image); });
    ci::setRenderThreadCount(0);
}

void BM_VipsGaussblur(benchmark::State& state)
{
    const int sigma = int(state.range(0));
    const int threads = state.range(1) == 0 ? allCores() : int(state.range(1));
    vips_concurrency_set(threads);
    const auto& bytes = detailBenchInput();
    timedDetail(state, detailKey("vips" + std::to_string(sigma), state.range(1) == 0 ? 0 : 1), [&] {
        // libvips wraps this memory without copying it, so the bytes have to outlive the image;
        // the static input does.
        VipsImage* in
            = vips_image_new_from_memory(bytes.data(), bytes.size(), int(kDetailW), int(kDetailH), 4, VIPS_FORMAT_UCHAR);
        VipsImage* out = nullptr;
        // A Gaussian falls to exp(-4.5), about 0.0111, at 3σ, which is 60 pixels at σ 20. The
        // factor 0.999 puts the threshold just below that, so the sample at exactly 3σ stays in
        // the kernel. The call returns 0 on success, hence the negation.
        bool ok = in && !vips_gaussblur(in, &out, double(sigma), "min_ampl", std::exp(-4.5) * 0.999, nullptr);
        if (ok) {
            size_t size = 0;
            // libvips evaluates lazily: the blur call only sets up the pipeline and the pixels are
            // computed here, so this write has to stay inside the timed body. The returned block
            // belongs to the caller.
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

struct DetailReport {
    ~DetailReport()
    {
        auto& t = detailTimes();
        // A case that was filtered out or failed has no entry and gives NaN, which carries through
        // to the rates and ratios. Testing with count first keeps the lookup from inserting a
        // zero.
        auto ms = [&](const std::string& k) { return t.count(k) ? t[k] * 1e3 : NAN; };
        auto line = [&](const char* what, const std::string& key) {
            // Runs through the two modes of detailKey. A time of 0.048 s prints as 48 ms and 24 /
            // 0.048 = 500 MP/s.
            for (int n : { 1, 0 })
                std::printf("  %-28s %-9s %9.1f ms  %7.1f MP/s\n", what, n ? "1 thread" : "all cores",
                    ms(detailKey(key, n)), kDetailMP / (ms(detailKey(key, n)) / 1e3));
        };
        std::printf("\nEngine detail filters on 24 MP (%d cores):\n", allCores());
        for (int s : { 2, 10, 20, 50, 100 })
            line(("pyramid blur sigma " + std::to_string(s)).c_str(), "pyramid" + std::to_string(s));
        line("vips_gaussblur sigma 20", "vips20");
        // A ratio of times, so 0.50 means the pyramid took half as long as libvips.
        for (int n : { 1, 0 })
            std::printf("  pyramid / libvips at sigma 20, %-9s: %.2f\n", n ? "1 thread" : "all cores",
                ms(detailKey("pyramid20", n)) / ms(detailKey("vips20", n)));
        for (int r : { 1, 2, 5 })
            line(("noise reduction radius " + std::to_string(r)).c_str(), "noise" + std::to_string(r));
        line("edge sharpening (defaults)", "sharpen0");
        line("skin smoothing (defaults)", "skin0");
        std::printf("(machine shared with other jobs: figures vary with its load)\n");
    }
} gDetailReport;

// A namespace-scope object, so libvips is initialised before main runs any case that calls it.
struct DetailVipsStart {
    DetailVipsStart()
    {
        if (VIPS_INIT("engine_filters_bench"))
            std::abort();
        // Turns off the libvips operation cache, so that a repeated blur is computed again and not
        // answered from an earlier result.
        vips_cache_set_max(0);
    }
} gDetailVipsStart;

// ---- Pairs for scripts/bench-peers

peers::Side detailOurSide(const std::string& filter, double value)
{
    // The slot is shared by the lambdas: the second fills it and the third renders from it. The
    // third dereferences it without a test, so it may run only after the second has returned true.
    auto image = std::make_shared<fnd::Ref<ci::Image>>();
    return { [](int n) { ci::setRenderThreadCount(size_t(n)); },
        [=] {
            *image = detailGraph(filter, value);
            return *image != nullptr;
        },
        [image] { return renderDetail(**image); } };
}

constexpr int kNoiseSide = 1000;

peers::Side noiseOurSide(double radius)
{
    auto image = std::make_shared<fnd::Ref<ci::Image>>();
    return { [](int n) { ci::setRenderThreadCount(size_t(n)); },
        [=] {
            auto f = ci::filterWithName("DGBilateralFilter");
            if (!f)
                return false;
            const cg::Rect corner = fnd::makeRect(0, 0, kNoiseSide, kNoiseSide);
            f->setDefaults();
            // The input is cropped before filtering, so the filter works on the same 1000 × 1000
            // pixels as the peer and not on the 24 MP image. The output is cropped again to keep
            // that size.
            f->setValue(fnd::Value(detailSource()->imageByCroppingToRect(corner)), "inputImage");
            f->setValue(fnd::Value(radius), "inputRadius");
            auto out = f->outputImage();
            *image = out ? out->imageByCroppingToRect(corner) : nullptr;
            return *image != nullptr;
        },
        [image] {
            std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(kNoiseSide) * kNoiseSide * 4]);
            auto context = ci::Context::create();
            bool ok = context->render(**image, out.get(), size_t(kNoiseSide) * 4, (*image)->extent(), ci::kCIFormatRGBA8, nullptr);
            benchmark::DoNotOptimize(out.get());
            return ok;
        } };
}

// Used by both sides, so that a change of radius keeps the pair comparable.
constexpr int kNoiseRadius = 5;

peers::Side noisePeerSide()
{
    auto rgb = std::make_shared<cv::Mat>();
    return { [](int n) { cv::setNumThreads(n); },
        [rgb] {
            const auto& bytes = detailBenchInput();
            // The matrix is only a header over the shared input. The cast is needed because the
            // constructor takes a mutable pointer, and the pixels are only read: cvtColor writes
            // to the separate storage of rgb.
            cv::Mat rgba(int(kDetailH), int(kDetailW), CV_8UC4, const_cast<uint8_t*>(bytes.data()));
            cv::cvtColor(rgba(cv::Rect(0, 0, kNoiseSide, kNoiseSide)), *rgb, cv::COLOR_RGBA2RGB);
            return !rgb->empty();
        },
        [rgb] {
            cv::Mat out; // fresh, as ours renders into fresh memory
            // For radius 5 the diameter is 4 · 5 + 1 = 21. The source stays unchanged, so each run
            // filters the same pixels.
            cv::bilateralFilter(*rgb, out, 4 * kNoiseRadius + 1, 25.0, double(kNoiseRadius));
            benchmark::DoNotOptimize(out.data);
            return !out.empty();
        } };
}

// Rows with the same first name form a pair. The 0 given for sharpening and skin smoothing is a
// filler that detailGraph doesn't use for them.
const peers::Registration gDetailPairs[] = {
    { "noise_r5", "ours", 1, [] { return noiseOurSide(kNoiseRadius); } },
    { "noise_r5", "peer", 1, [] { return noisePeerSide(); } },
    { "edge_sharpen", "ours", 1, [] { return detailOurSide("DGProSharpenFilter", 0); } },
    { "skin_smoothing", "ours", 1, [] { return detailOurSide("DGSkinSmoothingFilter", 0); } },
};

} // namespace

// Second argument: 1 thread, or 0 for all cores.
BENCHMARK_CAPTURE(BM_DetailFilter, pyramid, std::string("DGGaussianPyramidBlur"), std::string("pyramid"))
    ->ArgsProduct({ { 2, 10, 20, 50, 100 }, { 1, 0 } })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
// Only σ 20, the one libvips key the report looks up.
BENCHMARK(BM_VipsGaussblur)->ArgsProduct({ { 20 }, { 1, 0 } })->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
// These radii match the list in the report; one added here is timed but needs adding there to be
// printed.
BENCHMARK_CAPTURE(BM_DetailFilter, noise, std::string("DGBilateralFilter"), std::string("noise"))
    ->ArgsProduct({ { 1, 2, 5 }, { 1, 0 } })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
// The single 0 has no effect on the filter, but it becomes part of the key "sharpen0" that the
// report reads.
BENCHMARK_CAPTURE(BM_DetailFilter, sharpen, std::string("DGProSharpenFilter"), std::string("sharpen"))
    ->ArgsProduct({ { 0 }, { 1, 0 } })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
// Here too the 0 only completes the key, "skin0"; radius, edge detail and intensity are set in
// detailGraph.
BENCHMARK_CAPTURE(BM_DetailFilter, skin, std::string("DGSkinSmoothingFilter"), std::string("skin"))
    ->ArgsProduct({ { 0 }, { 1, 0 } })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
