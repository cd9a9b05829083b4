// Format readers on a 6000 x 4000 image (24 MP), one thread: each converter
// and the 16-bit swap beside a memcpy of the bytes it writes; and the last
// 256-row band of a 9000 x 6000 JPEG read through an access session beside
// the whole image read the same way. Compare the rows as ratios.

#include "cg/AccessSession.hpp"
#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "fnd/Data.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"
#include "ostrite/core/factories/DGFormatReaders.hpp"
#include "ostrite/core/formats/detail/DGFormatRowKernels.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kBenchWidth = 6000;
constexpr uint64_t kBenchHeight = 4000;

// The two image descriptions point into the vectors of the same object. Copying it or resizing a
// vector would leave them pointing at other or freed memory, so it is built in place and used as
// it is.
struct BenchBuffers {
    std::vector<uint8_t> src, dst;
    DGImageData s {}, d {};
    BenchBuffers(int from, int to)
    {
        const uint32_t sb = DGFormatBytesPerPixel(from), db = DGFormatBytesPerPixel(to);
        // Filling both buffers touches all their memory before the clock starts, so first-use page
        // faults do not count against the first pass. Rows are packed: RGB8 to ARGB8 means 72 MB
        // in and 96 MB out.
        src.assign(kBenchWidth * kBenchHeight * sb, 0x5A);
        dst.assign(kBenchWidth * kBenchHeight * db, 0);
        s = { src.data(), { kBenchWidth, kBenchHeight }, uint32_t(kBenchWidth * sb), from, 1, nullptr };
        d = { dst.data(), { kBenchWidth, kBenchHeight }, uint32_t(kBenchWidth * db), to, 1, nullptr };
    }
};

void benchConvert(benchmark::State& state, int from, int to)
{
    BenchBuffers buffers(from, to);
    // Looked up once, so the loop times the conversion alone.
    DGFormatConversionFn convert = DGGetFormatConversionFunction(from, to);
    for (auto _ : state) {
        convert(&buffers.s, &buffers.d);
        benchmark::DoNotOptimize(buffers.dst.data());
    }
    // Counts the bytes written, not those read. The rate can then be set against a memcpy into the
    // same destination format.
    state.SetBytesProcessed(int64_t(state.iterations() * buffers.dst.size()));
}

void benchMemcpy(benchmark::State& state, int to)
{
    // The same format on both sides gives buffers of equal size, which the copy of the
    // destination's size depends on.
    BenchBuffers buffers(to, to);
    for (auto _ : state) {
        std::memcpy(buffers.dst.data(), buffers.src.data(), buffers.dst.size());
        benchmark::DoNotOptimize(buffers.dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * buffers.dst.size()));
}

void BM_RGB8ToARGB8(benchmark::State& s) { benchConvert(s, kDGFormatRGB8, kDGFormatARGB8); }
void BM_RGB16ToRGBA16(benchmark::State& s) { benchConvert(s, kDGFormatRGB16, kDGFormatRGBA16); }
void BM_I8ToARGB8(benchmark::State& s) { benchConvert(s, kDGFormatI8, kDGFormatARGB8); }
void BM_MemcpyARGB8(benchmark::State& s) { benchMemcpy(s, kDGFormatARGB8); }
void BM_MemcpyRGBA16(benchmark::State& s) { benchMemcpy(s, kDGFormatRGBA16); }

void BM_Swap16RGBA16(benchmark::State& state)
{
    BenchBuffers buffers(kDGFormatRGBA16, kDGFormatRGBA16);
    for (auto _ : state) {
        // Works in place on the destination, which holds two bytes per sample: 192 MB of RGBA16
        // make 96 million samples.
        dgformats::swapSamples16(reinterpret_cast<uint16_t*>(buffers.dst.data()), buffers.dst.size() / 2);
        benchmark::DoNotOptimize(buffers.dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * buffers.dst.size()));
}

// Each conversion is to be read against the memcpy with its own destination format, so
// BM_I8ToARGB8 at the end goes with BM_MemcpyARGB8 and not with the row just above it.
BENCHMARK(BM_RGB8ToARGB8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyARGB8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGB16ToRGBA16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Swap16RGBA16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyRGBA16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_I8ToARGB8)->Unit(benchmark::kMillisecond);

// A 9000 x 6000 JPEG written once into the temporary folder.
const std::string& benchJPEGPath()
{
    static const std::string path = [] {
        // An unset TMPDIR and an empty one are treated alike and fall back to /tmp.
        const char* tmp = std::getenv("TMPDIR");
        std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/engine_factories_bench.jpg";
        const size_t w = 9000, h = 6000;
        std::vector<uint8_t> pixels(w * h * 3);
        // A repeatable pattern cut to eight bits: i = 1000 gives 37000 >> 5 = 1156, stored as 132.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t((i * 37) >> 5);
        // The pixel buffer is moved into the data object, so it must not be used after this line;
        // the image below is described by w and h alone.
        auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::move(pixels)));
        auto image = cg::Image::create(w, h, 8, 24, w * 3, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 0,
            provider, nullptr, false, cg::kCGRenderingIntentDefault);
        auto destination = iio::ImageDestination::createWithURL(p, iio::kUTTypeJPEG, 1);
        destination->addImage(image);
        // Comes after the image is added, and the path is returned only afterwards, so readers
        // open a finished file.
        destination->finalize();
        return p;
    }();
    return path;
}

// Reads `rows` rows from `first` on through a new session over a fresh decode.
void benchJPEGRows(benchmark::State& state, bool lastBandOnly)
{
    // Fetched ahead of the loop, so writing the file on first use is not timed.
    const std::string& path = benchJPEGPath();
    std::vector<uint8_t> row;
    for (auto _ : state) {
        auto source = iio::ImageSource::createWithURL(path);
        auto image = source->createImageAtIndex(0);
        auto session = cg::AccessSession::create(image->dataProvider());
        const uint64_t bpr = image->bytesPerRow();
        // For 6000 rows the band starts at row 5744. The subtraction is unsigned and needs an
        // image at least 256 rows high.
        const uint64_t first = lastBandOnly ? image->height() - 256 : 0;
        row.resize(bpr);
        // The skip is in bytes: with 27,000-byte rows the band starts 155,088,000 bytes in. For
        // the whole image it is zero, so both rows go through the same calls.
        session->skipForward(first * bpr);
        // Every row lands in the same small buffer, so the time holds no allocation of a full
        // image on the reader's side.
        for (uint64_t y = first; y < image->height(); ++y)
            session->getBytes(row.data(), bpr);
        benchmark::DoNotOptimize(row.data());
    }
}

void BM_JPEGLastBand(benchmark::State& s) { benchJPEGRows(s, true); }
void BM_JPEGWholeDecode(benchmark::State& s) { benchJPEGRows(s, false); }
// Three passes are enough here because each one opens and decodes a 54-megapixel file anew.
BENCHMARK(BM_JPEGLastBand)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_JPEGWholeDecode)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
