#pragma once
// What the repair benchmarks share: the 6000 × 4000 image they filter, the
// photograph-like channel they fill it with, timing by the least of several
// runs (wall clock and process CPU time) and the machine's load average.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <type_traits>

namespace repairbench {

constexpr int kW = 6000, kH = 4000;

// On one thread the CPU time is that thread's work alone, so it stays
// meaningful on a loaded machine where the wall clock also counts the time
// the thread waited for a processor.
struct Timing {
    double wall = 0, cpu = 0;
};

inline double cpuNow()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

/// The least wall-clock and the least CPU seconds of runs runs of f.
inline Timing bestOf(int runs, const std::function<void()>& f)
{
    Timing b { 1e30, 1e30 };
    for (int i = 0; i < runs; ++i) {
        const auto a = std::chrono::steady_clock::now();
        const double c0 = cpuNow();
        f();
        b.cpu = std::min(b.cpu, cpuNow() - c0);
        b.wall = std::min(b.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
    }
    return b;
}

/// Megapixels a second of the kW × kH image.
inline double mps(double s) { return double(kW) * kH / 1e6 / s; }

/// A photograph-like channel: a gradient with noise, channels samples a
/// pixel, rows rowBytes apart. Floats hold 8-bit steps (v / 255) or, when
/// fineFloats is set, 16-bit steps.
template <typename T>
void fillPhotograph(uint8_t* base, size_t rowBytes, int w, int h, int channels, uint32_t seed, bool fineFloats = false)
{
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        T* row = reinterpret_cast<T*>(base + size_t(y) * rowBytes);
        for (int x = 0; x < w * channels; ++x) {
            const int v = (x / 40 + y / 30) % 200 + int(rng() % 48);
            if constexpr (std::is_same_v<T, float>)
                row[x] = fineFloats ? float(v * 256 + int(rng() % 256)) / 65535.0f : float(v) / 255.0f;
            else if constexpr (sizeof(T) == 2)
                row[x] = T(v * 128);
            else
                row[x] = T(v);
        }
    }
}

/// The 1-, 5- and 15-minute load averages; zeros when they cannot be read.
inline void loadAverage(double load[3])
{
    load[0] = load[1] = load[2] = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3)
            load[0] = load[1] = load[2] = 0;
        std::fclose(f);
    }
}

} // namespace repairbench
