// The median and Gaussian filters of the repair library beside OpenCV's
// medianBlur and GaussianBlur, in one process on one 6000 × 4000 image: for
// each case our speed on one task and on every processor, OpenCV's on one
// thread and on its default, and the ratios, in megapixels per second. Each
// figure is the best of several runs (the least disturbed by other work); the
// one-thread figures are also given by CPU time; the load average is printed with the
// table because the machine may be shared. The run ends with how much more a
// pixel costs at radius 100 than at radius 10 for each sample type (floats of
// 8-bit steps and, apart, of 16-bit steps, whose tiles hold many more keys).
//
// Geometry: our filters read a source larger than the destination by the
// window's reach on every side; OpenCV reads a source of the destination's
// size and extends its borders itself.
//
// The ceiling set by memory: a plain copy of a 6000 × 4000 plane of 1, 2 and 4
// byte samples, row by row in bands over the threads, on one thread and on
// all, in GB/s read plus written; beside it each case's bytes read and written
// per pixel and the GB/s that its speed on all threads moves, so the table
// shows which cases are bound by memory bandwidth.
//
// The ceiling set by the processors: a register-only vector loop, the same
// work a thread, on one thread and on all (threads' line).
//
// Usage: repair_peer_bench [runs [small | large | gauss | copy | the name of one case [threads]]]
// (runs default 5). With a thread count only ours runs, on that many
// processors, with no peer and no ceiling: one process per thread count for
// counters such as perf stat's.

#include "ostrite/repair/CGaussian.hpp"
#include "ostrite/repair/median/CMedianParms.hpp"

#include "fnd/mp.hpp"

#include "../RepairBenchSupport.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace repairbench;

int gRuns = 5;

// Each the least of gRuns runs (the least disturbed).
Timing seconds(const std::function<void()>& f) { return bestOf(gRuns, f); }

// Threads started once and kept, each running its band of a job: bands
// handed to threads made for each job would add their start-up to every
// timed run.
class BandPool {
public:
    static BandPool& shared()
    {
        static BandPool* pool = new BandPool();  // its threads wait past the end of main
        return *pool;
    }

    // f(first, end) over rows [0, rows) in n bands, the caller taking the first.
    void run(int n, int rows, const std::function<void(int, int)>& f)
    {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (int(workers_.size()) < n - 1)
                workers_.emplace_back([this, k = int(workers_.size()) + 1] { work(k); });
            job_ = &f;
            bands_ = n;
            rows_ = rows;
            pending_ = n - 1;
            ++generation_;
        }
        start_.notify_all();
        f(0, int(int64_t(rows) / n));
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
        job_ = nullptr;
    }

private:
    void work(int k)
    {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            start_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            if (k >= bands_)
                continue;
            const std::function<void(int, int)>* f = job_;
            const int y0 = int(int64_t(rows_) * k / bands_), y1 = int(int64_t(rows_) * (k + 1) / bands_);
            lock.unlock();
            (*f)(y0, y1);
            lock.lock();
            if (--pending_ == 0)
                done_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable start_, done_;
    std::vector<std::thread> workers_;
    const std::function<void(int, int)>* job_ = nullptr;
    int bands_ = 0, rows_ = 0, pending_ = 0;
    uint64_t generation_ = 0;
};

// Runs f(first, end) over rows [0, rows) in bands, one per thread (0: every
// scheduled processor). The filters take planes, so the interleaved cases
// split and interleave their channels with as many threads as the filter
// gets: on one thread a whole-image copy left serial would cap the scaling.
void forRowBands(uint32_t threads, int rows, const std::function<void(int, int)>& f)
{
    const int n = std::clamp(int(threads ? threads : fnd::mp::processorsScheduled()), 1, rows);
    if (n == 1) {
        f(0, rows);
        return;
    }
    BandPool::shared().run(n, rows, f);
}

// Four interleaved channels of rows [y0, y1) into four planes of w samples a
// row (plane c at planes + c * planeSize), in one pass.
template <typename T>
void splitChannels(const uint8_t* base, size_t rowBytes, int w, int y0, int y1, T* planes, size_t planeSize)
{
    for (int y = y0; y < y1; ++y) {
        const T* in = reinterpret_cast<const T*>(base + size_t(y) * rowBytes);
        T* to = planes + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                to[size_t(c) * planeSize + size_t(x)] = in[x * 4 + c];
    }
}

// The inverse of splitChannels.
template <typename T>
void interleaveChannels(const T* planes, size_t planeSize, int w, int y0, int y1, uint8_t* base, size_t rowBytes)
{
    for (int y = y0; y < y1; ++y) {
        const T* from = planes + size_t(y) * size_t(w);
        T* out = reinterpret_cast<T*>(base + size_t(y) * rowBytes);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                out[x * 4 + c] = from[size_t(c) * planeSize + size_t(x)];
    }
}

// Float samples of 8-bit steps (v / 255) or, when set, of 16-bit steps.
bool gFineFloats = false;

template <typename T>
void fill(uint8_t* base, size_t rowBytes, int w, int h, int channels, uint32_t seed)
{
    fillPhotograph<T>(base, rowBytes, w, h, channels, seed, gFineFloats);
}

// A buffer of h rows; offset shifts the first sample off a 64-byte boundary.
struct Buffer {
    std::vector<uint8_t> bytes;
    uint8_t* base = nullptr;
    size_t rowBytes = 0;
    Buffer(size_t rowB, int h, size_t offset)
        : bytes(rowB * size_t(h) + 128), rowBytes(rowB)
    {
        uintptr_t p = reinterpret_cast<uintptr_t>(bytes.data());
        base = reinterpret_cast<uint8_t*>((p + 63) & ~uintptr_t(63)) + offset;
    }
};

struct Row {
    std::string name;
    double ours1 = 0, oursAll = 0, cv1 = 0, cvAll = 0;  // 0: not measured
    double ours1Cpu = 0, cv1Cpu = 0;                   // one thread, by CPU time
    double oursAllCpu = 0;                             // every processor, by the CPU time of all threads
    double bytesPerPixel = 0;                          // read and written per destination pixel
    uint32_t sampleBytes = 0;                          // the copy ceiling it is set beside
};
std::vector<Row> gRows;

// The plain copy of a plane of samples of each size, GB/s read plus written.
struct Ceiling {
    uint32_t sampleBytes = 0;
    double one = 0, all = 0;
};
std::vector<Ceiling> gCeilings;

uint32_t gOnlyThreads = 0;  // when set, only ours on that many processors

int cvDefaultThreads = 0;
std::string gOnly;  // when set, only the case of that name

bool wanted(const std::string& name) { return gOnly.empty() || name == gOnly; }

void measure(const std::string& name, const std::function<void(uint32_t)>& ours,
             const std::function<void()>& peer, double bytesPerPixel, uint32_t sampleBytes)
{
    if (gOnlyThreads) {
        const Timing t = seconds([&] { ours(gOnlyThreads); });
        std::printf("%-44s on %u: %8.0f MP/s, by CPU time %8.0f\n", name.c_str(), gOnlyThreads, mps(t.wall),
                    mps(t.cpu));
        return;
    }
    Row r;
    r.name = name;
    r.bytesPerPixel = bytesPerPixel;
    r.sampleBytes = sampleBytes;
    const Timing one = seconds([&] { ours(1); });
    r.ours1 = mps(one.wall);
    r.ours1Cpu = mps(one.cpu);
    const Timing all = seconds([&] { ours(0); });
    r.oursAll = mps(all.wall);
    r.oursAllCpu = mps(all.cpu);
    if (peer) {
        cv::setNumThreads(1);
        const Timing cvOne = seconds(peer);
        r.cv1 = mps(cvOne.wall);
        r.cv1Cpu = mps(cvOne.cpu);
        cv::setNumThreads(cvDefaultThreads);
        r.cvAll = mps(seconds(peer).wall);
    }
    std::fprintf(stderr, "  %-44s done\n", name.c_str());
    gRows.push_back(r);
}

// ---- Medians

template <typename T>
void medianCase(const std::string& name, int r, bool withPeer)
{
    if (!wanted(name))
        return;
    const int sw = kW + 2 * r, sh = kH + 2 * r;
    Buffer src(size_t(sw) * sizeof(T), sh, 0), dst(size_t(kW) * sizeof(T), kH, 0);
    fill<T>(src.base, src.rowBytes, sw, sh, 1, 1);
    CGrNavigatorT<T, 1ul> s(src.base, int32_t(src.rowBytes), sizeof(T), sw, sh);
    CGrNavigatorT<T, 1ul> d(dst.base, int32_t(dst.rowBytes), sizeof(T), kW, kH);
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
    fill<T>(in.data, in.step, kW, kH, 1, 1);
    std::function<void()> peer;
    if (withPeer)
        peer = [&] { cv::medianBlur(in, out, 2 * r + 1); };
    const double read = double(sw) * sh / (double(kW) * kH);
    measure(name, ours, peer, (read + 1) * sizeof(T), sizeof(T));
}

// Four interleaved 8-bit channels. Radius 1 and 2: the library filters the
// interleaved samples in place. Larger radii: ours splits them into planes in
// one pass, filters each and interleaves the results in one pass (all of it
// timed).
void medianRGBA(int r)
{
    if (!wanted("median 8-bit RGBA r=" + std::to_string(r)))
        return;
    const int sw = kW + 2 * r, sh = kH + 2 * r;
    std::vector<uint8_t> rgba(size_t(sw) * sh * 4), out(size_t(kW) * kH * 4);
    fill<uint8_t>(rgba.data(), size_t(sw) * 4, sw, sh, 4, 2);
    const size_t sPlane = size_t(sw) * sh, dPlane = size_t(kW) * kH;
    std::vector<uint8_t> plane(4 * sPlane), planeOut(4 * dPlane);
    CMemEnv env;
    CMedian::CParms parms;
    parms.memEnv = &env;
    parms.radius = float(r);
    const bool inPlace = r <= 2;
    CGrNavigator interleavedSrc(rgba.data(), int32_t(sw) * 4, 4, uint32_t(sw), uint32_t(sh));
    CGrNavigator interleavedDst(out.data(), int32_t(kW) * 4, 4, uint32_t(kW), uint32_t(kH));
    auto ours = [&](uint32_t threads) {
        CMedian::SetProcessorCount(threads);
        if (inPlace) {
            if (CMedian::MedianInterleaved(parms, interleavedSrc, interleavedDst, 8, 4) != 0)
                std::abort();
            CMedian::SetProcessorCount(0);
            return;
        }
        forRowBands(threads, sh, [&](int y0, int y1) {
            splitChannels<uint8_t>(rgba.data(), size_t(sw) * 4, sw, y0, y1, plane.data(), sPlane);
        });
        for (int c = 0; c < 4; ++c) {
            CGrNavigatorT<uint8_t, 1ul> s(plane.data() + size_t(c) * sPlane, sw, 1, sw, sh);
            CGrNavigatorT<uint8_t, 1ul> d(planeOut.data() + size_t(c) * dPlane, kW, 1, kW, kH);
            if (CMedian::Median(parms, s, d, nullptr) != 0)
                std::abort();
        }
        forRowBands(threads, kH, [&](int y0, int y1) {
            interleaveChannels<uint8_t>(planeOut.data(), dPlane, kW, y0, y1, out.data(), size_t(kW) * 4);
        });
        CMedian::SetProcessorCount(0);
    };
    cv::Mat in(kH, kW, CV_8UC4), res;
    fill<uint8_t>(in.data, in.step, kW, kH, 4, 2);
    // In place: 4 read, 4 written. Split: 4 read, 4 written; the filter: 4
    // and 4; the interleave: 4 and 4.
    const double read = double(sw) * sh / (double(kW) * kH);
    measure("median 8-bit RGBA r=" + std::to_string(r), ours, [&] { cv::medianBlur(in, res, 2 * r + 1); },
            inPlace ? 4 * (read + 1) : 4 * (read + read + read + 1 + 1 + 1), 1);
}

// ---- Gaussians

// σ 10: three boxes of radius 10 (variance r(r + 1) per axis); OpenCV gets σ 10.
template <typename T>
void gaussianCase(const std::string& name, int channels, bool aligned)
{
    if (!wanted(name))
        return;
    CMemEnv env;
    CGaussian::CParms p(&env);
    p.radiusX = p.radiusY = 10.0f;
    p.passes = 3;
    const int border = int(CGaussian::GaussBoxes(p.radiusX, p.passes, nullptr));
    const int sw = kW + 2 * border, sh = kH + 2 * border;
    const size_t px = sizeof(T) * size_t(channels);
    auto rowBytesOf = [&](int w) {
        size_t b = size_t(w) * px;
        return aligned ? (b + 63) & ~size_t(63) : (b | 16) + 2 * sizeof(T);  // never a multiple of 16
    };
    Buffer src(rowBytesOf(sw), sh, aligned ? 0 : sizeof(T)), dst(rowBytesOf(kW), kH, aligned ? 0 : sizeof(T));
    fill<T>(src.base, src.rowBytes, sw, sh, channels, 3);
    // The blur filters planes: interleaved channels are split into planes in
    // one pass, each plane is filtered, and the results are interleaved in one
    // pass, all of it timed.
    const size_t planes = channels > 1 ? size_t(channels) : 0;
    std::vector<T> plane(planes * size_t(sw) * sh), planeOut(planes * size_t(kW) * kH);
    auto ours = [&](uint32_t threads) {
        fnd::mp::setProcessorLimit(threads);
        if (channels == 1) {
            CGrNavigatorT<T, 1ul> s(src.base, int32_t(src.rowBytes), sizeof(T), uint32_t(sw), uint32_t(sh));
            CGrNavigatorT<T, 1ul> d(dst.base, int32_t(dst.rowBytes), sizeof(T), uint32_t(kW), uint32_t(kH));
            if (CGaussian::GaussianBlur(p, s, d) != 0)
                std::abort();
            fnd::mp::setProcessorLimit(0);
            return;
        }
        if (channels != 4)
            std::abort();  // the interleaved cases have four channels
        const size_t sPlane = size_t(sw) * sh, dPlane = size_t(kW) * kH;
        forRowBands(threads, sh, [&](int y0, int y1) {
            splitChannels<T>(src.base, src.rowBytes, sw, y0, y1, plane.data(), sPlane);
        });
        for (int c = 0; c < channels; ++c) {
            CGrNavigatorT<T, 1ul> s(plane.data() + size_t(c) * sPlane, int32_t(sw * sizeof(T)), sizeof(T),
                                    uint32_t(sw), uint32_t(sh));
            CGrNavigatorT<T, 1ul> d(planeOut.data() + size_t(c) * dPlane, int32_t(kW * sizeof(T)), sizeof(T),
                                    uint32_t(kW), uint32_t(kH));
            if (CGaussian::GaussianBlur(p, s, d) != 0)
                std::abort();
        }
        forRowBands(threads, kH, [&](int y0, int y1) {
            interleaveChannels<T>(planeOut.data(), dPlane, kW, y0, y1, dst.base, dst.rowBytes);
        });
        fnd::mp::setProcessorLimit(0);
    };
    const int type = CV_MAKETYPE(sizeof(T) == 1 ? CV_8U : CV_16U, channels);
    Buffer cvIn(rowBytesOf(kW), kH, aligned ? 0 : sizeof(T)), cvOut(rowBytesOf(kW), kH, aligned ? 0 : sizeof(T));
    cv::Mat in(kH, kW, type, cvIn.base, cvIn.rowBytes), res(kH, kW, type, cvOut.base, cvOut.rowBytes);
    fill<T>(in.data, in.step, kW, kH, channels, 3);
    // One channel: the source and the destination; four: the split, the
    // filter and the interleave each read and write every sample once.
    const double read = double(sw) * sh / (double(kW) * kH);
    const double bytes = channels == 1 ? (read + 1) * sizeof(T) : 4.0 * sizeof(T) * (3 * read + 3);
    measure(name, ours, [&] { cv::GaussianBlur(in, res, cv::Size(0, 0), 10.0); }, bytes, sizeof(T));
}

// ---- The memory ceiling

// A plane of 6000 × 4000 samples of sampleBytes copied row by row (stores
// that allocate in the cache, as the filters' do), in row bands over the
// threads.
void copyCase(uint32_t sampleBytes)
{
    const size_t rowBytes = size_t(kW) * sampleBytes;
    std::vector<uint8_t> from(rowBytes * kH, 7), to(rowBytes * kH, 0);
    auto copy = [&](uint32_t threads) {
        forRowBands(threads, kH, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                std::memcpy(to.data() + size_t(y) * rowBytes, from.data() + size_t(y) * rowBytes, rowBytes);
        });
    };
    const double gb = 2.0 * double(rowBytes) * kH / 1e9;
    if (gOnlyThreads) {
        const Timing t = seconds([&] { copy(gOnlyThreads); });
        std::printf("copy of %u-byte samples on %u: %6.1f GB/s\n", sampleBytes, gOnlyThreads, gb / t.wall);
        return;
    }
    Ceiling c;
    c.sampleBytes = sampleBytes;
    c.one = gb / seconds([&] { copy(1); }).wall;
    c.all = gb / seconds([&] { copy(0); }).wall;
    std::fprintf(stderr, "  copy of %u-byte samples                      done\n", sampleBytes);
    gCeilings.push_back(c);
}

// The ceiling set by the processors: a loop of vector adds and mins that
// never leaves the registers, the same work per row band on one thread and on
// all; what all threads do per second beside one, with 16-byte vectors and
// (where the processor has them) AVX2's 32-byte ones, which the kernels use.
// Nothing in it is shared, so it is the most that a kernel's thread scaling
// can reach on this machine.
double gComputeScaling16 = 0, gComputeScaling32 = 0;

using Lanes16 = uint16_t __attribute__((vector_size(16)));
using Lanes32 = uint16_t __attribute__((vector_size(32)));

template <typename Lanes>
uint32_t spinRows(int y0, int y1)
{
    constexpr int kSteps = 20000;
    Lanes a[8];
    for (int i = 0; i < 8; ++i)
        a[i] = Lanes {} + uint16_t(y0 + i);
    const Lanes cap = Lanes {} + uint16_t(60000);
    for (int y = y0; y < y1; ++y)
        for (int n = 0; n < kSteps; ++n)
            for (Lanes& v : a) {
                v = v + uint16_t(1);
                v = v < cap ? v : cap;
            }
    uint32_t sum = 0;
    for (const Lanes& v : a)
        sum += v[0];
    return sum;
}

__attribute__((target("avx2"), flatten)) uint32_t spinRowsAvx2(int y0, int y1) { return spinRows<Lanes32>(y0, y1); }

double computeScaling(uint32_t (*spin)(int, int))
{
    constexpr int kRows = 4096;
    std::atomic<uint32_t> sink { 0 };
    auto band = [&](int y0, int y1) { sink.fetch_add(spin(y0, y1), std::memory_order_relaxed); };
    const uint32_t all = fnd::mp::processorsScheduled();
    const double one = seconds([&] { forRowBands(1, kRows / int(all), band); }).wall;
    const double many = seconds([&] { forRowBands(0, kRows, band); }).wall;
    return double(all) * one / many;
}

void computeCase()
{
    gComputeScaling16 = computeScaling(&spinRows<Lanes16>);
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        gComputeScaling32 = computeScaling(&spinRowsAvx2);
    std::fprintf(stderr, "  register-only vector loops                   done\n");
}

const Ceiling* ceilingFor(uint32_t sampleBytes)
{
    for (const Ceiling& c : gCeilings)
        if (c.sampleBytes == sampleBytes)
            return &c;
    return nullptr;
}

void printTable()
{
    double load[3];
    loadAverage(load);
    std::printf("\n6000 x 4000, MP/s, best of %d runs; ours on 1 task / %u processors, OpenCV %s on 1 thread / "
                "its default (%d); load average %.2f %.2f %.2f\n\n",
                gRuns, fnd::mp::processorsScheduled(), CV_VERSION, cvDefaultThreads, load[0], load[1], load[2]);
    std::printf("| %-44s | %9s | %9s | %9s | %9s | %8s | %8s | %9s | %9s | %8s |\n", "case", "ours 1", "ours all",
                "cv 1", "cv dflt", "1 / 1", "all/dflt", "ours 1 cpu", "cv 1 cpu", "cpu 1/1");
    std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(11, '-').c_str(),
                std::string(11, '-').c_str(), std::string(11, '-').c_str(), std::string(11, '-').c_str(),
                std::string(10, '-').c_str(), std::string(10, '-').c_str(), std::string(11, '-').c_str(),
                std::string(11, '-').c_str(), std::string(10, '-').c_str());
    for (const Row& r : gRows) {
        if (r.cv1 > 0)
            std::printf("| %-44s | %9.0f | %9.0f | %9.0f | %9.0f | %8.2f | %8.2f | %9.0f | %9.0f | %8.2f |\n",
                        r.name.c_str(), r.ours1, r.oursAll, r.cv1, r.cvAll, r.ours1 / r.cv1, r.oursAll / r.cvAll,
                        r.ours1Cpu, r.cv1Cpu, r.ours1Cpu / r.cv1Cpu);
        else
            std::printf("| %-44s | %9.0f | %9.0f | %9s | %9s | %8s | %8s | %9.0f | %9s | %8s |\n", r.name.c_str(),
                        r.ours1, r.oursAll, "-", "-", "-", "-", r.ours1Cpu, "-", "-");
    }
    std::printf("\n1-thread columns by CPU time count only the work of the one thread; on a loaded machine\n"
                "the wall-clock columns also count the time it waited for a processor.\n");
    std::printf("\nthreads: ours all / ours 1 per case:");
    for (const Row& r : gRows)
        std::printf(" %.1f", r.oursAll / r.ours1);
    if (gComputeScaling16 > 0)
        std::printf("\nthreads: a register-only vector loop, the same work a thread, all / 1: %.1f with 16-byte "
                    "vectors, %.1f with 32-byte ones", gComputeScaling16, gComputeScaling32);
    // Work added by running on every processor (CPU time of all threads over
    // that of one; 1.00 is none): it does not depend on the load, where the
    // wall-clock scaling does.
    std::printf("\nthreads: CPU time on all / on 1 per case:");
    for (const Row& r : gRows)
        std::printf(" %.2f", r.oursAllCpu > 0 ? r.ours1Cpu / r.oursAllCpu : 0.0);
    std::printf("\n");
    // The memory ceiling: what each case moves on all threads beside what a
    // plain copy of samples of its size moves.
    if (!gCeilings.empty()) {
        std::printf("\nceiling: plain copy of a 6000 x 4000 plane, GB/s read + written, 1 thread / all:");
        for (const Ceiling& c : gCeilings)
            std::printf("  %u-byte %.1f / %.1f", c.sampleBytes, c.one, c.all);
        std::printf("\n\n| %-44s | %6s | %9s | %9s | %8s |\n", "case", "B/px", "GB/s all", "copy all", "share");
        std::printf("|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(8, '-').c_str(),
                    std::string(11, '-').c_str(), std::string(11, '-').c_str(), std::string(10, '-').c_str());
        for (const Row& r : gRows) {
            const Ceiling* c = ceilingFor(r.sampleBytes);
            if (!c)
                continue;
            const double gbs = r.oursAll * r.bytesPerPixel / 1e3;
            std::printf("| %-44s | %6.1f | %9.1f | %9.1f | %7.0f%% |\n", r.name.c_str(), r.bytesPerPixel, gbs,
                        c->all, 100.0 * gbs / c->all);
        }
    }
    // The cost in the radius on one thread (by CPU time): how much more a
    // pixel costs at r = 100 than at r = 10, per sample type.
    auto find = [](const std::string& name) -> const Row* {
        for (const Row& r : gRows)
            if (r.name == name)
                return &r;
        return nullptr;
    };
    const char* kinds[][3] = { { "8-bit", "median 8-bit r=10", "median 8-bit r=100" },
                               { "16-bit", "median 16-bit r=10 (no peer)", "median 16-bit r=100 (no peer)" },
                               { "float", "median float r=10 (no peer)", "median float r=100 (no peer)" },
                               { "float of 16-bit steps", "median float 16-bit steps r=10 (no peer)",
                                 "median float 16-bit steps r=100 (no peer)" } };
    bool header = false;
    for (const auto& k : kinds) {
        const Row* a = find(k[1]);
        const Row* b = find(k[2]);
        if (!a || !b || b->ours1Cpu <= 0)
            continue;
        if (!header)
            std::printf("\ncost per pixel, r = 100 / r = 10, one thread by CPU time:");
        header = true;
        std::printf(" %s %.2f", k[0], a->ours1Cpu / b->ours1Cpu);
    }
    if (header)
        std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        gRuns = std::max(1, std::atoi(argv[1]));
    cvDefaultThreads = cv::getNumThreads();
    const std::string pick = argc > 2 ? argv[2] : "";
    const bool isGroup = pick == "small" || pick == "large" || pick == "gauss" || pick == "copy";
    auto want = [&](const char* group) { return !isGroup || pick == group; };
    if (!isGroup)
        gOnly = pick;
    if (argc > 3)
        gOnlyThreads = uint32_t(std::max(1, std::atoi(argv[3])));
    if (gOnly.empty()) {  // every group's table has the ceiling beside it
        copyCase(1);
        copyCase(2);
        copyCase(4);
        computeCase();
    }
    if (want("small")) {
        medianCase<uint8_t>("median 8-bit r=1", 1, true);
        medianCase<uint8_t>("median 8-bit r=2", 2, true);
        medianRGBA(1);
        medianCase<uint16_t>("median 16-bit r=1", 1, true);
        medianCase<uint16_t>("median 16-bit r=2", 2, true);
        medianCase<float>("median float r=1", 1, true);
        medianCase<float>("median float r=2", 2, true);
    }
    if (want("large")) {
        medianCase<uint8_t>("median 8-bit r=3", 3, true);
        medianCase<uint8_t>("median 8-bit r=10", 10, true);
        medianCase<uint8_t>("median 8-bit r=100", 100, true);
        medianRGBA(30);
        medianCase<uint16_t>("median 16-bit r=10 (no peer)", 10, false);
        medianCase<uint16_t>("median 16-bit r=100 (no peer)", 100, false);
        medianCase<float>("median float r=10 (no peer)", 10, false);
        medianCase<float>("median float r=100 (no peer)", 100, false);
        gFineFloats = true;
        medianCase<float>("median float 16-bit steps r=10 (no peer)", 10, false);
        medianCase<float>("median float 16-bit steps r=100 (no peer)", 100, false);
        gFineFloats = false;
    }
    if (want("gauss")) {
        gaussianCase<uint16_t>("Gaussian s10 16-bit 1 ch unaligned rows", 1, false);
        gaussianCase<uint16_t>("Gaussian s10 16-bit 1 ch 64-byte rows", 1, true);
        gaussianCase<uint8_t>("Gaussian s10 8-bit 1 ch 64-byte rows", 1, true);
        gaussianCase<uint8_t>("Gaussian s10 8-bit 4 ch 64-byte rows", 4, true);
        gaussianCase<uint16_t>("Gaussian s10 16-bit 4 ch 64-byte rows", 4, true);
    }
    if (!gOnlyThreads)
        printTable();
    return 0;
}
