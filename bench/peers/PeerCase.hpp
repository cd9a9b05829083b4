#pragma once
// One side of a benchmark pair, run by scripts/bench-peers: a Google
// Benchmark case named "peers/<row>/<side>/<threads>" (side "ours" or
// "peer"). The script runs each side in a process of its own, pinned to the
// cores of the thread count, and alternates the two sides.
//
// A case: sets the thread count, prepares its input (outside every figure),
// resets the process's peak resident memory, then times the first call (the
// cold row: nothing of the operation computed or cached in this process yet)
// and warm repeats (the Google Benchmark time, manual: the mean of the warm
// calls). Counters: cold_ms; peak_mb, the process's peak resident memory
// over what it held once prepared (the work's own peak); peak_reset, 1 when
// the kernel let the peak be reset (else peak_mb counts from the start).
// A failed call skips the case with an error, which the script reports.
// Backed memory: once prepared, a side touches and frees 256 MB (the
// environment's BENCH_PEERS_BACKED_MB, 0 for none) before its first call. On
// a virtual machine the first touch of guest memory that an earlier process
// freed can be several times slower than of memory this process freed
// (measured here: the same render 10.5 ms right after another run of ours,
// 15-22 ms right after the peer's process), which made the first calls of a
// side depend on what ran before it. Both sides do the same; each call still
// writes into fresh output memory of its own.
// Threads: cases run one at a time, on the benchmark's thread.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <sys/mman.h>

namespace peers {

/// A field of /proc/self/status ("VmHWM", "VmRSS") in MB; -1 when unreadable.
inline double statusMB(const char* field)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    double mb = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            mb = double(std::strtoll(line + n + 1, nullptr, 10)) / 1024.0;
            break;
        }
    std::fclose(f);
    return mb;
}

/// Sets the peak resident memory to the current one (Linux clear_refs "5").
inline bool resetPeak()
{
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

struct Side {
    std::function<void(int threads)> setThreads;
    std::function<bool()> prepare; // may be empty
    std::function<bool()> run;     // one call of the operation; false when it failed
};

/// Touches and frees `mb` MB, so that the process's next fresh pages come from memory the
/// machine already backs (see the header comment).
inline void touchAndFree(size_t mb)
{
    if (mb == 0)
        return;
    // In huge pages where the system allows them, as the renders' large buffers are.
    const size_t bytes = mb << 20, huge = size_t(2) << 20;
    auto* p = static_cast<volatile unsigned char*>(std::aligned_alloc(huge, (bytes + huge - 1) / huge * huge));
    if (!p)
        return;
    (void)::madvise(const_cast<unsigned char*>(p), bytes, MADV_HUGEPAGE);
    for (size_t i = 0; i < bytes; i += 4096)
        p[i] = 1;
    std::free(const_cast<unsigned char*>(p));
}

/// BENCH_PEERS_BACKED_MB, 256 when unset.
inline size_t backedMB()
{
    const char* v = std::getenv("BENCH_PEERS_BACKED_MB");
    return v && *v ? size_t(std::strtoull(v, nullptr, 10)) : 256;
}

inline void runSide(benchmark::State& state, int threads, const Side& side)
{
    side.setThreads(threads);
    if (side.prepare && !side.prepare()) {
        state.SkipWithError("preparing the input failed");
        return;
    }
    touchAndFree(backedMB());
    const double base = statusMB("VmRSS");
    const bool reset = resetPeak();
    auto start = std::chrono::steady_clock::now();
    if (!side.run()) {
        state.SkipWithError("the cold call failed");
        return;
    }
    const double cold = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto _ : state) {
        start = std::chrono::steady_clock::now();
        const bool ok = side.run();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ok) {
            state.SkipWithError("a warm call failed");
            return;
        }
    }
    state.counters["cold_ms"] = cold * 1e3;
    state.counters["peak_mb"] = statusMB("VmHWM") - (reset ? base : 0.0);
    state.counters["peak_reset"] = reset ? 1 : 0;
}

/// Registers "peers/<row>/<side>/<threads>" for each thread count, warm
/// repeats a process.
inline void registerSide(const std::string& row, const std::string& sideName, std::initializer_list<int> threadCounts,
    int warm, std::function<Side()> make)
{
    for (int threads : threadCounts) {
        const std::string name = "peers/" + row + "/" + sideName + "/" + std::to_string(threads);
        benchmark::RegisterBenchmark(name.c_str(), [threads, make](benchmark::State& state) { runSide(state, threads, make()); })
            ->Iterations(warm)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

/// Registers at static initialisation (before main reads the filters).
struct Registration {
    Registration(const std::string& row, const std::string& side, int warm, std::function<Side()> make)
    {
        registerSide(row, side, { 1, 8 }, warm, std::move(make));
    }
};

} // namespace peers
