// Image source decodes, one thread, beside the command-line decoders of the
// same libraries, all on files this benchmark writes once per run:
// - a 6000 × 4000 JPEG at quality 90, decoded whole and at subsample factors
//   2, 4 and 8, beside `djpeg -scale 1/N` (to /dev/null) and `vips avg` of
//   the same file ("[shrink=N]" for the factors);
// - a 16-bit RGB PNG and an 8-bit RGB LZW TIFF of 24 MP beside `vips avg`;
// - the last 256-row band of a 9000 × 6000 JPEG against its whole decode.
// Our reads go through an access session, row by row, as the engine reads.
// The peers run as processes (vips with VIPS_CONCURRENCY=1); their start-up
// is a few milliseconds against decodes of 100 ms and more. At the end the
// ratios (ours ÷ peer) are printed.

#include "cg/AccessSession.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"

#include <benchmark/benchmark.h>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

// Compares the image source's decoding speed with that of outside programs on generated files.
// Each benchmark gets its file from a helper that writes it if it does not exist, then runs a read
// or a shell command through timed, which stores mean wall and CPU seconds under a label in
// gBenchTimes. When the process exits, the destructor of that global pairs the labels and prints
// the ratios. The labels are therefore a contract between the benchmarks and the destructor:
// renaming one on one side silently drops its line from the table.
constexpr size_t kBenchWidth = 6000, kBenchHeight = 4000;

// A photo-like pattern: gradients with some texture and noise.
uint8_t benchSample(size_t x, size_t y, size_t c, uint32_t& seed)
{
    // A linear congruential step that wraps at 32 bits. The state carries over from sample to
    // sample, so the noise differs between channels, yet a given start seed and scan order repeat
    // the same image.
    seed = seed * 1664525u + 1013904223u;
    const int base = int((x * 255) / 6000 + (y * 128) / 4000 + c * 40) + int((x / 37 + y / 23) % 7) * 9;
    // The top four bits give noise from -8 to 7. At x = 3000, y = 2000, c = 1 the base is 127 + 64
    // + 40 + 54 = 285, which wraps to 29, so the sample falls between 21 and 36.
    return uint8_t(std::clamp(base % 256 + int(seed >> 28) - 8, 0, 255));
}

std::string benchFolder()
{
    static const std::string folder = [] {
        auto dir = std::filesystem::temp_directory_path() / "imageio-bench";
        std::filesystem::create_directories(dir);
        return dir.string();
    }();
    return folder;
}

std::string benchJPEG(size_t w, size_t h)
{
    // The size is part of the name, so the 6000 × 4000 and 9000 × 6000 files do not replace each
    // other. A file already there is used as it is, so a change to the pattern or quality takes
    // effect only after the old file is deleted.
    const std::string path = benchFolder() + "/q90-" + std::to_string(w) + "x" + std::to_string(h) + ".jpg";
    if (std::filesystem::exists(path))
        return path;
    FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // libjpeg needs this order: the error handler before jpeg_create_compress, the input colour
    // space before jpeg_set_defaults, and the quality after it, because the defaults would reset
    // it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(w * 3);
    uint32_t seed = 1;
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x)
            for (size_t c = 0; c < 3; ++c)
                row[x * 3 + c] = benchSample(x, y, c, seed);
        JSAMPROW rows[1] = { row.data() };
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Writes out the last buffered data, so it has to come before fclose.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
    return path;
}

std::string benchPNG16()
{
    const std::string path = benchFolder() + "/rgb16.png";
    if (std::filesystem::exists(path))
        return path;
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, kBenchWidth, kBenchHeight, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Three samples of two bytes make 6 bytes a pixel, 36,000 a row.
    std::vector<uint8_t> row(kBenchWidth * 6);
    uint32_t seed = 2;
    for (size_t y = 0; y < kBenchHeight; ++y) {
        for (size_t x = 0; x < kBenchWidth; ++x)
            for (size_t c = 0; c < 3; ++c) {
                const uint8_t v = benchSample(x, y, c, seed);
                row[(x * 3 + c) * 2] = v;  // big-endian: high byte first
                // Bits 20 to 27 of the state that benchSample has just advanced. They do not
                // overlap the top four bits used for the noise in the high byte, and they keep the
                // low byte from being constant.
                row[(x * 3 + c) * 2 + 1] = uint8_t(seed >> 20);
            }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return path;
}

std::string benchTIFF()
{
    const std::string path = benchFolder() + "/rgb8-lzw.tif";
    if (std::filesystem::exists(path))
        return path;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    // TIFFSetField is variadic and reads the dimensions as 32-bit values, so the size_t constants
    // have to be cast.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(kBenchWidth));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(kBenchHeight));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW));
    // The default strip size is worked out from the row size, so the width, sample count and bit
    // depth must be set before this call.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    std::vector<uint8_t> row(kBenchWidth * 3);
    uint32_t seed = 3;
    for (uint32_t y = 0; y < kBenchHeight; ++y) {
        for (size_t x = 0; x < kBenchWidth; ++x)
            for (size_t c = 0; c < 3; ++c)
                row[x * 3 + c] = benchSample(x, y, c, seed);
        // Rows go in ascending order, as libtiff needs for compressed strips. TIFFClose then
        // writes the last strip and the directory.
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);
    return path;
}

// CPU seconds of this process and of its reaped children (the peers).
double benchCPUSeconds()
{
    // RUSAGE_CHILDREN covers only children that have ended and been waited for. std::system waits
    // for its shell, so a peer's time is included by the time the call returns.
    rusage self {}, children {};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

// Mean wall and CPU seconds per iteration of each benchmark, for the ratio
// table. CPU time (ours: the process; peers: the child) is the steadier
// figure on a loaded machine.
struct BenchTimes {
    struct Figures {
        double wall = 0, cpu = 0;
    };
    std::map<std::string, Figures> figures;
    ~BenchTimes();
};
BenchTimes gBenchTimes;

template<class F>
void timed(benchmark::State& state, const std::string& label, F&& body)
{
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The CPU figure is a difference of running totals, so work done before the loop, such as
        // writing the test file, does not count.
        const double cpuStart = benchCPUSeconds();
        body();
        cpu += benchCPUSeconds() - cpuStart;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // No iterations means no entry, which avoids a division by zero and leaves the pair out of the
    // table. A later run under the same label replaces the earlier figures.
    if (state.iterations() > 0)
        gBenchTimes.figures[label] = { wall / double(state.iterations()), cpu / double(state.iterations()) };
}

BenchTimes::~BenchTimes()
{
    auto ratio = [&](const std::string& ours, const std::string& peer) {
        auto a = figures.find(ours), b = figures.find(peer);
        // Skips pairs where one side did not run, for instance under a benchmark filter, and peers
        // whose time would make the division meaningless. Ours at 100 ms against a peer at 125 ms
        // prints 0.80.
        if (a == figures.end() || b == figures.end() || b->second.wall <= 0 || b->second.cpu <= 0)
            return;
        std::printf("  %-20s %-20s wall %7.1f / %7.1f ms = %.2f   cpu %7.1f / %7.1f ms = %.2f\n", ours.c_str(),
            peer.c_str(), a->second.wall * 1e3, b->second.wall * 1e3, a->second.wall / b->second.wall,
            a->second.cpu * 1e3, b->second.cpu * 1e3, a->second.cpu / b->second.cpu);
    };
    std::printf("\nRatios (ours / peer, below 1 is faster):\n");
    for (int n : { 1, 2, 4, 8 }) {
        const std::string s = std::to_string(n);
        ratio("jpeg/" + s, "djpeg/" + s);
        ratio("jpeg/" + s, "vips-jpeg/" + s);
    }
    ratio("png16", "vips-png16");
    ratio("tiff-lzw", "vips-tiff-lzw");
    // Both sides here are our own decoder; the whole decode takes the peer's place.
    ratio("band-last-9000x6000", "whole-9000x6000");
}

// Reads every row of image 0 (or rows [first, first + count)) through an access session.
size_t readSourceRows(const std::string& path, int factor, size_t first = 0, size_t count = size_t(-1))
{
    // Caching is turned off and the source, image and session are made anew in each call, so that
    // one iteration does not profit from pixels decoded in the last. The same options go to both
    // the source and the image.
    auto options = fnd::Dictionary::create({ { iio::kCGImageSourceShouldCache, false }, { iio::kCGImageSourceSubsampleFactor, factor } });
    auto source = iio::ImageSource::createWithURL(path, fnd::Value(options));
    auto image = source ? source->createImageAtIndex(0, fnd::Value(options)) : nullptr;
    if (!image)
        return 0;
    auto session = cg::AccessSession::create(image->dataProvider());
    const size_t rowBytes = image->bytesPerRow();
    // The default count, the largest size_t, is cut to the rows that remain. first must not exceed
    // the image's height, because the unsigned subtraction would wrap.
    count = std::min(count, image->height() - first);
    // A skip that falls short gives 0 rows, which the callers that check the count report as an
    // error.
    if (first > 0 && session->skipForward(first * rowBytes) != first * rowBytes)
        return 0;
    std::vector<uint8_t> row(rowBytes);
    size_t rows = 0;
    for (; rows < count; ++rows) {
        size_t got = 0;
        while (got < rowBytes) {
            // One call may deliver less than asked, so the row is filled piece by piece. Zero
            // bytes ends the read, and only complete rows are counted.
            const size_t n = session->getBytes(row.data() + got, rowBytes - got);
            if (n == 0)
                return rows;
            got += n;
        }
        benchmark::DoNotOptimize(row.data());
    }
    return rows;
}

void runCommand(benchmark::State& state, const std::string& label, const std::string& command)
{
    timed(state, label, [&] {
        // The status is that of the shell's command, so a peer that is not installed also ends up
        // here.
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("peer failed");
    });
}

void BM_JPEG(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::string path = benchJPEG(kBenchWidth, kBenchHeight);
    timed(state, "jpeg/" + std::to_string(n), [&] {
        // The expected height is rounded up: 4000 rows at factor 8 give (4000 + 7) / 8 = 500. The
        // file is made before timed starts, so writing it is not measured.
        if (readSourceRows(path, n) != (kBenchHeight + size_t(n) - 1) / size_t(n))
            state.SkipWithError("short read");
    });
}

void BM_DjpegPeer(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::string path = benchJPEG(kBenchWidth, kBenchHeight);
    runCommand(state, "djpeg/" + std::to_string(n), "djpeg -scale 1/" + std::to_string(n) + " '" + path + "' > /dev/null");
}

void BM_VipsJPEGPeer(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::string path = benchJPEG(kBenchWidth, kBenchHeight);
    // The bracketed suffix is a vips load option, not part of the file name; at factor 1 the plain
    // path is used.
    const std::string file = n == 1 ? path : path + "[shrink=" + std::to_string(n) + "]";
    runCommand(state, "vips-jpeg/" + std::to_string(n), "VIPS_CONCURRENCY=1 vips avg '" + file + "' > /dev/null");
}

void BM_PNG16(benchmark::State& state)
{
    const std::string path = benchPNG16();
    timed(state, "png16", [&] { benchmark::DoNotOptimize(readSourceRows(path, 1)); });
}
void BM_VipsPNG16Peer(benchmark::State& state)
{
    // The argument is evaluated before runCommand starts its loop, so writing the PNG stays out of
    // the timing. The variable assignment in front limits vips to one thread for this command
    // only.
    runCommand(state, "vips-png16", "VIPS_CONCURRENCY=1 vips avg '" + benchPNG16() + "' > /dev/null");
}
void BM_TIFFLZW(benchmark::State& state)
{
    const std::string path = benchTIFF();
    timed(state, "tiff-lzw", [&] { benchmark::DoNotOptimize(readSourceRows(path, 1)); });
}
void BM_VipsTIFFPeer(benchmark::State& state)
{
    runCommand(state, "vips-tiff-lzw", "VIPS_CONCURRENCY=1 vips avg '" + benchTIFF() + "' > /dev/null");
}

void BM_BandLast(benchmark::State& state)
{
    const std::string path = benchJPEG(9000, 6000);
    timed(state, "band-last-9000x6000", [&] {
        // Skips 5744 rows and reads the last 256. The skip is inside the timed part, so the ratio
        // to the whole decode shows what the rows above cost: if they were free, it would be near
        // 256 / 6000 = 0.04.
        if (readSourceRows(path, 1, 6000 - 256, 256) != 256)
            state.SkipWithError("short band");
    });
}
void BM_BandWhole(benchmark::State& state)
{
    const std::string path = benchJPEG(9000, 6000);
    timed(state, "whole-9000x6000", [&] {
        if (readSourceRows(path, 1) != 6000)
            state.SkipWithError("short read");
    });
}

} // namespace

// These factors must match the list in the BenchTimes destructor, which builds its labels from 1,
// 2, 4 and 8.
BENCHMARK(BM_JPEG)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DjpegPeer)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VipsJPEGPeer)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PNG16)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VipsPNG16Peer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TIFFLZW)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VipsTIFFPeer)->Unit(benchmark::kMillisecond)->Iterations(3);
// The band runs 5 times and the whole decode 3; their ratio still holds because timed stores means
// per iteration.
BENCHMARK(BM_BandLast)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BandWhole)->Unit(benchmark::kMillisecond)->Iterations(3);
