// Megapixels per second of CMedian::Median on a 6000 × 4000 image for 8-bit
// and float samples, radii 1, 3, 10, 30 and 100, on one task (threads 1) and
// on every processor (threads 0). The cost per pixel should stay nearly flat
// as the radius grows.

#include "ostrite/repair/median/CMedianParms.hpp"
#include "ostrite/repair/median/detail/SmallWindow.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

template <typename T>
void runMedian(benchmark::State& state)
{
    const int r = int(state.range(0));
    const uint32_t threads = uint32_t(state.range(1));
    const int sw = kWidth + 2 * r, sh = kHeight + 2 * r;
    std::vector<T> src(size_t(sw) * sh);
    std::vector<T> dst(size_t(kWidth) * kHeight);
    std::mt19937 rng(1);
    // A smooth gradient with noise, like a photograph's channel.
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            int v = (x / 40 + y / 30) % 200 + int(rng() % 48);
            if constexpr (std::is_same_v<T, float>)
                src[size_t(y) * sw + x] = float(v) / 255.0f;
            else
                src[size_t(y) * sw + x] = T(v);
        }
    CGrNavigatorT<T, 1ul> s(src.data(), int32_t(sw * sizeof(T)), sizeof(T), sw, sh);
    CGrNavigatorT<T, 1ul> d(dst.data(), int32_t(kWidth * sizeof(T)), sizeof(T), kWidth, kHeight);
    CMemEnv env;
    CMedian::CParms parms;
    parms.memEnv = &env;
    parms.radius = float(r);
    CMedian::SetProcessorCount(threads);
    state.SetLabel(CMedian::ChoiceName(CMedian::ChooseKernel(parms, std::is_same_v<T, float> ? 32 : 8)));
    for (auto _ : state) {
        uint32_t status = CMedian::Median(parms, s, d, nullptr);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(dst.data());
    }
    CMedian::SetProcessorCount(0);
    state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight / 1e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

void radii(benchmark::internal::Benchmark* b)
{
    for (int threads : { 1, 0 })
        for (int r : { 1, 3, 10, 30, 100 })
            b->Args({ r, threads });
    b->ArgNames({ "radius", "threads" })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}

} // namespace

BENCHMARK(runMedian<uint8_t>)->Name("Median8")->Apply(radii);
BENCHMARK(runMedian<float>)->Name("MedianFloat")->Apply(radii);

namespace {

// The selection-network path alone on one tile that stays in cache (256 × 384
// outputs, the 8-bit circular kernel's tile, and 90 × 87, the 13x9 kernels'
// tile at radius 1), so that its cost per pixel is seen apart from the tile
// engine and the memory traffic of a large image.
template <typename T>
void smallTile(benchmark::State& state)
{
    const int r = int(state.range(0));
    const int kTileW = int(state.range(1)), kTileH = int(state.range(2));
    const int sw = kTileW + 2 * r, sh = kTileH + 2 * r;
    std::vector<T> src(size_t(sw) * sh);
    std::vector<T> dst(size_t(kTileW) * kTileH);
    std::mt19937 rng(2);
    for (auto& v : src)
        v = T(rng() % 250);
    CGrNavigator s(src.data(), int32_t(sw * sizeof(T)), sizeof(T), uint32_t(sw), uint32_t(sh));
    CGrNavigator d(dst.data(), int32_t(kTileW * sizeof(T)), sizeof(T), uint32_t(kTileW), uint32_t(kTileH));
    const int n = (2 * r + 1) * (2 * r + 1);
    const auto kind = sizeof(T) == 1 ? median_detail::SmallKind::U8
                    : sizeof(T) == 2 ? median_detail::SmallKind::U16
                                     : median_detail::SmallKind::F32;
    for (auto _ : state) {
        median_detail::smallSquareRank(s, d, r, uint32_t(n / 2), kind);
        benchmark::DoNotOptimize(dst.data());
    }
    state.counters["MP/s"] = benchmark::Counter(double(kTileW) * kTileH / 1e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

} // namespace

void smallTiles(benchmark::internal::Benchmark* b)
{
    for (int r : { 1, 2 }) {
        b->Args({ r, 256, 384 });
        b->Args({ r, 90, 87 });
    }
    b->ArgNames({ "radius", "w", "h" });
}

BENCHMARK(smallTile<uint8_t>)->Name("SmallTile8")->Apply(smallTiles);
BENCHMARK(smallTile<uint16_t>)->Name("SmallTile16")->Apply(smallTiles);
BENCHMARK(smallTile<float>)->Name("SmallTileFloat")->Apply(smallTiles);
