// The evaluator beside libvips (C API, in process), each side a case of its
// own for scripts/bench-peers (bench/peers/PeerCase.hpp: cold first call,
// warm repeats, peak memory), at 1 and 8 threads, input in memory and output
// to fresh memory on both sides:
// - lanczos: 24 MP (6000 × 4000) RGBA 8-bit reduced to 25 % by Lanczos-3;
//   the peer vips_resize with the Lanczos-3 kernel and gap 0 (one Lanczos
//   over the whole reduction: its default gap 2 shrinks by boxes first);
// - blur: Gaussian σ 10 on RGBA 8-bit (both kernels reach ±3σ), the peer
//   vips_gaussblur;
// - matrix: a 3 × 3 colour matrix on RGBA 8-bit, the peer vips_recomb and a
//   cast to 8 bits;
// - points: five linear point kernels on RGBA 8-bit, the peer 5 × vips_linear;
// - points_float: three linear point kernels on RGBA float (32-bit) in and
//   out, the peer 3 × vips_linear on a float image.
// Also: the latency of abort during a 30 MP render, and three figures on 2
// threads (12 MP RGBA16 provider through five point kernels into ARGB8 with a
// colour conversion; blur σ = 20 on 12 MP; Lanczos of 24 MP to 25 %).

#include "PeerCase.hpp"
#include "PrimitiveGraphs.hpp"

#include "ci/Context.hpp"
#include "ci/Image.hpp"
#include "ci/RenderSettings.hpp"
#include "fnd/Dictionary.hpp"

#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBenchW = 6000, kBenchH = 4000;

const std::vector<uint8_t>& benchInput()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kBenchW * kBenchH * 4);
        uint32_t seed = 12345;
        for (size_t y = 0; y < kBenchH; ++y)
            for (size_t x = 0; x < kBenchW; ++x) {
                seed = seed * 1664525u + 1013904223u;
                uint8_t* p = &b[(y * kBenchW + x) * 4];
                p[0] = uint8_t(x * 255 / kBenchW);
                p[1] = uint8_t(y * 255 / kBenchH);
                p[2] = uint8_t(seed >> 24);
                p[3] = 255;
            }
        return b;
    }();
    return bytes;
}

std::map<std::string, double> gFigureSeconds;

template<class F>
void timed(benchmark::State& state, const std::string& label, F&& body)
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
        gFigureSeconds[label] = total / double(state.iterations());
}

struct FigureReport {
    ~FigureReport()
    {
        for (const auto& [label, seconds] : gFigureSeconds)
            std::printf("  %-26s %8.1f ms\n", label.c_str(), seconds * 1e3);
    }
} gFigureReport;

const std::vector<float>& floatInput()
{
    static const std::vector<float> values = [] {
        const auto& bytes = benchInput();
        std::vector<float> f(bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i)
            f[i] = float(bytes[i]) / 255.0f;
        return f;
    }();
    return values;
}

// ---- Ours -------------------------------------------------------------------------

fnd::Ref<ci::Image> ourSource()
{
    const auto& in = benchInput();
    static auto data = fnd::Data::create(in.data(), in.size());
    return ci::Image::imageWithBitmapData(data, kBenchW * 4, { double(kBenchW), double(kBenchH) }, ci::kCIFormatRGBA8, nullptr);
}

fnd::Ref<ci::Image> ourFloatSource()
{
    const auto& in = floatInput();
    static auto data = fnd::Data::create(in.data(), in.size() * sizeof(float));
    return ci::Image::imageWithBitmapData(
        data, kBenchW * 16, { double(kBenchW), double(kBenchH) }, ci::kCIFormatRGBAf, nullptr);
}

fnd::Ref<ci::Image> ourGraph(const std::string& op)
{
    if (op == "points_float")
        return cibench::linearChain(ourFloatSource(), 3);
    return cibench::primitiveGraph(op, ourSource());
}

bool ourRender(const ci::Image& image, ci::Format format = ci::kCIFormatRGBA8, size_t pixelBytes = 4)
{
    cg::Rect e = image.extent();
    size_t w = size_t(e.size.width), h = size_t(e.size.height);
    std::unique_ptr<uint8_t[]> out(new uint8_t[w * h * pixelBytes]); // fresh, as libvips allocates its output
    auto context = ci::Context::create();
    bool ok = context->render(image, out.get(), w * pixelBytes, e, format, nullptr);
    benchmark::DoNotOptimize(out.get());
    return ok;
}

peers::Side ourSide(const std::string& op)
{
    auto image = std::make_shared<fnd::Ref<ci::Image>>();
    return { [](int n) { ci::setRenderThreadCount(size_t(n)); },
        [op, image] {
            *image = ourGraph(op);
            return *image != nullptr;
        },
        [op, image] {
            return op == "points_float" ? ourRender(**image, ci::kCIFormatRGBAf, 16) : ourRender(**image);
        } };
}

// ---- libvips ----------------------------------------------------------------------

VipsImage* vipsGraph(const std::string& op, VipsImage* in, std::vector<VipsImage*>& temps)
{
    VipsImage* out = nullptr;
    if (op == "lanczos") {
        // gap 0: one Lanczos over the whole reduction, the fastest road of libvips here
        // (its default gap of 2 shrinks by boxes first and then reduces, far slower on an
        // image in memory).
        if (vips_resize(in, &out, 0.25, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr))
            return nullptr;
        return out;
    }
    if (op == "blur") {
        // The kernel ends where exp(-x² / 2σ²) falls below min_ampl: just past ±3σ.
        if (vips_gaussblur(in, &out, 10.0, "min_ampl", std::exp(-4.5) * 0.999, nullptr))
            return nullptr;
        return out;
    }
    if (op == "matrix") {
        // The 3 × 3 matrix with alpha passed through, cast back to 8 bits.
        static const double m[16] = { 0.8, 0.15, 0.05, 0, 0.1, 0.85, 0.05, 0, 0.05, 0.1, 0.85, 0, 0, 0, 0, 1 };
        VipsImage* matrix = vips_image_new_matrix_from_array(4, 4, m, 16);
        VipsImage* f = nullptr;
        int bad = vips_recomb(in, &f, matrix, nullptr);
        g_object_unref(matrix);
        if (bad)
            return nullptr;
        temps.push_back(f);
        if (vips_cast_uchar(f, &out, nullptr))
            return nullptr;
        return out;
    }
    if (op == "points_float") {
        VipsImage* cur = in;
        for (size_t i = 0; i < 3; ++i) {
            double a[4] = { cibench::kLinearMaps[i][0], cibench::kLinearMaps[i][0], cibench::kLinearMaps[i][0], 1 };
            double b[4] = { cibench::kLinearMaps[i][1], cibench::kLinearMaps[i][1], cibench::kLinearMaps[i][1], 0 };
            VipsImage* next = nullptr;
            if (vips_linear(cur, &next, a, b, 4, nullptr))
                return nullptr;
            if (i < 2)
                temps.push_back(next);
            cur = next;
        }
        return cur;
    }
    VipsImage* cur = in;
    for (size_t i = 0; i < 5; ++i) {
        double a[4] = { cibench::kLinearMaps[i][0], cibench::kLinearMaps[i][0], cibench::kLinearMaps[i][0], 1 };
        double b[4] = { cibench::kLinearMaps[i][1] * 255, cibench::kLinearMaps[i][1] * 255, cibench::kLinearMaps[i][1] * 255, 0 };
        VipsImage* next = nullptr;
        int bad = i == 4 ? vips_linear(cur, &next, a, b, 4, "uchar", TRUE, nullptr) : vips_linear(cur, &next, a, b, 4, nullptr);
        if (bad)
            return nullptr;
        if (i < 4)
            temps.push_back(next);
        cur = next;
    }
    return cur;
}

bool vipsRender(const std::string& op)
{
    const bool isFloat = op == "points_float";
    const void* pixels = isFloat ? static_cast<const void*>(floatInput().data()) : benchInput().data();
    const size_t size = benchInput().size() * (isFloat ? sizeof(float) : 1);
    VipsImage* in = vips_image_new_from_memory(
        pixels, size, int(kBenchW), int(kBenchH), 4, isFloat ? VIPS_FORMAT_FLOAT : VIPS_FORMAT_UCHAR);
    std::vector<VipsImage*> temps;
    VipsImage* out = in ? vipsGraph(op, in, temps) : nullptr;
    bool ok = false;
    if (out) {
        size_t size = 0;
        void* mem = vips_image_write_to_memory(out, &size);
        ok = mem != nullptr;
        benchmark::DoNotOptimize(mem);
        g_free(mem);
        g_object_unref(out);
    }
    for (auto* t : temps)
        g_object_unref(t);
    if (in)
        g_object_unref(in);
    return ok;
}

peers::Side vipsSide(const std::string& op)
{
    return { [](int n) { vips_concurrency_set(n); },
        [op] {
            if (op == "points_float")
                floatInput();
            return !benchInput().empty();
        },
        [op] { return vipsRender(op); } };
}

// ---- Abort latency and the 2-thread figures ----------------------------------------

void BM_AbortLatency(benchmark::State& state)
{
    ci::setRenderThreadCount(0);
    std::vector<uint8_t> in(size_t(6000) * 5000 * 4, 128);
    auto data = fnd::Data::create(std::move(in));
    auto image = ci::Image::imageWithBitmapData(data, 6000 * 4, { 6000, 5000 }, ci::kCIFormatRGBA8, nullptr)
                     ->imageByGaussianBlur(10);
    std::vector<uint8_t> out(size_t(6000) * 5000 * 4);
    double worst = 0, total = 0;
    int runs = 0;
    for (auto _ : state) {
        auto context = ci::Context::create();
        auto result = std::async(std::launch::async, [&] {
            bool ok = context->render(*image, out.data(), 6000 * 4, fnd::makeRect(0, 0, 6000, 5000), ci::kCIFormatRGBA8,
                nullptr);
            return std::make_pair(ok, std::chrono::steady_clock::now());
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(150)); // let the render get going
        auto start = std::chrono::steady_clock::now();
        context->abort();
        auto [ok, end] = result.get();
        double latency = ok ? 0 : std::chrono::duration<double>(end - start).count();
        worst = std::max(worst, latency);
        total += latency;
        ++runs;
    }
    state.counters["worst_ms"] = worst * 1e3;
    gFigureSeconds["abort"] = runs ? total / runs : 0;
}

// Five point kernels over a 12 MP RGBA16 provider in sRGB, out as ARGB8 in Adobe RGB.
class Bench16Provider final : public fnd::Object, public ci::ImageProvider {
public:
    void provideImageData(void* data, size_t rowBytes, size_t x, size_t y, size_t w, size_t h, const fnd::Value&) override
    {
        for (size_t r = 0; r < h; ++r) {
            auto* p = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(data) + r * rowBytes);
            for (size_t c = 0; c < w; ++c, p += 4) {
                p[0] = uint16_t((x + c) * 16);
                p[1] = uint16_t((y + r) * 16);
                p[2] = 30000;
                p[3] = 65535;
            }
        }
    }
};

void BM_FigureProviderPoints(benchmark::State& state)
{
    ci::setRenderThreadCount(2);
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    auto p3 = cg::ColorSpace::createWithName(cg::kCGColorSpaceAdobeRGB1998);
    auto options = fnd::Value(fnd::Dictionary::create({ { fnd::Value(ci::kCIImageProviderTileSize), fnd::Value(int64_t(256)) } }));
    auto img = ci::Image::imageWithImageProvider(fnd::make<Bench16Provider>(), 4000, 3000, ci::kCIFormatRGBA16, srgb, options);
    img = cibench::linearChain(img, 5);
    timed(state, "fig/provider-points-12MP", [&] {
        std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(4000) * 3000 * 4]);
        auto context = ci::Context::create();
        return context->render(*img, out.get(), 4000 * 4, img->extent(), ci::kCIFormatARGB8, p3.get());
    });
    ci::setRenderThreadCount(0);
}

void BM_FigureBlur20(benchmark::State& state)
{
    ci::setRenderThreadCount(2);
    auto src = ourSource()->imageByCroppingToRect(fnd::makeRect(0, 0, 4000, 3000));
    auto img = src->imageByGaussianBlur(20)->imageByCroppingToRect(src->extent());
    timed(state, "fig/blur20-12MP", [&] { return ourRender(*img); });
    ci::setRenderThreadCount(0);
}

void BM_FigureLanczos(benchmark::State& state)
{
    ci::setRenderThreadCount(2);
    auto img = ourGraph("lanczos");
    timed(state, "fig/lanczos-24MP", [&] { return ourRender(*img); });
    ci::setRenderThreadCount(0);
}

struct VipsStart {
    VipsStart()
    {
        if (VIPS_INIT("coreimage_evaluator_bench"))
            std::abort();
        vips_cache_set_max(0); // every iteration computes
    }
} gVipsStart;


// Warm repeats a process: three (a call takes 0.05 to 2 s).
const peers::Registration gPairs[] = {
    { "ci_lanczos_rgba8", "ours", 3, [] { return ourSide("lanczos"); } },
    { "ci_lanczos_rgba8", "peer", 3, [] { return vipsSide("lanczos"); } },
    { "ci_blur10_rgba8", "ours", 3, [] { return ourSide("blur"); } },
    { "ci_blur10_rgba8", "peer", 3, [] { return vipsSide("blur"); } },
    { "ci_matrix_rgba8", "ours", 3, [] { return ourSide("matrix"); } },
    { "ci_matrix_rgba8", "peer", 3, [] { return vipsSide("matrix"); } },
    { "ci_points5_rgba8", "ours", 3, [] { return ourSide("points"); } },
    { "ci_points5_rgba8", "peer", 3, [] { return vipsSide("points"); } },
    { "ci_points3_float", "ours", 3, [] { return ourSide("points_float"); } },
    { "ci_points3_float", "peer", 3, [] { return vipsSide("points_float"); } },
};

} // namespace

BENCHMARK(BM_AbortLatency)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_FigureProviderPoints)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FigureBlur20)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FigureLanczos)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
