// Cached providers on a 24-MP ARGB8 image (6000 x 4000) held in the cache as
// 256 x 256 tile pages, one thread, beside memcpy of the same bytes:
//   - the tiled read (provideImageData) of the whole image in one call, and
//     in 256 x 256 pieces as Core Image asks for it;
//   - the whole stream read through the tiled streamer, a row per block,
//     into an encoder's buffer.
// Counters give megapixels per second.

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/pages/DGImagePageGeometry.hpp"
#include "ostrite/core/providers/DGCachedTileImageDataInputStreamer.hpp"
#include "ostrite/core/providers/DGCachedTileImageProvider.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCache32BitWarehouse.hpp"
#include "corwick/cache/XTCacheFactory.hpp"
#include "corwick/cache/XTCacheMemory.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Measures reads from a cache that already holds every tile, so the factory's work stays outside
// the timed loops. benchImage() builds the cache once: a warehouse stores the pages,
// BenchTileFactory creates and fills them, and the provider prefetches them all. The benchmarks
// then read through that one provider into plain buffers, either by area or as a stream. Each of
// them checks the ready flag first, since a failed prefetch would leave nothing valid to time.
constexpr uint64_t kBenchWidth = 6000, kBenchHeight = 4000, kBenchTile = 256, kBenchPixel = 4;

// Fills every tile page with a pattern of its position.
class BenchTileFactory final : public XTCacheFactory {
public:
    static fnd::Ref<BenchTileFactory> create() { return fnd::Ref<BenchTileFactory>::adopt(new BenchTileFactory()); }
    // The cast gives null for any other kind of request, which converts to false.
    bool canHandleRequest(XTCacheRequest* request) override { return dynamic_cast<DGImageRequest*>(request); }
    fnd::Ref<XTCachePage> newCachePageForRequest(XTCacheRequest* request) override
    {
        auto* imageRequest = dynamic_cast<DGImageRequest*>(request);
        return imageRequest ? DGImageCachePage::createWithRequest(*imageRequest) : nullptr;
    }
    // Fills the page the cache passes in and returns true once its bytes are set. A page of
    // another type, or one without backing memory, returns false before any lock is taken.
    bool cacheCacheStoreOnFulfillRequestIntoPageRef(XTCache*, XTCacheStore*, XTCacheRequest*, XTCachePageRef* ref) override
    {
        auto* page = dynamic_cast<DGImageCachePage*>(ref->page());
        auto memory = page ? page->backing() : nullptr;
        if (!memory)
            return false;
        const DGRect_st roi = page->roi();
        const uint64_t bpr = page->bpr();
        // The bytes are fetched, written and given their length between this lock and the unlock
        // below. There is no return in between, so the lock is always released.
        memory->lockFocusForUpdate();
        uint8_t* bytes = memory->bytes();
        // Rows start bpr bytes apart, but only width * 4 bytes of each are written. The sum is cut
        // to 8 bits: in a page at (0, 0), byte 3 of row 2 becomes 2 * 5 + 3 = 13.
        for (uint64_t y = 0; y < roi.size.height; ++y)
            for (uint64_t i = 0; i < roi.size.width * kBenchPixel; ++i)
                bytes[y * bpr + i] = uint8_t(uint64_t(roi.origin.x) * 3 + (uint64_t(roi.origin.y) + y) * 5 + i);
        // The length covers whole rows, including any padding between the pixels and bpr.
        memory->setMemoryLength(uint32_t(bpr * roi.size.height));
        memory->unlockFocusForPage(page);
        return true;
    }
};

// The cache and a tiled provider whose tiles are all in it.
struct BenchCachedImage {
    // Warehouse and factory must be in place before the provider prefetches, as the pages are made
    // by the one and kept in the other.
    BenchCachedImage()
        : cache(XTCache::createWithName(fnd::String("Provider Bench")))
        , warehouse(XTCache32BitWarehouse::createWithName(fnd::String("Provider Bench")))
    {
        // 512 MiB is 536,870,912 bytes against 96,000,000 bytes of pixels, so the whole image
        // fits. With too little room, tiles could be dropped and the benchmarks would time
        // refilling them.
        warehouse->setCapacityInBytes(uint64_t(512) << 20);
        cache->addCacheWarehouse(warehouse);
        cache->addCacheFactory(BenchTileFactory::create());
        auto space = DGColorSpace::newsRGBColorSpace();
        auto key = DGImageKey::createWithExtent(DGMakeRect(0, 0, kBenchWidth, kBenchHeight), 0, kDGFormatARGB8, space.get());
        auto request = DGImageRequest::createWithKey(key);
        request->setCanTile(true);
        request->setPreferredTileSize(DGMakeSize(kBenchTile, kBenchTile));
        // The result is checked straight after prefetchData() with no wait, so the request has to
        // be synchronous.
        request->setIsSynchronous(true);
        provider = DGCachedTileImageProvider::createWithRequest(request, cache);
        ready = provider->prefetchData() && provider->isReady();
    }
    ~BenchCachedImage()
    {
        // Released by hand because members are destroyed only after this body, which would leave
        // the provider alive while the cache and warehouse shut down.
        provider = nullptr;
        cache->shutdown();
        warehouse->shutdown();
    }
    fnd::Ref<XTCache> cache;
    fnd::Ref<XTCache32BitWarehouse> warehouse;
    fnd::Ref<DGCachedTileImageProvider> provider;
    // Stays false unless the prefetch succeeded and the provider then reported ready.
    bool ready = false;
};

// The first caller pays for the cache and the prefetch, so call this before the timed loop.
BenchCachedImage& benchImage()
{
    static BenchCachedImage* image = new BenchCachedImage(); // kept for the whole run
    return *image;
}

void setMegapixels(benchmark::State& state)
{
    // Each iteration stands for the whole image, 24 megapixels, so this suits only benchmarks that
    // cover all of it once per iteration.
    state.counters["MP/s"] = benchmark::Counter(
        double(kBenchWidth * kBenchHeight) / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MemcpyARGB8(benchmark::State& state)
{
    // Both vectors are filled when constructed, which touches their memory before the copy is
    // timed.
    std::vector<uint8_t> from(kBenchWidth * kBenchHeight * kBenchPixel, 7);
    std::vector<uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        // Forces the writes to count as done in each iteration, so the compiler cannot merge or
        // skip repeated copies of the same data.
        benchmark::ClobberMemory();
    }
    setMegapixels(state);
}

void BM_TiledReadARGB8(benchmark::State& state)
{
    BenchCachedImage& image = benchImage();
    if (!image.ready) {
        // Leaves before the loop, so the report shows an error instead of a time.
        state.SkipWithError("the tiles could not be cached");
        return;
    }
    std::vector<uint8_t> to(kBenchWidth * kBenchHeight * kBenchPixel);
    const DGRect_st whole = DGMakeRect(0, 0, kBenchWidth, kBenchHeight);
    for (auto _ : state) {
        // The destination is packed, with rows 6000 * 4 = 24,000 bytes apart.
        if (!image.provider->provideImageData(to.data(), kBenchWidth * kBenchPixel, &whole))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    setMegapixels(state);
}

void BM_TiledReadCoreImagePieces(benchmark::State& state)
{
    BenchCachedImage& image = benchImage();
    if (!image.ready) {
        state.SkipWithError("the tiles could not be cached");
        return;
    }
    std::vector<uint8_t> to(kBenchWidth * kBenchHeight * kBenchPixel);
    const size_t bpr = kBenchWidth * kBenchPixel;
    for (auto _ : state) {
        for (uint64_t y = 0; y < kBenchHeight; y += kBenchTile)
            for (uint64_t x = 0; x < kBenchWidth; x += kBenchTile) {
                // The pieces match the tile grid, 24 across and 16 down. The last column starts at
                // x = 5888 and is 112 wide, the last row at y = 3840 and is 160 high; unclipped,
                // they would reach past the image.
                const DGRect_st piece = DGMakeRect(int64_t(x), int64_t(y), std::min(kBenchTile, kBenchWidth - x),
                    std::min(kBenchTile, kBenchHeight - y));
                // Each piece goes to its own place in the full image, so the stride stays that of
                // the image. The piece at (256, 256) starts at 256 * 24,000 + 256 * 4 = 6,145,024.
                image.provider->provideImageData(to.data() + y * bpr + x * kBenchPixel, bpr, &piece);
            }
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    setMegapixels(state);
}

void BM_StreamIntoEncoderBuffer(benchmark::State& state)
{
    BenchCachedImage& image = benchImage();
    if (!image.ready) {
        state.SkipWithError("the tiles could not be cached");
        return;
    }
    DGImageData layout;
    layout.size = DGMakeSize(kBenchWidth, kBenchHeight);
    layout.format = kDGFormatARGB8;
    // The row length comes from the library and may include padding, so the buffer size and the
    // step between rows both use it rather than width * 4.
    layout.rowBytes = uint32_t(bytesPerRowForRectAndFormat(DGMakeRect(0, 0, kBenchWidth, kBenchHeight), kDGFormatARGB8));
    layout.byteOrder = 1;
    std::vector<uint8_t> encoderBuffer(uint64_t(layout.rowBytes) * kBenchHeight);
    for (auto _ : state) {
        // A stream is read from start to end, so each iteration needs a new one, and creating it
        // is part of the time measured.
        auto streamer = image.provider->newImageDataInputStreamerForImageData(&layout);
        uint8_t* at = encoderBuffer.data();
        // One block is read for each image row and the pointer moves on by rowBytes. This relies
        // on the preferred block being no longer than rowBytes, or the last read would run past
        // the buffer.
        for (uint64_t row = 0; row < kBenchHeight; ++row, at += layout.rowBytes)
            if (!streamer->readStream(at, streamer->preferredStreamBlockSize(), nullptr))
                state.SkipWithError("stream read failed");
        benchmark::DoNotOptimize(encoderBuffer.data());
        benchmark::ClobberMemory();
    }
    setMegapixels(state);
}

} // namespace

BENCHMARK(BM_MemcpyARGB8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiledReadARGB8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiledReadCoreImagePieces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamIntoEncoderBuffer)->Unit(benchmark::kMillisecond);
