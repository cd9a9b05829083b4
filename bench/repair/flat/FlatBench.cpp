// The medians' cost in the radius on one task: r = 10 and r = 100 of each
// sample type on a 6000 × 4000 photograph-like channel (the peer bench's),
// by process CPU time. The two radii run in alternation, best of the rounds
// for each, so that the machine's drift over a run falls on both alike.
// Usage: repair_flat_bench [rounds]

#include "ostrite/repair/median/CMedianParms.hpp"

#include "../RepairBenchSupport.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace repairbench;

template <typename T>
std::vector<T> photograph(int w, int h, bool fine)
{
    std::vector<T> samples(size_t(w) * h);
    fillPhotograph<T>(reinterpret_cast<uint8_t*>(samples.data()), size_t(w) * sizeof(T), w, h, 1, 1, fine);
    return samples;
}

// CPU seconds of one median of radius r over the image.
template <typename T>
double oneRun(const std::vector<T>& src, std::vector<T>& dst, int r)
{
    constexpr int kBorder = 100;
    const int sw = kW + 2 * kBorder;
    // The source view is the image's middle with a border of r on every side.
    const T* origin = src.data() + size_t(kBorder - r) * sw + (kBorder - r);
    CGrNavigatorT<T, 1ul> s(const_cast<T*>(origin), int32_t(sw * sizeof(T)), sizeof(T), kW + 2 * r, kH + 2 * r);
    CGrNavigatorT<T, 1ul> d(dst.data(), int32_t(kW * sizeof(T)), sizeof(T), kW, kH);
    CMemEnv env;
    CMedian::CParms parms;
    parms.memEnv = &env;
    parms.radius = float(r);
    const double t0 = cpuNow();
    if (CMedian::Median(parms, s, d, nullptr) != 0)
        std::abort();
    return cpuNow() - t0;
}

template <typename T>
void row(const char* name, bool fine, int rounds)
{
    const std::vector<T> src = photograph<T>(kW + 200, kH + 200, fine);
    std::vector<T> dst(size_t(kW) * kH);
    double best10 = 1e30, best100 = 1e30;
    for (int i = 0; i < rounds; ++i) {
        best10 = std::min(best10, oneRun(src, dst, 10));
        best100 = std::min(best100, oneRun(src, dst, 100));
    }
    const double mp = double(kW) * kH / 1e6;
    std::printf("| %-22s | %8.1f | %8.1f | %8.2f |\n", name, mp / best10, mp / best100, best100 / best10);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    CMedian::SetProcessorCount(1);
    std::printf("6000 x 4000, one task, MP/s by CPU time, best of %d alternating rounds\n\n", rounds);
    std::printf("| %-22s | %8s | %8s | %8s |\n", "samples", "r = 10", "r = 100", "r100/r10");
    std::printf("|------------------------|----------|----------|----------|\n");
    row<uint8_t>("8-bit", false, rounds);
    row<uint16_t>("16-bit", false, rounds);
    row<float>("float", false, rounds);
    row<float>("float of 16-bit steps", true, rounds);
    CMedian::SetProcessorCount(0);
    return 0;
}
