// Pixel access over a tiled source: plain, padded, edge-duplicated, scaled
// and float reads, plain and float writes, and what bad arguments touch.

#include "ostrite/core/pixels/DGPixelAccess.hpp"
#include "ostrite/core/pixels/DGPixelTiles.hpp"
#include "ostrite/core/tests/PixelTestSource.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Most tests give a tiled source known bytes, run one access function between it and a caller
// buffer, then compare pixels in image coordinates. Buffers start from a marker byte, so a pixel
// that was never written can be told from one that was written wrongly. Reads are checked against
// the source's own pixels or a short string of letters, writes against the source afterwards.
// Where a call has to be refused, the source's call count must stay 0 as well as the bytes staying
// the same.
constexpr uint8_t kAccessUntouched = 0xEE;

// A caller buffer for `area` with `pixelSize`-byte pixels and a padded stride.
struct PixelAccessBuffer {
    // The stride is the packed row plus 3 bytes, so 9 pixels of 4 bytes give 39 and code that
    // assumes packed rows drifts from the second row on. Members are initialised in declaration
    // order, and bytes is sized from rowBytes, so rowBytes must stay declared before it.
    PixelAccessBuffer(DGRect_st a, uint32_t p, uint8_t fill = kAccessUntouched)
        : area(a)
        , pixelSize(p)
        , rowBytes(static_cast<int64_t>(a.size.width * p + 3))
        , bytes(static_cast<size_t>(rowBytes) * a.size.height, fill)
    {
    }
    // Takes image coordinates, not buffer ones. With the area at (1, -3), 4-byte pixels and a
    // stride of 39, pixel (3, -2) is at 1 * 39 + 2 * 4 = 47. There is no bounds check, so the
    // caller must stay inside the area.
    uint8_t* at(int64_t x, int64_t y)
    {
        return bytes.data() + (y - area.origin.y) * rowBytes + (x - area.origin.x) * static_cast<int64_t>(pixelSize);
    }
    bool pixelIs(int64_t x, int64_t y, const uint8_t* expected) { return std::memcmp(at(x, y), expected, pixelSize) == 0; }
    // Works only for a buffer created with the default fill; those filled with '.' are compared
    // through accessRows instead.
    bool pixelIsUntouched(int64_t x, int64_t y)
    {
        for (uint32_t b = 0; b < pixelSize; ++b)
            if (at(x, y)[b] != kAccessUntouched)
                return false;
        return true;
    }
    DGRect_st area;
    uint32_t pixelSize;
    int64_t rowBytes;
    std::vector<uint8_t> bytes;
};

// The 2 x 2 one-byte image a b / c d of the edge cases.
struct PixelTinyGrayImage {
    // Tiles of one pixel put neighbouring pixels in different blocks, so even this small image has
    // to be assembled from several.
    PixelTinyGrayImage()
        : source(DGMakeRect(0, 0, 2, 2), kDGFormatI8, 1, 1)
    {
        *source.pixel(0, 0) = 'a';
        *source.pixel(1, 0) = 'b';
        *source.pixel(0, 1) = 'c';
        *source.pixel(1, 1) = 'd';
    }
    PixelTestTiledSource source;
};

// Turns a buffer into text, rows joined by '/' and the stride's spare bytes left out. It takes one
// byte per pixel, so it suits I8 buffers only.
std::string accessRows(PixelAccessBuffer& buffer)
{
    std::string out;
    for (int64_t y = buffer.area.origin.y; y < DGRectMaxY(buffer.area); ++y) {
        if (!out.empty())
            out += '/';
        for (int64_t x = buffer.area.origin.x; x < DGRectMaxX(buffer.area); ++x)
            out += static_cast<char>(*buffer.at(x, y));
    }
    return out;
}

// One format for each pixel size: 1, 2, 3, 4, 6, 8, 12 and 16 bytes.
const int kAccessFormats[] = { kDGFormatI8, kDGFormatI16, kDGFormatRGB8, kDGFormatRGBA8, kDGFormatRGB16,
                               kDGFormatRGBA16, kDGFormatRGBf, kDGFormatRGBAf };

} // namespace

// Every pixel size: blocks from several tiles land at their offsets, the
// outside stays untouched, and a write changes exactly the inside.
TEST(DGPixelAccess, PlainReadAndWriteAcrossTiles)
{
    // The extent covers x 3 to 12 and y -2 to 4, the area x 1 to 9 and y -3 to 1. They share 7 x 4
    // pixels, and the negative origins catch offsets taken from 0 instead of from the origin.
    const DGRect_st extent = DGMakeRect(3, -2, 10, 7);
    const DGRect_st area = DGMakeRect(1, -3, 9, 5);
    for (int format : kAccessFormats) {
        SCOPED_TRACE(DGFormatName(format));
        PixelTestTiledSource source(extent, format, 4, 3);
        source.fillWithPattern();
        const uint32_t p = DGFormatBytesPerPixel(format);
        PixelAccessBuffer buffer(area, p);
        DGGetPixelsForArea(&source, area, buffer.at(area.origin.x, area.origin.y), buffer.rowBytes);
        // More than one block must have been visited, or the test would not show that tiles are
        // joined correctly.
        EXPECT_GT(source.callCount(), 1);
        for (int64_t y = area.origin.y; y < DGRectMaxY(area); ++y) {
            for (int64_t x = area.origin.x; x < DGRectMaxX(area); ++x) {
                // Only the left and top bounds matter here, because the area ends before the
                // extent does on the right and at the bottom.
                const bool inside = x >= 3 && y >= -2;
                EXPECT_TRUE(inside ? buffer.pixelIs(x, y, source.pixel(x, y)) : buffer.pixelIsUntouched(x, y))
                    << x << "," << y;
            }
        }

        PixelTestTiledSource target(extent, format, 4, 3, 0x11);
        PixelAccessBuffer written(area, p, 0x77);
        DGSetPixelsForArea(&target, area, written.at(area.origin.x, area.origin.y), written.rowBytes);
        for (int64_t y = extent.origin.y; y < DGRectMaxY(extent); ++y)
            for (int64_t x = extent.origin.x; x < DGRectMaxX(extent); ++x)
                EXPECT_EQ(target.pixel(x, y)[p - 1], (x < 10 && y < 2) ? 0x77 : 0x11)
                    << x << "," << y;
    }
}

TEST(DGPixelAccess, PaddedRead)
{
    PixelTinyGrayImage image;
    const uint8_t pad = 'P';
    PixelAccessBuffer left(DGMakeRect(-1, 0, 3, 2), 1);
    DGGetPaddedPixelsForArea(&image.source, left.area, left.bytes.data(), left.rowBytes, &pad);
    EXPECT_EQ(accessRows(left), "Pab/Pcd");

    PixelAccessBuffer around(DGMakeRect(-1, -1, 4, 3), 1);
    DGGetPaddedPixelsForArea(&image.source, around.area, around.bytes.data(), around.rowBytes, &pad);
    EXPECT_EQ(accessRows(around), "PPPP/PabP/PcdP");

    // A null pad leaves the outside as it was; an area wholly outside is all pad.
    PixelAccessBuffer unpadded(DGMakeRect(1, 1, 2, 2), 1, '.');
    DGGetPaddedPixelsForArea(&image.source, unpadded.area, unpadded.bytes.data(), unpadded.rowBytes, nullptr);
    EXPECT_EQ(accessRows(unpadded), "d./..");
    PixelAccessBuffer outside(DGMakeRect(5, 5, 2, 1), 1, '.');
    DGGetPaddedPixelsForArea(&image.source, outside.area, outside.bytes.data(), outside.rowBytes, &pad);
    EXPECT_EQ(accessRows(outside), "PP");
    // The buffer still holds "PP" from the call before, so the unchanged result shows that a null
    // pad writes nothing.
    DGGetPaddedPixelsForArea(&image.source, outside.area, outside.bytes.data(), outside.rowBytes, nullptr);
    EXPECT_EQ(accessRows(outside), "PP");
}

TEST(DGPixelAccess, EdgeDuplicatedRead)
{
    PixelTinyGrayImage image;
    PixelAccessBuffer around(DGMakeRect(-1, -1, 4, 4), 1);
    DGGetEdgeDuplicatedPixelsForArea(&image.source, around.area, around.bytes.data(), around.rowBytes);
    // Coordinates clamp to 0..1 on both axes: columns -1, 0, 1, 2 read 0, 0, 1, 1, and rows do the
    // same.
    EXPECT_EQ(accessRows(around), "aabb/aabb/ccdd/ccdd");

    PixelAccessBuffer wide(DGMakeRect(-2, 1, 6, 3), 1);
    DGGetEdgeDuplicatedPixelsForArea(&image.source, wide.area, wide.bytes.data(), wide.rowBytes);
    EXPECT_EQ(accessRows(wide), "cccddd/cccddd/cccddd");

    // Wholly outside: zero bytes.
    PixelAccessBuffer outside(DGMakeRect(4, 0, 2, 1), 1);
    DGGetEdgeDuplicatedPixelsForArea(&image.source, outside.area, outside.bytes.data(), outside.rowBytes);
    // The buffer started as 0xEE, so zeros here were written by the call. With no overlap there is
    // no edge to repeat.
    EXPECT_EQ(outside.bytes[0], 0);
    EXPECT_EQ(outside.bytes[1], 0);
}

// Areas cutting the extent on every side, every pixel size: each outside
// pixel is the nearest extent pixel.
TEST(DGPixelAccess, EdgeDuplicationMatchesNearestPixel)
{
    const DGRect_st extent = DGMakeRect(0, 0, 7, 5);
    // In order: past all four sides, past the right and top, past the left and bottom, and wholly
    // inside. Each one overlaps the extent, which the nearest-pixel rule needs, since an area
    // wholly outside gives zeros.
    const DGRect_st areas[] = { DGMakeRect(-3, -2, 12, 9), DGMakeRect(4, -3, 6, 4), DGMakeRect(-2, 3, 3, 5),
                                DGMakeRect(2, 1, 3, 2) };
    for (int format : kAccessFormats) {
        PixelTestTiledSource source(extent, format, 3, 2);
        source.fillWithPattern();
        for (const DGRect_st& area : areas) {
            SCOPED_TRACE(std::string(DGFormatName(format)) + " " + std::string(NSStringFromDGRect(area).utf8()));
            PixelAccessBuffer buffer(area, DGFormatBytesPerPixel(format));
            DGGetEdgeDuplicatedPixelsForArea(&source, area, buffer.bytes.data(), buffer.rowBytes);
            for (int64_t y = area.origin.y; y < DGRectMaxY(area); ++y)
                for (int64_t x = area.origin.x; x < DGRectMaxX(area); ++x)
                    ASSERT_TRUE(buffer.pixelIs(x, y, source.pixel(std::clamp<int64_t>(x, 0, 6), std::clamp<int64_t>(y, 0, 4))))
                        << x << "," << y;
        }
    }
}

TEST(DGPixelAccess, SamplingTables)
{
    int64_t table[4];
    // Entry i is floor((start + i) / scale), with no half-pixel offset: 3 / 0.5 gives 6.
    dg::set_up_lookup_table(0, 4, 0.5, table);
    EXPECT_EQ(std::vector<int64_t>(table, table + 4), (std::vector<int64_t> { 0, 2, 4, 6 }));
    dg::set_up_lookup_table(-1, 2, 0.5, table);
    EXPECT_EQ(table[0], -2);
    dg::set_up_lookup_table(0, 4, 2, table);
    EXPECT_EQ(std::vector<int64_t>(table, table + 4), (std::vector<int64_t> { 0, 0, 1, 1 }));
    // The quotients are -1.5, -1 and -0.5. Truncation would give -1, -1, 0 and pull the pixel just
    // left of the extent into column 0.
    dg::set_up_lookup_table(-3, 3, 2, table); // floor, not truncation
    EXPECT_EQ(std::vector<int64_t>(table, table + 3), (std::vector<int64_t> { -2, -1, -1 }));
    // 1 / 1e-300 is about 1e300, which no int64_t can hold and whose conversion would be
    // undefined, so the entry is capped at 2^62.
    dg::set_up_lookup_table(1, 1, 1e-300, table);
    EXPECT_EQ(table[0], int64_t { 1 } << 62);
}

TEST(DGPixelAccess, ScaledRead)
{
    PixelTinyGrayImage image;
    const uint8_t pad = 'P';
    PixelAccessBuffer doubled(DGMakeRect(-1, 0, 6, 4), 1);
    // Destination columns -1 to 4 sample -1, 0, 0, 1, 1, 2. The first and last fall outside the
    // image and take the pad.
    DGGetScaledPaddedPixelsForArea(&image.source, doubled.area, 2, 2, doubled.bytes.data(), doubled.rowBytes, &pad);
    EXPECT_EQ(accessRows(doubled), "PaabbP/PaabbP/PccddP/PccddP");

    // Without a pad only samples inside the extent are written.
    PixelAccessBuffer unpadded(DGMakeRect(2, 2, 3, 2), 1, '.');
    DGGetScaledPaddedPixelsForArea(&image.source, unpadded.area, 2, 2, unpadded.bytes.data(), unpadded.rowBytes, nullptr);
    // Columns 2, 3 and 4 sample 1, 1 and 2, and both rows sample 1, so only the last column is
    // outside and keeps its '.'.
    EXPECT_EQ(accessRows(unpadded), "dd./dd.");

    // Scale 0.5 over a tiled 6 x 6 source samples every other pixel from its block.
    PixelTestTiledSource big(DGMakeRect(0, 0, 6, 6), kDGFormatRGBA8, 4, 4);
    big.fillWithPattern();
    PixelAccessBuffer halved(DGMakeRect(0, 0, 3, 3), 4);
    // The samples lie at 0, 2 and 4 on each axis, so the last row and column come from beyond the
    // first 4 x 4 tile.
    DGGetScaledPaddedPixelsForArea(&big, halved.area, 0.5, 0.5, halved.bytes.data(), halved.rowBytes, nullptr);
    for (int64_t y = 0; y < 3; ++y)
        for (int64_t x = 0; x < 3; ++x)
            EXPECT_TRUE(halved.pixelIs(x, y, big.pixel(2 * x, 2 * y))) << x << "," << y;

    // Different scales on the two axes; both 1 is the padded read.
    PixelAccessBuffer mixed(DGMakeRect(0, 0, 4, 2), 1);
    DGGetScaledPaddedPixelsForArea(&image.source, mixed.area, 2, 1, mixed.bytes.data(), mixed.rowBytes, &pad);
    EXPECT_EQ(accessRows(mixed), "aabb/ccdd");
    PixelAccessBuffer unscaled(DGMakeRect(-1, 0, 3, 2), 1);
    DGGetScaledPaddedPixelsForArea(&image.source, unscaled.area, 1, 1, unscaled.bytes.data(), unscaled.rowBytes, &pad);
    EXPECT_EQ(accessRows(unscaled), "Pab/Pcd");

    // Scales that are not positive read nothing.
    PixelAccessBuffer refused(DGMakeRect(0, 0, 2, 1), 1, '.');
    // NaN and infinity are refused along with zero and negative scales. The pad is not written
    // either, and one check after the loop covers all four calls because they share the buffer.
    for (double bad : { 0.0, -1.0, double(NAN), double(INFINITY) })
        DGGetScaledPaddedPixelsForArea(&image.source, refused.area, bad, 1, refused.bytes.data(), refused.rowBytes, &pad);
    EXPECT_EQ(accessRows(refused), "..");
}

TEST(DGPixelAccess, FloatReadPadsByFormat)
{
    // RGB8: outside pixels are opaque black.
    PixelTestTiledSource rgb(DGMakeRect(0, 0, 3, 2), kDGFormatRGB8, 2, 2);
    *rgb.pixel(0, 0) = 255;
    rgb.pixel(2, 1)[2] = 51;
    const DGRect_st area = DGMakeRect(-1, 0, 5, 3);
    // The 9s are a value that neither the source, the black outside nor the 0.5 pad can produce,
    // so a skipped pixel shows up.
    std::vector<DGRGBAf_t> out(5 * 3, DGRGBAf_t { 9, 9, 9, 9 });
    DGGetFloatPixels(&rgb, area, out.data(), 5 * 16, DGRGBAf_t { 0.5f, 0.5f, 0.5f, 0.5f });
    auto at = [&](int64_t x, int64_t y) { return out[static_cast<size_t>((y - area.origin.y) * 5 + (x - area.origin.x))]; };
    EXPECT_EQ(at(0, 0).r, 1.0f);
    // The comparison is exact, so the expected value is formed as a product with 1 / 255 in single
    // precision; dividing by 255 could round differently.
    EXPECT_EQ(at(2, 1).b, 51 * (1.0f / 255.0f));
    EXPECT_EQ(at(2, 1).a, 1.0f);
    // One pixel to the left, one to the right, one below and one past the corner. None shows the
    // 0.5 that was passed, so the pad argument has no effect for RGB8.
    for (auto [x, y] : { std::pair<int64_t, int64_t> { -1, 0 }, { 3, 1 }, { 0, 2 }, { 3, 2 } }) {
        EXPECT_EQ(at(x, y).r, 0.0f) << x << "," << y;
        EXPECT_EQ(at(x, y).a, 1.0f) << x << "," << y;
    }

    // RGBA8 outside: transparent; RGBAf outside: the pad value.
    PixelTestTiledSource rgba(DGMakeRect(0, 0, 1, 1), kDGFormatRGBA8, 1, 1, 255);
    DGRGBAf_t two[2] = {};
    DGGetFloatPixels(&rgba, DGMakeRect(0, 0, 2, 1), two, 32, DGRGBAf_t { 0.5f, 0.5f, 0.5f, 0.5f });
    EXPECT_EQ(two[0].a, 1.0f);
    EXPECT_EQ(two[1].a, 0.0f);
    PixelTestTiledSource floats(DGMakeRect(0, 0, 1, 1), kDGFormatRGBAf, 1, 1);
    DGGetFloatPixels(&floats, DGMakeRect(0, 0, 2, 1), two, 32, DGRGBAf_t { 0.25f, 0.5f, 0.75f, 1.0f });
    // The previous read left 1.0 here, so 0.0 shows that the inside pixel was really replaced from
    // the zeroed source.
    EXPECT_EQ(two[0].r, 0.0f);
    EXPECT_EQ(two[1].g, 0.5f);

    // The host formats read as their memory layout, B, G, R first.
    PixelTestTiledSource host(DGMakeRect(0, 0, 1, 1), kDGFormatHostARGB8, 1, 1);
    const uint8_t bgra[4] = { 51, 102, 153, 255 };
    std::memcpy(host.pixel(0, 0), bgra, 4);
    DGGetFloatPixels(&host, DGMakeRect(0, 0, 1, 1), two, 16, DGRGBAf_t {});
    // Red comes from byte 2 and blue from byte 0, so swapped channels would exchange 153 and 51.
    EXPECT_EQ(two[0].r, 153 * (1.0f / 255.0f));
    EXPECT_EQ(two[0].b, 51 * (1.0f / 255.0f));
}

// Formats without a float converter: the read leaves the buffer as it was,
// the write changes neither the buffer nor the source.
TEST(DGPixelAccess, FloatAccessWithoutConverterTouchesNothing)
{
    for (int format : { kDGFormatRGBAh, kDGFormatRGBh, kDGFormatIh, kDGFormatAI8, kDGFormatAI16, kDGFormatCMYK8,
                        kDGFormatCMYK16, kDGFormatCbYCrY8, kDGFormatI1 }) {
        SCOPED_TRACE(DGFormatName(format));
        PixelTestTiledSource source(DGMakeRect(0, 0, 2, 2), format, 2, 2, 0x42);
        std::vector<DGRGBAf_t> buffer(4, DGRGBAf_t { 0.25f, 0.5f, 0.75f, 1.0f });
        const std::vector<DGRGBAf_t> before = buffer;
        // The area starts one column outside the extent, so padding done before the format is
        // rejected would show in the buffer.
        DGGetFloatPixels(&source, DGMakeRect(-1, 0, 2, 2), buffer.data(), 32, DGRGBAf_t {});
        EXPECT_EQ(std::memcmp(buffer.data(), before.data(), 64), 0);
        DGSetFloatPixels(&source, DGMakeRect(0, 0, 2, 2), buffer.data(), 32);
        EXPECT_EQ(std::memcmp(buffer.data(), before.data(), 64), 0);
        EXPECT_EQ(source.callCount(), 0);
        // A format whose pixel size is 0 has no addressable pixel to look at.
        if (DGFormatBytesPerPixel(format) > 0) {
            EXPECT_EQ(source.pixel(1, 1)[0], 0x42);
        }
    }
}

TEST(DGPixelAccess, FloatWrite)
{
    PixelTestTiledSource source(DGMakeRect(0, 0, 3, 1), kDGFormatARGB8, 2, 1);
    DGRGBAf_t pixels[2] = { { 1.0f, 0.5f, 0.0f, 0.999f }, { -0.2f, 1.5f, 0.2f, 1.0f } };
    DGSetFloatPixels(&source, DGMakeRect(1, 0, 2, 1), pixels, 32);
    // ARGB8 stores alpha first, and values are clamped and then truncated: 0.999 * 255 = 254.7
    // gives 254 and 0.5 * 255 = 127.5 gives 127. In the second pixel -0.2 becomes 0 and 1.5
    // becomes 255.
    const uint8_t first[4] = { 254, 255, 127, 0 }, second[4] = { 255, 0, 255, 51 };
    EXPECT_EQ(std::memcmp(source.pixel(1, 0), first, 4), 0);
    EXPECT_EQ(std::memcmp(source.pixel(2, 0), second, 4), 0);
    // Column 0 lies left of the written area but shares a tile with column 1, so it must keep its
    // initial 0.
    EXPECT_EQ(source.pixel(0, 0)[0], 0);
    // The caller's buffer now holds the source's format.
    EXPECT_EQ(std::memcmp(pixels, first, 4), 0);

    // An RGBAf source takes the floats as they are.
    PixelTestTiledSource floats(DGMakeRect(0, 0, 1, 1), kDGFormatRGBAf, 1, 1);
    DGRGBAf_t value[1] = { { 2.0f, -1.0f, 0.5f, 1.0f } };
    // No conversion or clamping takes place, so 2.0 and -1.0 arrive bit for bit.
    DGSetFloatPixels(&floats, DGMakeRect(0, 0, 1, 1), value, 16);
    EXPECT_EQ(std::memcmp(floats.pixel(0, 0), value, 16), 0);
}

namespace {
// A source that can only be read.
class PixelAccessReadOnlySource final : public DGPixelSource {
public:
    DGRect_st extent() const override { return DGMakeRect(0, 0, 2, 2); }
    int format() const override { return kDGFormatRGBA8; }
    // Only the const traversal is overridden, which leaves writes to whatever the base class does.
    void processConstPixelsInArea(DGRect_st, DGConstImageProcessor*) override { ++calls; }
    int calls = 0;
};
} // namespace

TEST(DGPixelAccess, FloatWriteToReadOnlySourceChangesNothing)
{
    PixelAccessReadOnlySource source;
    DGRGBAf_t pixels[1] = { { 0.5f, 0.5f, 0.5f, 0.5f } };
    DGSetFloatPixels(&source, DGMakeRect(0, 0, 1, 1), pixels, 16);
    // A float write converts inside the caller's buffer, so unchanged floats show that the source
    // was turned down before any conversion.
    EXPECT_EQ(pixels[0].r, 0.5f);
    EXPECT_EQ(pixels[0].a, 0.5f);
}

// Null pointers, empty areas, short strides and pixel sizes without a copy
// instance reach no block and touch no byte.
TEST(DGPixelAccess, BadArgumentsTouchNothing)
{
    PixelTestTiledSource source(DGMakeRect(0, 0, 4, 4), kDGFormatRGBA8, 2, 2, 0x33);
    PixelAccessBuffer buffer(DGMakeRect(0, 0, 4, 4), 4);
    const uint8_t pad[4] = { 1, 2, 3, 4 };
    // Each case spoils one argument and keeps the others usable. A row of four RGBA8 pixels needs
    // 16 bytes, so a stride of 15 is one short. The huge width times 4 does not fit 64 bits, so a
    // wrapped product must not pass as a short row.
    struct Case {
        const char* label;
        DGRect_st area;
        int64_t rowBytes;
        void* pointer;
    } cases[] = {
        { "empty width", DGMakeRect(0, 0, 0, 4), buffer.rowBytes, buffer.bytes.data() },
        { "empty height", DGMakeRect(0, 0, 4, 0), buffer.rowBytes, buffer.bytes.data() },
        { "short stride", DGMakeRect(0, 0, 4, 4), 15, buffer.bytes.data() },
        { "null buffer", DGMakeRect(0, 0, 4, 4), buffer.rowBytes, nullptr },
        { "huge width", DGMakeRect(0, 0, UINT64_MAX / 2, 2), buffer.rowBytes, buffer.bytes.data() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DGGetPixelsForArea(&source, c.area, c.pointer, c.rowBytes);
        DGGetPaddedPixelsForArea(&source, c.area, c.pointer, c.rowBytes, pad);
        DGGetEdgeDuplicatedPixelsForArea(&source, c.area, c.pointer, c.rowBytes);
        DGGetScaledPaddedPixelsForArea(&source, c.area, 2, 2, c.pointer, c.rowBytes, pad);
        DGSetPixelsForArea(&source, c.area, c.pointer, c.rowBytes);
        DGGetFloatPixels(&source, c.area, c.pointer, c.rowBytes, DGRGBAf_t {});
        DGSetFloatPixels(&source, c.area, c.pointer, c.rowBytes);
        // The count is never reset, so it covers all calls up to this point. No block visited also
        // means that the source's pixels were not written.
        EXPECT_EQ(source.callCount(), 0);
        for (uint8_t b : buffer.bytes)
            ASSERT_EQ(b, kAccessUntouched);
    }
    // Must return without using the source; the loop at the end of the test checks the buffer for
    // this call too.
    DGGetPixelsForArea(nullptr, buffer.area, buffer.bytes.data(), buffer.rowBytes);

    // A format of pixel size 0 copies and pads nothing.
    PixelTestTiledSource yuv(DGMakeRect(0, 0, 4, 4), kDGFormatCbYCrY8, 2, 2);
    DGGetPixelsForArea(&yuv, buffer.area, buffer.bytes.data(), buffer.rowBytes);
    // Three of these four pixels lie outside the extent, so both this call and the next have
    // something they could fill in.
    DGGetPaddedPixelsForArea(&yuv, DGMakeRect(-1, -1, 2, 2), buffer.bytes.data(), buffer.rowBytes, pad);
    DGGetEdgeDuplicatedPixelsForArea(&yuv, DGMakeRect(-1, -1, 2, 2), buffer.bytes.data(), buffer.rowBytes);
    EXPECT_EQ(yuv.callCount(), 0);
    for (uint8_t b : buffer.bytes)
        ASSERT_EQ(b, kAccessUntouched);
}

// Areas whose far edges do not fit a word touch nothing.
TEST(DGPixelAccess, OverflowingAreasTouchNothing)
{
    PixelTestTiledSource source(DGMakeRect(0, 0, 2, 2), kDGFormatI8, 2, 2);
    uint8_t buffer[4] = { 7, 7, 7, 7 };
    const uint8_t pad = 1;
    // The right edge would be INT64_MAX + 3. If it wrapped to a negative number, clipping against
    // the extent would work with a false edge.
    const DGRect_st area = DGMakeRect(INT64_MAX - 1, 0, 4, 1);
    DGGetPaddedPixelsForArea(&source, area, buffer, 4, &pad);
    DGGetEdgeDuplicatedPixelsForArea(&source, area, buffer, 4);
    // The fill is also called directly, because it has to reject such an area itself and not rely
    // on the read functions.
    fill_rect(area, buffer, 4, area, &pad, 1);
    EXPECT_EQ(buffer[0], 7);
    EXPECT_EQ(buffer[3], 7);
    EXPECT_EQ(source.callCount(), 0);
}

// Threads read and convert their own bands of one source at once (the first
// calls also race on the converters' run-time target choice).
TEST(DGPixelAccess, ConcurrentFloatReads)
{
    // Bands are 8 rows high and tiles 16, so two threads read from each row of tiles at the same
    // time.
    PixelTestTiledSource source(DGMakeRect(0, 0, 64, 32), kDGFormatARGB8, 16, 16);
    source.fillWithPattern();
    std::vector<std::vector<DGRGBAf_t>> bands(4, std::vector<DGRGBAf_t>(64 * 8));
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while threads run. The bands are
    // allocated beforehand and each thread writes only its own, so the output needs no lock.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            DGGetFloatPixels(&source, DGMakeRect(0, t * 8, 64, 8), bands[t].data(), 64 * 16, DGRGBAf_t {});
        });
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(bands[t][65].a, PixelTestTiledSource::patternByte(1, t * 8 + 1, 0) * (1.0f / 255.0f)) << t;
}
