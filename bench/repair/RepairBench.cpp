// Gaussian blur and inward blur on a 24-megapixel image (6000 × 4000), in
// megapixels per second, on one task and on every processor.

#include "ostrite/repair/CGaussian.hpp"
#include "ostrite/repair/CInwardBlur.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr uint32_t kW = 6000, kH = 4000;

void setThreads(benchmark::State& state)
{
    fnd::mp::setProcessorLimit(uint32_t(state.range(0)));
}

void reportMegapixels(benchmark::State& state)
{
    state.counters["MP/s"] = benchmark::Counter(double(kW) * kH / 1e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
    fnd::mp::setProcessorLimit(0);
}

// 16-bit Gaussian of the default record (radius 32, three passes), and the
// one-pass form the source search uses.
void GaussianBlur16(benchmark::State& state)
{
    setThreads(state);
    CMemEnv env;
    CGaussian::CParms p(&env);
    p.passes = uint32_t(state.range(1));
    const uint32_t border = CGaussian::GaussBoxes(p.radiusX, p.passes, nullptr);
    CGrNavigator src(&env, kW + 2 * border, kH + 2 * border, 2, 1, false, 32);
    CGrNavigator dst(&env, kW, kH, 2, 1, false, 32);
    std::mt19937 rng(1);
    for (uint32_t y = 0; y < src.height; ++y)
        for (uint32_t x = 0; x < src.width; ++x)
            reinterpret_cast<uint16_t*>(src.Row(int32_t(y)))[x] = uint16_t(rng() & 0x7FFF);
    for (auto _ : state)
        benchmark::DoNotOptimize(CGaussian::GaussianBlur(p, CNav16(src), CNav16(dst)));
    reportMegapixels(state);
}

// Inward blur of a float and an ARGB float image whose middle third is hole;
// the fill itself runs on the caller's thread.
template <typename T>
void InwardBlur(benchmark::State& state)
{
    setThreads(state);
    CMemEnv env;
    CGrNavigator src(&env, kW, kH, sizeof(T), 1, true, 32);
    CGrNavigator dst(&env, kW, kH, sizeof(T), 1, true, 32);
    CGrNavigator mask(&env, kW, kH, 1, 1, true, 32);
    for (uint32_t y = kH / 3; y < 2 * kH / 3; ++y)
        std::memset(mask.Row(int32_t(y)) + kW / 3, 255, kW / 3);
    CInwardBlur::CParms p;
    p.memEnv = &env;
    for (auto _ : state)
        benchmark::DoNotOptimize(CInwardBlur::InwardBlur(p, CGrNavigatorT<T>(src), CGrNavigatorT<T>(dst), &mask));
    reportMegapixels(state);
}

const int kAll = int(fnd::mp::processorsScheduled());

} // namespace

BENCHMARK(GaussianBlur16)->Args({ 1, 3 })->Args({ kAll, 3 })->Args({ 1, 1 })->Args({ kAll, 1 })
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(InwardBlur<float>)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(InwardBlur<vFloat>)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
