// Thread scaling of the evaluator's primitives on 24 MP (6000 × 4000) RGBA
// 8-bit in memory: Lanczos-3 to 25 %, Gaussian blurs σ = 10 (boxes) and σ = 3
// (exact taps), a 3 × 3 colour matrix and five linear point kernels, each at
// 1 and 8 threads, into a fresh output buffer (its pages faulted in by the
// render) and into one reused (already backed), so that the cost of first
// touching the output shows apart from the evaluator's own. Prints the
// medians and fastest runs and the 1 ÷ 8 thread speed-up of each.

#include "PrimitiveGraphs.hpp"

#include "ci/Context.hpp"
#include "ci/Image.hpp"
#include "ci/RenderSettings.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kW = 6000, kH = 4000;

fnd::Ref<ci::Image> source()
{
    static const auto data = [] {
        std::vector<uint8_t> b(kW * kH * 4);
        uint32_t seed = 12345;
        for (size_t y = 0; y < kH; ++y)
            for (size_t x = 0; x < kW; ++x) {
                seed = seed * 1664525u + 1013904223u;
                uint8_t* p = &b[(y * kW + x) * 4];
                p[0] = uint8_t(x * 255 / kW);
                p[1] = uint8_t(y * 255 / kH);
                p[2] = uint8_t(seed >> 24);
                p[3] = 255;
            }
        return fnd::Data::create(std::move(b));
    }();
    return ci::Image::imageWithBitmapData(data, kW * 4, { double(kW), double(kH) }, ci::kCIFormatRGBA8, nullptr);
}

fnd::Ref<ci::Image> graph(const std::string& op) { return cibench::primitiveGraph(op, source()); }

std::map<std::string, double> gMedian, gBest;

void BM_Primitive(benchmark::State& state, std::string op, bool fresh)
{
    const size_t threads = size_t(state.range(0));
    ci::setRenderThreadCount(threads);
    auto image = graph(op);
    const cg::Rect e = image->extent();
    const size_t w = size_t(e.size.width), h = size_t(e.size.height);
    std::vector<uint8_t> reused(fresh ? 0 : w * h * 4, 1);
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<uint8_t[]> out(fresh ? new uint8_t[w * h * 4] : nullptr);
        auto context = ci::Context::create();
        bool ok = context->render(*image, fresh ? out.get() : reused.data(), w * 4, e, ci::kCIFormatRGBA8, nullptr);
        benchmark::DoNotOptimize(out.get());
        out.reset();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ok) {
            state.SkipWithError("render failed");
            break;
        }
    }
    ci::setRenderThreadCount(0);
    if (times.empty())
        return;
    std::sort(times.begin(), times.end());
    const std::string key = op + (fresh ? "/fresh/" : "/reused/") + std::to_string(threads);
    gMedian[key] = times[times.size() / 2];
    gBest[key] = times.front();
}

struct Summary {
    ~Summary()
    {
        std::printf("\nMedian and fastest, ms (1 thread, 8 threads, speed-up of the medians, of the fastest):\n");
        for (const char* op : { "lanczos", "blur", "blur3", "matrix", "points" })
            for (const char* kind : { "fresh", "reused" }) {
                std::string k = std::string(op) + "/" + kind + "/";
                if (!gMedian.count(k + "1") || !gMedian.count(k + "8"))
                    continue;
                double a = gMedian[k + "1"] * 1e3, b = gMedian[k + "8"] * 1e3;
                double c = gBest[k + "1"] * 1e3, d = gBest[k + "8"] * 1e3;
                std::printf("  %-8s %-7s median %8.1f %8.1f  %.2fx   fastest %8.1f %8.1f  %.2fx\n", op, kind, a, b, a / b,
                    c, d, c / d);
            }
        std::printf("(machine shared with other jobs: figures vary with its load)\n");
    }
} gSummary;

} // namespace

#define CI_PRIMITIVE_BENCH(op)                                                                                        \
    BENCHMARK_CAPTURE(BM_Primitive, op##_fresh, std::string(#op), true)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime(); \
    BENCHMARK_CAPTURE(BM_Primitive, op##_reused, std::string(#op), false)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();
CI_PRIMITIVE_BENCH(lanczos)
CI_PRIMITIVE_BENCH(blur)
CI_PRIMITIVE_BENCH(blur3)
CI_PRIMITIVE_BENCH(matrix)
CI_PRIMITIVE_BENCH(points)
