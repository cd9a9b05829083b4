// vImage on a 24-MP ARGB8888 image (6000 × 4000, one thread) beside a memcpy
// of the same 96 MB.

#include "vimage/vImage.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Times a plain copy, quarter-turn rotations, and a colour matrix with a histogram, all on one
// shared pair of 96,000,000-byte buffers. The source is filled once from a constant seed and is
// only read afterwards. The destination keeps whatever the last benchmark wrote. Each benchmark
// counts one whole image per iteration, so their throughputs compare directly with the copy.
constexpr size_t kVBenchWidth = 6000, kVBenchHeight = 4000, kVBenchBytes = kVBenchWidth * kVBenchHeight * 4;

std::vector<uint8_t>& vbenchSource() {
    static std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kVBenchBytes);
        std::mt19937 random(1);
        for (auto& v : b) v = static_cast<uint8_t>(random());
        return b;
    }();
    return bytes;
}

std::vector<uint8_t>& vbenchDestination() {
    // Filling with ones touches the whole buffer before a timed loop starts, so first-use page
    // faults stay out of the figures.
    static std::vector<uint8_t> bytes(kVBenchBytes, 1);
    return bytes;
}

void BM_Memcpy_96MB(benchmark::State& state) {
    auto& s = vbenchSource();
    auto& d = vbenchDestination();
    for (auto _ : state) {
        std::memcpy(d.data(), s.data(), kVBenchBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kVBenchBytes));
}

void BM_Rotate90(benchmark::State& state) {
    auto& s = vbenchSource();
    auto& d = vbenchDestination();
    const uint8_t q = static_cast<uint8_t>(state.range(0));
    // An odd number of quarter turns swaps the sides: q = 1 needs 6000 rows of 4000 pixels, 16,000
    // bytes each, while q = 2 keeps 4000 rows of 24,000 bytes.
    const bool sideways = q % 2 == 1;
    vimage::vImage_Buffer source{s.data(), kVBenchHeight, kVBenchWidth, kVBenchWidth * 4};
    vimage::vImage_Buffer destination{d.data(), sideways ? kVBenchWidth : kVBenchHeight,
                                      sideways ? kVBenchHeight : kVBenchWidth, (sideways ? kVBenchHeight : kVBenchWidth) * 4};
    const vimage::Pixel_8888 background = {1, 0, 0, 0};
    for (auto _ : state) {
        if (vimage::vImageRotate90_ARGB8888(&source, &destination, q, background, vimage::kvImageDoNotTile) != 0)
            state.SkipWithError("rotate failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kVBenchBytes));
}

// Each column makes one output channel. The first becomes a weighted sum of the other three, which
// pass through unchanged. The weights 1225, 2404 and 467 add up to the divisor 4096, so three
// channels at 200 give 200.
const int16_t kVBenchLuminance[16] = {0, 0, 0, 0, 1225, 4096, 0, 0, 2404, 0, 4096, 0, 467, 0, 0, 4096};

void BM_MatrixMultiplyAndHistogram(benchmark::State& state) {
    auto& s = vbenchSource();
    auto& d = vbenchDestination();
    vimage::vImage_Buffer buffer{d.data(), kVBenchHeight, kVBenchWidth, kVBenchWidth * 4};
    std::vector<vimage::vImagePixelCount> bins(1024);
    // One block of 1024 counters is cut into four runs of 256, one per channel.
    vimage::vImagePixelCount* channels[4] = {&bins[0], &bins[256], &bins[512], &bins[768]};
    const int part = static_cast<int>(state.range(0));  // 0 both, 1 matrix only, 2 histogram only
    for (auto _ : state) {
        state.PauseTiming();
        // The matrix overwrites the first channel and a rotation may have left its result here, so
        // the source pixels are put back each pass, outside the timing.
        std::memcpy(d.data(), s.data(), kVBenchBytes);  // in place, as the histogram callers do
        state.ResumeTiming();
        // The matrix has to run before the histogram, which in the combined case counts the new
        // first channel.
        if (part != 2) vimage::vImageMatrixMultiply_ARGB8888(&buffer, &buffer, kVBenchLuminance, 4096, nullptr, nullptr, 0);
        if (part != 1) vimage::vImageHistogramCalculation_ARGB8888(&buffer, channels, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kVBenchBytes));
    state.SetLabel(part == 0 ? "matrix+histogram" : part == 1 ? "matrix" : "histogram");
}

}  // namespace

BENCHMARK(BM_Memcpy_96MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate90)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrixMultiplyAndHistogram)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
