// Access sessions over every provider kind, and the callers' copy loops over them.

#include "cg/AccessSession.hpp"
#include "cg/Image.hpp"
#include "platform/graphics/tests/image/ProviderFixtures.hpp"

#include <gtest/gtest.h>

using namespace imgtest;

namespace {

// Reads providers through access sessions and compares the bytes with the pattern that went in. A
// session is a forward cursor: getBytes and skipForward move it on and return how far they got,
// and rewind takes it back to the start. A read may come back short and 0 means the end, so the
// helpers loop until they have what they need. Most tests run the same steps over the list of
// provider kinds, so that a kind which differs in short reads, skips or rewinds stands out.
std::vector<uint8_t> readInPieces(cg::AccessSession& session, size_t piece, size_t limit)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(piece);
    // The limit stops a session that would not end. Callers pass twice the expected length, so
    // surplus bytes still reach the comparison and make it fail.
    while (out.size() < limit) {
        const size_t got = session.getBytes(buffer.data(), piece);
        if (got == 0)
            break;
        // A count above the piece size would mean a write past the buffer, and the insert below
        // would read past it too.
        EXPECT_LE(got, piece);
        out.insert(out.end(), buffer.begin(), buffer.begin() + long(got));
    }
    return out;
}

// A page filled from an image: whole block when row bytes agree, else rows of
// min(destination, image) row bytes with skips of the image's extra bytes.
bool copyLikePageFill(const cg::Image& image, uint8_t* destination, size_t destinationRowBytes)
{
    auto session = cg::AccessSession::create(image.dataProvider());
    if (!session)
        return false;
    const size_t rows = image.height(), imageRow = image.bytesPerRow();
    // Moves the target on by what arrived and asks for the rest, so short reads are fine. Running
    // dry before n bytes counts as failure.
    const auto readBlock = [&](uint8_t* to, size_t n) {
        while (n > 0) {
            const size_t got = session->getBytes(to, n);
            if (got == 0)
                return false;
            to += got, n -= got;
        }
        return true;
    };
    // Equal row sizes let the padding be copied along with the pixels in one run.
    if (imageRow == destinationRowBytes)
        return readBlock(destination, rows * imageRow);
    // For an image row of 24, a destination row of 20 copies 20 and skips 4, while one of 64
    // copies 24, skips nothing and leaves the other 40 bytes as they were.
    const size_t c = std::min(destinationRowBytes, imageRow);
    for (size_t r = 0; r < rows; ++r) {
        if (!readBlock(destination + r * destinationRowBytes, c))
            return false;
        // No skip follows the last row, as nothing is read after it. A skip that falls short means
        // the data ended early.
        if (imageRow > c && r + 1 < rows && session->skipForward(imageRow - c) != imageRow - c)
            return false;
    }
    return true;
}

} // namespace

TEST(AccessSession, ShortPiecesReproduceTheBytesOfEveryKind)
{
    const auto bytes = patternBytes(40 * 7);
    for (ProviderKind kind : kAllKinds) {
        SCOPED_TRACE(kindName(kind));
        auto provider = makeProvider(kind, bytes, 40);
        auto session = cg::AccessSession::create(provider);
        ASSERT_TRUE(session);
        // 280 bytes do not divide by 3, so the end of the data falls inside a piece.
        EXPECT_EQ(readInPieces(*session, 3, bytes.size() * 2), bytes);
        char extra;
        EXPECT_EQ(session->getBytes(&extra, 1), 0u); // 0 only at the end
        // A session that has run to its end must be usable again after this.
        session->rewind();
        EXPECT_EQ(readInPieces(*session, 64, bytes.size() * 2), bytes);
    }
}

TEST(AccessSession, SkipThenReadStartsAtTheOffset)
{
    const auto bytes = patternBytes(40 * 7);
    for (ProviderKind kind : kAllKinds) {
        SCOPED_TRACE(kindName(kind));
        auto session = cg::AccessSession::create(makeProvider(kind, bytes, 40));
        ASSERT_TRUE(session);
        for (uint64_t skip : { uint64_t(13), uint64_t(40), uint64_t(95) }) { // inside a row, a row, across rows
            SCOPED_TRACE(skip);
            session->rewind();
            uint8_t first[2];
            // Reading 2 bytes first makes the skip start inside a row. Skips of 13, 40 and 95 then
            // land on bytes 15, 42 and 97, which are in rows 0, 1 and 2.
            ASSERT_EQ(session->getBytes(first, 2), 2u);
            ASSERT_EQ(session->skipForward(skip), skip);
            uint8_t b = 0;
            ASSERT_EQ(session->getBytes(&b, 1), 1u);
            EXPECT_EQ(b, bytes[2 + skip]);
        }
        session->rewind();
        // The return value is the distance really covered, 280 here, not the 10,000 asked for.
        EXPECT_EQ(session->skipForward(10'000), bytes.size()); // stops at the end
        uint8_t b;
        EXPECT_EQ(session->getBytes(&b, 1), 0u);
    }
}

TEST(AccessSession, DecoderSessionsHoldOneRowAndSkipWithoutDelivering)
{
    // Declared before the decoder, which is given its address, so it is destroyed after it.
    Counters counters;
    const auto bytes = patternBytes(16 * 100);
    auto decoder = fnd::Ref<cg::ImageDecoder>::adopt(new FakeDecoder(bytes, 16, &counters, /*canSeek*/ true));
    auto provider = cg::DataProvider::createWithDecoder(decoder);
    auto session = cg::AccessSession::create(provider);
    ASSERT_TRUE(session);
    // Byte 1443 is the fourth byte of row 90, so the target row has to be decoded but the rows
    // before it do not.
    EXPECT_EQ(session->skipForward(16 * 90 + 3), 16u * 90 + 3);
    EXPECT_LE(counters.rowsDecoded.load(), 1u); // the seeking codec passed over 90 rows
    uint8_t b;
    ASSERT_EQ(session->getBytes(&b, 1), 1u);
    EXPECT_EQ(b, bytes[16 * 90 + 3]);
    session->rewind();
    // One cursor for the first pass and one for the rewind.
    EXPECT_EQ(counters.cursorsOpened.load(), 2); // rewinding restarts the decoder
    ASSERT_EQ(session->getBytes(&b, 1), 1u);
    EXPECT_EQ(b, bytes[0]);
}

TEST(AccessSession, SequentialProviderServesOneSessionAtATime)
{
    auto provider = makeProvider(ProviderKind::Sequential, patternBytes(64), 16);
    auto first = cg::AccessSession::create(provider);
    ASSERT_TRUE(first);
    EXPECT_FALSE(cg::AccessSession::create(provider));
    // Destroying the session frees the provider for the next one. Without this the following
    // create would be refused like the one above.
    first.reset();
    EXPECT_TRUE(cg::AccessSession::create(provider));
    EXPECT_FALSE(cg::AccessSession::create(nullptr));
}

TEST(AccessSession, PageFillAndBufferCopyLoopsWorkOverEveryKind)
{
    // A 5 × 4 RGBA8 image with 24-byte rows (4 padding bytes).
    constexpr size_t kW = 5, kH = 4, kRow = 24;
    // 96 bytes, padding included, so a copy that loses count of the 4 extra bytes shows up from
    // the second row on.
    const auto bytes = patternBytes(kRow * kH);
    for (ProviderKind kind : kAllKinds) {
        SCOPED_TRACE(kindName(kind));
        auto image = cg::Image::create(kW, kH, 8, 32, kRow, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 1,
            makeProvider(kind, bytes, kRow), nullptr, false, cg::kCGRenderingIntentDefault);
        ASSERT_TRUE(image);
        // One size for each path: equal rows copied as a block, 20 bytes with the padding skipped,
        // and rows wider than the source.
        for (size_t destinationRow : { size_t(24), size_t(20), size_t(64) }) {
            SCOPED_TRACE(destinationRow);
            std::vector<uint8_t> out(destinationRow * kH, 0xEE);
            ASSERT_TRUE(copyLikePageFill(*image, out.data(), destinationRow));
            // Compares the bytes both rows have in common; what lies beyond them in a wide
            // destination row is not checked.
            for (size_t r = 0; r < kH; ++r)
                for (size_t i = 0; i < std::min(destinationRow, kRow); ++i)
                    ASSERT_EQ(out[r * destinationRow + i], bytes[r * kRow + i]) << "row " << r << " byte " << i;
        }
    }
}

TEST(AccessSession, StridedTileReadsStartAtTheTileColumn)
{
    // Tile (x 2, y 1, 2 × 2) of a 5 × 4 RGBA8 image, read by skipping to its
    // first pixel and then moving on a source row per destination row.
    constexpr size_t kRow = 24;
    const auto bytes = patternBytes(kRow * 4);
    for (ProviderKind kind : kAllKinds) {
        SCOPED_TRACE(kindName(kind));
        auto session = cg::AccessSession::create(makeProvider(kind, bytes, kRow));
        ASSERT_TRUE(session);
        // One full row of 24 plus two pixels of 4 bytes puts the cursor on byte 32.
        ASSERT_EQ(session->skipForward(kRow * 1 + 4 * 2), kRow + 8);
        uint8_t tile[2][8];
        for (int r = 0; r < 2; ++r) {
            size_t done = 0;
            while (done < 8) {
                const size_t got = session->getBytes(tile[r] + done, 8 - done);
                // A 0 here would keep the loop going for ever, so it ends the test.
                ASSERT_GT(got, 0u);
                done += got;
            }
            if (r == 0) {
                // After 8 tile bytes the cursor is at 40; skipping 16 brings it to 56 = 2 * 24 +
                // 8, the same column one row down.
                ASSERT_EQ(session->skipForward(kRow - 8), kRow - 8);
            }
        }
        for (int r = 0; r < 2; ++r)
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(tile[r][i], bytes[(1 + r) * kRow + 8 + i]);
    }
}
