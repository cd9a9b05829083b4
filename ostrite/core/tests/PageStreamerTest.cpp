// The byte streamer over an image cache page: reads, moves, scratch blocks,
// the recorded layout, pinning, and reads after the page's rows changed.

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/pages/DGImageCachePageDataInputStreamer.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include "corwick/cache/XTCacheMemory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Heap memory that can back a page without a warehouse. create allocates the full capacity at once
// and the destructor frees it, so a test controls each byte the streamer will read.
class StreamerTestMemory final : public XTCacheMemory {
public:
    static fnd::Ref<StreamerTestMemory> create(uint32_t capacity)
    {
        auto memory = fnd::Ref<StreamerTestMemory>::adopt(new StreamerTestMemory());
        memory->initWithMemoryCapacity(capacity);
        // The update lock is held while the capacity changes, and null is passed to the unlock
        // since no page is attached yet.
        memory->lockFocusForUpdate();
        memory->changeCapacity(capacity, false);
        memory->unlockFocusForPage(nullptr);
        return memory;
    }
    // Uses std::free, so the buffer must come from the malloc family.
    ~StreamerTestMemory() override { std::free(bytes()); }
};

// A 16 x 16 ARGB8 page (64-byte rows) holding `length` bytes numbered 0, 1, 2, ...
fnd::Ref<DGImageCachePage> streamerTestPage(uint32_t length)
{
    auto space = DGColorSpace::newsRGBColorSpace();
    auto request = DGImageRequest::createWithKey(
        DGImageKey::createWithExtent(DGMakeRect(0, 0, 16, 16), 0, kDGFormatARGB8, space.get()));
    auto page = DGImageCachePage::createWithRequest(*request);
    auto memory = StreamerTestMemory::create(page->requiredSize());
    // Byte i holds i * 7 modulo 256, so a value reveals its offset within any run of 256 bytes:
    // byte 600 holds 4200 - 4096 = 104. The whole capacity is filled, not only the part that
    // counts as valid.
    for (uint32_t i = 0; i < memory->capacity(); ++i)
        memory->bytes()[i] = uint8_t(i * 7);
    // This length, not the capacity, ends the stream. It must not exceed the 1024 bytes that
    // sixteen rows of 64 take up.
    memory->setMemoryLength(length);
    page->setBacking(memory);
    page->setIsReady(true);
    return page;
}

// Passes a layout that contradicts the page, so a test can tell whether the streamer recorded the
// page's values or the caller's.
fnd::Ref<DGImageCachePageDataInputStreamer> streamerOver(DGImageCachePage& page)
{
    DGImageData layout;
    layout.format = kDGFormatRGBA16; // ignored: the page's own layout is recorded
    layout.rowBytes = 12345;
    return DGImageCachePageDataInputStreamer::createWithCachePage(&page, &layout);
}

} // namespace

TEST(DGImageCachePageDataInputStreamer, ReadsStopAtTheEnd)
{
    auto page = streamerTestPage(1000);
    auto streamer = streamerOver(*page);
    ASSERT_TRUE(streamer);
    EXPECT_EQ(streamer->streamLength(), 1000);
    std::vector<uint8_t> out(600);
    uint32_t read = 0;
    // The reads happen between lock and unlock, as the streamer reads straight from the page's
    // memory.
    streamer->lock();
    EXPECT_TRUE(streamer->readStream(out.data(), 600, &read));
    EXPECT_EQ(read, 600u);
    EXPECT_EQ(out[599], uint8_t(599 * 7));
    // Only 400 of the 1000 bytes are left after the first 600. A short read still returns true,
    // and so does one at the end that yields 0 bytes, so callers must look at the count to find
    // the end.
    EXPECT_TRUE(streamer->readStream(out.data(), 600, &read));
    EXPECT_EQ(read, 400u);
    EXPECT_EQ(out[0], uint8_t(600 * 7));
    EXPECT_EQ(streamer->streamPosition(), 1000);
    EXPECT_TRUE(streamer->readStream(out.data(), 600, &read));
    EXPECT_EQ(read, 0u);
    // The count may be omitted by passing null.
    EXPECT_TRUE(streamer->readStream(out.data(), 600, nullptr));
    streamer->unlock();
}

TEST(DGImageCachePageDataInputStreamer, MovesStayInsideTheStream)
{
    auto page = streamerTestPage(1000);
    auto streamer = streamerOver(*page);
    int64_t moved = -1;
    ASSERT_TRUE(streamer->advanceStream(950, &moved));
    EXPECT_EQ(moved, 950);
    // From 950 only 50 bytes remain, so the move stops at 1000, reports 50 and returns false.
    EXPECT_FALSE(streamer->advanceStream(100, &moved));
    EXPECT_EQ(moved, 50);
    EXPECT_EQ(streamer->streamPosition(), 1000);
    // Rewinding too far stops at 0 but returns true, unlike an advance that is cut short.
    EXPECT_TRUE(streamer->rewindStream(2000));
    EXPECT_EQ(streamer->streamPosition(), 0);
    streamer->advanceStream(500, nullptr);
    EXPECT_TRUE(streamer->rewindStream(100));
    EXPECT_EQ(streamer->streamPosition(), 400);
    // Without arguments, an advance goes to the end and a rewind to the start.
    EXPECT_TRUE(streamer->advanceStream());
    EXPECT_EQ(streamer->streamPosition(), 1000);
    EXPECT_TRUE(streamer->rewindStream());
    EXPECT_EQ(streamer->streamPosition(), 0);
}

TEST(DGImageCachePageDataInputStreamer, RecordsThePageLayoutAndPinsIt)
{
    auto page = streamerTestPage(1000);
    // A layout to record into is required, and both ways of making a streamer refuse null.
    EXPECT_FALSE(DGImageCachePageDataInputStreamer::createWithCachePage(page.get(), nullptr));
    EXPECT_FALSE(page->newImageDataInputStreamerForImageData(nullptr));
    {
        auto streamer = streamerOver(*page);
        const DGImageData* layout = streamer->imageData();
        // The recorded layout describes the pixels but gives no pointer to them, so the bytes must
        // be read through the streamer.
        EXPECT_EQ(layout->buffer, nullptr);
        EXPECT_EQ(layout->size, DGMakeSize(16, 16));
        // Sixteen pixels of four bytes make the row length of 64, which is also the preferred
        // block size.
        EXPECT_EQ(layout->rowBytes, 64u);
        EXPECT_EQ(layout->format, kDGFormatARGB8);
        EXPECT_EQ(layout->byteOrder, 1u);
        EXPECT_EQ(streamer->preferredStreamBlockSize(), 64u);
        EXPECT_TRUE(page->isPinned());
        const std::string text(streamer->description().utf8());
        EXPECT_NE(text.find("DGImageCachePageDataInputStreamer"), std::string::npos);
    }
    // The streamer died with the block above, and its pin on the page went with it.
    EXPECT_FALSE(page->isPinned());
}

TEST(DGImageCachePageDataInputStreamer, StreamDataHandsOutScratchBlocks)
{
    auto page = streamerTestPage(100);
    auto streamer = streamerOver(*page);
    streamer->lock();
    uint32_t length = 0;
    // A length of zero or a null pointer yields nothing and does not move the position, as the
    // next block still starts at byte 0.
    EXPECT_EQ(streamer->streamData(&length), nullptr);
    EXPECT_EQ(streamer->streamData(nullptr), nullptr);
    length = 64;
    const uint8_t* first = streamer->streamData(&length);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(first[63], uint8_t(63 * 7));
    // The length is both input and output, so it is set again before each call. Of 100 bytes, the
    // second block can give only 100 - 64 = 36.
    length = 64;
    const uint8_t* second = streamer->streamData(&length);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(length, 36u);
    EXPECT_EQ(second[0], uint8_t(64 * 7));
    EXPECT_NE(second, page->backing()->bytes() + 64) << "a copy, not the page's memory";
    length = 64;
    EXPECT_EQ(streamer->streamData(&length), nullptr) << "the end";
    streamer->unlock();
}

// When the page's rows grow after the streamer was made, each stored row
// gives the recorded row length and the rest of the row is skipped.
TEST(DGImageCachePageDataInputStreamer, ReadsAfterTheRowsChanged)
{
    // 512 bytes are eight rows of 64 when the streamer is made, but only four rows once the row
    // length becomes 128.
    auto page = streamerTestPage(512);
    auto streamer = streamerOver(*page);
    // Must come after the streamer is made, so that its recorded row length is still 64.
    page->setBpr(128);
    std::vector<uint8_t> out(1000, 0);
    uint32_t read = 0;
    streamer->lock();
    ASSERT_TRUE(streamer->readStream(out.data(), 1000, &read));
    streamer->unlock();
    // Four stored rows give 64 bytes each, although 1000 were requested.
    EXPECT_EQ(read, 256u);
    // Output is packed by 64 while the source steps by 128. Byte 5 of row 2 lands at 133 and comes
    // from offset 261, whose value is 1827 modulo 256 = 35.
    for (uint32_t row = 0; row < 4; ++row)
        for (uint32_t x = 0; x < 64; ++x)
            ASSERT_EQ(out[row * 64 + x], uint8_t((row * 128 + x) * 7)) << row << "," << x;
}
