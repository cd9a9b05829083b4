// JPEG decode requests and their factory in a cache of their own: whole and
// tile-by-tile decodes of JPEG bytes written by the image library, into
// pages of the decoder's format and of converted formats, the band of one
// tile for large images, and the failures that must leave pages not ready.

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/factories/DGJPEGDecodeFactory.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/keys/DGJPEGDecodeKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/providers/DGCachedTileImageDataInputStreamer.hpp"
#include "ostrite/core/requests/DGJPEGDecodeRequest.hpp"
#include "ostrite/core/requests/DGTileRequest.hpp"

#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCache32BitWarehouse.hpp"
#include "corwick/cache/XTCacheMemory.hpp"

#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The expected colour of pixel (x, y) of a w x h test image: smooth, so that
// a JPEG stream stays close to it.
uint8_t decodeTestRed(uint64_t x, uint64_t w) { return uint8_t(x * 255 / (w > 1 ? w - 1 : 1)); }
uint8_t decodeTestGreen(uint64_t y, uint64_t h) { return uint8_t(y * 255 / (h > 1 ? h - 1 : 1)); }
constexpr uint8_t kDecodeTestBlue = 96;

// JPEG bytes of a w x h RGB8 gradient, written by the image library.
fnd::Ref<fnd::Data> decodeTestJPEG(uint64_t w, uint64_t h)
{
    std::vector<uint8_t> rgb(w * h * 3);
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            uint8_t* px = rgb.data() + (y * w + x) * 3;
            px[0] = decodeTestRed(x, w);
            px[1] = decodeTestGreen(y, h);
            px[2] = kDecodeTestBlue;
        }
    auto space = DGColorSpace::newsRGBColorSpace();
    auto image = cg::Image::create(w, h, 8, 24, w * 3, fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()), 0,
        cg::DataProvider::createWithData(fnd::Data::create(std::move(rgb))), nullptr, false, cg::kCGRenderingIntentDefault);
    auto data = fnd::Data::createMutable();
    auto destination = iio::ImageDestination::createWithData(data, iio::kUTTypeJPEG, 1);
    destination->addImage(image, fnd::Value(fnd::Dictionary::create(
        { { fnd::Value(iio::kCGImageDestinationLossyCompressionQuality), fnd::Value(1.0) } })));
    EXPECT_TRUE(destination->finalize());
    return data;
}

fnd::Ref<DGImageKey> decodeTestKey(uint64_t w, uint64_t h, int format)
{
    auto space = DGColorSpace::newsRGBColorSpace();
    return DGImageKey::createWithExtent(DGMakeRect(0, 0, w, h), 0, format, space.get());
}

// A cache with a 32-bit warehouse and the JPEG decode factory.
struct JPEGDecodeTestCache {
    explicit JPEGDecodeTestCache(const char* name) : cache(XTCache::createWithName(fnd::String(name)))
    {
        warehouse = XTCache32BitWarehouse::createWithName(fnd::String(name));
        warehouse->setCapacityInBytes(64u << 20);
        cache->addCacheWarehouse(warehouse);
        cache->addCacheFactory(DGJPEGDecodeFactory::create());
    }
    ~JPEGDecodeTestCache()
    {
        cache->shutdown();
        warehouse->shutdown();
    }
    fnd::Ref<XTCache> cache;
    fnd::Ref<XTCache32BitWarehouse> warehouse;
};

// Checks every pixel of a ready page against the gradient of a w x h image;
// `alphaFirst` for ARGB8, else RGBA8. The alpha must be opaque.
void jpegDecodeExpectGradient(DGImageCachePage& page, uint64_t w, uint64_t h, bool alphaFirst)
{
    ASSERT_TRUE(page.isReady());
    auto memory = page.backing();
    ASSERT_TRUE(memory);
    memory->lockFocus();
    const DGRect_st roi = page.roi();
    const uint8_t* bytes = memory->bytes();
    int worst = 0;
    bool opaque = true;
    for (uint64_t y = 0; y < roi.size.height; ++y)
        for (uint64_t x = 0; x < roi.size.width; ++x) {
            const uint8_t* px = bytes + y * page.bpr() + x * 4;
            const uint8_t a = alphaFirst ? px[0] : px[3];
            const uint8_t* rgb = alphaFirst ? px + 1 : px;
            const uint64_t ix = x + uint64_t(roi.origin.x);
            const uint64_t iy = y + uint64_t(roi.origin.y);
            opaque = opaque && a == 255;
            worst = std::max({ worst, std::abs(rgb[0] - decodeTestRed(ix, w)), std::abs(rgb[1] - decodeTestGreen(iy, h)),
                std::abs(rgb[2] - kDecodeTestBlue) });
        }
    memory->unlockFocusForPage(&page);
    EXPECT_TRUE(opaque);
    EXPECT_LE(worst, 12);
}

DGImageCachePage* decodeTestPage(const fnd::Ref<XTCachePageRef>& ref)
{
    return ref ? dynamic_cast<DGImageCachePage*>(ref->page()) : nullptr;
}

// The tile request of `index` in the request's grid.
fnd::Ref<DGTileRequest> decodeTestTile(DGImageRequest& request, uint32_t index)
{
    auto grid = request.tiles();
    auto entry = grid ? grid->tileEntryAtIndex(index) : nullptr;
    return entry ? fnd::dynamicRefCast<DGTileRequest>(entry->request()) : nullptr;
}

} // namespace

TEST(DGJPEGDecodeRequest, CopiesItsBytesAndRefusesEmptyOnes)
{
    auto jpeg = decodeTestJPEG(16, 8);
    auto key = decodeTestKey(16, 8, kDGFormatARGB8);
    EXPECT_FALSE(DGJPEGDecodeRequest::createWithJPEGKey(key.get(), nullptr, 10));
    EXPECT_FALSE(DGJPEGDecodeRequest::createWithJPEGKey(key.get(), jpeg->bytes(), 0));
    EXPECT_FALSE(DGJPEGDecodeRequest::createWithJPEGKey(nullptr, jpeg->bytes(), uint32_t(jpeg->length())));
    EXPECT_FALSE(DGJPEGDecodeRequest::createWithJPEGDataRef(nullptr));

    std::vector<uint8_t> bytes(jpeg->bytes(), jpeg->bytes() + jpeg->length());
    auto request = DGJPEGDecodeRequest::createWithJPEGKey(key.get(), bytes.data(), uint32_t(bytes.size()));
    ASSERT_TRUE(request);
    bytes.assign(bytes.size(), 0); // the request holds its own copy
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(request->jpegData(&data, &length));
    EXPECT_EQ(length, jpeg->length());
    EXPECT_EQ(0, std::memcmp(data, jpeg->bytes(), length));
    EXPECT_FALSE(request->jpegData(&data, nullptr));
    EXPECT_TRUE(request->isSynchronous());
    EXPECT_TRUE(request->isTier3Request());
    EXPECT_FALSE(request->jpegDataPage());
    auto decodeKey = fnd::dynamicRefCast<DGJPEGDecodeKey>(request->key());
    ASSERT_TRUE(decodeKey);
    EXPECT_TRUE(decodeKey->jpegDataKey()->isEqualToKey(*key));

    // A copy reads the same bytes and stays a decode request.
    auto copy = fnd::dynamicRefCast<DGJPEGDecodeRequest>(request->copyRequest());
    ASSERT_TRUE(copy);
    const uint8_t* copied = nullptr;
    ASSERT_TRUE(copy->jpegData(&copied, &length));
    EXPECT_EQ(0, std::memcmp(copied, jpeg->bytes(), length));
    EXPECT_TRUE(copy->isTier3Request());
    EXPECT_TRUE(request->descriptionWithPrefix(fnd::String("")).utf8().starts_with("<DGJPEGDecodeRequest:"));
}

TEST(DGJPEGDecodeFactory, HandlesDecodeRequestsAndTheirTiles)
{
    auto factory = DGJPEGDecodeFactory::create();
    auto jpeg = decodeTestJPEG(1100, 300);
    auto request = DGJPEGDecodeRequest::createWithJPEGKey(
        decodeTestKey(1100, 300, kDGFormatARGB8).get(), jpeg->bytes(), uint32_t(jpeg->length()));
    ASSERT_TRUE(request);
    request->setPreferredTileSize(DGMakeSize(256, 128));
    auto tile = decodeTestTile(*request, 0);
    ASSERT_TRUE(tile);
    auto plain = DGImageRequest::createWithKey(decodeTestKey(10, 10, kDGFormatARGB8));
    EXPECT_TRUE(factory->canHandleRequest(request.get()));
    EXPECT_TRUE(factory->canHandleRequest(tile.get()));
    EXPECT_FALSE(factory->canHandleRequest(plain.get()));
    EXPECT_EQ(DGJPEGDecodeFactory::jpegDecodeRequest(tile.get()), request.get());
    EXPECT_TRUE(factory->newCachePageForRequest(request.get()));
    EXPECT_TRUE(factory->newCachePageForRequest(tile.get()));
    EXPECT_FALSE(factory->newCachePageForRequest(plain.get()));
}

// Whole decodes: rows copied in the decoder's own format (RGBA8, the
// decoder's 32-bit form with an opaque pad) and converted into ARGB8.
TEST(DGJPEGDecodeFactory, DecodesAWholeImageIntoItsPage)
{
    JPEGDecodeTestCache test("JPEG decode whole");
    auto jpeg = decodeTestJPEG(200, 120);
    for (const auto& [format, alphaFirst] : { std::pair { kDGFormatRGBA8, false }, std::pair { kDGFormatARGB8, true } }) {
        SCOPED_TRACE(format);
        auto request = DGJPEGDecodeRequest::createWithJPEGKey(
            decodeTestKey(200, 120, format).get(), jpeg->bytes(), uint32_t(jpeg->length()));
        auto ref = test.cache->newObjectForRequest(request.get());
        DGImageCachePage* page = decodeTestPage(ref);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->format(), format);
        jpegDecodeExpectGradient(*page, 200, 120, alphaFirst);
        EXPECT_EQ(page->backing()->memoryLength(), page->bpr() * 120);
    }
}

// A tile decode of RGB8 pixels into ARGB8 pages goes through the converting
// readers; the first miss fills every tile of an image below the all-at-once size.
TEST(DGJPEGDecodeFactory, DecodesEveryTileOnTheFirstTileMiss)
{
    JPEGDecodeTestCache test("JPEG decode tiles");
    auto jpeg = decodeTestJPEG(1100, 300);
    for (const auto& [format, alphaFirst] : { std::pair { kDGFormatARGB8, true }, std::pair { kDGFormatRGBA8, false } }) {
        SCOPED_TRACE(format);
        auto request = DGJPEGDecodeRequest::createWithJPEGKey(
            decodeTestKey(1100, 300, format).get(), jpeg->bytes(), uint32_t(jpeg->length()));
        request->setPreferredTileSize(DGMakeSize(256, 128));
        auto grid = request->tiles();
        ASSERT_TRUE(grid);
        ASSERT_EQ(grid->count(), 15u);
        auto middle = decodeTestTile(*request, 7);
        auto ref = test.cache->newObjectForRequest(middle.get());
        ASSERT_TRUE(decodeTestPage(ref));
        jpegDecodeExpectGradient(*decodeTestPage(ref), 1100, 300, alphaFirst);
        for (uint32_t index = 0; index < grid->count(); ++index) {
            SCOPED_TRACE(index);
            auto tile = decodeTestTile(*request, index);
            auto held = test.cache->newObjectLookupForRequest(tile.get());
            DGImageCachePage* page = decodeTestPage(held);
            ASSERT_TRUE(page);
            EXPECT_EQ(page->roi(), DGIntersectionRect(grid->tileAreaForIndex(index), DGMakeRect(0, 0, 1100, 300)));
            jpegDecodeExpectGradient(*page, 1100, 300, alphaFirst);
        }
    }
}

// Above the all-at-once size only the band of the requested tile is decoded.
TEST(DGJPEGDecodeFactory, DecodesOnlyTheRequestedBandOfALargeImage)
{
    JPEGDecodeTestCache test("JPEG decode band");
    const uint64_t saved = DGReadAllAtOnceMaxSize.exchange(500);
    auto jpeg = decodeTestJPEG(1100, 300);
    auto request = DGJPEGDecodeRequest::createWithJPEGKey(
        decodeTestKey(1100, 300, kDGFormatARGB8).get(), jpeg->bytes(), uint32_t(jpeg->length()));
    request->setPreferredTileSize(DGMakeSize(256, 128));
    auto ref = test.cache->newObjectForRequest(decodeTestTile(*request, 6).get()); // second band
    ASSERT_TRUE(decodeTestPage(ref));
    jpegDecodeExpectGradient(*decodeTestPage(ref), 1100, 300, true);
    for (uint32_t index : { 5u, 9u }) { // the band's first and last tiles
        auto held = test.cache->newObjectLookupForRequest(decodeTestTile(*request, index).get());
        ASSERT_TRUE(decodeTestPage(held));
        EXPECT_TRUE(held->isReady());
    }
    for (uint32_t index : { 0u, 4u, 10u, 14u }) { // other bands: not decoded
        auto held = test.cache->newObjectLookupForRequest(decodeTestTile(*request, index).get());
        EXPECT_TRUE(!held || !held->isReady()) << index;
    }
    DGReadAllAtOnceMaxSize.store(saved);
}

// What must never give a ready page: bytes of another size than the
// request's, bytes that are no JPEG, and a payload page without bytes.
TEST(DGJPEGDecodeFactory, LeavesThePageNotReadyWhenItCannotDecode)
{
    JPEGDecodeTestCache test("JPEG decode failures");
    auto jpeg = decodeTestJPEG(200, 120);
    const uint8_t garbage[64] = { 0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3 };
    struct Case {
        const char* label;
        DGSize_st size;
        const uint8_t* bytes;
        uint32_t length;
        bool tiled;
    };
    const Case cases[] = {
        { "other size, whole", DGMakeSize(201, 120), jpeg->bytes(), uint32_t(jpeg->length()), false },
        { "other size, tiles", DGMakeSize(1100, 120), jpeg->bytes(), uint32_t(jpeg->length()), true },
        { "no JPEG, whole", DGMakeSize(200, 120), garbage, sizeof(garbage), false },
        { "no JPEG, tiles", DGMakeSize(1100, 120), garbage, sizeof(garbage), true },
        { "header only", DGMakeSize(200, 120), jpeg->bytes(), 20, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto request = DGJPEGDecodeRequest::createWithJPEGKey(
            decodeTestKey(c.size.width, c.size.height, kDGFormatARGB8).get(), c.bytes, c.length);
        ASSERT_TRUE(request);
        request->setPreferredTileSize(DGMakeSize(256, 128));
        fnd::Ref<XTCacheRequest> asked = c.tiled ? fnd::Ref<XTCacheRequest>(decodeTestTile(*request, 0)) : request;
        auto ref = test.cache->newObjectForRequest(asked.get());
        EXPECT_TRUE(!ref || !ref->isReady());
        auto held = test.cache->newObjectLookupForRequest(asked.get());
        EXPECT_TRUE(!held || !held->isReady());
    }

    // A payload page whose backing holds nothing: the decode answers NO.
    auto payloadRequest = DGImageRequest::createWithKey(decodeTestKey(200, 120, kDGFormatRGBA8));
    auto payload = DGImageCachePage::createWithRequest(*payloadRequest);
    payload->setBacking(XTCacheMemory::createWithMemoryCapacity(4096));
    auto request = DGJPEGDecodeRequest::createWithJPEGDataRef(payload->newCachePageRef());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->jpegDataPage(), payload.get());
    EXPECT_EQ(payload->pinCount(), 1); // pinned by the request's reference
    auto ref = test.cache->newObjectForRequest(request.get());
    EXPECT_TRUE(!ref || !ref->isReady());
    request = nullptr;
    EXPECT_EQ(payload->pinCount(), 0);
}

// Threads missing different tiles of one request at once: each tile page
// ends ready with the right pixels (run under ThreadSanitizer too).
TEST(DGJPEGDecodeFactory, DecodesTilesMissedFromSeveralThreads)
{
    JPEGDecodeTestCache test("JPEG decode threads");
    auto jpeg = decodeTestJPEG(1100, 300);
    auto request = DGJPEGDecodeRequest::createWithJPEGKey(
        decodeTestKey(1100, 300, kDGFormatARGB8).get(), jpeg->bytes(), uint32_t(jpeg->length()));
    request->setPreferredTileSize(DGMakeSize(256, 128));
    auto grid = request->tiles();
    std::vector<fnd::Ref<DGTileRequest>> tiles;
    for (uint32_t index = 0; index < grid->count(); ++index)
        tiles.push_back(decodeTestTile(*request, index));
    std::atomic<int> ready { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < tiles.size(); ++i) {
                auto ref = test.cache->newObjectForRequest(tiles[(i + size_t(t) * 4) % tiles.size()].get());
                if (ref && ref->isReady())
                    ++ready;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(ready.load(), int(4 * tiles.size()));
    for (const auto& tile : tiles) {
        auto held = test.cache->newObjectLookupForRequest(tile.get());
        ASSERT_TRUE(decodeTestPage(held));
        jpegDecodeExpectGradient(*decodeTestPage(held), 1100, 300, true);
    }
}
