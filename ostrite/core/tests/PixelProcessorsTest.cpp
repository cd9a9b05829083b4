// Buffer processors and the memory-buffer adapter: which blocks reach a
// processor, partial blocks, mask inversion and bounding boxes, and copies
// into another image at an offset.

#include "ostrite/core/pixels/DGBufferProcessors.hpp"
#include "ostrite/core/pixels/DGPixelAccess.hpp"
#include "ostrite/core/tests/PixelTestSource.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Records the blocks it is handed.
class PixelRecordingProcessor final : public DGConstImageProcessor, public DGImageProcessor {
public:
    // Keeps the raw pointer and copies no pixels, so a recorded address is good for comparison
    // only while the source's memory lives.
    void processConstArea(DGRect_st area, const void* bufferPtr, int64_t rowBytes, int format) override
    {
        blocks.push_back(area);
        pointers.push_back(bufferPtr);
        lastRowBytes = rowBytes;
        lastFormat = format;
    }
    // Forwarding puts const and mutable calls into one list, so an index into blocks is the order
    // of the calls whichever path made them.
    void processArea(DGRect_st area, void* bufferPtr, int64_t rowBytes, int format) override
    {
        processConstArea(area, bufferPtr, rowBytes, format);
    }
    std::vector<DGRect_st> blocks;
    std::vector<const void*> pointers;
    int64_t lastRowBytes = 0;
    int lastFormat = -1;
};

} // namespace

TEST(DGBufferProcessingAdapter, CallsOnceWithTheOverlap)
{
    // 8 pixels * 4 bytes * 10 rows = 320 bytes, with a stride of 32 and no padding.
    std::vector<uint8_t> memory(8 * 4 * 10);
    auto adapter = DGBufferProcessingAdapter::initWithExtent(DGMakeRect(10, 20, 8, 10), memory.data(), 32, kDGFormatRGBA8);
    EXPECT_EQ(adapter->extent(), DGMakeRect(10, 20, 8, 10));
    EXPECT_EQ(adapter->format(), kDGFormatRGBA8);
    PixelRecordingProcessor recorder;
    // The area spans x 12 to 31 and y 18 to 22, the extent x 10 to 17 and y 20 to 29, which leaves
    // (12, 20, 6, 3). The pointer must move with the clipped origin: two pixels in on the first
    // row, 8 bytes.
    adapter->processConstPixelsInArea(DGMakeRect(12, 18, 20, 5), &recorder);
    // This is the last pixel of the extent, at 9 * 32 + 7 * 4 = 316, the final four bytes of the
    // buffer.
    adapter->processPixelsInArea(DGMakeRect(17, 29, 1, 1), &recorder);
    ASSERT_EQ(recorder.blocks.size(), 2u);
    EXPECT_EQ(recorder.blocks[0], DGMakeRect(12, 20, 6, 3));
    EXPECT_EQ(recorder.pointers[0], memory.data() + 2 * 4);
    EXPECT_EQ(recorder.blocks[1], DGMakeRect(17, 29, 1, 1));
    EXPECT_EQ(recorder.pointers[1], memory.data() + 9 * 32 + 7 * 4);
    EXPECT_EQ(recorder.lastRowBytes, 32);
    EXPECT_EQ(recorder.lastFormat, kDGFormatRGBA8);

    // Outside the extent, or over a null buffer, nothing is called.
    adapter->processConstPixelsInArea(DGMakeRect(0, 0, 10, 20), &recorder);
    auto empty = DGBufferProcessingAdapter::initWithExtent(DGMakeRect(0, 0, 8, 8), nullptr, 32, kDGFormatRGBA8);
    empty->processConstPixelsInArea(DGMakeRect(0, 0, 8, 8), &recorder);
    empty->processPixelsInArea(DGMakeRect(0, 0, 8, 8), &recorder);
    // The area (0, 0, 10, 20) ends exactly where the extent begins at (10, 20). Edges are
    // half-open, so the overlap is empty, and the count stays at 2 after all three calls.
    EXPECT_EQ(recorder.blocks.size(), 2u);
}

TEST(DGGetPixelsProcessor, CopiesOnlyTheOverlapOfEachBlock)
{
    // Caller's area (0, 0, 4, 2) of 2-byte pixels.
    std::vector<uint16_t> dest(8, 0xEEEE);
    auto processor = DGGetPixelsProcessor::initWithArea(DGMakeRect(0, 0, 4, 2), dest.data(), 8);
    const uint16_t block[3 * 3] = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    processor->processConstArea(DGMakeRect(10, 10, 3, 3), block, 6, kDGFormatI16); // no overlap
    EXPECT_EQ(dest, std::vector<uint16_t>(8, 0xEEEE));
    // The block starts one row above the caller's area, so its first row is skipped, and its third
    // column (x = 4) lies past the right edge. Values 4, 5 land at indices 2, 3 and values 7, 8 at
    // indices 6, 7.
    processor->processConstArea(DGMakeRect(2, -1, 3, 3), block, 6, kDGFormatI16); // overlap (2, 0, 2, 2)
    EXPECT_EQ(dest, (std::vector<uint16_t> { 0xEEEE, 0xEEEE, 4, 5, 0xEEEE, 0xEEEE, 7, 8 }));
    // A block of pixel size 0 copies nothing.
    processor->processConstArea(DGMakeRect(0, 0, 2, 2), block, 6, kDGFormatCbYCrY8);
    // The format passed with the block sets the pixel size. A copy would have put 1 here.
    EXPECT_EQ(dest[0], 0xEEEE);
}

TEST(DGSetPixelsProcessor, WritesTheCallersPixelsIntoTheBlock)
{
    const uint8_t src[2 * 2 * 3] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
    auto processor = DGSetPixelsProcessor::initWithArea(DGMakeRect(5, 5, 2, 2), src, 6);
    uint8_t block[3 * 3 * 3];
    std::memset(block, 0, sizeof(block));
    // The block starts one pixel up and left of the caller's area, so (5, 5) is its row 1, column
    // 1, at byte 9 + 3. The next row follows at 18 + 3, and the border pixels keep their zeros.
    processor->processArea(DGMakeRect(4, 4, 3, 3), block, 9, kDGFormatRGB8);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(std::memcmp(block + 9 + 3, src, 6), 0);
    EXPECT_EQ(std::memcmp(block + 18 + 3, src + 6, 6), 0);
}

TEST(DGInvertMaskProcessor, InvertsGrayMasksOnly)
{
    // Tiles of 3 by 3 over a 5 by 4 image leave narrower and shorter tiles at the right and
    // bottom, and each row has padding that the processor must step over by stride.
    PixelTestTiledSource mask(DGMakeRect(0, 0, 5, 4), kDGFormatI8, 3, 3);
    mask.fillWithPattern();
    PixelTestTiledSource original(DGMakeRect(0, 0, 5, 4), kDGFormatI8, 3, 3);
    original.fillWithPattern();
    auto invert = DGInvertMaskProcessor::init();
    mask.processPixelsInArea(mask.extent(), invert.get());
    // Pixel (4, 3) sits in the last partial tile. Its pattern byte is 1 + 64 + 6 = 71, so 184 is
    // expected.
    EXPECT_EQ(*mask.pixel(4, 3), 255 - *original.pixel(4, 3));
    // Inverting twice gives back the original, which also shows that one processor can be reused
    // over several passes.
    mask.processPixelsInArea(mask.extent(), invert.get());
    for (int64_t y = 0; y < 4; ++y)
        for (int64_t x = 0; x < 5; ++x)
            EXPECT_EQ(*mask.pixel(x, y), *original.pixel(x, y));

    PixelTestTiledSource deep(DGMakeRect(0, 0, 2, 1), kDGFormatI16, 2, 1);
    const uint16_t v = 1000;
    std::memcpy(deep.pixel(1, 0), &v, 2);
    deep.processPixelsInArea(deep.extent(), invert.get());
    uint16_t back;
    std::memcpy(&back, deep.pixel(1, 0), 2);
    // A 16-bit mask is inverted against 65535, so 1000 becomes 64535.
    EXPECT_EQ(back, 65535 - 1000);

    PixelTestTiledSource colour(DGMakeRect(0, 0, 3, 3), kDGFormatRGBA8, 2, 2);
    colour.fillWithPattern();
    colour.processPixelsInArea(colour.extent(), invert.get());
    EXPECT_EQ(colour.pixel(2, 2)[1], PixelTestTiledSource::patternByte(2, 2, 1));
}

TEST(DGFindNonTransparentAreaMaskProcessor, BoxesNonZeroPixels)
{
    PixelTestTiledSource mask(DGMakeRect(0, 0, 20, 12), kDGFormatI8, 8, 8);
    auto empty = DGFindNonTransparentAreaMaskProcessor::init();
    mask.processConstPixelsInArea(mask.extent(), empty.get());
    EXPECT_EQ(empty->nonTransparentArea(), DGZeroRect);

    *mask.pixel(5, 7) = 1;
    // A fresh processor is needed for each separate result, because the box only grows and has no
    // reset here.
    auto single = DGFindNonTransparentAreaMaskProcessor::init();
    mask.processConstPixelsInArea(mask.extent(), single.get());
    EXPECT_EQ(single->nonTransparentArea(), DGMakeRect(5, 7, 1, 1));

    // Pixels in two tiles give the union of their boxes; the processor keeps
    // gathering over later areas.
    *mask.pixel(17, 2) = 200;
    *mask.pixel(9, 10) = 3;
    auto two = DGFindNonTransparentAreaMaskProcessor::init();
    mask.processConstPixelsInArea(mask.extent(), two.get());
    // The set pixels are (5, 7), (17, 2) and (9, 10), each in a different tile. x runs from 5 to
    // 17 and y from 2 to 10, and both ends count, hence 13 by 9.
    EXPECT_EQ(two->nonTransparentArea(), DGMakeRect(5, 2, 13, 9));
    PixelTestTiledSource other(DGMakeRect(0, 0, 30, 30), kDGFormatI16, 30, 30);
    other.pixel(25, 25)[1] = 1; // high byte only: the 16-bit value is not 0
    other.processConstPixelsInArea(other.extent(), two.get());
    // Adding (25, 25) from another source stretches the same box to x 5 to 25 and y 2 to 25, which
    // is 21 by 24. Positions are image coordinates, not tile offsets.
    EXPECT_EQ(two->nonTransparentArea(), DGMakeRect(5, 2, 21, 24));

    // Blocks of other formats count nothing.
    PixelTestTiledSource colour(DGMakeRect(0, 0, 4, 4), kDGFormatRGBA8, 4, 4, 255);
    auto none = DGFindNonTransparentAreaMaskProcessor::init();
    colour.processConstPixelsInArea(colour.extent(), none.get());
    EXPECT_EQ(none->nonTransparentArea(), DGZeroRect);
}

TEST(DGCopyToBufferProcessor, CopiesAtAnOffsetAndKeepsTheDestination)
{
    // Source tiles are 4 by 2 and destination tiles 5 by 5, so the two images do not share block
    // boundaries or strides.
    PixelTestTiledSource source(DGMakeRect(0, 0, 6, 3), kDGFormatRGB16, 4, 2);
    source.fillWithPattern();
    auto* destination = new PixelTestTiledSource(DGMakeRect(0, 0, 14, 4), kDGFormatRGB16, 5, 5, 0x00);
    auto processor = DGCopyToBufferProcessor::initWithOffset(DGMakePoint(10, 0), destination);
    EXPECT_EQ(destination->retainCount(), 2);
    // From here the pointer is valid only while the processor lives, so the processor must outlast
    // the checks below.
    destination->release(); // the processor's reference keeps it alive
    source.processConstPixelsInArea(source.extent(), processor.get());
    EXPECT_EQ(std::memcmp(destination->pixel(10, 0), source.pixel(0, 0), 6), 0);
    // The offset is added to source positions: (3, 2) goes to (13, 2), the destination's last
    // column. Source columns 4 and 5 would need columns 14 and 15.
    EXPECT_EQ(std::memcmp(destination->pixel(13, 2), source.pixel(3, 2), 6), 0);
    // Columns 4 and 5 of the source fall outside the destination and are dropped.
    EXPECT_EQ(destination->pixel(9, 0)[0], 0);
    // Row 3 is below the source's three rows, so it keeps its fill, as does column 9 just left of
    // the offset.
    EXPECT_EQ(destination->pixel(10, 3)[0], 0);
}
