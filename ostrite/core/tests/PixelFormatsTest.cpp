// Pixel-format tables, layout lookups and the tile-table build.

#include "ostrite/core/formats/DGPixelFormats.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// Name lookups give null for an index outside the tables, so a caller must check before printing;
// index 0 is a real entry with its own name.
TEST(DGPixelFormats, NamesAndStates)
{
    EXPECT_EQ(DGFormatName(27), nullptr);
    EXPECT_EQ(DGFormatName(-1), nullptr);
    EXPECT_STREQ(DGFormatName(0), "Invalid Format");
    EXPECT_STREQ(DGFormatName(kDGFormatHostXRGB8), "HostXRGB8");
    EXPECT_STREQ(DGImageStateName(4), "Ready");
    EXPECT_EQ(DGImageStateName(5), nullptr);
    // I1 reports 0 bytes per pixel, so code that divides by this value must rule that format out
    // first.
    EXPECT_EQ(DGFormatBytesPerPixel(kDGFormatI1), 0u);
    EXPECT_EQ(DGFormatBytesPerPixel(kDGFormatRGBAf), 16u);
}

// Bitmap info and Core Image format describe one memory layout per format.
TEST(DGPixelFormats, BitmapInfoMatchesCoreImageLayout)
{
    EXPECT_EQ(DGFormatAlphaInfoPtr[kDGFormatXRGB8], 6u);
    // The value joins a byte order with an alpha code: 0x2000 (32-bit little-endian) | 2
    // (premultiplied first). XRGB8 above has the bare code 6 and no byte order.
    EXPECT_EQ(DGFormatAlphaInfoPtr[kDGFormatHostARGB8], 0x2002u);
    EXPECT_EQ(DGFormatAlphaInfoPtr[kDGFormatHostXRGB8], 0x2006u);
    // A 32-bit ARGB word stored little-endian lies in memory as B, G, R, A, so the two formats
    // must share both table entries.
    EXPECT_EQ(DGFormatsPtr[kDGFormatHostARGB8], DGFormatsPtr[kDGFormatBGRA8]);
    EXPECT_EQ(DGFormatAlphaInfoPtr[kDGFormatHostARGB8], DGFormatAlphaInfoPtr[kDGFormatBGRA8]);
    // HostARGB8 and BGRA8 have the same Core Image format, so the reverse lookup cannot tell them
    // apart and has to settle on BGRA8.
    EXPECT_EQ(DGFormatFromCIFormat(DGFormatsPtr[kDGFormatBGRA8]), kDGFormatBGRA8);
    EXPECT_EQ(DGFormatFromCIFormat(0), kDGFormatNil);
    EXPECT_EQ(DGFormatFloatInfoPtr[kDGFormatIf], 1);
    EXPECT_EQ(DGCMColorSpacesPtr[kDGFormatRGBA16], 0x6A81u);
}

TEST(DGPixelFormats, LayoutLookup)
{
    // bpp / bpc gives the number of components: 64 / 16 = 4, 48 / 16 = 3, 48 / 8 = 6. The row with
    // bpc 0 has no such quotient and must still return a format. The 0x2006 row yields XRGB8
    // although the table lists that value for HostXRGB8, so this lookup is not the table's
    // inverse.
    struct Case {
        const char* label;
        uint32_t info;
        size_t bpp, bpc;
        int expected;
    } cases[] = {
        { "64-bit 16-bit premultiplied first keeps four channels", 2, 64, 16, kDGFormatARGB16 },
        { "32-bit none-skip-last 8-bit", 5, 32, 8, kDGFormatRGBA8 },
        { "48-bit alpha-first 16-bit has no format", 4, 48, 16, kDGFormatNil },
        { "zero bits per component", 0, 32, 0, kDGFormatRGB8 },
        { "skip first with byte order", 0x2006, 32, 8, kDGFormatXRGB8 },
        { "float RGBA", 0x2001, 128, 32, kDGFormatRGBAf },
        { "six components", 0, 48, 8, kDGFormatNil },
        { "alpha info 7", 7, 8, 8, kDGFormatI8 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(DGFormatFromCGInfo(c.info, c.bpp, c.bpc), c.expected);
    }
    EXPECT_EQ(DGFormatFromCGImage(nullptr), kDGFormatNil);
    EXPECT_TRUE(DGByteOrderFromCGImage(nullptr));
}

TEST(DGPixelFormats, ConversionsAndSupport)
{
    // AI16 loses its alpha and RGBh and If widen to four channels. I1 and the unknown index 99
    // both end at ARGB8, so this conversion has a fallback where the provider lookup below can
    // return Nil.
    EXPECT_EQ(DGFormatConvertToCoreGraphics(kDGFormatAI16), kDGFormatI16);
    EXPECT_EQ(DGFormatConvertToCoreGraphics(kDGFormatRGBh), kDGFormatRGBA16);
    EXPECT_EQ(DGFormatConvertToCoreGraphics(kDGFormatIf), kDGFormatRGBAf);
    EXPECT_EQ(DGFormatConvertToCoreGraphics(kDGFormatAI8), kDGFormatI8);
    EXPECT_EQ(DGFormatConvertToCoreGraphics(kDGFormatI1), kDGFormatARGB8);
    EXPECT_EQ(DGFormatConvertToCoreGraphics(99), kDGFormatARGB8);
    EXPECT_TRUE(DGFormatIsSupportedByCoreGraphics(kDGFormatCMYK16));
    EXPECT_FALSE(DGFormatIsSupportedByCoreGraphics(kDGFormatRGB8));
    EXPECT_TRUE(DGFormatIsSupportedByCoreImage(kDGFormatRGBAf));
    EXPECT_FALSE(DGFormatIsSupportedByCoreImage(kDGFormatRGBA8));
    EXPECT_EQ(DGFormatProviderFormatForFormat(kDGFormatI8), kDGFormatARGB8);
    EXPECT_EQ(DGFormatProviderFormatForFormat(kDGFormatCMYK16), kDGFormatRGBA16);
    EXPECT_EQ(DGFormatProviderFormatForFormat(kDGFormatRGBf), kDGFormatNil);
    EXPECT_EQ(DGNativeMasterFormat(), kDGFormatRGBA16);
    EXPECT_EQ(DGNativeJPEGFormat(), kDGFormatRGBA8);
}

TEST(DGPixelFormats, BitmapInfoDescriptions)
{
    EXPECT_EQ(DGFormatDescriptionFromBitmapInfo(0x2002).str(), "premultiplied alpha first, 32-bit little-endian");
    EXPECT_EQ(DGFormatDescriptionFromBitmapInfo(0x3006).str(), "no alpha, skip first, 16-bit big-endian");
    // The alpha code and the byte order are looked up separately, so each part falls back to its
    // own unknown text.
    EXPECT_EQ(DGFormatDescriptionFromBitmapInfo(0x5009).str(), "unknown alpha, Unknown byte-order");
}

TEST(DGPixelFormats, TileTables)
{
    // The budget is 4096 * 2048 = 8388608 bytes per tile. RGB8 takes 1664 * 3 = 4992 bytes a row,
    // and 4992 * 1680 = 8386560 fits; RGBA16 fills the budget exactly with 8192 * 1024. Each row
    // size listed is a multiple of 64.
    ASSERT_TRUE(DGBuildTileTables(4096, 2048));
    struct Case {
        int format;
        uint64_t w, h;
        uint32_t bpr;
    } cases[] = {
        { kDGFormatRGB8, 1664, 1680, 4992 }, { kDGFormatRGBA8, 1440, 1456, 5760 }, { kDGFormatHostXRGB8, 1440, 1456, 5760 },
        { kDGFormatAI16, 1440, 1456, 5760 }, { kDGFormatRGB16, 1184, 1180, 7104 }, { kDGFormatRGBA16, 1024, 1024, 8192 },
        { kDGFormatCMYK16, 1024, 1024, 8192 }, { kDGFormatRGBf, 832, 840, 9984 }, { kDGFormatRGBAf, 724, 724, 11584 },
        { kDGFormatI8, 2880, 2912, 2880 }, { kDGFormatAI8, 2048, 2048, 4096 }, { kDGFormatIh, 2048, 2048, 4096 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(DGFormatName(c.format));
        EXPECT_EQ(tileSizeForFormat(c.format), DGMakeSize(c.w, c.h));
        EXPECT_EQ(tileBPRForFormat(c.format), c.bpr);
    }
    EXPECT_EQ(tileSizeForFormat(kDGFormatYCbYCr8), DGZeroSize);
    EXPECT_EQ(tileSizeForFormat(kDGFormatI1), DGZeroSize);
    EXPECT_EQ(tileBPRForFormat(27), 0u);

    ASSERT_TRUE(DGBuildTileTables(4096, 16));
    // Here the budget is 65536 bytes and a row is padded: 149 * 3 = 447 becomes 448, and 448 * 144
    // = 64512.
    EXPECT_EQ(tileSizeForFormat(kDGFormatRGB8), DGMakeSize(149, 144));
    EXPECT_EQ(tileBPRForFormat(kDGFormatRGB8), 448u);

    // A budget past 32 bits is refused and the tables stay as they were.
    EXPECT_FALSE(DGBuildTileTables(0x10000, 0x10000));
    EXPECT_EQ(tileBPRForFormat(kDGFormatRGB8), 448u);
    // The tables outlive the test, so the larger budget is put back for tests that run later in
    // the same process.
    ASSERT_TRUE(DGBuildTileTables(4096, 2048));
}

TEST(DGPixelFormats, FillsStayInsideTheLength)
{
    std::vector<unsigned char> buffer(16, 0xEE);
    // The unit 0x0201 is stored low byte first as 1, 2. Five bytes take two whole units and the
    // first byte of a third, and byte 5 keeps its 0xEE.
    DGMemFormatFill(buffer.data(), 5, 0x0201, kDGFormatRGBA16);  // 2-byte units, odd length
    EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + 6),
        (std::vector<unsigned char> { 1, 2, 1, 2, 1, 0xEE }));
    DGMemFormatFill(buffer.data(), 16, 0x7F, kDGFormatI1);  // no whole byte per component
    EXPECT_EQ(buffer[6], 0xEE);

    std::vector<unsigned char> words(12, 0xEE);
    // Seven bytes hold one whole float. The three left over stay untouched, whereas the format
    // fill above writes part of a unit.
    EXPECT_EQ(DGMemFloatFill(words.data(), 7, 1.5), words.data());
    float first;
    std::memcpy(&first, words.data(), 4);
    EXPECT_EQ(first, 1.5f);
    EXPECT_EQ(words[4], 0xEE);
}
