// Pixel access on a 24-MP image (6000 x 4000) stored as 256 x 256 tiles, one
// thread, read band by band (256 rows) as the engine's filters do, beside a
// memcpy of the same bytes: the plain read (ARGB8), the float read and write
// (ARGB8 and RGBA16) and the edge-duplicated read of the image with a
// 128-pixel border. Counters give megapixels per second.

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/pixels/DGPixelAccess.hpp"

#include "fnd/Object.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Times the pixel access functions against tiles already in memory, so no decoding or file access
// enters the figures. Each access benchmark takes a shared image from benchImage(), asks for it
// one band at a time, and the image hands a processor one pointer for each tile the band touches.
// The images outlive the separate runs of a benchmark, and the float writes change them in place.
// Throughput is set after each timed loop, when the iteration count is complete.
constexpr int64_t kBenchWidth = 6000, kBenchHeight = 4000, kBenchTile = 256, kBenchBand = 256;

// A tiled image: every tile its own block with 64-byte aligned rows.
class BenchTiledImage final : public fnd::Object, public DGMutablePixelSource {
public:
    // The row length is rounded up to a multiple of 64: an ARGB8 row of 256 * 4 = 1024 bytes
    // already is one. The tile counts round up as well, (6000 + 255) / 256 = 24 across and 16
    // down, 384 tiles. Edge tiles are allocated at full size, so one offset formula serves them
    // all.
    explicit BenchTiledImage(int format)
        : format_(format)
        , pixelSize_(DGFormatBytesPerPixel(format))
        , rowBytes_(static_cast<int64_t>((kBenchTile * pixelSize_ + 63) & ~int64_t { 63 }))
        , across_((kBenchWidth + kBenchTile - 1) / kBenchTile)
        , down_((kBenchHeight + kBenchTile - 1) / kBenchTile)
    {
        tiles_.resize(static_cast<size_t>(across_ * down_));
        // Writing every byte gives the reads defined values and touches the new memory before
        // timing starts. The 8-bit seed wraps to 0 after 255, so some of the 384 tiles share a
        // start value.
        uint8_t seed = 1;
        for (auto& tile : tiles_) {
            tile.reset(new uint8_t[static_cast<size_t>(rowBytes_ * kBenchTile)]);
            for (int64_t i = 0; i < rowBytes_ * kBenchTile; ++i)
                tile[static_cast<size_t>(i)] = static_cast<uint8_t>(seed + i * 7);
            ++seed;
        }
    }
    DGRect_st extent() const override { return DGMakeRect(0, 0, kBenchWidth, kBenchHeight); }
    int format() const override { return format_; }
    void processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor) override
    {
        // The pointer is at the first pixel of the clipped piece but the stride is the whole
        // tile's, so a processor must step rows by rowBytes_, not by the width of the piece.
        forEachTile(area, [&](DGRect_st inside, uint8_t* p) { processor->processConstArea(inside, p, rowBytes_, format_); });
    }
    void processPixelsInArea(DGRect_st area, DGImageProcessor* processor) override
    {
        // The pointer leads into the tile itself, so whatever the processor writes stays in the
        // image for later callers.
        forEachTile(area, [&](DGRect_st inside, uint8_t* p) { processor->processArea(inside, p, rowBytes_, format_); });
    }

private:
    // Visits the touched tiles row by row, left to right, and gives f the part of each that lies
    // in the area, in image coordinates. An area outside the image makes no call.
    template<class F>
    void forEachTile(DGRect_st area, F&& f)
    {
        // Clipping first keeps the origin at 0 or above, so the divisions below round down and the
        // indexes stay inside tiles_. The band at y = 3840 asks for 256 rows and is cut to the 160
        // that exist.
        const DGRect_st clipped = DGIntersectionRect(area, extent());
        if (DGRectIsEmpty(clipped))
            return;
        for (int64_t ty = clipped.origin.y / kBenchTile; ty * kBenchTile < DGRectMaxY(clipped); ++ty) {
            for (int64_t tx = clipped.origin.x / kBenchTile; tx * kBenchTile < DGRectMaxX(clipped); ++tx) {
                const DGRect_st tile = DGMakeRect(tx * kBenchTile, ty * kBenchTile, kBenchTile, kBenchTile);
                const DGRect_st inside = DGIntersectionRect(tile, clipped);
                // For an ARGB8 area starting at (300, 260) the first tile is tx = 1, ty = 1, index
                // 1 * 24 + 1 = 25, and the offset in it is 4 * 1024 + 44 * 4 = 4272 bytes.
                f(inside, tiles_[static_cast<size_t>(ty * across_ + tx)].get() + (inside.origin.y - tile.origin.y) * rowBytes_
                              + (inside.origin.x - tile.origin.x) * static_cast<int64_t>(pixelSize_));
            }
        }
    }

    int format_;
    uint32_t pixelSize_;
    int64_t rowBytes_, across_, down_;
    // Row-major order: tile (tx, ty) is at ty * across_ + tx.
    std::vector<std::unique_ptr<uint8_t[]>> tiles_;
};

// The first call builds both images, whichever format it asks for, so callers must fetch the image
// before their timed loop. A format other than ARGB8 gets the RGBA16 image.
BenchTiledImage& benchImage(int format)
{
    static BenchTiledImage* argb8 = new BenchTiledImage(kDGFormatARGB8);
    static BenchTiledImage* rgba16 = new BenchTiledImage(kDGFormatRGBA16);
    return format == kDGFormatARGB8 ? *argb8 : *rgba16;
}

void benchMegapixels(benchmark::State& state, int64_t pixels)
{
    // kIsRate divides the total by the measured time: 24,000,000 pixels over 10 iterations give
    // 240, and in 0.1 s that is 2400 megapixels per second.
    state.counters["Mpixels"] = benchmark::Counter(static_cast<double>(pixels) * static_cast<double>(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

// memcpy of the bytes the plain read moves (the image in one piece to a band buffer).
void BM_MemcpyARGB8(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(kBenchWidth * kBenchHeight * 4);
    // Static, because the library may call the function several times while it settles the
    // iteration count, and the 96,000,000 bytes need filling only once.
    static std::vector<uint8_t> source(bytes, 0x5A);
    std::vector<uint8_t> band(static_cast<size_t>(kBenchWidth * kBenchBand * 4));
    for (auto _ : state) {
        for (size_t offset = 0; offset < bytes; offset += band.size()) {
            // The image is not a whole number of bands: 15 copies of 6,144,000 bytes leave
            // 3,840,000 for the last, and without the minimum that copy would read past the
            // source.
            std::memcpy(band.data(), source.data() + offset, std::min(band.size(), bytes - offset));
            // Makes the buffer count as used, so the compiler cannot drop a copy whose result
            // nobody reads.
            benchmark::DoNotOptimize(band.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    benchMegapixels(state, kBenchWidth * kBenchHeight);
}

void BM_GetPixelsARGB8(benchmark::State& state)
{
    auto& image = benchImage(kDGFormatARGB8);
    std::vector<uint8_t> band(static_cast<size_t>(kBenchWidth * kBenchBand * 4));
    for (auto _ : state) {
        for (int64_t y = 0; y < kBenchHeight; y += kBenchBand) {
            DGGetPixelsForArea(&image, DGMakeRect(0, y, kBenchWidth, kBenchBand), band.data(), kBenchWidth * 4);
            benchmark::DoNotOptimize(band.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBenchWidth * kBenchHeight * 4);
    benchMegapixels(state, kBenchWidth * kBenchHeight);
}

void BM_GetFloatPixels(benchmark::State& state, int format)
{
    auto& image = benchImage(format);
    std::vector<DGRGBAf_t> band(static_cast<size_t>(kBenchWidth * kBenchBand));
    for (auto _ : state) {
        for (int64_t y = 0; y < kBenchHeight; y += kBenchBand) {
            // The stride is in bytes, 16 for the four floats of a pixel, while the band's size
            // above is counted in pixels.
            DGGetFloatPixels(&image, DGMakeRect(0, y, kBenchWidth, kBenchBand), band.data(), kBenchWidth * 16, DGRGBAf_t {});
            benchmark::DoNotOptimize(band.data());
        }
    }
    // Counts the float bytes produced, 16 a pixel for either format, not the bytes read from the
    // tiles.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBenchWidth * kBenchHeight * 16);
    benchMegapixels(state, kBenchWidth * kBenchHeight);
}

// The write converts the caller's band in place, so each band is refilled
// from fresh floats first; BM_MemcpyFloatBands is that refill alone.
std::vector<DGRGBAf_t>& benchFloatBand()
{
    // Built once, on the first call, and only copied from afterwards. The remainders keep red and
    // blue at 0 or above and below 1, for example 254 / 255 at most for the first.
    static std::vector<DGRGBAf_t> fresh = [] {
        std::vector<DGRGBAf_t> v(static_cast<size_t>(kBenchWidth * kBenchBand));
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = { static_cast<float>(i % 255) / 255.0f, 0.5f, static_cast<float>(i % 97) / 97.0f, 1.0f };
        return v;
    }();
    return fresh;
}

void BM_MemcpyFloatBands(benchmark::State& state)
{
    const auto& fresh = benchFloatBand();
    std::vector<DGRGBAf_t> band(fresh.size());
    for (auto _ : state) {
        for (int64_t y = 0; y < kBenchHeight; y += kBenchBand) {
            // All 16 bands are copied whole, exactly as BM_SetFloatPixels refills them, so this
            // time can be subtracted from that benchmark's.
            std::memcpy(band.data(), fresh.data(), band.size() * 16);
            benchmark::DoNotOptimize(band.data());
        }
    }
    benchMegapixels(state, kBenchWidth * kBenchHeight);
}

void BM_SetFloatPixels(benchmark::State& state, int format)
{
    auto& image = benchImage(format);
    const auto& fresh = benchFloatBand();
    std::vector<DGRGBAf_t> band(fresh.size());
    for (auto _ : state) {
        for (int64_t y = 0; y < kBenchHeight; y += kBenchBand) {
            std::memcpy(band.data(), fresh.data(), band.size() * 16);
            DGSetFloatPixels(&image, DGMakeRect(0, y, kBenchWidth, kBenchBand), band.data(), kBenchWidth * 16);
        }
    }
    benchMegapixels(state, kBenchWidth * kBenchHeight);
}

void BM_EdgeDuplicatedARGB8(benchmark::State& state)
{
    auto& image = benchImage(kDGFormatARGB8);
    // The border is on both sides, so a row is 6000 + 2 * 128 = 6256 pixels.
    constexpr int64_t border = 128, width = kBenchWidth + 2 * border;
    std::vector<uint8_t> band(static_cast<size_t>(width * kBenchBand * 4));
    for (auto _ : state) {
        // Starts above the image at y = -128 and takes 17 bands, the last from y = 3968. The first
        // and last columns of each band lie outside the image too.
        for (int64_t y = -border; y < kBenchHeight + border; y += kBenchBand) {
            DGGetEdgeDuplicatedPixelsForArea(&image, DGMakeRect(-border, y, width, kBenchBand), band.data(), width * 4);
            benchmark::DoNotOptimize(band.data());
        }
    }
    benchMegapixels(state, width * (kBenchHeight + 2 * border));
}

BENCHMARK(BM_MemcpyARGB8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetPixelsARGB8)->Unit(benchmark::kMillisecond);
// The capture passes the format as the extra argument and adds the given name to the benchmark's,
// so the two formats are reported apart.
BENCHMARK_CAPTURE(BM_GetFloatPixels, ARGB8, kDGFormatARGB8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GetFloatPixels, RGBA16, kDGFormatRGBA16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFloatBands)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SetFloatPixels, ARGB8, kDGFormatARGB8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SetFloatPixels, RGBA16, kDGFormatRGBA16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgeDuplicatedARGB8)->Unit(benchmark::kMillisecond);

} // namespace
