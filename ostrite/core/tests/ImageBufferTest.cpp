// Image buffers: tiles of 256 on one shared block until written, per-tile and
// per-storage copy-on-write, fills of every pixel size, processing clipped to
// the buffer, and concurrent readers beside writers of their own copies.

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/providers/DGImageBuffer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Records each block a buffer hands out: the part and its first pixel.
struct BufferPartRecorder final : DGConstImageProcessor {
    // The pointer leads into the buffer's own storage. The tests compare it as an address, to see
    // which tiles share a block and where a part begins.
    struct Call {
        DGRect_st area;
        const void* first;
        int64_t rowBytes;
    };
    // Calls pile up across processing runs, so a recorder that is used again must be cleared
    // first.
    std::vector<Call> calls;
    void processConstArea(DGRect_st area, const void* bufferPtr, int64_t rowBytes, int) override
    {
        calls.push_back({ area, bufferPtr, rowBytes });
    }
};

// The first pixel of every tile part of the whole buffer, in tile order.
std::vector<const void*> bufferTileStarts(DGImageBuffer& buffer)
{
    // Goes through the const processing path, which must not split shared blocks, or looking at a
    // buffer would change what the tests measure. Equal addresses in the result mean tiles that
    // share one block.
    BufferPartRecorder recorder;
    buffer.processConstPixelsInArea(buffer.extent(), &recorder);
    std::vector<const void*> starts;
    for (const auto& call : recorder.calls)
        starts.push_back(call.first);
    return starts;
}

// Suits buffers with four-byte pixels, as both the result and the row bytes are four bytes. A read
// that stores nothing comes back as 0, the same as an unwritten pixel.
uint32_t bufferPixelAt(DGImageBuffer& buffer, int64_t x, int64_t y)
{
    uint32_t pixel = 0;
    buffer.getPixelsForArea(DGMakeRect(x, y, 1, 1), &pixel, 4);
    return pixel;
}

void bufferWritePixel(DGMutableImageBuffer& buffer, int64_t x, int64_t y, uint32_t value)
{
    buffer.setPixelsForArea(DGMakeRect(x, y, 1, 1), &value, 4);
}

} // namespace

TEST(DGImageBuffer, NewBufferSharesOneBlockUntilATileIsWritten)
{
    // 300 pixels need two tiles of 256 on each axis, hence four tiles, which at first all point to
    // the same block.
    auto buffer = DGMutableImageBuffer::create(300, 300, kDGFormatARGB8);
    ASSERT_TRUE(buffer);
    auto before = bufferTileStarts(*buffer);
    ASSERT_EQ(before.size(), 4u);
    for (const void* start : before)
        EXPECT_EQ(start, before[0]);

    // 299 / 256 is 1 on both axes, so with two tiles to a row the index is 1 * 2 + 1 = 3.
    bufferWritePixel(*buffer, 299, 299, 0x01020304u); // tile 3
    auto after = bufferTileStarts(*buffer);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_NE(after[3], after[0]);
    EXPECT_EQ(after[1], after[0]);
    EXPECT_EQ(after[2], after[0]);
    EXPECT_EQ(bufferPixelAt(*buffer, 299, 299), 0x01020304u);
    EXPECT_EQ(bufferPixelAt(*buffer, 0, 0), 0u);

    // The tile's own block is written in place from now on.
    bufferWritePixel(*buffer, 260, 260, 7);
    // Pixel (260, 260) is in tile 3 as well. An unchanged address shows that a tile which already
    // has a block to itself is not copied a second time.
    EXPECT_EQ(bufferTileStarts(*buffer)[3], after[3]);
}

// With one tile there is no second user of the block, so even the first write must keep the
// address instead of making a copy.
TEST(DGImageBuffer, OneTileBufferWritesInPlace)
{
    auto buffer = DGMutableImageBuffer::create(1, 1, kDGFormatARGB8);
    ASSERT_TRUE(buffer);
    const void* start = bufferTileStarts(*buffer).at(0);
    bufferWritePixel(*buffer, 0, 0, 42);
    EXPECT_EQ(bufferTileStarts(*buffer).at(0), start);
    EXPECT_EQ(bufferPixelAt(*buffer, 0, 0), 42u);
}

TEST(DGImageBuffer, CopiesKeepTheirPixelsWhileTheMutableBufferIsWritten)
{
    // Three tiles by two, six in all. Pixel (10, 10) is in tile 0, and (590, 290) is in column 2
    // of row 1, which is tile 1 * 3 + 2 = 5.
    auto buffer = DGMutableImageBuffer::create(600, 300, kDGFormatARGB8);
    ASSERT_TRUE(buffer);
    bufferWritePixel(*buffer, 10, 10, 5);
    auto snapshot = fnd::dynamicRefCast<DGImageBuffer>(buffer->copy());
    ASSERT_TRUE(snapshot);
    // Widened to Object first so that the cast tests the type at run time: copy() of a mutable
    // buffer must give one that cannot be written.
    EXPECT_FALSE(fnd::dynamicRefCast<DGMutableImageBuffer>(fnd::Ref<fnd::Object>(snapshot)));

    // Tile 0 got its own block from the first write, but the snapshot now shares it, so it has to
    // be split again. The write to tile 5 splits a tile that was never written before.
    bufferWritePixel(*buffer, 10, 10, 6);
    bufferWritePixel(*buffer, 590, 290, 9);
    EXPECT_EQ(bufferPixelAt(*snapshot, 10, 10), 5u);
    EXPECT_EQ(bufferPixelAt(*snapshot, 590, 290), 0u);
    EXPECT_EQ(bufferPixelAt(*buffer, 10, 10), 6u);
    EXPECT_EQ(bufferPixelAt(*buffer, 590, 290), 9u);

    // A mutable copy written in one tile still shares the others with its source.
    auto sibling = fnd::dynamicRefCast<DGMutableImageBuffer>(snapshot->mutableCopy());
    ASSERT_TRUE(sibling);
    bufferWritePixel(*sibling, 0, 0, 1);
    EXPECT_EQ(bufferPixelAt(*snapshot, 0, 0), 0u);
    auto shared = bufferTileStarts(*snapshot);
    auto own = bufferTileStarts(*sibling);
    ASSERT_EQ(own.size(), 6u);
    EXPECT_NE(own[0], shared[0]);
    for (size_t i = 1; i < own.size(); ++i)
        EXPECT_EQ(own[i], shared[i]) << "tile " << i;
}

TEST(DGImageBuffer, FillWritesEveryPixelOfEveryPixelSize)
{
    // Pixel sizes that are not powers of two matter here, since a fill that works in whole machine
    // words could drift out of step with the pixels.
    const std::array<int, 8> formats = { kDGFormatI8, kDGFormatI16, kDGFormatRGB8, kDGFormatARGB8,
        kDGFormatRGB16, kDGFormatRGBA16, kDGFormatRGBf, kDGFormatRGBAf };
    for (int format : formats) {
        const uint32_t size = DGFormatBytesPerPixel(format);
        SCOPED_TRACE(size);
        std::vector<uint8_t> fill(size);
        for (uint32_t i = 0; i < size; ++i)
            fill[i] = static_cast<uint8_t>(0x11 * (i + 1));
        auto buffer = DGImageBuffer::create(300, 270, format, fill.data());
        ASSERT_TRUE(buffer);
        // Rows are packed without padding, 300 * size bytes apart, so the loop below can step
        // through the whole array one pixel at a time.
        std::vector<uint8_t> pixels(size_t(300) * 270 * size);
        buffer->getPixelsForArea(buffer->extent(), pixels.data(), 300 * size);
        // Mismatches are counted, so a broken fill gives one failure for a format and not up to
        // 81000.
        size_t wrong = 0;
        for (size_t p = 0; p < pixels.size(); p += size)
            wrong += std::memcmp(&pixels[p], fill.data(), size) != 0;
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(DGImageBuffer, RefusesStorageItCannotHold)
{
    EXPECT_FALSE(DGImageBuffer::create(10, 10, kDGFormatI1)); // no whole-byte pixels
    EXPECT_FALSE(DGImageBuffer::create(0, 10, kDGFormatARGB8));
    EXPECT_FALSE(DGImageBuffer::create(10, 10, kDGFormatNil));
    // 2^40 * 2^40 pixels is 2^80, beyond 64 bits. A product that wrapped would come out as 0 and
    // look like a small request, so the size has to be checked before it is multiplied.
    EXPECT_FALSE(DGImageBuffer::create(uint64_t(1) << 40, uint64_t(1) << 40, kDGFormatARGB8));
    // Other tests leave out the last argument and get a buffer; an explicit null there is refused.
    EXPECT_FALSE(DGImageBuffer::create(10, 10, kDGFormatARGB8, nullptr, nullptr));
}

TEST(DGImageBuffer, ProcessingHandsOutOnlyPixelsInsideTheBuffer)
{
    auto buffer = DGImageBuffer::create(300, 260, kDGFormatRGB8);
    ASSERT_TRUE(buffer);
    BufferPartRecorder recorder;
    // Clipping turns x from -20 to 380 into 0 to 300 and y from 250 to 350 into 250 to 260. The
    // tile edges at 256 then split this into widths 256 and 44 and heights 6 and 4, handed out row
    // by row.
    buffer->processConstPixelsInArea(DGMakeRect(-20, 250, 400, 100), &recorder);
    ASSERT_EQ(recorder.calls.size(), 4u);
    EXPECT_EQ(recorder.calls[0].area, DGMakeRect(0, 250, 256, 6));
    EXPECT_EQ(recorder.calls[1].area, DGMakeRect(256, 250, 44, 6));
    EXPECT_EQ(recorder.calls[2].area, DGMakeRect(0, 256, 256, 4));
    EXPECT_EQ(recorder.calls[3].area, DGMakeRect(256, 256, 44, 4));
    EXPECT_EQ(recorder.calls[0].rowBytes, 256 * 3);
    // Parts are handed out in place: a part at a tile's corner starts at the
    // tile's first pixel, one further down at its row.
    const auto starts = bufferTileStarts(*buffer);
    EXPECT_EQ(recorder.calls[3].first, starts.at(3));
    // Tile 1 has just 44 columns inside the buffer, but its rows are still a full tile apart: 256
    // * 3 = 768 bytes, so row 250 begins 192000 bytes into the tile.
    EXPECT_EQ(static_cast<const uint8_t*>(recorder.calls[1].first),
        static_cast<const uint8_t*>(starts.at(1)) + 250 * 256 * 3);

    recorder.calls.clear();
    // Three requests that must do nothing: an area starting at the first column past the edge, an
    // area of zero width, and a null processor, which must simply return.
    buffer->processConstPixelsInArea(DGMakeRect(300, 0, 10, 10), &recorder);
    buffer->processConstPixelsInArea(DGMakeRect(5, 5, 0, 10), &recorder);
    buffer->processConstPixelsInArea(DGMakeRect(0, 0, 10, 10), nullptr);
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(DGImageBuffer, TilesIntersectingArea)
{
    auto buffer = DGImageBuffer::create(300, 300, kDGFormatI8);
    ASSERT_TRUE(buffer);
    // An area that meets no tile gives a null result, not empty data, so callers have to test it
    // before reading bounds.
    EXPECT_FALSE(buffer->tilesIntersectingArea(DGMakeRect(300, 300, 5, 5)));
    auto all = buffer->tilesIntersectingArea(DGMakeRect(-5, -5, 1000, 1000));
    ASSERT_TRUE(all);
    ASSERT_EQ(all->length(), 4 * sizeof(DGRect_st));
    // The data is a packed array of rectangles in row order. The pointer borrows from all and is
    // valid no longer than it.
    const auto* bounds = reinterpret_cast<const DGRect_st*>(all->bytes());
    EXPECT_EQ(bounds[0], DGMakeRect(0, 0, 256, 256));
    // Bounds are whole tiles and are not clipped to the buffer: this one runs to x = 512 although
    // the buffer ends at 300.
    EXPECT_EQ(bounds[1], DGMakeRect(256, 0, 256, 256));
    EXPECT_EQ(bounds[2], DGMakeRect(0, 256, 256, 256));
    EXPECT_EQ(bounds[3], DGMakeRect(256, 256, 256, 256));
    auto one = buffer->tilesIntersectingArea(DGMakeRect(260, 10, 5, 5));
    ASSERT_TRUE(one);
    EXPECT_EQ(*reinterpret_cast<const DGRect_st*>(one->bytes()), DGMakeRect(256, 0, 256, 256));
}

TEST(DGImageBuffer, IntersectOfRectanglesThatTouchIsZero)
{
    const DGRect_st zero {};
    // Right and bottom edges are exclusive: a width of 10 from x = 0 covers columns 0 to 9, so
    // nothing is shared with x = 10. The result is the all-zero rectangle, not an empty one placed
    // at (10, 0).
    EXPECT_EQ(dg::intersect(DGMakeRect(0, 0, 10, 10), DGMakeRect(10, 0, 5, 5)), zero);
    EXPECT_EQ(dg::intersect(DGMakeRect(0, 0, 10, 10), DGMakeRect(0, 10, 5, 5)), zero);
    EXPECT_EQ(dg::intersect(DGMakeRect(0, 0, 0, 10), DGMakeRect(0, 0, 5, 5)), zero);
    EXPECT_EQ(dg::intersect(DGMakeRect(-5, -5, 10, 10), DGMakeRect(0, 0, 10, 10)), DGMakeRect(0, 0, 5, 5));
}

TEST(DGImageBuffer, ReadersOfASharedBufferSeeNoWritesOfItsCopies)
{
    auto base = DGMutableImageBuffer::create(512, 512, kDGFormatARGB8);
    ASSERT_TRUE(base);
    // Steps of 128 touch four pixels in each of the four tiles. The values run from 1 to 769, so
    // they differ from an unwritten 0 and from the 1000 and up that the threads write.
    for (int64_t y = 0; y < 512; y += 128)
        for (int64_t x = 0; x < 512; x += 128)
            bufferWritePixel(*base, x, y, static_cast<uint32_t>(x + y + 1));
    auto frozen = fnd::dynamicRefCast<DGImageBuffer>(base->copy());

    std::atomic<size_t> wrong { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which holds because the threads are joined before these locals go
        // away.
        threads.emplace_back([&, t] {
            auto mine = fnd::dynamicRefCast<DGMutableImageBuffer>(frozen->mutableCopy());
            for (int round = 0; round < 50; ++round) {
                // Writers touch every tile of their own copy; readers check the frozen one.
                for (int64_t y = 0; y < 512; y += 128)
                    for (int64_t x = 0; x < 512; x += 128)
                        bufferWritePixel(*mine, x, y, 1000u + static_cast<uint32_t>(t));
                for (int64_t y = 0; y < 512; y += 128)
                    for (int64_t x = 0; x < 512; x += 128)
                        wrong += bufferPixelAt(*frozen, x, y) != static_cast<uint32_t>(x + y + 1);
                // Four threads write the same pixel of the base, so its final value is not
                // predictable and is not checked. What counts is that frozen, which began on the
                // same blocks, still reads 0 there.
                base->setPixelsForArea(DGMakeRect(3, 3, 1, 1), &round, 4);
            }
            wrong += bufferPixelAt(*mine, 128, 128) != 1000u + static_cast<uint32_t>(t);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0u);
    EXPECT_EQ(bufferPixelAt(*frozen, 3, 3), 0u);
}
