// Row conversions of a 24-MP image (6000 × 4000, one thread, row by row) to
// and from the working form, in the Highway and the plain vector-type forms,
// beside a memcpy of the working buffer's bytes. Rates count the working
// (float) bytes, so a conversion and the memcpy compare directly.

#include "pixfmt/PixelFormat.hpp"
#include "platform/graphics/src/pixfmt/RowKernels.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Measures pixel conversion between packed stored layouts and four floats per pixel, in both
// directions. Three static buffers are shared by the benchmarks: the working floats serve as
// input, the stored bytes are rewritten for each layout, and the scratch floats take the output of
// reads. benchConvert calls one of two kernel forms chosen by the benchmark's argument, while
// benchConverter goes through RowConverter. Because the stored buffer is shared, each run must
// first fill it in its own layout.
constexpr size_t kBenchWidth = 6000, kBenchHeight = 4000;
constexpr size_t kBenchPixels = kBenchWidth * kBenchHeight;

std::vector<float>& benchWorking() {
    static std::vector<float> working = [] {
        std::vector<float> w(4 * kBenchPixels);
        std::mt19937 random(3);
        std::uniform_real_distribution<float> values(0.0f, 1.0f);
        for (size_t i = 0; i < w.size(); i += 4) {
            const float a = values(random);
            // Colours are multiplied by alpha, so none exceeds it: a = 0.5 keeps them at 0.5 or
            // below. The comma operators fix the order of the random draws, so the contents repeat
            // from run to run.
            w[i] = values(random) * a, w[i + 1] = values(random) * a, w[i + 2] = values(random) * a, w[i + 3] = a;
        }
        return w;
    }();
    return working;
}

std::vector<uint8_t>& benchStored() {
    // 16 bytes for each of 24,000,000 pixels is 384,000,000 bytes; narrower layouts use only the
    // front of the buffer.
    static std::vector<uint8_t> stored(16 * kBenchPixels, 0x5A);  // large enough for RGBAf
    return stored;
}

std::vector<float>& benchScratch() {
    static std::vector<float> scratch(4 * kBenchPixels, 0.0f);
    return scratch;
}

// The values travel as benchmark arguments and are cast back from state.range(0), so they also
// appear in the row names.
enum BenchForm { kBenchHighway = 0, kBenchVector = 1 };

void benchConvert(benchmark::State& state, pixfmt::Model model, size_t bpc, size_t bpp, uint32_t info, bool toWorking) {
    const auto layout = pixfmt::Layout::describe(model, bpc, bpp, info);
    const auto plan = pixfmt::detail::makeRowPlan(*layout);
    const BenchForm form = static_cast<BenchForm>(state.range(0));
    // Rows are packed without padding: 4 × 6000 = 24,000 bytes for ARGB8 and 18,000 for RGB8. That
    // lets the single fill below put each row just where the row loop looks for it.
    const size_t rowBytes = layout->bytesPerPixel() * kBenchWidth;
    auto& stored = benchStored();
    auto& working = benchWorking();
    auto& scratch = benchScratch();
    // Stored pixels written once from the working form, so reads see real values.
    pixfmt::detail::writeHighway(plan, working.data(), stored.data(), kBenchPixels);
    for (auto _ : state) {
        for (size_t y = 0; y < kBenchHeight; ++y) {
            uint8_t* row = stored.data() + y * rowBytes;
            if (toWorking) {
                // Reads go to scratch and not back to working, which must stay unchanged as the
                // input of later benchmarks. One row is 24,000 floats.
                float* out = scratch.data() + 4 * kBenchWidth * y;
                if (form == kBenchHighway)
                    pixfmt::detail::readHighway(plan, row, out, kBenchWidth);
                else
                    pixfmt::detail::readVector(plan, row, out, kBenchWidth);
            } else {
                const float* in = working.data() + 4 * kBenchWidth * y;
                if (form == kBenchHighway)
                    pixfmt::detail::writeHighway(plan, in, row, kBenchWidth);
                else
                    pixfmt::detail::writeVector(plan, in, row, kBenchWidth);
            }
        }
        benchmark::ClobberMemory();
    }
    // Counts 16 bytes a pixel for any layout, so RGB8 reports 384,000,000 bytes an iteration
    // though it stores only 72,000,000.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t(kBenchPixels * 16));
    state.SetLabel(form == kBenchHighway ? "highway" : "vector");
}

/// Through the public converter (the path every caller takes), for layouts without a kernel form choice.
void benchConverter(benchmark::State& state, pixfmt::Model model, size_t bpc, size_t bpp, uint32_t info, bool toWorking) {
    const auto converter = pixfmt::RowConverter::forLayout(*pixfmt::Layout::describe(model, bpc, bpp, info));
    const size_t rowBytes = converter->layout().bytesPerPixel() * kBenchWidth;
    auto& stored = benchStored();
    auto& working = benchWorking();
    auto& scratch = benchScratch();
    // Fills the shared stored buffer in this layout, as benchConvert does, but through the
    // converter under test.
    converter->write(working.data(), stored.data(), kBenchPixels);
    for (auto _ : state) {
        for (size_t y = 0; y < kBenchHeight; ++y) {
            if (toWorking)
                converter->read(stored.data() + y * rowBytes, scratch.data() + 4 * kBenchWidth * y, kBenchWidth);
            else
                converter->write(working.data() + 4 * kBenchWidth * y, stored.data() + y * rowBytes, kBenchWidth);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t(kBenchPixels * 16));
}

void BM_Read_RGBAh(benchmark::State& state) { benchConverter(state, pixfmt::Model::RGB, 16, 64, 0x1101, true); }
void BM_Write_RGBAh(benchmark::State& state) { benchConverter(state, pixfmt::Model::RGB, 16, 64, 0x1101, false); }
BENCHMARK(BM_Read_RGBAh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_RGBAh)->Unit(benchmark::kMillisecond);

void BM_Memcpy_WorkingBytes(benchmark::State& state) {
    auto& working = benchWorking();
    auto& scratch = benchScratch();
    for (auto _ : state) {
        std::memcpy(scratch.data(), working.data(), working.size() * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t(kBenchPixels * 16));
}

using pixfmt::Model;
// Makes a read and a write benchmark for one layout, each registered with both kernel forms, so
// one use gives four rows, such as BM_Read_ARGB8/0 and BM_Read_ARGB8/1. The expansion ends in its
// own semicolon. It is used outside the unnamed namespace, so the functions have external linkage
// and each name must be unique in the program.
#define PIXFMT_BENCH(name, model, bpc, bpp, info)                                                                \
    void BM_Read_##name(benchmark::State& state) { benchConvert(state, model, bpc, bpp, info, true); }           \
    void BM_Write_##name(benchmark::State& state) { benchConvert(state, model, bpc, bpp, info, false); }         \
    BENCHMARK(BM_Read_##name)->Arg(kBenchHighway)->Arg(kBenchVector)->Unit(benchmark::kMillisecond);            \
    BENCHMARK(BM_Write_##name)->Arg(kBenchHighway)->Arg(kBenchVector)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK(BM_Memcpy_WorkingBytes)->Unit(benchmark::kMillisecond);
PIXFMT_BENCH(ARGB8, Model::RGB, 8, 32, 2)
PIXFMT_BENCH(RGB8, Model::RGB, 8, 24, 0)
PIXFMT_BENCH(RGBA16, Model::RGB, 16, 64, 0x1001)
PIXFMT_BENCH(RGBAf, Model::RGB, 32, 128, 0x2101)
