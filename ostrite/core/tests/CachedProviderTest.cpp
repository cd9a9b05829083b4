// Cached providers on their read road: the tiled read over a real cache
// (refusals, clamping to the roi, cached tiles first, waiting for tiles in
// flight), readiness and prefetching, the whole-image read, and the Core
// Image provider options.

#include "CachedProviderTest.hpp"

#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/providers/DGCachedImageProvider.hpp"
#include "ostrite/core/providers/DGCachedTileImageDataInputStreamer.hpp"
#include "ostrite/core/providers/DGCachedTileImageProvider.hpp"
#include "ostrite/core/providers/detail/CachedProviderSupport.hpp"

#include "testing/Eventually.hpp"

#include "ci/Context.hpp"
#include "fnd/Dictionary.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace cachedtest;

namespace {

// Checks that `dest` (rows `bpr` apart, holding rect `r`) shows the bitmap
// where `r` meets the image and `fill` everywhere else.
void expectReadOf(const Bitmap& bitmap, const std::vector<uint8_t>& dest, size_t bpr, DGRect_st r, uint8_t fill)
{
    const uint64_t p = bitmap.pixelBytes;
    for (uint64_t row = 0; row < r.size.height; ++row) {
        for (uint64_t col = 0; col < r.size.width; ++col) {
            const int64_t x = r.origin.x + int64_t(col);
            const int64_t y = r.origin.y + int64_t(row);
            const uint8_t* got = dest.data() + row * bpr + col * p;
            const bool inside = x >= 0 && y >= 0 && uint64_t(x) < bitmap.width && uint64_t(y) < bitmap.height;
            for (uint64_t b = 0; b < p; ++b) {
                const uint8_t want = inside ? bitmap.pixel(uint64_t(x), uint64_t(y))[b] : fill;
                if (got[b] != want) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") byte " << b << ": " << int(got[b])
                                  << " instead of " << int(want);
                    return;
                }
            }
        }
        for (uint64_t b = r.size.width * p; b < bpr; ++b)
            if (dest[row * bpr + b] != fill) {
                ADD_FAILURE() << "row " << row << " was written past its pixels";
                return;
            }
    }
}

// How many bytes of a render of the whole bitmap differ from it by more than 1.
size_t bytesOffByMoreThanOne(const std::vector<uint8_t>& rendered, const Bitmap& bitmap)
{
    size_t off = 0;
    for (size_t i = 0; i < rendered.size() && i < bitmap.bytes.size(); ++i)
        off += std::abs(int(rendered[i]) - int(bitmap.bytes[i])) > 1;
    return off;
}

fnd::Ref<DGCachedTileImageProvider> newTiled(Cache& c, const Bitmap& bitmap, uint64_t tile, bool synchronous = false)
{
    return DGCachedTileImageProvider::createWithRequest(newTiledRequest(bitmap, tile, synchronous), c.cache);
}

} // namespace

// Bad reads answer NO and leave the cache untouched: no page is made, no fill runs.
TEST(DGCachedTileImageProvider, RefusedReadsTouchNothing)
{
    Bitmap bitmap(40, 30, kDGFormatARGB8);
    Cache c("Refused Reads", bitmap);
    std::vector<uint8_t> dest(64 * 40 * 4, 0xEE);
    const DGRect_st some = DGMakeRect(0, 0, 20, 20);
    const DGRect_st noWidth = DGMakeRect(0, 0, 0, 20);
    const DGRect_st noHeight = DGMakeRect(0, 0, 20, 0);
    struct Case {
        const char* label;
        void* data;
        const DGRect_st* rect;
        bool shuttingDown;
    } cases[] = {
        { "nil destination", nullptr, &some, false },
        { "nil rectangle", dest.data(), nullptr, false },
        { "zero width", dest.data(), &noWidth, false },
        { "zero height", dest.data(), &noHeight, false },
        { "engine shutting down", dest.data(), &some, true },
    };
    for (const auto& tiled : { true, false }) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.label) + (tiled ? " (tiled)" : " (whole image)"));
            auto request = newTiledRequest(bitmap, 16, false);
            fnd::Ref<DGCachedImageProvider> provider = tiled
                ? fnd::Ref<DGCachedImageProvider>(DGCachedTileImageProvider::createWithRequest(request, c.cache))
                : DGCachedImageProvider::createWithRequest(request, c.cache);
            bool answer;
            {
                std::optional<ShuttingDown> down;
                if (k.shuttingDown)
                    down.emplace();
                answer = provider->provideImageData(k.data, 64 * 4, k.rect);
            }
            EXPECT_FALSE(answer);
            EXPECT_FALSE(c.lookUp(request.get()));
            EXPECT_FALSE(c.lookUp(tileRequest(*request, 0).get()));
            EXPECT_EQ(c.factory->started.load(), 0);
            EXPECT_FALSE(request->isSynchronous());
        }
    }
    EXPECT_EQ(dest, std::vector<uint8_t>(64 * 40 * 4, 0xEE));
}

// Reads of every placement: inside one tile, across tile edges, reaching
// past the roi on any side or wholly outside. Each pixel lands at its place
// relative to the rectangle asked for; the rest of the destination (outside
// the roi, and past each row's pixels) stays as it was.
TEST(DGCachedTileImageProvider, ReadsLandAtTheirPlaceAndLeaveTheRestUntouched)
{
    Bitmap bitmap(40, 30, kDGFormatARGB8);
    Cache c("Tiled Reads", bitmap);
    auto provider = newTiled(c, bitmap, 16);
    struct Case {
        const char* label;
        DGRect_st rect;
    } cases[] = {
        { "inside one tile", DGMakeRect(2, 3, 5, 4) },
        { "across four tiles", DGMakeRect(5, 3, 30, 20) },
        { "the whole image", DGMakeRect(0, 0, 40, 30) },
        { "starting left of and above the roi", DGMakeRect(-3, -2, 10, 8) },
        { "larger than the image on every side", DGMakeRect(-5, -4, 52, 40) },
        { "past the right and bottom edges", DGMakeRect(33, 25, 12, 9) },
        { "wholly outside", DGMakeRect(50, 0, 4, 4) },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        const size_t bpr = k.rect.size.width * 4 + 12; // rows with room to spare
        std::vector<uint8_t> dest(bpr * k.rect.size.height, 0xEE);
        ASSERT_TRUE(provider->provideImageData(dest.data(), bpr, &k.rect));
        expectReadOf(bitmap, dest, bpr, k.rect, 0xEE);
    }
    EXPECT_FALSE(provider->request()->isSynchronous());
    EXPECT_FALSE(tileRequest(*provider->request(), 0)->isSynchronous()) << "tile flags restored";
}

// Row bytes shorter than the rectangle's rows are refused before anything is written.
TEST(DGCachedTileImageProvider, ShortRowBytesAreRefused)
{
    Bitmap bitmap(40, 30, kDGFormatARGB8);
    Cache c("Short Rows", bitmap);
    auto provider = newTiled(c, bitmap, 16);
    std::vector<uint8_t> dest(40 * 4 * 30, 0xEE);
    const DGRect_st whole = DGMakeRect(0, 0, 40, 30);
    EXPECT_FALSE(provider->provideImageData(dest.data(), 40 * 4 - 1, &whole));
    EXPECT_EQ(dest, std::vector<uint8_t>(40 * 4 * 30, 0xEE));
    EXPECT_EQ(c.factory->started.load(), 0);
}

// Tiles already in the cache are copied before a missing tile is asked for:
// when the missing tile's fill begins (on the reader's thread, the read being
// synchronous), the cached tile's pixels are already in the destination.
TEST(DGCachedTileImageProvider, CachedTilesAreCopiedBeforeMissingOnesAreFetched)
{
    Bitmap bitmap(32, 16, kDGFormatARGB8);
    Cache c("Cached First", bitmap);
    auto provider = newTiled(c, bitmap, 16);
    const DGRect_st right = DGMakeRect(16, 0, 16, 16);
    std::vector<uint8_t> scratch(16 * 4 * 16);
    ASSERT_TRUE(provider->provideImageData(scratch.data(), 16 * 4, &right)); // tile 1 is now cached

    const DGRect_st whole = DGMakeRect(0, 0, 32, 16);
    std::vector<uint8_t> dest(32 * 4 * 16, 0);
    bool cachedTileWasThere = false;
    c.factory->onFill = [&](XTCacheRequest&) {
        cachedTileWasThere = std::memcmp(dest.data() + 16 * 4, bitmap.pixel(16, 0), 16 * 4) == 0;
    };
    ASSERT_TRUE(provider->provideImageData(dest.data(), 32 * 4, &whole));
    c.factory->onFill = nullptr;
    EXPECT_TRUE(cachedTileWasThere);
    EXPECT_EQ(c.factory->filledTiles(), (std::vector<int64_t> { 1, 0 }));
    expectReadOf(bitmap, dest, 32 * 4, whole, 0);
}

// A read that needs a tile another request is filling waits for that fill
// instead of starting its own, and copies the tile once it is filled (the
// tile was filled once).
TEST(DGCachedTileImageProvider, ReadWaitsForATileInFlight)
{
    Bitmap bitmap(32, 16, kDGFormatARGB8);
    Cache c("Tile In Flight", bitmap);
    auto provider = newTiled(c, bitmap, 16);
    c.factory->closeGate();
    // An asynchronous prefetch starts the fill of tile 0 on the factory's thread.
    const DGRect_st left = DGMakeRect(0, 0, 16, 16);
    EXPECT_FALSE(provider->prefetchDataInRect(left));
    ASSERT_TRUE(lumtest::eventually([&] { return c.factory->started.load() == 1; }));

    std::atomic<pid_t> readerId { 0 };
    std::atomic<bool> done { false };
    bool answer = false;
    std::vector<uint8_t> dest(16 * 4 * 16, 0xEE);
    std::thread reader([&] {
        readerId = pid_t(syscall(SYS_gettid));
        answer = provider->provideImageData(dest.data(), 16 * 4, &left);
        done = true;
    });
    ASSERT_TRUE(lumtest::eventually([&] { return readerId.load() != 0 && lumtest::isAsleep(readerId.load()); }));
    EXPECT_FALSE(done.load());
    c.factory->openGate();
    reader.join();
    EXPECT_TRUE(answer);
    expectReadOf(bitmap, dest, 16 * 4, left, 0xEE);
    EXPECT_EQ(c.factory->filledTiles(), (std::vector<int64_t> { 0 }));
}

// The wait for a page in flight ends when the waiting request is aborted,
// when the page is no longer requested, or when it was removed; until then
// it keeps waiting.
TEST(DGCachedTileImageProvider, WaitForAPageInFlightEndsOnAbortFillOrRemoval)
{
    Bitmap bitmap(16, 16, kDGFormatARGB8);
    enum class End { Abort, Filled, Removed };
    for (const End end : { End::Abort, End::Filled, End::Removed }) {
        SCOPED_TRACE(int(end));
        auto request = newTiledRequest(bitmap, 16, true);
        auto page = DGImageCachePage::createWithRequest(*request);
        ASSERT_TRUE(page);
        page->setIsRequested(true);
        auto ref = page->newCachePageRef();
        std::atomic<pid_t> waiterId { 0 };
        std::atomic<bool> done { false };
        std::thread waiter([&] {
            waiterId = pid_t(syscall(SYS_gettid));
            dgcached::waitWhileFilledElsewhere(*ref, *request);
            done = true;
        });
        ASSERT_TRUE(lumtest::eventually([&] { return waiterId.load() != 0 && lumtest::isAsleep(waiterId.load()); }));
        EXPECT_FALSE(done.load());
        if (end == End::Abort)
            request->setIsAborted(true);
        else if (end == End::Filled)
            page->setIsReady(true); // also clears "requested"
        else
            page->setIsRemoved(true);
        waiter.join();
        EXPECT_TRUE(done.load());
    }
}

// A tile the cache cannot fill ends the read with NO; tiles copied before stay.
TEST(DGCachedTileImageProvider, UnfillableTileFailsTheRead)
{
    Bitmap bitmap(32, 16, kDGFormatARGB8);
    Cache c("Unfillable Tile", bitmap);
    c.factory->failTile(1);
    auto provider = newTiled(c, bitmap, 16);
    const DGRect_st whole = DGMakeRect(0, 0, 32, 16);
    std::vector<uint8_t> dest(32 * 4 * 16, 0xEE);
    EXPECT_FALSE(provider->provideImageData(dest.data(), 32 * 4, &whole));
    EXPECT_EQ(std::memcmp(dest.data(), bitmap.pixel(0, 0), 16 * 4), 0) << "tile 0 was copied";
    EXPECT_EQ(dest[16 * 4], 0xEE);
    EXPECT_FALSE(provider->isReadyForRect(whole));
}

// Readiness counts the tiles that meet the rectangle; none meeting it is not ready.
TEST(DGCachedTileImageProvider, ReadinessFollowsTheTilesOfTheRectangle)
{
    Bitmap bitmap(40, 30, kDGFormatARGB8);
    Cache c("Tile Readiness", bitmap);
    auto provider = newTiled(c, bitmap, 16);
    const DGRect_st first = DGMakeRect(0, 0, 16, 16);
    EXPECT_FALSE(provider->isReadyForRect(first));
    std::vector<uint8_t> dest(16 * 4 * 16);
    ASSERT_TRUE(provider->provideImageData(dest.data(), 16 * 4, &first));
    EXPECT_TRUE(provider->isReadyForRect(first));
    EXPECT_TRUE(provider->isReadyForRect(DGMakeRect(3, 3, 4, 4)));
    EXPECT_FALSE(provider->isReadyForRect(DGMakeRect(10, 10, 10, 10))) << "meets unfilled tiles";
    EXPECT_FALSE(provider->isReadyForRect(DGMakeRect(100, 100, 4, 4))) << "meets no tile";
    EXPECT_FALSE(provider->isReady());
    provider->abort();
    EXPECT_FALSE(provider->isReadyForRect(first));
}

// prefetchOneTileInRect fetches only the first missing tile and answers
// whether it became ready; with every tile ready it fetches nothing. The
// request's task flags come back as they were.
TEST(DGCachedTileImageProvider, PrefetchOneTileFetchesOnlyTheFirstMissingTile)
{
    Bitmap bitmap(48, 16, kDGFormatARGB8);
    Cache c("One Tile", bitmap);
    auto provider = newTiled(c, bitmap, 16, true); // synchronous: each fetch is filled at once
    auto* request = provider->request().get();
    request->setIsBackgroundTask(true);
    const DGRect_st whole = DGMakeRect(0, 0, 48, 16);
    const DGRect_st middle = DGMakeRect(16, 0, 16, 16);
    std::vector<uint8_t> dest(16 * 4 * 16);
    ASSERT_TRUE(provider->provideImageData(dest.data(), 16 * 4, &middle)); // tile 1

    EXPECT_TRUE(provider->prefetchOneTileInRect(whole));
    EXPECT_EQ(c.factory->filledTiles(), (std::vector<int64_t> { 1, 0 }));
    EXPECT_TRUE(provider->prefetchOneTileInRect(whole));
    EXPECT_EQ(c.factory->filledTiles(), (std::vector<int64_t> { 1, 0, 2 }));
    EXPECT_TRUE(provider->prefetchOneTileInRect(whole));
    EXPECT_EQ(c.factory->filled.load(), 3) << "every tile was ready: nothing fetched";
    EXPECT_TRUE(request->isBackgroundTask());
    EXPECT_FALSE(request->isUserInteractionTask());
    EXPECT_FALSE(tileRequest(*request, 2)->isUserInteractionTask());
}

// Whole-image prefetching of a tiled image is refused from the longest side
// DGReadAllAtOnceMaxSize on; below it every tile is started in the background.
TEST(DGCachedTileImageProvider, PrefetchDataStopsAtTheReadAllAtOnceSize)
{
    Bitmap bitmap(40, 30, kDGFormatARGB8);
    const uint64_t kept = DGReadAllAtOnceMaxSize.load();
    DGReadAllAtOnceMaxSize = 40;
    {
        Cache c("Prefetch Limit", bitmap);
        auto provider = newTiled(c, bitmap, 16, true);
        EXPECT_FALSE(provider->prefetchData());
        EXPECT_EQ(c.factory->started.load(), 0);
        DGReadAllAtOnceMaxSize = 41;
        EXPECT_TRUE(provider->prefetchData());
        EXPECT_EQ(c.factory->filled.load(), 6);
        EXPECT_TRUE(provider->isReady());
        EXPECT_FALSE(provider->request()->isBackgroundTask());
    }
    DGReadAllAtOnceMaxSize = kept;
}

// The whole-image read copies from the request's page and leaves the request
// asynchronous after every read: a filled page, a page that cannot be
// filled, and a read that meets nothing.
TEST(DGCachedImageProvider, ReadsLeaveTheRequestAsynchronous)
{
    Bitmap bitmap(40, 30, kDGFormatARGB8);
    Cache c("Whole Image", bitmap);
    auto request = newTiledRequest(bitmap, 16, false);
    auto provider = DGCachedImageProvider::createWithRequest(request, c.cache);
    const DGRect_st part = DGMakeRect(-2, 5, 20, 10);
    std::vector<uint8_t> dest(20 * 4 * 10, 0xEE);
    EXPECT_TRUE(provider->provideImageData(dest.data(), 20 * 4, &part));
    expectReadOf(bitmap, dest, 20 * 4, part, 0xEE);
    EXPECT_FALSE(request->isSynchronous());
    EXPECT_TRUE(provider->isReady());
    EXPECT_TRUE(provider->isReadyForRect(DGZeroRect));

    const DGRect_st outside = DGMakeRect(100, 100, 3, 3);
    EXPECT_TRUE(provider->provideImageData(dest.data(), 20 * 4, &outside));
    EXPECT_FALSE(request->isSynchronous());

    Cache failing("Whole Image Failing", bitmap);
    failing.factory->failTile(-1);
    auto missing = DGCachedImageProvider::createWithRequest(newTiledRequest(bitmap, 16, false), failing.cache);
    EXPECT_FALSE(missing->provideImageData(dest.data(), 20 * 4, &part));
    EXPECT_FALSE(missing->request()->isSynchronous());
    EXPECT_FALSE(missing->isReady());
}

// Pinning keeps one reference; prefetching a pinned image answers YES at once.
TEST(DGCachedImageProvider, PinnedPageIsKeptUntilUnpinned)
{
    Bitmap bitmap(20, 10, kDGFormatARGB8);
    Cache c("Whole Image Pin", bitmap);
    auto provider = DGCachedImageProvider::createWithRequest(newTiledRequest(bitmap, 16, true), c.cache);
    EXPECT_TRUE(provider->prefetchData());
    auto pinned = provider->pinImage();
    ASSERT_TRUE(pinned);
    EXPECT_EQ(provider->pinImage().get(), pinned.get());
    EXPECT_TRUE(provider->prefetchData());
    EXPECT_EQ(c.factory->filled.load(), 1);
    XTCachePage* page = pinned->page();
    pinned = nullptr;
    EXPECT_TRUE(page->isPinned()) << "the provider's reference";
    provider->unpinImage();
    EXPECT_FALSE(page->isPinned());
}

// The tiled provider's Core Image options carry the engine's tile size (none
// for 0); a Core Image render over the provider asks for tiles of that size,
// each inside the image, and shows the image's pixels.
namespace {

class RecordingTileProvider final : public DGCachedTileImageProvider {
public:
    static fnd::Ref<RecordingTileProvider> create(const fnd::Ref<DGImageRequest>& request, const fnd::Ref<XTCache>& cache)
    {
        auto provider = fnd::Ref<RecordingTileProvider>::adopt(new RecordingTileProvider());
        return provider->initWithRequest(request, cache) ? provider : nullptr;
    }
    bool provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect) override
    {
        {
            std::lock_guard held(lock);
            rects.push_back(rect ? *rect : DGZeroRect);
        }
        return DGCachedTileImageProvider::provideImageData(destination, bytesPerRow, rect);
    }
    using DGCachedTileImageProvider::provideImageData;
    const void* tileBytes(size_t x, size_t y, size_t w, size_t h, const fnd::Value& userInfo, size_t& rowBytes,
        fnd::Ref<fnd::Object>& keep) override
    {
        const void* bytes = DGCachedTileImageProvider::tileBytes(x, y, w, h, userInfo, rowBytes, keep);
        std::lock_guard held(lock);
        rects.push_back(DGMakeRect(int64_t(x), int64_t(y), w, h));
        inPlace += bytes != nullptr;
        return bytes;
    }
    std::mutex lock;
    std::vector<DGRect_st> rects; // every tile asked for, in place or copied
    size_t inPlace = 0;           // tiles read in place
};

} // namespace

TEST(DGCachedTileImageProvider, CoreImageReadsTilesOfTheEngineTileSize)
{
    DGSetCITileSizeSource([]() -> uint64_t { return 0; });
    Bitmap bitmap(300, 200, kDGFormatARGB8);
    for (size_t i = 0; i < bitmap.bytes.size(); i += 4)
        bitmap.bytes[i] = 255; // opaque, so that colour matching keeps every value
    Cache c("Core Image Tiles", bitmap);
    EXPECT_FALSE(newTiled(c, bitmap, 128)->CIImageProviderOptions().hasValue());
    DGSetCITileSizeSource([]() -> uint64_t { return 128; });
    auto options = fnd::dynamicRefCast<fnd::Dictionary>(newTiled(c, bitmap, 128)->CIImageProviderOptions().object());
    ASSERT_TRUE(options);
    EXPECT_EQ(options->objectForKey(fnd::Value(ci::kCIImageProviderTileSize)).unsignedIntegerValue(), 128u);
    EXPECT_FALSE(DGCachedImageProvider::createWithRequest(newTiledRequest(bitmap, 128, false), c.cache)
                     ->CIImageProviderOptions()
                     .hasValue());

    auto provider = RecordingTileProvider::create(newTiledRequest(bitmap, 128, false), c.cache);
    auto image = DGImage::createWithImageProvider(provider);
    auto ciImage = image->CIImage();
    ASSERT_TRUE(ciImage);
    std::vector<uint8_t> rendered(300 * 4 * 200);
    auto context = ci::Context::create();
    auto space = DGColorSpace::newsRGBColorSpace();
    ASSERT_TRUE(context->render(*ciImage, rendered.data(), 300 * 4, cg::Rect { { 0, 0 }, { 300, 200 } },
        ci::Format(DGFormatsPtr[kDGFormatARGB8]), space->CGColorSpaceRef()));
    DGSetCITileSizeSource(nullptr);
    ASSERT_FALSE(provider->rects.empty());
    for (const DGRect_st& r : provider->rects) {
        EXPECT_LE(r.size.width, 128u);
        EXPECT_LE(r.size.height, 128u);
        EXPECT_EQ(r.origin.x % 128, 0);
        EXPECT_EQ(r.origin.y % 128, 0);
        EXPECT_LE(uint64_t(r.origin.x) + r.size.width, 300u);
        EXPECT_LE(uint64_t(r.origin.y) + r.size.height, 200u);
    }
    EXPECT_GT(provider->inPlace, 0u); // the grids agree: tiles are read in the pages themselves
    EXPECT_EQ(bytesOffByMoreThanOne(rendered, bitmap), 0u) << "bytes that differ from the image by more than 1";
}

// Core Image tiles read in place: a tile inside one page is that page's
// bytes, kept (pinned) while the reference handed out lives, even across a
// purge of the cache; a tile over several pages or past the extent is not
// handed out, and a render over such a grid still shows the image.
TEST(DGCachedTileImageProvider, TilesInsideOnePageAreReadInPlaceWhileTheirPageIsKept)
{
    Bitmap bitmap(300, 200, kDGFormatARGB8);
    for (size_t i = 0; i < bitmap.bytes.size(); i += 4)
        bitmap.bytes[i] = 255;
    Cache c("In Place Tiles", bitmap);
    auto provider = newTiled(c, bitmap, 128);
    struct Case {
        size_t x, y, w, h;
        bool inPlace;
    };
    const Case cases[] = {
        { 0, 0, 128, 128, true },     // one whole page
        { 160, 130, 40, 60, true },   // inside the page at (128, 128)
        { 256, 128, 44, 72, true },   // the corner page, cut by the extent
        { 100, 0, 64, 64, false },    // over two pages
        { 256, 150, 64, 64, false },  // past the extent
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.x) + ", " + std::to_string(k.y));
        size_t rowBytes = 0;
        fnd::Ref<fnd::Object> keep;
        const auto* bytes = static_cast<const uint8_t*>(provider->tileBytes(k.x, k.y, k.w, k.h, {}, rowBytes, keep));
        ASSERT_EQ(bytes != nullptr, k.inPlace);
        EXPECT_EQ(keep != nullptr, k.inPlace);
        if (!bytes)
            continue;
        c.cache->purgeAllStores(); // the kept page stays, bytes and all
        std::vector<uint8_t> copy(k.h * k.w * 4);
        for (size_t row = 0; row < k.h; ++row)
            std::memcpy(copy.data() + row * k.w * 4, bytes + row * rowBytes, k.w * 4);
        expectReadOf(bitmap, copy, k.w * 4, DGMakeRect(int64_t(k.x), int64_t(k.y), k.w, k.h), 0);
    }

    // Core Image tiles of 128 over pages of 96: most tiles meet several pages and are copied.
    DGSetCITileSizeSource([]() -> uint64_t { return 128; });
    auto recording = RecordingTileProvider::create(newTiledRequest(bitmap, 96, false), c.cache);
    auto image = DGImage::createWithImageProvider(recording);
    std::vector<uint8_t> rendered(300 * 4 * 200);
    auto space = DGColorSpace::newsRGBColorSpace();
    ASSERT_TRUE(ci::Context::create()->render(*image->CIImage(), rendered.data(), 300 * 4,
        cg::Rect { { 0, 0 }, { 300, 200 } }, ci::Format(DGFormatsPtr[kDGFormatARGB8]), space->CGColorSpaceRef()));
    DGSetCITileSizeSource(nullptr);
    EXPECT_LT(recording->inPlace, recording->rects.size());
    EXPECT_EQ(bytesOffByMoreThanOne(rendered, bitmap), 0u) << "bytes that differ from the image by more than 1";
}

// Several threads reading one provider at once, as the Core Image evaluator
// does, each get their pixels, and the shared request's tiles are left
// asynchronous when the last reader is done.
TEST(DGCachedTileImageProvider, ConcurrentReadsShareTheSynchronousSwitch)
{
    Bitmap bitmap(64, 32, kDGFormatARGB8);
    Cache c("Concurrent Reads", bitmap);
    auto provider = newTiled(c, bitmap, 16);
    constexpr int kReaders = 4;
    std::atomic<int> failures { 0 };
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t)
        readers.emplace_back([&, t] {
            for (int pass = 0; pass < 20; ++pass) {
                // Readers meet on the same tiles: reader t starts at column t.
                const DGRect_st r = DGMakeRect(int64_t((t + pass) % 4) * 16, int64_t(pass % 2) * 16, 16, 16);
                std::vector<uint8_t> dest(16 * 4 * 16, 0);
                if (!provider->provideImageData(dest.data(), 16 * 4, &r))
                    ++failures;
                for (uint64_t y = 0; y < 16; ++y)
                    if (std::memcmp(dest.data() + y * 64, bitmap.pixel(uint64_t(r.origin.x), uint64_t(r.origin.y) + y), 64))
                        ++failures;
            }
        });
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(failures.load(), 0);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_FALSE(tileRequest(*provider->request(), i)->isSynchronous()) << "tile " << i;
    EXPECT_EQ(c.factory->filled.load(), 8) << "each tile filled once";
}

// The whole-image provider reports a key change made by a lookup once
// through shouldUncacheCIImage (also when isReady saw it); its subclasses
// never ask their images to drop their Core Image form.
namespace {

class RekeyingRequest final : public DGImageRequest {
public:
    static fnd::Ref<RekeyingRequest> create(const fnd::Ref<DGImageKey>& key, const fnd::Ref<DGImageKey>& replacement)
    {
        auto request = fnd::Ref<RekeyingRequest>::adopt(new RekeyingRequest());
        request->replacement_ = replacement;
        return request->initWithKey(key) ? request : nullptr;
    }
    /// The next key question after this one answers the replacement (as a
    /// lookup that finds a replaced page re-keys its request).
    void rekeyOnNextLookup() { pending_ = 2; }
    fnd::Ref<XTCacheKey> key() const override
    {
        if (pending_ > 0 && --pending_ == 0)
            replaced_ = true;
        return replaced_ ? fnd::Ref<XTCacheKey>(replacement_) : DGImageRequest::key();
    }

private:
    fnd::Ref<DGImageKey> replacement_;
    mutable int pending_ = 0;
    mutable bool replaced_ = false;
};

} // namespace

TEST(DGCachedImageProvider, KeyChangeIsReportedOnceForUncaching)
{
    Bitmap bitmap(20, 10, kDGFormatARGB8);
    Cache c("Key Change", bitmap);
    auto space = DGColorSpace::newsRGBColorSpace();
    auto key = DGImageKey::createWithExtent(DGMakeRect(0, 0, 20, 10), 0, kDGFormatARGB8, space.get());
    auto other = DGImageKey::createWithExtent(DGMakeRect(0, 0, 10, 5), 0, kDGFormatARGB8, space.get());
    auto request = RekeyingRequest::create(key, other);
    auto provider = DGCachedImageProvider::createWithRequest(request, c.cache);
    EXPECT_FALSE(provider->shouldUncacheCIImage());
    request->rekeyOnNextLookup();
    EXPECT_TRUE(provider->shouldUncacheCIImage());
    EXPECT_FALSE(provider->shouldUncacheCIImage()) << "reported once";

    auto second = RekeyingRequest::create(key, other);
    auto watched = DGCachedImageProvider::createWithRequest(second, c.cache);
    second->rekeyOnNextLookup();
    EXPECT_FALSE(watched->isReady());
    EXPECT_TRUE(watched->shouldUncacheCIImage()) << "the change isReady saw";
    EXPECT_FALSE(watched->shouldUncacheCIImage());

    auto third = RekeyingRequest::create(key, other);
    auto tiled = DGCachedTileImageProvider::createWithRequest(third, c.cache);
    third->rekeyOnNextLookup();
    EXPECT_FALSE(tiled->shouldUncacheCIImage());
}
