// The engine's request road on a 24-MP JPEG (6000 x 4000, quality 90,
// written once per run by the JPEG library), beside libvips in the same run:
// - imageForRequest in ARGB8 at full size, at half size (subsample 2) and as
//   a 1024-pixel thumbnail request, its pixels read whole, each cold (every
//   cache purged with purgeAllCaches; the file in the system's page cache)
//   and from the cache;
// - peers as processes: `vips avg` (the full decode), `vips thumbnail` to
//   3000 pixels and `vipsthumbnail --size 1024`, their outputs in a tmpfs
//   folder (/dev/shm), with VIPS_CONCURRENCY=1 as the engine reads a file on
//   one factory thread; their start-up (the same commands on an 8 x 8 image)
//   is timed too, and the ratios are printed with and without it;
// - a cache hit (imageForRequest of a ready image and its readiness) in
//   microseconds, beside the read of one ready 256 x 256 tile.
// At the end the ratios (engine / peer, wall and CPU) and the machine's load
// are printed.

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/facade/Ostrite.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/keys/DGFileKey.hpp"
#include "ostrite/core/requests/DGImageIORequest.hpp"
#include "ostrite/core/requests/DGImageIOThumbnailRequest.hpp"

#include "corwick/files/XTFile.hpp"

#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// The sample pattern, the half-size request and the thumbnail's 1024 x 683 repeat these dimensions
// as plain numbers, so a change here has to be carried to them as well.
constexpr size_t kFacadeBenchWidth = 6000, kFacadeBenchHeight = 4000;

// A photo-like pattern: gradients with some texture and noise.
uint8_t facadeBenchSample(size_t x, size_t y, size_t c, uint32_t& seed)
{
    // A linear congruential step that relies on unsigned wrap-around at 32 bits. The seed is the
    // caller's and moves on with every sample, so the picture depends on the order of the calls
    // and is the same for each run that starts from the same seed.
    seed = seed * 1664525u + 1013904223u;
    // Adds a horizontal and a vertical gradient, a shift per channel and a texture of seven steps.
    // For x = 3000, y = 2000, c = 1 that is 127 + 64 + 40 + 54 = 285, which wraps to 29. The top
    // four bits of the seed then add -8 to 7, giving 21 to 36; the clamp matters near 0 and 255.
    const int base = int((x * 255) / 6000 + (y * 128) / 4000 + c * 40) + int((x / 37 + y / 23) % 7) * 9;
    return uint8_t(std::clamp(base % 256 + int(seed >> 28) - 8, 0, 255));
}

std::string facadeBenchFolder(const std::filesystem::path& root)
{
    // The process ID keeps two runs at the same time from writing into, or deleting, each other's
    // files.
    auto dir = root / ("facade-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir.string();
}

// The JPEG in the temporary folder; the peers' outputs in tmpfs. Never
// freed: the ratio table's destructor removes them at exit.
const std::string& facadeBenchFiles()
{
    static const std::string* const folder = new std::string(facadeBenchFolder(std::filesystem::temp_directory_path()));
    return *folder;
}
const std::string& facadeBenchOutputs()
{
    // Without /dev/shm this is the same folder as facadeBenchFiles, since both use the same name
    // under the temporary directory.
    static const std::string* const folder = new std::string(
        facadeBenchFolder(std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path()));
    return *folder;
}

std::string facadeBenchJPEG()
{
    // The initialiser runs on the first call only; later calls just return the path. Callers
    // therefore make sure of a first call before their clock starts.
    static const std::string path = [] {
        const std::string p = facadeBenchFiles() + "/q90-6000x4000.jpg";
        FILE* f = std::fopen(p.c_str(), "wb");
        jpeg_compress_struct cinfo;
        jpeg_error_mgr err;
        // The error manager has to be in place before jpeg_create_compress, which can already
        // report through it.
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        jpeg_stdio_dest(&cinfo, f);
        cinfo.image_width = JDIMENSION(kFacadeBenchWidth);
        cinfo.image_height = JDIMENSION(kFacadeBenchHeight);
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        // jpeg_set_defaults picks its settings from in_color_space, so that field is filled in
        // first. The quality comes after, because the defaults would overwrite its tables.
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        // One row of 18,000 bytes is reused for the whole picture instead of holding all 72 MB.
        // The seed runs on from row to row.
        std::vector<uint8_t> row(kFacadeBenchWidth * 3);
        uint32_t seed = 1;
        for (size_t y = 0; y < kFacadeBenchHeight; ++y) {
            for (size_t x = 0; x < kFacadeBenchWidth; ++x)
                for (size_t c = 0; c < 3; ++c)
                    row[x * 3 + c] = facadeBenchSample(x, y, c, seed);
            JSAMPROW rows[1] = { row.data() };
            jpeg_write_scanlines(&cinfo, rows, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        std::fclose(f);
        // Into the page cache.
        std::ifstream in(p, std::ios::binary);
        std::vector<char> sink(1 << 20);
        // The last read comes up short and ends the loop, but its bytes have been read from the
        // file by then, so the tail is covered too.
        while (in.read(sink.data(), std::streamsize(sink.size())))
            ;
        return p;
    }();
    return path;
}

// The engine, started and its caches built once.
Ostrite& facadeBenchEngine()
{
    // OstriteInit comes before the first use of the shared instance, and the capacities are set
    // once, before any benchmark makes a request. The casts come before the shifts because 4 << 30
    // does not fit a 32-bit int.
    static Ostrite* engine = [] {
        OstriteInit();
        Ostrite* shared = Ostrite::sharedInstance();
        if (shared)
            shared->initializeCachesRAMCapacity(uint64_t(1) << 30, uint64_t(4) << 30);
        return shared;
    }();
    return *engine;
}

double facadeBenchCPUSeconds()
{
    // Adds user and system time of this process, all its threads included, to that of its
    // children. Children count once they have ended and been waited for, which std::system does
    // before it returns, so a peer's CPU time is complete when its command is done. With several
    // threads busy, the CPU figure can exceed the wall figure.
    rusage self {}, children {};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

std::string facadeBenchLoad()
{
    // If the file cannot be opened, the line stays empty and the table simply shows no load.
    std::ifstream in("/proc/loadavg");
    std::string load;
    std::getline(in, load);
    return load;
}

// Mean wall and CPU seconds per iteration, for the ratio table.
struct FacadeBenchTimes {
    struct Figures {
        double wall = 0, cpu = 0;
    };
    // Keyed by the labels given to facadeTimed. A second run under the same label replaces the
    // first.
    std::map<std::string, Figures> figures;
    // Read while the global below is constructed, which is before main and so before any benchmark
    // has added load.
    std::string loadAtStart = facadeBenchLoad();
    ~FacadeBenchTimes();
};
// Lives for the whole process; its destructor prints the table once the benchmarks are over.
FacadeBenchTimes gFacadeBenchTimes;

// Times `body` only; `prepare` runs before each iteration outside the clock.
template<class P, class F>
void facadeTimed(benchmark::State& state, const std::string& label, P&& prepare, F&& body)
{
    // Kept apart from the framework's own timing because the table needs both wall and CPU time,
    // with the CPU time of child processes included.
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        // Pausing keeps the preparation out of the framework's figures; the clocks below start
        // after it and so leave it out of the table's.
        state.PauseTiming();
        prepare();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        // The CPU readings sit inside the wall interval, so the wall time includes the small cost
        // of taking them.
        const double cpuStart = facadeBenchCPUSeconds();
        body();
        cpu += facadeBenchCPUSeconds() - cpuStart;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Stores means: five passes adding up to 2 s of wall time are kept as 0.4 s. A run with no
    // iterations stores nothing, which also avoids a division by zero.
    if (state.iterations() > 0)
        gFacadeBenchTimes.figures[label] = { wall / double(state.iterations()), cpu / double(state.iterations()) };
}

// Runs during static destruction. Function-local statics first built after main began, such as the
// path in facadeBenchJPEG, are already gone by then, so only this object's members and the folder
// strings that are never freed may be used here.
FacadeBenchTimes::~FacadeBenchTimes()
{
    // Prints a line only if both labels were measured, so a filtered run gives a shorter table.
    // Times of zero for the peer are left out because they are the divisor. An engine time of 300
    // ms against 200 ms prints 1.50.
    auto ratio = [&](const std::string& ours, const std::string& peer) {
        auto a = figures.find(ours), b = figures.find(peer);
        if (a == figures.end() || b == figures.end() || b->second.wall <= 0 || b->second.cpu <= 0)
            return;
        std::printf("  %-16s %-22s wall %7.1f / %7.1f ms = %.2f   cpu %7.1f / %7.1f ms = %.2f\n", ours.c_str(),
            peer.c_str(), a->second.wall * 1e3, b->second.wall * 1e3, a->second.wall / b->second.wall,
            a->second.cpu * 1e3, b->second.cpu * 1e3, a->second.cpu / b->second.cpu);
    };
    std::printf("\nRatios (engine / peer, below 1 is faster):\n");
    ratio("full/cold", "vips-avg");
    ratio("half/cold", "vips-thumbnail-3000");
    ratio("thumb1024/cold", "vipsthumbnail-1024");
    ratio("full/cached", "vips-avg");
    ratio("half/cached", "vips-thumbnail-3000");
    ratio("thumb1024/cached", "vipsthumbnail-1024");
    // Takes the start-up off the peer's time alone. With the engine at 100 ms, a peer at 250 ms
    // and a start-up of 50 ms, the ratio is 100 / 200 = 0.50 instead of 0.40. If noise makes the
    // start-up as long as the whole command, nothing useful is left to divide by and the line is
    // dropped.
    auto net = [&](const std::string& ours, const std::string& peer, const std::string& startup) {
        auto a = figures.find(ours), b = figures.find(peer), c = figures.find(startup);
        if (a == figures.end() || b == figures.end() || c == figures.end())
            return;
        const double wall = b->second.wall - c->second.wall, cpu = b->second.cpu - c->second.cpu;
        if (wall <= 0 || cpu <= 0)
            return;
        std::printf("  %-16s %-22s wall %7.1f / %7.1f ms = %.2f   cpu %7.1f / %7.1f ms = %.2f\n", ours.c_str(),
            (peer + " - start").c_str(), a->second.wall * 1e3, wall * 1e3, a->second.wall / wall, a->second.cpu * 1e3,
            cpu * 1e3, a->second.cpu / cpu);
    };
    std::printf("Without the peers' start-up (vips %.1f ms, vipsthumbnail %.1f ms wall):\n",
        figures["vips-startup"].wall * 1e3, figures["vipsthumbnail-startup"].wall * 1e3);
    net("full/cold", "vips-avg", "vips-startup");
    net("half/cold", "vips-thumbnail-3000", "vips-startup");
    net("thumb1024/cold", "vipsthumbnail-1024", "vipsthumbnail-startup");
    // For the rows without a peer: wall time only, turned from seconds into microseconds.
    auto micro = [&](const char* label) {
        if (auto it = figures.find(label); it != figures.end())
            std::printf("  %-16s %9.2f us\n", label, it->second.wall * 1e6);
    };
    micro("cache-hit");
    micro("tile-256-read");
    std::printf("Load average at start: %s\nLoad average at end:   %s\n", loadAtStart.c_str(), facadeBenchLoad().c_str());
    // The overload with an error code does not throw on a file system error; an exception leaving
    // a destructor would end the process. If no benchmark asked for a folder, the call creates it
    // here and it is removed at once.
    std::error_code ignored;
    std::filesystem::remove_all(facadeBenchFiles(), ignored);
    std::filesystem::remove_all(facadeBenchOutputs(), ignored);
}

// The values 0, 1 and 2 are also the first benchmark argument and the index into the names in
// BM_FacadeRead, so the order has to stay the same in all three places.
enum class FacadeBenchKind { Full, Half, Thumbnail };

fnd::Ref<DGImageRequest> facadeBenchRequest(FacadeBenchKind kind)
{
    // Made on the first call and shared by all requests, so each one names the same file and
    // colour space. The first call also writes the JPEG if that has not happened yet.
    static fnd::Ref<XTFile> file = XTFile::fileWithPath(fnd::String(facadeBenchJPEG()));
    static fnd::Ref<DGColorSpace> space = DGImageIORequest::colorSpaceForFile(file.get(), kDGFormatARGB8);
    switch (kind) {
    case FacadeBenchKind::Full:
    case FacadeBenchKind::Half: {
        // The full image is asked for with a zero size, the half one with exactly half of each
        // side, matching the 3000 pixels given to the peer.
        const DGSize_st size = kind == FacadeBenchKind::Full ? DGSize_st {} : DGMakeSize(3000, 2000);
        auto key = DGFileKey::createWithFile(file.get(), size, kDGFormatARGB8, 0, 0, space.get());
        return DGImageIORequest::createWithKey(key, file.get(), DGSize_st {}, 0, std::nullopt, nullptr, nullptr);
    }
    case FacadeBenchKind::Thumbnail: {
        // The longer side is 1024; the other is 4000 * 1024 / 6000 = 682.67, rounded up to 683.
        auto key = DGFileKey::createWithFile(file.get(), DGMakeSize(1024, 683), kDGFormatARGB8, 1, 0, space.get());
        return DGImageIOThumbnailRequest::createWithFileKey(key.get());
    }
    }
    return nullptr;
}

// imageForRequest and the whole image read into `pixels`; the pixel count.
uint64_t facadeBenchReadWhole(FacadeBenchKind kind, std::vector<uint8_t>& pixels)
{
    // Zero is the one failure result: no image, an empty extent or pixels that could not be
    // provided.
    fnd::Ref<DGImage> image = facadeBenchEngine().imageForRequest(facadeBenchRequest(kind));
    if (!image)
        return 0;
    const DGRect_st extent = image->extent();
    // Four bytes per ARGB8 pixel and no padding, so the full image has rows of 24,000 bytes and
    // takes 96 MB. The caller keeps the vector, so after the first read the resize has nothing to
    // allocate.
    const size_t rowBytes = extent.size.width * 4;
    pixels.resize(rowBytes * extent.size.height);
    if (pixels.empty() || !image->provideImageData(pixels.data(), rowBytes, &extent))
        return 0;
    benchmark::DoNotOptimize(pixels.data());
    return extent.size.width * extent.size.height;
}

void BM_FacadeRead(benchmark::State& state)
{
    const auto kind = FacadeBenchKind(state.range(0));
    const bool cold = state.range(1) != 0;
    const char* names[] = { "full", "half", "thumb1024" };
    Ostrite& engine = facadeBenchEngine();
    std::vector<uint8_t> pixels;
    uint64_t count = facadeBenchReadWhole(kind, pixels); // the file in the page cache, the image cached
    if (count == 0) {
        state.SkipWithError("the engine read nothing");
        return;
    }
    // The label must match a key used in the ratio table, for example "half/cold"; otherwise the
    // row is measured but missing from the table.
    facadeTimed(
        state, std::string(names[int(kind)]) + (cold ? "/cold" : "/cached"),
        [&] {
            // Purging belongs to the preparation, so its own cost is not timed. Cached runs skip
            // it and find what the read before the loop left behind.
            if (cold)
                engine.purgeAllCaches();
        },
        [&] {
            // The first read's pixel count is the reference. A different count, or 0 for a
            // failure, marks the run as an error so that a partial read does not pass for a fast
            // one.
            if (facadeBenchReadWhole(kind, pixels) != count)
                state.SkipWithError("short read");
        });
    // The total over all passes, five times 24 megapixels for the full image, which the framework
    // divides by its own measured time.
    state.counters["Mpx/s"] = benchmark::Counter(double(count) * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void facadeBenchRun(benchmark::State& state, const std::string& label, const std::string& command)
{
    // Makes sure the JPEG is written before the clock starts. The command runs through a shell,
    // whose start is part of the time, and a non-zero exit status, as from a tool that is not
    // installed, fails the run.
    facadeBenchJPEG();
    facadeTimed(state, label, [] {}, [&] {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("peer failed");
    });
}

void BM_VipsAvg(benchmark::State& state)
{
    facadeBenchRun(state, "vips-avg", "VIPS_CONCURRENCY=1 vips avg '" + facadeBenchJPEG() + "' > /dev/null");
}

void BM_VipsThumbnail3000(benchmark::State& state)
{
    // The number is the target width, so the result is 3000 x 2000 like the engine's half size.
    // The .v output is libvips' own uncompressed format, which keeps an encoder out of the
    // comparison.
    facadeBenchRun(state, "vips-thumbnail-3000",
        "VIPS_CONCURRENCY=1 vips thumbnail '" + facadeBenchJPEG() + "' '" + facadeBenchOutputs() + "/half.v' 3000");
}

void BM_VipsThumbnail1024(benchmark::State& state)
{
    // vipsthumbnail puts the input's base name in place of %s, so the output is
    // q90-6000x4000_1024.v.
    facadeBenchRun(state, "vipsthumbnail-1024",
        "VIPS_CONCURRENCY=1 vipsthumbnail --size 1024 -o '" + facadeBenchOutputs() + "/%s_1024.v' '" + facadeBenchJPEG() + "'");
}

// The peers' start-up: the same commands on an 8 x 8 image in tmpfs.
const std::string& facadeBenchTinyImage()
{
    // Built once. An empty string records that the command failed, and both start-up benchmarks
    // test for it before they run.
    static const std::string* const path = [] {
        auto* p = new std::string(facadeBenchOutputs() + "/tiny.v");
        if (std::system(("vips black '" + *p + "' 8 8 > /dev/null").c_str()) != 0)
            p->clear();
        return p;
    }();
    return *path;
}

void BM_VipsStartup(benchmark::State& state)
{
    if (facadeBenchTinyImage().empty()) {
        state.SkipWithError("vips cannot write the small image");
        return;
    }
    // The same command as in BM_VipsAvg, so that subtracting this time leaves the work on the
    // large image.
    facadeBenchRun(state, "vips-startup", "VIPS_CONCURRENCY=1 vips avg '" + facadeBenchTinyImage() + "' > /dev/null");
}

void BM_VipsThumbnailStartup(benchmark::State& state)
{
    if (facadeBenchTinyImage().empty()) {
        state.SkipWithError("vips cannot write the small image");
        return;
    }
    // A target of 4 is smaller than the 8 x 8 input, so the command still has to shrink an image
    // as the real one does.
    facadeBenchRun(state, "vipsthumbnail-startup",
        "VIPS_CONCURRENCY=1 vipsthumbnail --size 4 -o '" + facadeBenchOutputs() + "/%s_4.v' '" + facadeBenchTinyImage() + "'");
}

// A request for the whole file with 256 x 256 tiles, every tile ready.
fnd::Ref<DGImageRequest> facadeBenchTiledRequest()
{
    // A new request on each call, with the tile size set before anyone passes it to the engine.
    // Both tile benchmarks use this so that they ask for the same tiles.
    fnd::Ref<DGImageRequest> request = facadeBenchRequest(FacadeBenchKind::Full);
    request->setPreferredTileSize(DGMakeSize(256, 256));
    return request;
}

void BM_CacheHit(benchmark::State& state)
{
    Ostrite& engine = facadeBenchEngine();
    std::vector<uint8_t> pixels;
    {
        // Reading the whole extent brings in every tile. The image is released at the end of this
        // block, so the timed requests have to find the tiles in the cache and not through an
        // image still held here.
        fnd::Ref<DGImage> image = engine.imageForRequest(facadeBenchTiledRequest());
        const DGRect_st extent = image ? image->extent() : DGRect_st {};
        pixels.resize(extent.size.width * extent.size.height * 4);
        if (!image || !image->provideImageData(pixels.data(), extent.size.width * 4, &extent) || !image->isReady()) {
            state.SkipWithError("the image is not ready");
            return;
        }
    }
    // The request is made outside the clock: a host holds its requests.
    fnd::Ref<DGImageRequest> request;
    facadeTimed(
        state, "cache-hit", [&] { request = facadeBenchTiledRequest(); },
        [&] {
            fnd::Ref<DGImage> image = engine.imageForRequest(request);
            // The rectangle starts at 4 * 256 in both directions and is one tile large, so with
            // tiles counted from the origin it covers exactly one tile.
            if (!image || !image->isReadyForRect(DGMakeRect(1024, 1024, 256, 256)))
                state.SkipWithError("not a hit");
        });
}

void BM_ReadyTileRead(benchmark::State& state)
{
    Ostrite& engine = facadeBenchEngine();
    // Here the image is held through the loop, unlike in BM_CacheHit: the request is not part of
    // the figure, only the reading of pixels from an image already in hand.
    fnd::Ref<DGImage> image = engine.imageForRequest(facadeBenchTiledRequest());
    const DGRect_st extent = image ? image->extent() : DGRect_st {};
    std::vector<uint8_t> whole(extent.size.width * extent.size.height * 4);
    if (!image || !image->provideImageData(whole.data(), extent.size.width * 4, &extent)) {
        state.SkipWithError("the image is not ready");
        return;
    }
    // Allocated once at 262,144 bytes, with rows of 1024 bytes, so each pass only fills it.
    std::vector<uint8_t> tile(256 * 256 * 4);
    const DGRect_st one = DGMakeRect(1024, 1024, 256, 256);
    facadeTimed(
        state, "tile-256-read", [] {},
        [&] {
            if (!image->provideImageData(tile.data(), 256 * 4, &one))
                state.SkipWithError("tile not read");
            benchmark::DoNotOptimize(tile.data());
        });
}

} // namespace

// Every kind is run cold and cached, six runs in all. The fixed count of five keeps the framework
// from choosing its own number of passes, each of which handles a whole image.
BENCHMARK(BM_FacadeRead)
    ->ArgsProduct({ { 0, 1, 2 }, { 1, 0 } })
    ->ArgNames({ "kind", "cold" })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_VipsAvg)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VipsThumbnail3000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VipsThumbnail1024)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VipsStartup)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VipsThumbnailStartup)->Unit(benchmark::kMillisecond)->Iterations(5);
// These passes take microseconds, so many more are needed for a steady mean than for the
// whole-image rows.
BENCHMARK(BM_CacheHit)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_ReadyTileRead)->Unit(benchmark::kMicrosecond)->Iterations(2000);
