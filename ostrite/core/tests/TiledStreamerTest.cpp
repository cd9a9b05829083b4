// The tiled image data streamer over a real cache: which tiles it holds,
// the delivered stream (rows with zeroed padding) in any block size, skips,
// rewinds, failed tiles and the protocol's fixed answers.

#include "CachedProviderTest.hpp"

#include "ostrite/core/pages/DGImagePageGeometry.hpp"
#include "ostrite/core/providers/DGCachedTileImageDataInputStreamer.hpp"
#include "ostrite/core/providers/DGCachedTileImageProvider.hpp"

#include <gtest/gtest.h>

using namespace cachedtest;

namespace {

struct StreamFixture {
    StreamFixture(const char* name, uint64_t w, uint64_t h, int format, uint64_t tile)
        : bitmap(w, h, format)
        , cache(name, bitmap)
        , request(newTiledRequest(bitmap, tile, false))
        , provider(DGCachedTileImageProvider::createWithRequest(request, cache.cache))
    {
        layout.size = DGMakeSize(w, h);
        layout.format = format;
        layout.rowBytes = bytesPerRowForRectAndFormat(DGMakeRect(0, 0, w, h), format);
        layout.byteOrder = 1;
    }
    fnd::Ref<DGCachedTileImageDataInputStreamer> newStreamer()
    {
        return fnd::dynamicRefCast<DGCachedTileImageDataInputStreamer>(
            provider->newImageDataInputStreamerForImageData(&layout));
    }
    /// The stream the streamer must deliver: each bitmap row, then zeros up to the row bytes.
    std::vector<uint8_t> expectedStream() const
    {
        std::vector<uint8_t> stream(uint64_t(layout.rowBytes) * bitmap.height, 0);
        for (uint64_t y = 0; y < bitmap.height; ++y)
            std::memcpy(stream.data() + y * layout.rowBytes, bitmap.pixel(0, y), bitmap.width * bitmap.pixelBytes);
        return stream;
    }

    Bitmap bitmap;
    Cache cache;
    fnd::Ref<DGImageRequest> request;
    fnd::Ref<DGCachedTileImageProvider> provider;
    DGImageData layout {};
};

// Reads `length` bytes (the whole stream by default) in blocks of `block`
// bytes; `allWhole` tells whether every block was delivered whole.
std::vector<uint8_t> readAll(
    DGCachedTileImageDataInputStreamer& streamer, uint32_t block, bool* allWhole, int64_t length = -1)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> chunk(block, 0xEE); // stale bytes the padding must overwrite
    *allWhole = true;
    if (length < 0)
        length = streamer.streamLength();
    while (out.size() < uint64_t(length)) {
        const uint32_t want = uint32_t(std::min<uint64_t>(block, uint64_t(length) - out.size()));
        uint32_t got = 0;
        *allWhole = streamer.readStream(chunk.data(), want, &got) && got == want && *allWhole;
        if (got == 0)
            break;
        out.insert(out.end(), chunk.begin(), chunk.begin() + got);
        std::fill(chunk.begin(), chunk.end(), 0xEE);
    }
    return out;
}

} // namespace

// Up to a longer side of DGReadAllAtOnceMaxSize every tile is asked for when
// the streamer is made (the first tile row filled before it answers, the
// others filled by the factory's thread meanwhile); one pixel more and only
// the first tile row is, the others following as the stream reaches them,
// each row's pages let go once its last pixel row has been delivered.
TEST(DGCachedTileImageDataInputStreamer, HoldsEveryTileUpToTheReadAllAtOnceSize)
{
    ASSERT_EQ(DGReadAllAtOnceMaxSize.load(), 8000u);
    struct Case {
        uint64_t width;
        uint64_t tile;
        int askedAtCreation;
    } cases[] = { { 8000, 4000, 4 }, { 8001, 4001, 2 } };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.width);
        StreamFixture f("Read All At Once", k.width, 16, kDGFormatI8, k.tile);
        f.request->setPreferredTileSize(DGMakeSize(k.tile, 8));
        auto streamer = f.newStreamer();
        ASSERT_TRUE(streamer);
        const int filledAtCreation = f.cache.factory->filled.load();
        EXPECT_GE(filledAtCreation, 2) << "the first tile row is filled";
        EXPECT_LE(filledAtCreation, k.askedAtCreation);
        {
            auto secondRow = f.cache.lookUp(tileRequest(*f.request, 2).get());
            EXPECT_EQ(bool(secondRow), k.askedAtCreation == 4);
            if (secondRow) {
                EXPECT_EQ(secondRow->page()->pinCount(), 2) << "held by the streamer";
            }
        }

        // Through the first tile row: its pages are let go.
        std::vector<uint8_t> rows(uint64_t(f.layout.rowBytes) * 8);
        ASSERT_TRUE(streamer->readStream(rows.data(), uint32_t(rows.size()), nullptr));
        auto first = f.cache.lookUp(tileRequest(*f.request, 0).get());
        ASSERT_TRUE(first);
        EXPECT_EQ(first->page()->pinCount(), 1) << "only this lookup holds it";
        first = nullptr;
        bool whole = false;
        const auto rest = readAll(*streamer, f.layout.rowBytes, &whole, streamer->streamLength() - int64_t(rows.size()));
        EXPECT_TRUE(whole);
        EXPECT_EQ(f.cache.factory->filled.load(), 4);
        const auto expected = f.expectedStream();
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), expected.begin()));
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), expected.begin() + rows.size()));
    }
}

// The whole stream read in blocks of one row, of odd sizes that end inside
// tiles and padding, or in one piece, is every row's data followed by zeroed
// padding; a rewind then gives the same bytes again, and a read past the end
// delivers nothing.
TEST(DGCachedTileImageDataInputStreamer, StreamIsEveryRowWithZeroedPaddingInAnyBlockSize)
{
    StreamFixture f("Whole Stream", 41, 30, kDGFormatARGB8, 16);
    ASSERT_EQ(f.layout.rowBytes, 192u); // 164 bytes of pixels, 28 of padding
    const auto expected = f.expectedStream();
    auto streamer = f.newStreamer();
    ASSERT_TRUE(streamer);
    EXPECT_EQ(streamer->streamLength(), int64_t(expected.size()));
    EXPECT_EQ(streamer->preferredStreamBlockSize(), 192u);
    EXPECT_GE(f.cache.factory->filled.load(), 3) << "the first tile row is filled at creation";
    for (const uint32_t block : { 192u, 7u, 61u, 1000u, uint32_t(expected.size()) }) {
        SCOPED_TRACE(block);
        bool whole = false;
        EXPECT_EQ(readAll(*streamer, block, &whole), expected);
        EXPECT_TRUE(whole);
        uint8_t past[4];
        uint32_t got = 99;
        EXPECT_FALSE(streamer->readStream(past, 4, &got));
        EXPECT_EQ(got, 0u);
        EXPECT_TRUE(streamer->rewindStream());
    }
    EXPECT_EQ(f.cache.factory->filled.load(), 6) << "rows were fetched again from the cache, not refilled";
}

// Skips move exactly as reads would: a read after a skip continues at the
// skipped-to byte, also from inside a tile's part of a row or inside the
// padding; a skip past the end reports the distance it moved.
TEST(DGCachedTileImageDataInputStreamer, SkipsKeepTheStreamPositionExact)
{
    StreamFixture f("Skips", 41, 30, kDGFormatARGB8, 16);
    const auto expected = f.expectedStream();
    auto streamer = f.newStreamer();
    ASSERT_TRUE(streamer);
    uint64_t position = 0;
    for (const int64_t skip : { int64_t(10), int64_t(70), int64_t(170), int64_t(192 * 3), int64_t(1) }) {
        SCOPED_TRACE(skip);
        int64_t moved = -1;
        ASSERT_TRUE(streamer->advanceStream(skip, &moved));
        EXPECT_EQ(moved, skip);
        position += uint64_t(skip);
        uint8_t bytes[50];
        ASSERT_TRUE(streamer->readStream(bytes, sizeof bytes, nullptr));
        EXPECT_EQ(std::memcmp(bytes, expected.data() + position, sizeof bytes), 0);
        position += sizeof bytes;
    }
    int64_t moved = 0;
    EXPECT_FALSE(streamer->advanceStream(int64_t(expected.size()), &moved));
    EXPECT_EQ(moved, int64_t(expected.size() - position));
    EXPECT_EQ(streamer->streamPosition(), 0);
    EXPECT_FALSE(streamer->rewindStream(10));
    EXPECT_FALSE(streamer->advanceStream());
}

// A tile the cache cannot fill stops the read at its first byte: what came
// before is delivered and the answer is NO.
TEST(DGCachedTileImageDataInputStreamer, UnfilledTileEndsTheRead)
{
    StreamFixture f("Unfilled Tile", 41, 30, kDGFormatARGB8, 16);
    f.cache.factory->failTile(1);
    auto streamer = f.newStreamer();
    ASSERT_TRUE(streamer);
    std::vector<uint8_t> row(192, 0xEE);
    uint32_t got = 0;
    EXPECT_FALSE(streamer->readStream(row.data(), 192, &got));
    EXPECT_EQ(got, 16u * 4);
    EXPECT_EQ(std::memcmp(row.data(), f.bitmap.pixel(0, 0), got), 0);
    uint32_t length = 192;
    EXPECT_FALSE(streamer->streamData(&length));
}

// streamData hands out blocks of the stream in the streamer's buffer; the
// last one may be short, and after it there is nothing. Closing twice is
// harmless and a closed stream delivers nothing.
TEST(DGCachedTileImageDataInputStreamer, BlocksCloseAndDescription)
{
    StreamFixture f("Blocks", 20, 10, kDGFormatARGB8, 16);
    const auto expected = f.expectedStream(); // 10 rows of 128 bytes
    auto streamer = f.newStreamer();
    ASSERT_TRUE(streamer);
    std::vector<uint8_t> got;
    for (;;) {
        uint32_t length = 300;
        const uint8_t* block = streamer->streamData(&length);
        if (!block)
            break;
        got.insert(got.end(), block, block + length);
    }
    EXPECT_EQ(got, expected);
    const std::string text(streamer->description().utf8());
    EXPECT_EQ(text.rfind("<DGCachedTileImageDataStreamer:", 0), 0u) << text;
    EXPECT_NE(text.find("Tiles: 2"), std::string::npos) << text;
    EXPECT_EQ(streamer->imageData()->buffer, nullptr);
    EXPECT_EQ(streamer->imageData()->rowBytes, f.layout.rowBytes);

    streamer->closeStream();
    streamer->closeStream();
    uint8_t byte = 0;
    uint32_t count = 7;
    EXPECT_TRUE(streamer->rewindStream());
    EXPECT_FALSE(streamer->readStream(&byte, 1, &count));
    EXPECT_EQ(count, 0u);
}

// Creation refuses what it cannot stream.
TEST(DGCachedTileImageDataInputStreamer, CreationRefusesWhatItCannotStream)
{
    StreamFixture f("Refusals", 20, 10, kDGFormatARGB8, 16);
    EXPECT_FALSE(f.provider->newImageDataInputStreamerForImageData(nullptr));
    EXPECT_FALSE(DGCachedTileImageDataInputStreamer::createWithTileRequests(nullptr, f.cache.cache, &f.layout));
    EXPECT_FALSE(DGCachedTileImageDataInputStreamer::createWithTileRequests(f.request->tiles(), nullptr, &f.layout));
    DGImageData noRows = f.layout;
    noRows.rowBytes = 0;
    EXPECT_FALSE(f.provider->newImageDataInputStreamerForImageData(&noRows));
    EXPECT_EQ(f.cache.factory->started.load(), 0);
}
