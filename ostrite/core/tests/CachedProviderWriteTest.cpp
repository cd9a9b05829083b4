// Cached providers on their write road: copy-on-write tiles of the mutable
// tiled provider, pixel replacement and processors of both providers, the
// whole-image mutable provider, rotation, and tile images.

#include "CachedProviderTest.hpp"

#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/image/DGMutableImage.hpp"
#include "ostrite/core/pixels/DGBufferProcessors.hpp"
#include "ostrite/core/providers/DGCachedImageProvider.hpp"
#include "ostrite/core/providers/DGCachedTileImageProvider.hpp"
#include "ostrite/core/providers/DGMutableCachedImageProvider.hpp"
#include "ostrite/core/providers/DGMutableCachedTileImageProvider.hpp"
#include "ostrite/core/requests/DGTileRequest.hpp"

#include <gtest/gtest.h>

using namespace cachedtest;

namespace {

std::vector<uint8_t> readRect(DGImageProvider& provider, DGRect_st r, uint64_t pixelBytes)
{
    std::vector<uint8_t> out(r.size.width * r.size.height * pixelBytes, 0xEE);
    EXPECT_TRUE(provider.provideImageData(out.data(), r.size.width * pixelBytes, &r));
    return out;
}

// The page the tile entry's current request names in the cache, or null.
XTCachePage* entryPage(Cache& c, DGImageRequest& request, uint32_t index, fnd::Ref<XTCacheRequest>* requestOut = nullptr)
{
    auto tile = request.tiles()->tileEntryAtIndex(index)->request();
    if (requestOut)
        *requestOut = tile;
    auto ref = c.lookUp(tile.get());
    return ref ? ref->page() : nullptr;
}

struct CountingProcessor final : DGConstImageProcessor {
    void processConstArea(DGRect_st area, const void*, int64_t, int) override { areas.push_back(area); }
    std::vector<DGRect_st> areas;
};

} // namespace

// The first write to a tile of a mutable tiled image copies the tile's page
// and pins the copy; a second write to it reuses the copy; after
// resetCopyOnWriteFlag the next write copies again. The source image never
// changes.
TEST(DGMutableCachedTileImageProvider, WritesCopyEachTileOnceUntilReset)
{
    Bitmap bitmap(32, 16, kDGFormatARGB8);
    Cache c("Copy On Write", bitmap);
    auto source = DGCachedTileImageProvider::createWithRequest(newTiledRequest(bitmap, 16, false), c.cache);
    auto image = DGImage::createWithImageProvider(source);
    auto mutableImage = fnd::dynamicRefCast<DGMutableImage>(image->mutableCopy());
    ASSERT_TRUE(mutableImage);
    auto* writable = dynamic_cast<DGMutableCachedTileImageProvider*>(mutableImage->provider().get());
    ASSERT_TRUE(writable);
    auto& request = *writable->request();
    const DGRect_st whole = DGMakeRect(0, 0, 32, 16);
    const auto original = readRect(*source, whole, 4);

    const uint8_t red[4] = { 255, 255, 0, 0 };
    mutableImage->setPixelsForArea(DGMakeRect(3, 4, 1, 1), red, 4);
    fnd::Ref<XTCacheRequest> firstCopy;
    XTCachePage* copied = entryPage(c, request, 0, &firstCopy);
    ASSERT_TRUE(copied);
    EXPECT_TRUE(dynamic_cast<XTCacheCOWRequest*>(firstCopy.get()));
    EXPECT_TRUE(request.tiles()->tileEntryAtIndex(0)->isModified());
    EXPECT_EQ(copied->pinCount(), 1) << "pinned by the provider, though nobody else holds it";
    EXPECT_FALSE(request.tiles()->tileEntryAtIndex(1)->isModified()) << "tile 1 was not written";

    const uint8_t green[4] = { 255, 0, 255, 0 };
    mutableImage->setPixelsForArea(DGMakeRect(5, 4, 1, 1), green, 4);
    fnd::Ref<XTCacheRequest> secondUse;
    EXPECT_EQ(entryPage(c, request, 0, &secondUse), copied) << "the second write reused the copy";
    EXPECT_EQ(secondUse.get(), firstCopy.get());

    auto written = readRect(*writable, whole, 4);
    auto expected = original;
    std::memcpy(expected.data() + (4 * 32 + 3) * 4, red, 4);
    std::memcpy(expected.data() + (4 * 32 + 5) * 4, green, 4);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(readRect(*source, whole, 4), original) << "the source is unchanged";

    writable->resetCopyOnWriteFlag();
    EXPECT_FALSE(request.tiles()->tileEntryAtIndex(0)->isModified());
    const uint8_t blue[4] = { 255, 0, 0, 255 };
    mutableImage->setPixelsForArea(DGMakeRect(14, 0, 4, 1), std::vector<uint8_t>(16, 0).data(), 16); // both tiles
    mutableImage->setPixelsForArea(DGMakeRect(6, 4, 1, 1), blue, 4);
    XTCachePage* recopied = entryPage(c, request, 0);
    ASSERT_TRUE(recopied);
    EXPECT_NE(recopied, copied) << "copied again after the reset";
    EXPECT_TRUE(request.tiles()->tileEntryAtIndex(1)->isModified());
    std::memcpy(expected.data() + (4 * 32 + 6) * 4, blue, 4);
    std::memset(expected.data() + 14 * 4, 0, 16);
    EXPECT_EQ(readRect(*writable, whole, 4), expected) << "earlier writes carried into the new copy";
    EXPECT_EQ(readRect(*source, whole, 4), original);
}

// A copy of a mutable image resets the copy-on-write marks, so the original's
// next writes leave the copy's pixels alone.
TEST(DGMutableCachedTileImageProvider, WritesAfterACopyLeaveTheCopyUnchanged)
{
    Bitmap bitmap(16, 16, kDGFormatARGB8);
    Cache c("Copy Then Write", bitmap);
    auto source = DGCachedTileImageProvider::createWithRequest(newTiledRequest(bitmap, 16, false), c.cache);
    auto mutableImage = fnd::dynamicRefCast<DGMutableImage>(DGImage::createWithImageProvider(source)->mutableCopy());
    ASSERT_TRUE(mutableImage);
    const uint8_t one[4] = { 1, 1, 1, 1 };
    mutableImage->setPixelsForArea(DGMakeRect(0, 0, 1, 1), one, 4);
    auto copy = fnd::dynamicRefCast<DGImage>(mutableImage->copy());
    ASSERT_TRUE(copy);
    auto* writable = dynamic_cast<DGMutableCachedTileImageProvider*>(mutableImage->provider().get());
    const auto before = readRect(*writable, DGMakeRect(0, 0, 16, 16), 4);
    XTCachePage* shown = entryPage(c, *writable->request(), 0);
    const uint8_t two[4] = { 2, 2, 2, 2 };
    mutableImage->setPixelsForArea(DGMakeRect(1, 0, 1, 1), two, 4);
    EXPECT_NE(entryPage(c, *writable->request(), 0), shown);
    ASSERT_TRUE(shown);
    std::vector<uint8_t> kept(16 * 4);
    const DGRect_st firstRow = DGMakeRect(0, 0, 16, 1);
    ASSERT_TRUE(dynamic_cast<DGImageCachePage*>(shown)->provideImageData(kept.data(), 16 * 4, &firstRow));
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), before.begin())) << "the page the copy saw is unchanged";
}

// replacePixelsInArea writes the tiles' pages for update (made when missing)
// and marks them ready; processConstPixelsInArea visits each filled tile
// with the part of the area it holds.
TEST(DGCachedTileImageProvider, ReplaceAndProcessVisitEveryTileOfTheArea)
{
    Bitmap bitmap(40, 30, kDGFormatARGB8);
    Cache c("Tile Processors", bitmap);
    auto provider = DGCachedTileImageProvider::createWithRequest(newTiledRequest(bitmap, 16, false), c.cache);
    const DGRect_st area = DGMakeRect(10, 10, 12, 12); // four tiles
    std::vector<uint8_t> fill(12 * 12 * 4, 0x42);
    auto setter = DGSetPixelsProcessor::initWithArea(area, fill.data(), 12 * 4);
    provider->replacePixelsInArea(area, setter.get());
    EXPECT_EQ(c.factory->started.load(), 0) << "written, not filled";
    EXPECT_TRUE(provider->isReadyForRect(area));
    EXPECT_EQ(readRect(*provider, area, 4), fill);

    CountingProcessor counter;
    provider->processConstPixelsInArea(DGMakeRect(0, 0, 20, 20), &counter);
    ASSERT_EQ(counter.areas.size(), 4u);
    EXPECT_EQ(counter.areas[0], DGMakeRect(0, 0, 16, 16));
    EXPECT_EQ(counter.areas[3], DGMakeRect(16, 16, 4, 4));
}

// The whole-image mutable provider writes its request's page (filled first)
// and marks it modified; setPixelsForArea keeps to the roi.
TEST(DGMutableCachedImageProvider, WritesGoIntoTheFilledPage)
{
    Bitmap bitmap(20, 10, kDGFormatARGB8);
    Cache c("Whole Image Writes", bitmap);
    auto source = DGCachedImageProvider::createWithRequest(newTiledRequest(bitmap, 16, false), c.cache);
    auto writable = fnd::dynamicRefCast<DGMutableCachedImageProvider>(source->mutableCopy());
    ASSERT_TRUE(writable);
    EXPECT_NE(writable->request().get(), source->request().get());
    std::vector<uint8_t> ones(4 * 4 * 4, 1);
    writable->setPixelsForArea(DGMakeRect(18, 8, 4, 4), ones.data(), 16); // half outside
    const auto after = readRect(*writable, DGMakeRect(0, 0, 20, 10), 4);
    for (uint64_t y = 0; y < 10; ++y)
        for (uint64_t x = 0; x < 20; ++x) {
            const bool written = x >= 18 && y >= 8;
            const uint8_t* want = written ? ones.data() : bitmap.pixel(x, y);
            ASSERT_EQ(std::memcmp(after.data() + (y * 20 + x) * 4, want, 4), 0) << x << ", " << y;
        }
    auto ref = c.lookUp(writable->request().get());
    ASSERT_TRUE(ref);
    EXPECT_TRUE(ref->isModified());
    EXPECT_FALSE(DGMutableCachedImageProvider::createWithImageProvider(nullptr));
}

// The whole-image provider's replacing processor writes the page for update
// (made when missing, here the filled one) and marks it ready; its const
// processor sees the filled page; its Core Graphics form is the page's own
// (the tiled provider has none and streams).
TEST(DGCachedImageProvider, ProcessorsAndPageFormsUseTheRequestsPage)
{
    Bitmap bitmap(20, 10, kDGFormatARGB8);
    Cache c("Whole Image Processors", bitmap);
    auto provider = DGCachedImageProvider::createWithRequest(newTiledRequest(bitmap, 16, false), c.cache);
    const DGRect_st area = DGMakeRect(2, 2, 4, 3);
    std::vector<uint8_t> fill(4 * 3 * 4, 0x33);
    auto setter = DGSetPixelsProcessor::initWithArea(area, fill.data(), 16);
    auto blank = DGCachedImageProvider::createWithRequest(
        newTiledRequest(Bitmap(30, 10, kDGFormatARGB8), 16, false), c.cache);
    blank->replacePixelsInArea(area, setter.get());
    EXPECT_EQ(c.factory->started.load(), 0) << "written, not filled";
    EXPECT_TRUE(blank->isReady());
    EXPECT_EQ(readRect(*blank, area, 4), fill);

    readRect(*provider, DGMakeRect(0, 0, 20, 10), 4);
    provider->replacePixelsInArea(area, setter.get());
    EXPECT_EQ(readRect(*provider, area, 4), fill);
    CountingProcessor counter;
    provider->processConstPixelsInArea(DGMakeRect(-5, -5, 100, 100), &counter);
    EXPECT_EQ(counter.areas, (std::vector<DGRect_st> { DGMakeRect(0, 0, 20, 10) }));

    auto cgImage = provider->newCGImageFromCachedPage();
    ASSERT_TRUE(cgImage.has_value());
    ASSERT_TRUE(*cgImage);
    EXPECT_EQ((*cgImage)->width(), 20u);
    auto tiled = DGCachedTileImageProvider::createWithRequest(newTiledRequest(bitmap, 16, false), c.cache);
    EXPECT_FALSE(tiled->newCGImageFromCachedPage().has_value());
}

// Rotating a tiled image to the angle it has changes nothing: the grid's
// rotation step is 0 and the pixels stay.
TEST(DGCachedTileImageProvider, RotationToItsOwnAngleChangesNothing)
{
    Bitmap bitmap(40, 24, kDGFormatARGB8);
    Cache c("Tile Rotation Same", bitmap);
    auto provider = DGCachedTileImageProvider::createWithRequest(newTiledRequest(bitmap, 16, false), c.cache);
    const auto before = readRect(*provider, DGMakeRect(0, 0, 40, 24), 4);
    EXPECT_TRUE(provider->rotateImage(0));
    EXPECT_EQ(provider->extent(), DGMakeRect(0, 0, 40, 24));
    EXPECT_EQ(provider->tiles()->size(), DGMakeSize(3, 2));
    EXPECT_EQ(readRect(*provider, DGMakeRect(0, 0, 40, 24), 4), before);
    provider->abort();
    EXPECT_FALSE(provider->rotateImage(90));
}

// A quarter turn (0 to 90 degrees, clockwise) turns every tile page and the
// grid: pixel (x, y) of the 40 x 24 image shows at (23 - y, x) of the 24 x 40
// one. Waits on the tile pages placing their turned extent the way their
// pixels turn.
TEST(DGCachedTileImageProvider, QuarterTurnTurnsEveryTile)
{
    Bitmap bitmap(40, 24, kDGFormatARGB8);
    Cache c("Tile Rotation Quarter", bitmap);
    auto provider = DGCachedTileImageProvider::createWithRequest(newTiledRequest(bitmap, 16, false), c.cache);
    readRect(*provider, DGMakeRect(0, 0, 40, 24), 4);
    ASSERT_TRUE(provider->rotateImage(90));
    EXPECT_EQ(provider->rotation(), 90);
    EXPECT_EQ(provider->extent(), DGMakeRect(0, 0, 24, 40));
    EXPECT_EQ(provider->tiles()->size(), DGMakeSize(2, 3));
    const auto turned = readRect(*provider, DGMakeRect(0, 0, 24, 40), 4);
    for (uint64_t y = 0; y < 24; ++y)
        for (uint64_t x = 0; x < 40; ++x)
            ASSERT_EQ(std::memcmp(turned.data() + (x * 24 + (23 - y)) * 4, bitmap.pixel(x, y), 4), 0)
                << "pixel (" << x << ", " << y << ")";
}

// processReadyImageTiles hands the target one image per ready tile, with
// the tile's region and the image's extent; tiles not ready are skipped.
TEST(DGCachedTileImageProvider, ReadyTilesAreHandedOutAsImages)
{
    struct Target final : DGImageTileTarget {
        void processImageTile(DGImage* tile, DGRect_st subset, DGRect_st extent, const fnd::Value& object) override
        {
            EXPECT_TRUE(tile);
            EXPECT_EQ(object.integerValue(), 7);
            subsets.push_back(subset);
            extents.push_back(extent);
        }
        std::vector<DGRect_st> subsets;
        std::vector<DGRect_st> extents;
    } target;
    Bitmap bitmap(40, 30, kDGFormatARGB8);
    Cache c("Ready Tile Images", bitmap);
    auto provider = DGCachedTileImageProvider::createWithRequest(newTiledRequest(bitmap, 16, false), c.cache);
    readRect(*provider, DGMakeRect(20, 0, 20, 16), 4); // tiles 1 and 2
    DGImage::createWithImageProvider(provider)->processReadyImageTiles(&target, DGMakeRect(0, 0, 40, 30), fnd::Value(7));
    EXPECT_EQ(target.subsets, (std::vector<DGRect_st> { DGMakeRect(16, 0, 16, 16), DGMakeRect(32, 0, 8, 16) }));
    EXPECT_EQ(target.extents, (std::vector<DGRect_st>(2, DGMakeRect(0, 0, 40, 30))));
    auto tile = fnd::dynamicRefCast<DGTileRequest>(tileRequest(*provider->request(), 1));
    ASSERT_TRUE(tile);
    EXPECT_TRUE(tile->image()) << "the tile keeps its image";
    provider->abort();
    target.subsets.clear();
    DGImage::createWithImageProvider(provider)->processReadyImageTiles(&target, DGMakeRect(0, 0, 40, 30), fnd::Value(7));
    EXPECT_TRUE(target.subsets.empty());
}
