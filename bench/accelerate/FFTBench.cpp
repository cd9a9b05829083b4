// vDSP_fft_zrip forward at 1024 and 2^18 samples beside an FFTW r2c plan of
// the same size run directly (FFTW_ESTIMATE, the same library). Goal: at
// most 1.3 × FFTW's time.

#include "vdsp/vDSP.hpp"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <random>
#include <vector>

namespace {

// Times the forward transform of real samples through two interfaces. The noise generator has a
// constant seed, so for a given length both benchmarks work on identical samples. Each takes the
// base-2 logarithm of the length as its argument and refills its input inside the timed loop, so
// the copy counts in both figures.
std::vector<float> fftBenchNoise(size_t n)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-1, 1);
    std::vector<float> x(n);
    for (float& v : x)
        v = uniform(random);
    return x;
}

void BM_vDSP_fft_zrip(benchmark::State& state)
{
    const auto log2n = vdsp::vDSP_Length(state.range(0));
    const size_t n = size_t(1) << log2n;
    vdsp::FFTSetup setup = vdsp::vDSP_create_fftsetup(log2n, vdsp::kFFTRadix2);
    const std::vector<float> x = fftBenchNoise(n);
    std::vector<float> re(n / 2), im(n / 2);
    vdsp::DSPSplitComplex split { re.data(), im.data() };
    for (auto _ : state) {
        // The transform works in place and destroys its input, so the split buffers are filled
        // again each pass: even samples go to re, odd ones to im, and 1024 samples make 512 pairs.
        vdsp::vDSP_ctoz(reinterpret_cast<const vdsp::DSPComplex*>(x.data()), 2, &split, 1, n / 2);
        vdsp::vDSP_fft_zrip(setup, &split, 1, log2n, vdsp::kFFTDirection_Forward);
        benchmark::DoNotOptimize(re[1]);
    }
    vdsp::vDSP_destroy_fftsetup(setup);
}

void BM_FFTW_r2c(benchmark::State& state)
{
    const size_t n = size_t(1) << state.range(0);
    float* in = fftwf_alloc_real(n);
    // A real transform of n samples has n/2 + 1 distinct bins, 513 for 1024.
    fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(int(n), in, out, FFTW_ESTIMATE);
    const std::vector<float> x = fftBenchNoise(n);
    for (auto _ : state) {
        std::copy(x.begin(), x.end(), in);
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out[1][0]);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

BENCHMARK(BM_vDSP_fft_zrip)->Arg(10)->Arg(18);
BENCHMARK(BM_FFTW_r2c)->Arg(10)->Arg(18);

} // namespace
