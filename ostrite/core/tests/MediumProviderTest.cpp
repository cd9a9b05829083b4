// Media: readiness per tile of 256 (a tile is ready once a write covers all
// of it inside the image), the stale mark of the Core Image snapshot, the
// image handle's medium seam, and readers beside a writer.

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/pixels/DGPixelAccess.hpp"
#include "ostrite/core/providers/DGMediumProvider.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Writes the value 0x80808080 to each pixel of the area through setPixelsForArea. The buffer is
// packed without row padding, so the stride is width * 4 and the medium has to use a format of
// four bytes per pixel. The area's sides must not be negative, since their product sizes the
// buffer.
void mediumWrite(DGMediumProvider& medium, DGRect_st area)
{
    std::vector<uint32_t> pixels(area.size.width * area.size.height, 0x80808080u);
    medium.setPixelsForArea(area, pixels.data(), area.size.width * 4);
}

} // namespace

TEST(DGMediumProvider, NewMediumBecomesReadyWhereWritten)
{
    // White differs from the 0x80808080 that mediumWrite stores, so a pixel read back tells
    // whether it was written or still holds the fill.
    const uint32_t fill = 0xFFFFFFFFu;
    auto medium = DGMediumProvider::createWithSize(DGMakeSize(1000, 600), kDGFormatARGB8, nullptr, &fill);
    ASSERT_TRUE(medium);
    // The initial fill does not count as a write, so even a single pixel is not ready yet.
    EXPECT_FALSE(medium->isReadyForRect(DGMakeRect(0, 0, 1, 1)));
    EXPECT_FALSE(medium->isReady());

    mediumWrite(*medium, DGMakeRect(0, 0, 256, 256));
    EXPECT_TRUE(medium->isReadyForRect(DGMakeRect(0, 0, 256, 256)));
    EXPECT_TRUE(medium->isReadyForRect(DGMakeRect(10, 10, 20, 20)));
    // One column more than the written tile reaches x = 256, which belongs to the next tile. A
    // rectangle is ready only when each tile it meets is.
    EXPECT_FALSE(medium->isReadyForRect(DGMakeRect(0, 0, 257, 256)));
    EXPECT_FALSE(medium->isReady());

    // The written pixels read back; the rest keeps the fill.
    uint32_t pixel = 0;
    // (255, 255) is the last pixel of the written tile and (256, 0) the first one right of it, so
    // the two reads sit on either side of the border.
    DGGetPixelsForArea(medium.get(), DGMakeRect(255, 255, 1, 1), &pixel, 4);
    EXPECT_EQ(pixel, 0x80808080u);
    DGGetPixelsForArea(medium.get(), DGMakeRect(256, 0, 1, 1), &pixel, 4);
    EXPECT_EQ(pixel, fill);
}

TEST(DGReadyMap, MarksOnlyTilesAWriteCoversWhole)
{
    struct Case {
        const char* label;
        DGRect_st write;
        std::vector<DGRect_st> ready; // tiles (as rectangles) ready afterwards
        std::vector<DGRect_st> notReady;
    };
    // An image of 1000 x 600 has four columns of tiles, at x = 0, 256, 512 and 768, and three
    // rows, at y = 0, 256 and 512. The last column is 232 wide and the last row 88 high. The
    // straddling write spans x = 200 to 600, so it covers the tile from 256 to 512 and cuts the
    // ones on both sides.
    const Case cases[] = {
        { "a few pixels mark nothing", DGMakeRect(0, 0, 10, 10), {}, { DGMakeRect(0, 0, 1, 1) } },
        { "a straddling write marks the tile it covers, not the ones it cuts", DGMakeRect(200, 0, 400, 256),
            { DGMakeRect(256, 0, 256, 256) }, { DGMakeRect(0, 0, 1, 1), DGMakeRect(512, 0, 1, 1) } },
        { "two whole tiles from an unaligned start", DGMakeRect(256, 256, 512, 256),
            { DGMakeRect(256, 256, 512, 256) }, { DGMakeRect(768, 256, 1, 1) } },
        { "an edge tile counts as whole when its part in the image is covered", DGMakeRect(768, 512, 232, 88),
            { DGMakeRect(768, 512, 232, 88) }, { DGMakeRect(512, 512, 1, 1) } },
        { "a write beyond the image marks the tiles it covers inside", DGMakeRect(768, 512, 5000, 5000),
            { DGMakeRect(900, 590, 100, 10) }, { DGMakeRect(700, 590, 1, 1) } },
        { "a write left of and above the image", DGMakeRect(-100, -100, 356, 356), { DGMakeRect(0, 0, 256, 256) },
            { DGMakeRect(256, 0, 1, 1) } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a new map, because marks would otherwise carry over and make a later
        // notReady check fail.
        auto map = DGReadyMap::create(256, DGMakeSize(1000, 600));
        ASSERT_TRUE(map);
        map->markReadyForRect(c.write);
        for (const auto& r : c.ready)
            EXPECT_TRUE(map->isReadyForRect(r));
        for (const auto& r : c.notReady)
            EXPECT_FALSE(map->isReadyForRect(r));
    }

    // Nothing is marked in this map, so the two true answers come from rectangles that touch no
    // tile: one starts right of the 1000 pixel width, the other is empty.
    auto map = DGReadyMap::create(256, DGMakeSize(1000, 600));
    EXPECT_TRUE(map->isReadyForRect(DGMakeRect(2000, 0, 10, 10))); // meets no tile
    EXPECT_TRUE(map->isReadyForRect(DGMakeRect(5, 5, 0, 0)));
    // A tile size of zero gives no map at all.
    EXPECT_FALSE(DGReadyMap::create(0, DGMakeSize(10, 10)));
}

TEST(DGMediumProvider, WriteMarksTheCoreImageFormStaleUntilTheNextOne)
{
    auto medium = DGMediumProvider::createWithSize(DGMakeSize(300, 300), kDGFormatARGB8, nullptr);
    ASSERT_TRUE(medium);
    ASSERT_TRUE(medium->CIImage());
    EXPECT_FALSE(medium->shouldUncacheCIImage());
    // Sixteen pixels cover no whole tile and so make nothing ready, yet they make the snapshot
    // stale. Staleness follows any write, readiness only whole tiles.
    mediumWrite(*medium, DGMakeRect(0, 0, 4, 4));
    EXPECT_TRUE(medium->shouldUncacheCIImage());
    EXPECT_TRUE(medium->shouldUncacheCIImage()); // asking does not clear it
    // Taking a new snapshot is what clears the mark.
    ASSERT_TRUE(medium->CIImage());
    EXPECT_FALSE(medium->shouldUncacheCIImage());
}

TEST(DGMediumProvider, ImageOverAMediumRefreshesItsCoreImageFormAfterWrites)
{
    auto space = DGColorSpace::newsRGBColorSpace();
    ASSERT_TRUE(DGImage::mediumProviderMaker()); // installed when the library loads
    auto image = DGImage::imageAsMediumOfSize(DGMakeSize(512, 256), kDGFormatARGB8, space.get());
    ASSERT_TRUE(image);
    // The pointer is borrowed from the image's provider, so the image has to outlive its use.
    auto* medium = dynamic_cast<DGMediumProvider*>(image->provider().get());
    ASSERT_TRUE(medium);
    EXPECT_EQ(image->extent(), DGMakeRect(0, 0, 512, 256));
    EXPECT_FALSE(image->isReady());

    auto first = image->CIImage();
    ASSERT_TRUE(first);
    // With no write in between, the image hands out the same snapshot object again.
    EXPECT_EQ(image->CIImage().get(), first.get());
    mediumWrite(*medium, DGMakeRect(0, 0, 512, 256));
    auto second = image->CIImage();
    ASSERT_TRUE(second);
    // The first snapshot is still held here, so a new one cannot reuse its address and the
    // comparison is reliable.
    EXPECT_NE(second.get(), first.get());
    EXPECT_TRUE(image->isReady());
    // A medium is not made from another provider.
    EXPECT_FALSE(image->mutableCopy());
}

TEST(DGMediumProvider, ReadersAndAWriterShareOneMedium)
{
    auto medium = DGMediumProvider::createWithSize(DGMakeSize(1024, 1024), kDGFormatARGB8, nullptr);
    ASSERT_TRUE(medium);
    std::atomic<bool> done { false };
    std::atomic<size_t> snapshots { 0 };
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        // The lambda captures by reference, so the threads must be joined before the medium, the
        // flag and the counter go out of scope.
        readers.emplace_back([&] {
            // The test comes after the body, so each reader makes at least one pass even when the
            // writer finishes before the thread starts. The snapshot count checked at the end
            // relies on this.
            do {
                medium->isReadyForRect(DGMakeRect(0, 0, 1024, 1024));
                medium->shouldUncacheCIImage();
                if (medium->CIImage())
                    ++snapshots;
                uint32_t pixel;
                // The pixel's value is not checked, since a read beside the writer may meet it
                // before or after the write.
                DGGetPixelsForArea(medium.get(), DGMakeRect(300, 300, 1, 1), &pixel, 4);
            } while (!done.load());
        });
    }
    // Sixteen writes of exactly one tile each cover the 1024 x 1024 medium, which is why it is
    // ready as a whole afterwards.
    for (int64_t y = 0; y < 1024; y += 256)
        for (int64_t x = 0; x < 1024; x += 256)
            mediumWrite(*medium, DGMakeRect(x, y, 256, 256));
    done = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_TRUE(medium->isReady());
    EXPECT_GT(snapshots.load(), 0u);
}
