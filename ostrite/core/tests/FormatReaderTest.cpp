// Format readers: the converter and read-function tables, rows streamed from
// an access session into tile destinations (alpha, pad bytes, decode arrays,
// byte order, one-bit rows, CMYK without a colour world) and the band read's
// skips over several tiles.

#include "ostrite/core/factories/DGFormatReaders.hpp"

#include "cg/AccessSession.hpp"
#include "cg/DataProvider.hpp"
#include "fnd/Data.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A width that runs the vector body and a scalar tail.
constexpr uint64_t kReaderOddWidth = 37;

// Runs the pair's converter over a single row and returns the page bytes followed by 8 guard bytes
// of 0xEE. Callers compare the first width pixels and can then look at the guard to see whether
// the converter ran past the row.
std::vector<uint8_t> convertOneRow(int from, int to, const std::vector<uint8_t>& src, uint64_t width)
{
    DGFormatConversionFn convert = DGGetFormatConversionFunction(from, to);
    EXPECT_NE(convert, nullptr);
    std::vector<uint8_t> dst(width * DGFormatBytesPerPixel(to) + 8, 0xEE);
    // EXPECT_NE records the failure but does not leave the function, so a null converter has to be
    // caught here before the call. The caller then gets a buffer filled with 0xEE.
    if (!convert)
        return dst;
    DGImageData s {};
    // The same struct describes source and destination, so its buffer pointer is not const and the
    // source needs the cast.
    s.buffer = const_cast<uint8_t*>(src.data());
    s.size = { width, 1 };
    s.rowBytes = uint32_t(src.size());
    s.format = from;
    DGImageData d {};
    d.buffer = dst.data();
    d.size = { width, 1 };
    // The row length includes the guard, so the 8 bytes look like row padding to the converter.
    // For 37 ARGB8 pixels that is 148 bytes of pixels in a row of 156.
    d.rowBytes = uint32_t(dst.size());
    d.format = to;
    convert(&s, &d);
    return dst;
}

// Steps of 7 modulo 256 repeat only after 256 bytes, and the longest row used here is 37 x 4 = 148
// bytes. Every byte of a row therefore differs from the others, and a component taken from the
// wrong place cannot match by chance.
std::vector<uint8_t> readerPatternBytes(size_t count)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = uint8_t(i * 7 + 3);
    return bytes;
}

// Checks each pair against a byte map instead of a second converter. For RGB8 to ARGB8, pixel 1
// has source bytes 3 to 5, which the pattern fills with 24, 31 and 38, so the map { -1, 0, 1, 2 }
// expects 255, 24, 31, 38. Three-byte targets ignore the fourth map entry, because the loop stops
// at dstBytes.
TEST(FormatReaderConverters, EveryTableEntryMovesComponentsAndMakesTargetsOpaque)
{
    struct Case {
        int from, to;
        int srcBytes, dstBytes; // per pixel
        // For destination byte k of a pixel, the source byte it copies, or -1 for 255.
        int map[4];
    };
    const Case cases[] = {
        { kDGFormatRGB8, kDGFormatARGB8, 3, 4, { -1, 0, 1, 2 } },
        { kDGFormatRGBA8, kDGFormatARGB8, 4, 4, { -1, 0, 1, 2 } },
        { kDGFormatARGB8, kDGFormatRGB8, 4, 3, { 1, 2, 3, 0 } },
        { kDGFormatRGBA8, kDGFormatRGB8, 4, 3, { 0, 1, 2, 0 } },
        { kDGFormatI8, kDGFormatARGB8, 1, 4, { -1, 0, 0, 0 } },
        { kDGFormatAI8, kDGFormatARGB8, 2, 4, { -1, 1, 1, 1 } },
    };
    for (const Case& c : cases) {
        const auto src = readerPatternBytes(kReaderOddWidth * c.srcBytes);
        const auto dst = convertOneRow(c.from, c.to, src, kReaderOddWidth);
        for (uint64_t x = 0; x < kReaderOddWidth; ++x)
            for (int k = 0; k < c.dstBytes; ++k) {
                const int m = c.map[k];
                const uint8_t want = m < 0 ? 255 : src[x * c.srcBytes + m];
                ASSERT_EQ(dst[x * c.dstBytes + k], want) << DGFormatName(c.from) << " -> " << DGFormatName(c.to)
                                                        << " pixel " << x << " byte " << k;
            }
        // This is the first guard byte behind the last pixel, for example byte 148 of an ARGB8
        // row. A vector loop that rounds the width up instead of finishing with a scalar tail
        // would overwrite it.
        EXPECT_EQ(dst[kReaderOddWidth * c.dstBytes], 0xEE) << "wrote past the row";
    }
}

// The same map check on 16-bit samples. The copy entry RGBA16 to RGBA16 maps alpha to source
// sample 3, so a same-format conversion keeps the stored alpha, while targets that gain an alpha
// get 65535.
TEST(FormatReaderConverters, SixteenBitEntriesAndTheSameFormatCopy)
{
    struct Case {
        int from, to;
        int srcSamples, dstSamples;
        int map[4]; // source sample per destination sample, -1 for 65535
    };
    const Case cases[] = {
        { kDGFormatRGB16, kDGFormatRGBA16, 3, 4, { 0, 1, 2, -1 } },
        { kDGFormatI16, kDGFormatRGBA16, 1, 4, { 0, 0, 0, -1 } },
        { kDGFormatAI16, kDGFormatRGBA16, 2, 4, { 1, 1, 1, -1 } },
        { kDGFormatRGBA16, kDGFormatRGB16, 4, 3, { 0, 1, 2, 0 } },
        { kDGFormatRGBA16, kDGFormatRGBA16, 4, 4, { 0, 1, 2, 3 } },
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> src(kReaderOddWidth * c.srcSamples);
        // The step 1031 is 0x0407, so both the high and the low byte change from sample to sample.
        // Swapped bytes or a copy that is off by one sample show up as a mismatch; samples 0 and 1
        // are 0x0011 and 0x0418.
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = uint16_t(i * 1031 + 17);
        std::vector<uint8_t> srcBytes(src.size() * 2);
        std::memcpy(srcBytes.data(), src.data(), srcBytes.size());
        const auto dstBytes = convertOneRow(c.from, c.to, srcBytes, kReaderOddWidth);
        std::vector<uint16_t> dst(dstBytes.size() / 2);
        // Copying into a uint16_t vector avoids reading the byte buffer through a pointer of
        // another type. The vector also takes in the guard bytes, which the loop below never
        // reaches.
        std::memcpy(dst.data(), dstBytes.data(), dst.size() * 2);
        for (uint64_t x = 0; x < kReaderOddWidth; ++x)
            for (int k = 0; k < c.dstSamples; ++k) {
                const int m = c.map[k];
                ASSERT_EQ(dst[x * c.dstSamples + k], m < 0 ? 65535 : src[x * c.srcSamples + m])
                    << DGFormatName(c.from) << " -> " << DGFormatName(c.to) << " pixel " << x;
            }
    }
}

// Converters and read functions come from two separate lookups, and a pair may be in one and not
// in the other. RGB8 to RGBA16 has no converter, yet the session test below reads that pair
// through its read functions.
TEST(FormatReaderConverters, PairsOutsideTheTablesHaveNeitherConverterNorReadFunctions)
{
    // No converter for these; read functions only where a depth reader exists.
    const std::pair<int, int> outside[] = {
        { kDGFormatRGB8, kDGFormatRGBA16 },
        { kDGFormatCMYK8, kDGFormatRGB8 },
        { kDGFormatARGB8, kDGFormatRGBA8 },
        { kDGFormatI1, kDGFormatRGBA16 },
        { kDGFormatRGBf, kDGFormatRGBA16 },
    };
    for (auto [from, to] : outside)
        EXPECT_EQ(DGGetFormatConversionFunction(from, to), nullptr) << from << " " << to;
    EXPECT_EQ(DGGetReadFunctions(kDGFormatCMYK8, kDGFormatRGB8), nullptr);    // colour, not depth
    EXPECT_EQ(DGGetReadFunctions(kDGFormatARGB8, kDGFormatRGBA8), nullptr);   // not a master format
    EXPECT_EQ(DGGetReadFunctions(kDGFormatCMYK16, kDGFormatARGB8), nullptr);
    EXPECT_EQ(DGGetReadFunctions(kDGFormatRGB8, kDGFormatRGBAh), nullptr);
    // Read tables without a converter of the same pair, and the reverse.
    EXPECT_NE(DGGetReadFunctions(kDGFormatCMYK16, kDGFormatRGB16), nullptr);
    EXPECT_EQ(DGGetFormatConversionFunction(kDGFormatCMYK16, kDGFormatRGB16), nullptr);
    EXPECT_NE(DGGetFormatConversionFunction(kDGFormatAI8, kDGFormatARGB8), nullptr);
}

// One read of a whole image from session bytes into tiles of `tileWidth`
// columns, one band of the image's height, through the pair's table.
struct SessionRead {
    // Stays false on each early return, so a caller must check it before it indexes tiles, which
    // is empty in that case.
    bool ok = false;
    // Each buffer holds tileRowBytes x height bytes and starts out as 0xEE, so bytes that the read
    // left alone can be recognised.
    std::vector<std::vector<uint8_t>> tiles; // one page buffer per tile column
    uint32_t tileRowBytes = 0;
};

// Plays the part of the factory for one band: looks up the pair's table, opens a session on the
// bytes, describes source and tile grid, prepares one consumer per tile column and runs the band
// read. A byteOrder of 1 means host order and 0 big-endian. A tileWidth of 0 means one tile as
// wide as the image.
SessionRead readThroughTable(int sourceFormat, int pageFormat, const std::vector<uint8_t>& bytes, uint64_t width,
    uint64_t height, uint32_t sourceRowBytes, uint32_t byteOrder = 1, const double* decode = nullptr,
    uint64_t tileWidth = 0, DGColourWorld* world = nullptr)
{
    SessionRead result;
    const DGReadFunctions* table = DGGetReadFunctions(sourceFormat, pageFormat);
    EXPECT_NE(table, nullptr);
    if (!table)
        return result;
    auto provider = cg::DataProvider::createWithData(fnd::Data::create(bytes.data(), bytes.size()));
    auto session = cg::AccessSession::create(provider);
    EXPECT_TRUE(session);
    if (!session)
        return result;
    if (tileWidth == 0)
        tileWidth = width;
    // Rounds up, so a partial last column gets its own tile: width 5 with tiles 2 wide gives (5 +
    // 1) / 2 = 3 columns.
    const uint64_t columns = (width + tileWidth - 1) / tileWidth;
    const uint32_t bpp = DGFormatBytesPerPixel(pageFormat);
    // Page rows are padded to a multiple of 64 bytes. 13 ARGB8 pixels take 52 bytes and get a row
    // of 64, so tests must step by tileRowBytes and not by the pixel width.
    result.tileRowBytes = uint32_t((tileWidth * bpp + 63) & ~uint64_t(63));

    DGImageSourceData data;
    data.source.size = { width, height };
    data.source.rowBytes = sourceRowBytes;
    data.source.format = sourceFormat;
    data.source.byteOrder = byteOrder;
    data.source.decodeArray = decode;
    // Only a raw pointer is stored, so the local session reference has to live until the band read
    // is done.
    data.session = session.get();
    data.colourWorld = world;
    // The tile is as high as the image, which makes the grid one row high and lets a single band
    // read deliver every row.
    data.tileSize = { tileWidth, height };
    data.gridSize = { columns, 1 };

    std::vector<DGTileConsumer> consumers(columns);
    // The buffers must have their final size before the loop, because each consumer keeps a
    // pointer into its own buffer.
    result.tiles.assign(columns, std::vector<uint8_t>(result.tileRowBytes * height, 0xEE));
    for (uint64_t c = 0; c < columns; ++c) {
        DGTileConsumer& consumer = consumers[c];
        consumer.bytes = result.tiles[c].data();
        consumer.format = pageFormat;
        // The last tile is cut at the image edge. For width 5 and tiles 2 wide, column 2 starts at
        // x = 4 and is min(2, 5 - 4) = 1 pixel wide, though its rows are as long as those of the
        // other tiles.
        consumer.roi = { { int64_t(c * tileWidth), 0 }, { std::min(tileWidth, width - c * tileWidth), height } };
        consumer.bytesPerRow = result.tileRowBytes;
        consumer.capacity = uint32_t(result.tiles[c].size());
        // Comes last in the loop, since it is handed the consumer and so needs its format, region
        // and buffer already filled in.
        table->prepareTile(&data, &consumer.tileData, &consumer);
    }
    // Both temp row functions are optional in a table. Without an allocator there is nothing that
    // can fail, so the read goes ahead; when an allocator reports failure, the band read is
    // skipped.
    bool ok = !table->allocTempBuffer || table->allocTempBuffer(&data, &consumers[0], &data.tempRow);
    if (ok)
        ok = DGReadImageSourceBand(&data, consumers.data(), consumers.size(), table);
    // Runs after a failed allocation or read as well, so no path leaves the temporary row behind.
    if (table->freeTempBuffer)
        table->freeTempBuffer(&data.tempRow);
    result.ok = ok;
    return result;
}

// Every file depth into every master format: widening exactly (v x 257),
// narrowing rounded, floats clamped and rounded, gray to R, G and B, pages
// opaque. Three pixels of one value each.
TEST(FormatReaderSession, EveryFileDepthReadsIntoEveryMasterFormat)
{
    // One stored pixel and the colour expected from it at both depths. Alpha and pad values are
    // left out, because every page that has an alpha must come out opaque.
    struct Source {
        int format;
        std::vector<uint8_t> pixel;  // one stored pixel, host order
        uint16_t rgb16[3];           // what it holds at 16 bits
        uint8_t rgb8[3];             // and at 8 bits
    };
    auto bytes16 = [](std::initializer_list<uint16_t> v) {
        std::vector<uint8_t> out(v.size() * 2);
        std::memcpy(out.data(), std::data(v), out.size());
        return out;
    };
    auto bytesF = [](std::initializer_list<float> v) {
        std::vector<uint8_t> out(v.size() * 4);
        std::memcpy(out.data(), std::data(v), out.size());
        return out;
    };
    // Narrowing divides by 257 and rounds: 0x00FF is 255 / 257 = 0.99 and becomes 0x01, where
    // taking the high byte would give 0. Floats are clamped to 0..1 first, so -1 gives 0 and 2
    // gives 65535 or 255. 0.25 gives 16383.75, rounded to 16384, and at 8 bits 63.75, rounded to
    // 64.
    const Source sources[] = {
        { kDGFormatRGB8, { 0x12, 0x80, 0xFF }, { 0x1212, 0x8080, 0xFFFF }, { 0x12, 0x80, 0xFF } },
        { kDGFormatRGBA8, { 0x12, 0x80, 0xFF, 0x40 }, { 0x1212, 0x8080, 0xFFFF }, { 0x12, 0x80, 0xFF } },
        { kDGFormatARGB8, { 0x40, 0x12, 0x80, 0xFF }, { 0x1212, 0x8080, 0xFFFF }, { 0x12, 0x80, 0xFF } },
        { kDGFormatXRGB8, { 0x07, 0x12, 0x80, 0xFF }, { 0x1212, 0x8080, 0xFFFF }, { 0x12, 0x80, 0xFF } },
        { kDGFormatI8, { 0x80 }, { 0x8080, 0x8080, 0x8080 }, { 0x80, 0x80, 0x80 } },
        { kDGFormatAI8, { 0xFF, 0x33 }, { 0x3333, 0x3333, 0x3333 }, { 0x33, 0x33, 0x33 } },
        { kDGFormatRGB16, bytes16({ 0x1234, 0x8000, 0xFFFF }), { 0x1234, 0x8000, 0xFFFF }, { 0x12, 0x80, 0xFF } },
        { kDGFormatRGBA16, bytes16({ 0x1234, 0x8000, 0xFFFF, 0x4000 }), { 0x1234, 0x8000, 0xFFFF }, { 0x12, 0x80, 0xFF } },
        { kDGFormatARGB16, bytes16({ 0x4000, 0x1234, 0x8000, 0xFFFF }), { 0x1234, 0x8000, 0xFFFF }, { 0x12, 0x80, 0xFF } },
        { kDGFormatI16, bytes16({ 0x00FF }), { 0x00FF, 0x00FF, 0x00FF }, { 0x01, 0x01, 0x01 } },
        { kDGFormatAI16, bytes16({ 0xFFFF, 0x7F7F }), { 0x7F7F, 0x7F7F, 0x7F7F }, { 0x7F, 0x7F, 0x7F } },
        { kDGFormatRGBf, bytesF({ 0.25f, -1.0f, 2.0f }), { 16384, 0, 65535 }, { 64, 0, 255 } },
        { kDGFormatRGBAf, bytesF({ 0.25f, 0.5f, 1.0f, 0.5f }), { 16384, 32768, 65535 }, { 64, 128, 255 } },
        { kDGFormatIf, bytesF({ 0.5f }), { 32768, 32768, 32768 }, { 128, 128, 128 } },
    };
    const int pages[] = { kDGFormatARGB8, kDGFormatRGB8, kDGFormatRGBA16, kDGFormatRGB16, kDGFormatRGBAf };
    constexpr uint64_t width = 3;
    for (const Source& source : sources) {
        std::vector<uint8_t> row;
        for (uint64_t x = 0; x < width; ++x)
            row.insert(row.end(), source.pixel.begin(), source.pixel.end());
        for (int page : pages) {
            // A same-format read can keep the stored alpha, as the RGBA16 case of the byte order
            // test expects, so the opaque checks below would not hold for it.
            if (page == source.format)
                continue;
            SCOPED_TRACE(std::string(DGFormatName(source.format)) + " -> " + DGFormatName(page));
            SessionRead read = readThroughTable(source.format, page, row, width, 1, uint32_t(row.size()));
            ASSERT_TRUE(read.ok);
            const uint8_t* out = read.tiles[0].data();
            for (uint64_t x = 0; x < width; ++x) {
                SCOPED_TRACE(x);
                if (page == kDGFormatARGB8 || page == kDGFormatRGB8) {
                    const uint8_t* px = out + x * (page == kDGFormatARGB8 ? 4 : 3);
                    // The increment steps past the leading alpha byte, so the colour comparison
                    // that follows serves ARGB8 and RGB8 alike.
                    if (page == kDGFormatARGB8)
                        EXPECT_EQ(*px++, 255);
                    EXPECT_EQ(std::vector<uint8_t>(px, px + 3), std::vector<uint8_t>(source.rgb8, source.rgb8 + 3));
                } else if (page == kDGFormatRGBA16 || page == kDGFormatRGB16) {
                    uint16_t px[4] = {};
                    std::memcpy(px, out + x * (page == kDGFormatRGBA16 ? 8 : 6), page == kDGFormatRGBA16 ? 8 : 6);
                    EXPECT_EQ(std::vector<uint16_t>(px, px + 3), std::vector<uint16_t>(source.rgb16, source.rgb16 + 3));
                    if (page == kDGFormatRGBA16)
                        EXPECT_EQ(px[3], 65535);
                } else {
                    float px[4];
                    std::memcpy(px, out + x * 16, 16);
                    // The expected value comes from the 16-bit column even for float sources. A
                    // stored 0.25 must come back as 16384 / 65535, about 0.2500038; the plain 0.25
                    // would miss it by 3.8e-6, more than the tolerance allows.
                    for (int c = 0; c < 3; ++c)
                        EXPECT_NEAR(px[c], source.rgb16[c] / 65535.0f, 1e-6f);
                    EXPECT_EQ(px[3], 1.0f);
                }
            }
        }
    }
    // Big-endian 16-bit and float sources are swapped into host order.
    SessionRead big = readThroughTable(kDGFormatRGB16, kDGFormatARGB8, { 0x12, 0x34, 0x80, 0x00, 0xFF, 0xFF }, 1, 1, 6, 0);
    ASSERT_TRUE(big.ok);
    // The bytes 0x12 0x34 must be read as 0x1234, which narrows to 0x12. Left unswapped they would
    // be 0x3412 and narrow to 0x34, so the test tells the two orders apart even in an 8-bit page.
    EXPECT_EQ(std::vector<uint8_t>(big.tiles[0].begin(), big.tiles[0].begin() + 4), (std::vector<uint8_t> { 255, 0x12, 0x80, 0xFF }));
    // One-bit gray: set bits white, clear bits black.
    SessionRead bits = readThroughTable(kDGFormatI1, kDGFormatRGBA16, { 0x80 }, 2, 1, 1);
    ASSERT_TRUE(bits.ok);
    uint16_t two[8];
    std::memcpy(two, bits.tiles[0].data(), 16);
    // The highest bit is the leftmost pixel: 0x80 gives one white pixel and then a black one. The
    // black pixel still has alpha 65535.
    EXPECT_EQ(std::vector<uint16_t>(two, two + 8), (std::vector<uint16_t> { 65535, 65535, 65535, 65535, 0, 0, 0, 65535 }));
}

// The colour bytes must pass through unchanged, neither multiplied nor divided by alpha: the pixel
// with alpha 0 still yields 10, 20, 30.
TEST(FormatReaderSession, AlphaAndPadBytesBecomeOpaqueInARGB8Pages)
{
    // Two pixels with alpha 0 and 128 (RGBA8), and two with pad bytes 0 and 7 (XRGB8).
    const std::vector<uint8_t> rgba = { 10, 20, 30, 0, 40, 50, 60, 128 };
    SessionRead fromRGBA = readThroughTable(kDGFormatRGBA8, kDGFormatARGB8, rgba, 2, 1, 8);
    ASSERT_TRUE(fromRGBA.ok);
    EXPECT_EQ(std::vector<uint8_t>(fromRGBA.tiles[0].begin(), fromRGBA.tiles[0].begin() + 8),
        (std::vector<uint8_t> { 255, 10, 20, 30, 255, 40, 50, 60 }));

    const std::vector<uint8_t> xrgb = { 0, 10, 20, 30, 7, 40, 50, 60 };
    SessionRead fromXRGB = readThroughTable(kDGFormatXRGB8, kDGFormatARGB8, xrgb, 2, 1, 8);
    ASSERT_TRUE(fromXRGB.ok);
    EXPECT_EQ(std::vector<uint8_t>(fromXRGB.tiles[0].begin(), fromXRGB.tiles[0].begin() + 8),
        (std::vector<uint8_t> { 255, 10, 20, 30, 255, 40, 50, 60 }));
}

// The array { 1, 0 } turns a sample v into 255 - v, so 0, 255 and 100 become 255, 0 and 155. The
// fourth source byte is row padding, as the image is 3 pixels wide in rows of 4 bytes.
TEST(FormatReaderSession, InvertingDecodeArrayInvertsGrayButOtherArraysDoNot)
{
    const std::vector<uint8_t> gray = { 0, 255, 100, 0 };
    const double inverted[2] = { 1.0, 0.0 };
    const double identity[2] = { 0.0, 1.0 };
    SessionRead flipped = readThroughTable(kDGFormatI8, kDGFormatARGB8, gray, 3, 1, 4, 1, inverted);
    ASSERT_TRUE(flipped.ok);
    EXPECT_EQ(std::vector<uint8_t>(flipped.tiles[0].begin(), flipped.tiles[0].begin() + 12),
        (std::vector<uint8_t> { 255, 255, 255, 255, 255, 0, 0, 0, 255, 155, 155, 155 }));
    SessionRead plain = readThroughTable(kDGFormatI8, kDGFormatARGB8, gray, 3, 1, 4, 1, identity);
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(plain.tiles[0][1], 0);
    // Same-format reads honour the decode array too.
    SessionRead same = readThroughTable(kDGFormatI8, kDGFormatI8, gray, 3, 1, 4, 1, inverted);
    ASSERT_TRUE(same.ok);
    // An I8 page has one byte per pixel, so indexes 0 and 2 are pixels 0 and 2, the samples 0 and
    // 100 inverted.
    EXPECT_EQ(same.tiles[0][0], 255);
    EXPECT_EQ(same.tiles[0][2], 155);
}

// Reads the same bytes once under each byte order. The hostOrder column holds what a little-endian
// host sees, 0x12 0x34 as 0x3412. In the I16 cases only the first two bytes belong to the single
// pixel, and the rest of the row must be ignored.
TEST(FormatReaderSession, BigEndianSixteenBitSamplesAreSwappedAndHostOrderIsKept)
{
    // One RGB16 pixel and one RGBA16 pixel, stored as the bytes 0x12 0x34 ...
    const std::vector<uint8_t> rgb = { 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC };
    const std::vector<uint8_t> rgba = { 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0 };
    struct Case {
        int from, to;
        const std::vector<uint8_t>* bytes;
        std::vector<uint16_t> bigEndian, hostOrder;
    };
    const Case cases[] = {
        { kDGFormatRGB16, kDGFormatRGBA16, &rgb, { 0x1234, 0x5678, 0x9ABC, 0xFFFF }, { 0x3412, 0x7856, 0xBC9A, 0xFFFF } },
        { kDGFormatRGBA16, kDGFormatRGBA16, &rgba, { 0x1234, 0x5678, 0x9ABC, 0xDEF0 }, { 0x3412, 0x7856, 0xBC9A, 0xF0DE } },
        { kDGFormatRGBA16, kDGFormatRGB16, &rgba, { 0x1234, 0x5678, 0x9ABC }, { 0x3412, 0x7856, 0xBC9A } },
        { kDGFormatI16, kDGFormatRGB16, &rgb, { 0x1234, 0x1234, 0x1234 }, { 0x3412, 0x3412, 0x3412 } },
        { kDGFormatI16, kDGFormatRGBA16, &rgb, { 0x1234, 0x1234, 0x1234, 0xFFFF }, { 0x3412, 0x3412, 0x3412, 0xFFFF } },
    };
    for (const Case& c : cases) {
        for (uint32_t order : { 0u, 1u }) {
            SessionRead read = readThroughTable(c.from, c.to, *c.bytes, 1, 1, uint32_t(c.bytes->size()), order);
            ASSERT_TRUE(read.ok);
            const auto& want = order == 1 ? c.hostOrder : c.bigEndian;
            // Sized by the expected samples, so the 0xEE padding behind the pixel stays out of the
            // comparison.
            std::vector<uint16_t> got(want.size());
            std::memcpy(got.data(), read.tiles[0].data(), got.size() * 2);
            EXPECT_EQ(got, want) << DGFormatName(c.from) << " -> " << DGFormatName(c.to) << " order " << order;
        }
    }
}

// The second byte of row 0 is 0xC8, 1100 1000, of which only the first five bits are pixels 8 to
// 12. The last two bytes of each 4-byte row are set to 0xFF, so a reader that did not skip them
// would show white pixels at the start of row 1, where four black ones are expected.
TEST(FormatReaderSession, OneBitRowsDecodeEveryPixelIncludingTheLastPartialByte)
{
    // 13 pixels: 1010 1010  1100 1xxx (the x bits are padding), two rows of 4 bytes.
    const std::vector<uint8_t> bits = { 0xAA, 0xC8, 0xFF, 0xFF, 0x0F, 0x00, 0xFF, 0xFF };
    SessionRead read = readThroughTable(kDGFormatI1, kDGFormatARGB8, bits, 13, 2, 4);
    ASSERT_TRUE(read.ok);
    const int row0[13] = { 1, 0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1 };
    const int row1[13] = { 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0 };
    for (int x = 0; x < 13; ++x) {
        const uint8_t* p0 = read.tiles[0].data() + 4 * x;
        const uint8_t* p1 = read.tiles[0].data() + read.tileRowBytes + 4 * x;
        EXPECT_EQ(p0[0], 255);
        EXPECT_EQ(p0[1], row0[x] ? 255 : 0) << "row 0 pixel " << x;
        EXPECT_EQ(p1[1], row1[x] ? 255 : 0) << "row 1 pixel " << x;
    }
    // Byte 52 of row 0 lies directly behind the 13th pixel. Decoding whole source bytes, 16
    // pixels, into the page would overwrite it.
    EXPECT_EQ(read.tiles[0][13 * 4], 0xEE) << "wrote past the tile's width";
}

// The world argument of readThroughTable defaults to null, and these two pairs have read functions
// but nothing to convert ink to RGB with. The read must report failure and leave the page's first
// byte at 0xEE.
TEST(FormatReaderSession, CMYK16WithoutColourWorldFailsAtTheFirstRow)
{
    const std::vector<uint8_t> cmyk(8 * 2, 0x40);
    for (int page : { kDGFormatRGB16, kDGFormatRGBA16 }) {
        SessionRead read = readThroughTable(kDGFormatCMYK16, page, cmyk, 1, 2, 8);
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.tiles[0][0], 0xEE) << "nothing may be written";
    }
}

TEST(FormatReaderSession, SeveralTilesPerBandReadTheirColumnsAndSkipRowPadding)
{
    // 5 x 3 RGB8 image with 4 bytes of padding per row, read in tiles 2 wide.
    const uint64_t width = 5, height = 3;
    const uint32_t rowBytes = 5 * 3 + 4;
    // The padding value 0x99 is 153, above the largest pixel byte, 2 x 50 + 4 x 10 + 2 = 142, so
    // padding read as pixels cannot pass for image data.
    std::vector<uint8_t> bytes(rowBytes * height, 0x99);
    for (uint64_t y = 0; y < height; ++y)
        for (uint64_t x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k)
                bytes[y * rowBytes + x * 3 + k] = uint8_t(y * 50 + x * 10 + k);
    SessionRead read = readThroughTable(kDGFormatRGB8, kDGFormatARGB8, bytes, width, height, rowBytes, 1, nullptr, 2);
    ASSERT_TRUE(read.ok);
    ASSERT_EQ(read.tiles.size(), 3u);
    for (uint64_t y = 0; y < height; ++y)
        for (uint64_t x = 0; x < width; ++x) {
            // Finds the pixel's tile and its column within it. Pixel (3, 1) is in tile 1, one row
            // and 4 bytes in, and must hold 255, 80, 81, 82.
            const uint8_t* p = read.tiles[x / 2].data() + y * read.tileRowBytes + (x % 2) * 4;
            EXPECT_EQ(p[0], 255);
            EXPECT_EQ(p[1], uint8_t(y * 50 + x * 10)) << x << "," << y;
            EXPECT_EQ(p[3], uint8_t(y * 50 + x * 10 + 2)) << x << "," << y;
        }
}

// Three rows of 8 bytes need 24 bytes and the session has 16, so the third row cannot be filled.
// The shortfall must reach the caller as a failed read and not as a page that looks complete.
TEST(FormatReaderSession, TruncatedSessionFailsInsteadOfWritingStaleRows)
{
    // Three rows announced, two delivered.
    const std::vector<uint8_t> bytes(2 * 8, 0x11);
    SessionRead read = readThroughTable(kDGFormatARGB8, kDGFormatARGB8, bytes, 2, 3, 8);
    EXPECT_FALSE(read.ok);
}

} // namespace
