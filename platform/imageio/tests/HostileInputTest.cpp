// Hostile and damaged files: chunks that claim more than they hold, headers
// that claim more than a photo needs, streams cut short.

#include "Fixtures.hpp"

#include "cg/AccessSession.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"
#include "iio/Library.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <sys/resource.h>
#include <zlib.h>

namespace hostile_input {

// Builds damaged or overstated PNG and JPEG files byte by byte and checks how the image source
// reports them. pngStart and pngChunk assemble PNGs whose claims need not match their contents,
// and put32 supplies their numbers. Each PNG case is examined in this process for status and rows,
// then repeated through expectUnder64MiB, which measures memory in a child process. The JPEG cases
// compare cut files with the whole one.
fnd::Ref<fnd::Data> sourceData(const std::vector<uint8_t>& bytes) { return fnd::Data::create(bytes.data(), bytes.size()); }

uint32_t gradient(size_t x, size_t y, size_t c) { return uint32_t((x * 7 + y * 3 + c * 50) & 0xFF); }

// Appends the highest byte first, as PNG stores its integers: 0x0102 becomes 00 00 01 02.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}

// The length counts the data alone, while the checksum covers type and data, hence `start` after
// the length. Only the first four characters of `type` are used.
void pngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    put32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// Signature and IHDR of a w × h PNG.
std::vector<uint8_t> pngStart(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t interlace)
{
    std::vector<uint8_t> out = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    std::vector<uint8_t> ihdr;
    put32(ihdr, w);
    put32(ihdr, h);
    // The zeros are the compression and filter methods, bringing IHDR to its fixed 13 bytes.
    ihdr.insert(ihdr.end(), { depth, type, 0, 0, interlace });
    pngChunk(out, "IHDR", ihdr);
    return out;
}

// This is a high-water mark that does not fall when memory is freed, so a growth reading has to
// bracket the decode. Linux reports it in KiB.
long peakResidentKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs `decode` in a child process, which exits 0 when its resident peak grew by less than 64 MiB.
template<class F>
void expectUnder64MiB(F decode)
{
    EXPECT_EXIT(
        {
            const long before = peakResidentKiB();
            decode();
            std::_Exit(peakResidentKiB() - before < 64 * 1024 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Counts the rows delivered in full and stops at the first short read, so a broken stream yields
// fewer than height().
size_t readAllRows(const cg::Image& image)
{
    auto session = cg::AccessSession::create(image.dataProvider());
    std::vector<uint8_t> out(image.bytesPerRow());
    size_t rows = 0;
    while (session && rows < image.height() && session->getBytes(out.data(), out.size()) == out.size())
        ++rows;
    return rows;
}

TEST(ImageSourceHostile, ChunksClaimingGigabytesAreRefusedWithoutTheMemory)
{
    // 44 bytes and fewer: a chunk header claiming 2^31 - 1 bytes, then 3 bytes.
    for (const char* type : { "zTXt", "iTXt", "iCCP", "tEXt", "eXIf", "abCd", "IDAT" }) {
        SCOPED_TRACE(type);
        auto bytes = pngStart(1, 1, 8, 0, 0);
        // The largest length PNG allows. Only three bytes follow, so a reader that allocates by
        // the claim would ask for 2 GiB.
        put32(bytes, 0x7FFFFFFFu);
        bytes.insert(bytes.end(), type, type + 4);
        bytes.insert(bytes.end(), { 0x78, 0x9C, 0x01 });
        auto source = iio::ImageSource::createWithData(sourceData(bytes));
        ASSERT_TRUE(source);
        // Either outcome is accepted: an image that delivers no rows, or no image and an error on
        // the source.
        if (auto image = source->createImageAtIndex(0))
            EXPECT_EQ(readAllRows(*image), 0u);
        else
            EXPECT_TRUE(source->lastError());
        expectUnder64MiB([&] { iio::ImageSource::createWithData(sourceData(bytes)); });
    }
    // A compressed text chunk that inflates past the chunk cap (a zip bomb before the image data).
    std::vector<uint8_t> text = { 'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0 };
    {
        z_stream z {};
        deflateInit(&z, 9);
        // Eighty rounds of 1 MiB of zeros inflate to 80 MiB, above the 64 MiB bound, while the
        // compressed chunk stays small.
        std::vector<uint8_t> zeros(1 << 20, 0), out(1 << 16);
        for (int i = 0; i < 80; ++i) {
            z.next_in = zeros.data();
            z.avail_in = uInt(zeros.size());
            // A full output buffer means deflate may still hold data, so it is drained until some
            // space is left. Only the last round uses Z_FINISH, which ends the stream.
            do {
                z.next_out = out.data();
                z.avail_out = uInt(out.size());
                deflate(&z, i == 79 ? Z_FINISH : Z_NO_FLUSH);
                text.insert(text.end(), out.data(), out.data() + (out.size() - z.avail_out));
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
    }
    auto bomb = pngStart(1, 1, 8, 0, 0);
    pngChunk(bomb, "zTXt", text);
    const uint8_t pixel[2] = { 0, 0x80 };  // filter byte, one grey sample
    std::vector<uint8_t> idat(64);
    // Goes in as the buffer's capacity and comes back as the compressed size, to which idat is
    // then cut.
    uLongf idatSize = idat.size();
    compress(idat.data(), &idatSize, pixel, 2);
    idat.resize(idatSize);
    pngChunk(bomb, "IDAT", idat);
    pngChunk(bomb, "IEND", {});
    auto source = iio::ImageSource::createWithData(sourceData(bomb));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->status(), iio::kCGImageStatusComplete);  // the image itself is sound
    expectUnder64MiB([&] { iio::ImageSource::createWithData(sourceData(bomb)); });
}

TEST(ImageSourceHostile, HeadersBeyondAPhotoAreRefusedAtTheHeader)
{
    // 69 bytes declaring 65535 × 65535 grey (4 GB decoded), interlaced so that a
    // decoder would hold it whole.
    auto bytes = pngStart(65535, 65535, 8, 0, 1);
    // A complete zlib stream that inflates to nothing, so the size exists only as a claim in the
    // header.
    pngChunk(bytes, "IDAT", { 0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01 });
    pngChunk(bytes, "IEND", {});
    auto source = iio::ImageSource::createWithData(sourceData(bytes));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->status(), iio::kCGImageStatusInvalidData);
    ASSERT_TRUE(source->lastError());
    EXPECT_FALSE(source->createImageAtIndex(0));
    expectUnder64MiB([&] {
        if (auto s = iio::ImageSource::createWithData(sourceData(bytes)))
            if (auto image = s->createImageAtIndex(0))
                readAllRows(*image);
    });
    // The declared 65535 × 65535 bytes, about 4.29 billion, are far above this limit of
    // 536,870,912.
    EXPECT_EQ(iio::decodedByteLimit(), uint64_t(512) << 20);
}

TEST(ImageSourceHostile, TruncatedJPEGIsIncompleteAndKeepsItsRows)
{
    auto jpeg = iiotest::writeJPEG(64, 64, 3, 90, gradient);
    // An EXIF-like segment holding an end-of-image marker must not count as the end.
    std::vector<uint8_t> app1 = { 0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 0xFF, 0xD9, 0xFF, 0xD9 };
    // Goes right after the two-byte start marker. The segment's length of 8 counts its own two
    // bytes and the six that follow, so a parser that skips by length passes over both embedded
    // end markers.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        int status;
    } cases[] = {
        { "whole", jpeg, iio::kCGImageStatusComplete },
        { "trailing bytes", [&] { auto b = jpeg; b.insert(b.end(), { 0, 1, 2, 3 }); return b; }(), iio::kCGImageStatusComplete },
        { "cut in the scan", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() * 2 / 3), iio::kCGImageStatusIncomplete },
        { "no end marker", std::vector<uint8_t>(jpeg.begin(), jpeg.end() - 2), iio::kCGImageStatusIncomplete },
    };
    auto whole = iio::ImageSource::createWithData(sourceData(jpeg))->createImageAtIndex(0);
    ASSERT_TRUE(whole);
    auto firstRow = [](const cg::Image& image) {
        auto session = cg::AccessSession::create(image.dataProvider());
        std::vector<uint8_t> row(image.bytesPerRow());
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda must
        // return the row.
        EXPECT_EQ(session->getBytes(row.data(), row.size()), row.size());
        return row;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto source = iio::ImageSource::createWithData(sourceData(c.bytes));
        ASSERT_TRUE(source);
        EXPECT_EQ(source->status(), c.status);
        EXPECT_EQ(source->count(), 1u);
        auto image = source->createImageAtIndex(0);
        ASSERT_TRUE(image);
        // Even the cut files must deliver all 64 rows. Only the first row is compared with the
        // whole image, as rows after the cut have no data to match it.
        EXPECT_EQ(readAllRows(*image), 64u);
        EXPECT_EQ(firstRow(*image), firstRow(*whole));
    }
}

} // namespace hostile_input
