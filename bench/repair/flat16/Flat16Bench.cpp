// The 16-bit median's cost in the radius on one task: r = 10 and r = 100 on
// a 6000 × 4000 photograph-like channel, by process CPU time, best of runs.
// Usage: repair_flat16_bench [runs [radius]] (one radius: that one alone)

#include "ostrite/repair/median/CMedianParms.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

namespace {

constexpr int kW = 6000, kH = 4000;

double cpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Megapixels a CPU second of the best of runs.
double measure(int r, int runs)
{
    const int sw = kW + 2 * r, sh = kH + 2 * r;
    std::vector<uint16_t> src(size_t(sw) * sh), dst(size_t(kW) * kH);
    std::mt19937 rng(1);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
            src[size_t(y) * sw + x] = uint16_t(((x / 40 + y / 30) % 200 + int(rng() % 48)) * 128);
    CGrNavigatorT<uint16_t, 1ul> s(src.data(), int32_t(sw * 2), 2, sw, sh);
    CGrNavigatorT<uint16_t, 1ul> d(dst.data(), int32_t(kW * 2), 2, kW, kH);
    CMemEnv env;
    CMedian::CParms parms;
    parms.memEnv = &env;
    parms.radius = float(r);
    CMedian::SetProcessorCount(1);
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double t0 = cpuSeconds();
        if (CMedian::Median(parms, s, d, nullptr) != 0)
            std::abort();
        best = std::min(best, cpuSeconds() - t0);
    }
    CMedian::SetProcessorCount(0);
    return double(kW) * kH / 1e6 / best;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    if (argc > 2) {
        const int r = std::atoi(argv[2]);
        std::printf("r=%d %.1f MP/s\n", r, measure(r, runs));
        return 0;
    }
    const double a = measure(10, runs), b = measure(100, runs);
    std::printf("r=10 %.1f MP/s  r=100 %.1f MP/s  ratio r10/r100 %.3f\n", a, b, a / b);
    return 0;
}
