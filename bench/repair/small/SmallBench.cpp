// Small median windows (3 × 3, 5 × 5) of the repair library beside OpenCV's
// medianBlur on one 6000 × 4000 image, 8-bit, 16-bit and float, at 1, 2, 4 and
// 8 threads; and the tile engine alone (a kernel that does nothing, and one
// that copies its tiles) with the small windows' 90 × 87 tiles, to show what
// the engine itself costs per run. Every figure is the best of several runs,
// by wall clock and by process CPU time; the load average is printed with the
// table because the machine may be shared. CPU time counts the work of every
// thread, not the time they waited for a processor or for one another, so
// CPU time at n threads ÷ CPU time at 1 thread shows the work that threads add
// (memory stalls included) and wall time shows what waiting adds.
//
// Usage: repair_small_bench [runs [8 | 16 | float | engine]]  (runs default 7)

#include "ostrite/repair/CKernel.hpp"
#include "ostrite/repair/median/CMedianParms.hpp"

#include "fnd/mp.hpp"

#include "../RepairBenchSupport.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace repairbench;

constexpr uint32_t kThreads[] = { 1, 2, 4, 8 };
int gRuns = 7;

Timing best(const std::function<void()>& f) { return bestOf(gRuns, f); }

struct Row {
    std::string name;
    Timing ours[4];
    Timing cv1, cvAll;
    bool peer = false;
};
std::vector<Row> gRows;

void measure(const std::string& name, const std::function<void(uint32_t)>& ours, const std::function<void()>& peer)
{
    Row r;
    r.name = name;
    for (int i = 0; i < 4; ++i)
        r.ours[i] = best([&] { ours(kThreads[i]); });
    if (peer) {
        const int dflt = cv::getNumThreads();
        cv::setNumThreads(1);
        r.cv1 = best(peer);
        cv::setNumThreads(dflt);
        r.cvAll = best(peer);
        r.peer = true;
    }
    std::fprintf(stderr, "  %-28s done\n", name.c_str());
    gRows.push_back(r);
}

template <typename T>
void medianCase(const char* depth, int r)
{
    const std::string name = std::string("median ") + depth + " r=" + std::to_string(r);
    const int sw = kW + 2 * r, sh = kH + 2 * r;
    std::vector<T> src(size_t(sw) * sh), dst(size_t(kW) * kH);
    fillPhotograph<T>(reinterpret_cast<uint8_t*>(src.data()), size_t(sw) * sizeof(T), sw, sh, 1, 1);
    CGrNavigatorT<T, 1ul> s(src.data(), int32_t(sw * sizeof(T)), sizeof(T), uint32_t(sw), uint32_t(sh));
    CGrNavigatorT<T, 1ul> d(dst.data(), int32_t(kW * sizeof(T)), sizeof(T), uint32_t(kW), uint32_t(kH));
    CMemEnv env;
    CMedian::CParms parms;
    parms.memEnv = &env;
    parms.radius = float(r);
    auto ours = [&](uint32_t threads) {
        CMedian::SetProcessorCount(threads);
        if (CMedian::Median(parms, s, d, nullptr) != 0)
            std::abort();
        CMedian::SetProcessorCount(0);
    };
    const int type = sizeof(T) == 1 ? CV_8U : sizeof(T) == 2 ? CV_16U : CV_32F;
    cv::Mat in(kH, kW, type), out;
    fillPhotograph<T>(in.data, in.step, kW, kH, 1, 1);
    measure(name, ours, [&] { cv::medianBlur(in, out, 2 * r + 1); });
}

// The engine alone, on 16-bit tiles of 90 × 87 (the 3 × 3 tiles of the 16-bit
// and float kernels): a kernel that computes nothing, and one that copies.
class EngineKernel : public CKernel {
public:
    EngineKernel(CMemEnv* env, bool copies)
        : CKernel(env), copies_(copies)
    {
    }
    std::pair<uint32_t, uint32_t> IdealTSize() const override { return { 90, 87 }; }
    uint32_t Process_(const CGrNavigator& s, const CGrNavigator& d, uint32_t, const CGrNavigator*) override
    {
        if (!copies_)
            return 0;
        const size_t bytes = size_t(d.width) * d.pixelBytes;
        for (uint32_t y = 0; y < d.height; ++y)
            std::memcpy(d.Row(int32_t(y)), s.Pixel(1, int32_t(y + 1)), bytes);
        return 0;
    }

private:
    bool copies_;
};

void engineCase(bool copies)
{
    const int sw = kW + 2, sh = kH + 2;
    std::vector<uint16_t> src(size_t(sw) * sh, 7), dst(size_t(kW) * kH);
    CGrNavigator s(src.data(), sw * 2, 2, uint32_t(sw), uint32_t(sh));
    CGrNavigator d(dst.data(), kW * 2, 2, uint32_t(kW), uint32_t(kH));
    CMemEnv env;
    auto ours = [&](uint32_t threads) {
        EngineKernel k(&env, copies);
        k.SetProcessorCount(threads);
        if (k.Process(s, d, nullptr) != 0)
            std::abort();
    };
    measure(copies ? "engine copying 16-bit tiles" : "engine, empty 16-bit tiles", ours, nullptr);
}

void printTable()
{
    double load[3];
    loadAverage(load);
    std::printf("\n6000 x 4000, best of %d runs, OpenCV %s (default %d threads); load average %.2f %.2f %.2f\n",
                gRuns, CV_VERSION, cv::getNumThreads(), load[0], load[1], load[2]);
    std::printf("\nMP/s by wall clock (by CPU time in brackets)\n\n");
    std::printf("| %-28s | %15s | %15s | %15s | %15s | %15s | %15s |\n", "case", "ours 1", "ours 2", "ours 4",
                "ours 8", "cv 1", "cv default");
    std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(30, '-').c_str(), std::string(17, '-').c_str(),
                std::string(17, '-').c_str(), std::string(17, '-').c_str(), std::string(17, '-').c_str(),
                std::string(17, '-').c_str(), std::string(17, '-').c_str());
    auto cell = [](const Timing& t) {
        char b[32];
        std::snprintf(b, sizeof b, "%6.0f (%6.0f)", mps(t.wall), mps(t.cpu));
        return std::string(b);
    };
    for (const Row& r : gRows) {
        std::printf("| %-28s |", r.name.c_str());
        for (const Timing& t : r.ours)
            std::printf(" %15s |", cell(t).c_str());
        if (r.peer)
            std::printf(" %15s | %15s |\n", cell(r.cv1).c_str(), cell(r.cvAll).c_str());
        else
            std::printf(" %15s | %15s |\n", "-", "-");
    }
    std::printf("\nratios: ours 1 / cv 1 (CPU), ours 8 / cv default (wall); scaling: ours 8 / ours 1 by wall, "
                "CPU at 8 / CPU at 1; ms per run at 8 threads\n\n");
    for (const Row& r : gRows) {
        std::printf("  %-28s", r.name.c_str());
        if (r.peer)
            std::printf("  vs cv %5.2f (%5.2f) %5.2f", r.cv1.wall / r.ours[0].wall, r.cv1.cpu / r.ours[0].cpu,
                        r.cvAll.wall / r.ours[3].wall);
        else
            std::printf("  %25s", "");
        std::printf("  scaling %4.2f, CPU %4.2f, %7.3f ms\n", r.ours[0].wall / r.ours[3].wall,
                    r.ours[3].cpu / r.ours[0].cpu, r.ours[3].wall * 1e3);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        gRuns = std::max(1, std::atoi(argv[1]));
    const std::string pick = argc > 2 ? argv[2] : "";
    auto want = [&](const char* group) { return pick.empty() || pick == group; };
    if (want("engine")) {
        engineCase(false);
        engineCase(true);
    }
    if (want("8")) {
        medianCase<uint8_t>("8-bit", 1);
        medianCase<uint8_t>("8-bit", 2);
    }
    if (want("16")) {
        medianCase<uint16_t>("16-bit", 1);
        medianCase<uint16_t>("16-bit", 2);
    }
    if (want("float")) {
        medianCase<float>("float", 1);
        medianCase<float>("float", 2);
    }
    printTable();
    return 0;
}
