// Page geometry: default row bytes, raster sizes in 64 bits, and the
// quarter turns of raw 8-bit rasters behind page rotation.

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/pages/DGImagePageGeometry.hpp"
#include "ostrite/core/pages/detail/DGRasterRotation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

// Width times pixel size is rounded up to a multiple of 64: 100 pixels of 3 bytes are 300, giving
// 320, and 17 of 4 are 68, giving 128. An exact 64 gains nothing, and a width of zero stays 0.
TEST(DGImagePageGeometry, DefaultRowBytesArePaddedTo64)
{
    struct Case {
        int format;
        uint64_t width;
        uint64_t rowBytes;
    };
    const Case cases[] = {
        { kDGFormatRGB8, 100, 320 },
        { kDGFormatARGB8, 1000, 4032 },
        { kDGFormatRGBA16, 100, 832 },
        { kDGFormatARGB8, 1, 64 },
        { kDGFormatARGB8, 16, 64 },
        { kDGFormatARGB8, 17, 128 },
        { kDGFormatRGBAf, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << DGFormatName(c.format) << " width " << c.width);
        // The origin is off zero on purpose, as the sizes must depend on width and height alone.
        const DGRect_st rect = DGMakeRect(-5, 7, c.width, 3);
        EXPECT_EQ(bytesPerRowForRectAndFormat(rect, c.format), c.rowBytes);
        // A last argument of 0 selects the padded default row bytes; a nonzero one, like the 1000
        // further down, is used as it stands.
        EXPECT_EQ(bytesForRectAndFormat(rect, c.format, 0), c.rowBytes * 3);
    }
    EXPECT_EQ(bytesForRectAndFormat(DGMakeRect(0, 0, 100, 10), kDGFormatRGB8, 1000), 10000u);
}

// Sizes that do not fit 32 bits are reported as they are (or saturated),
// never wrapped into small numbers.
TEST(DGImagePageGeometry, HugeSizesDoNotWrap)
{
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // 100000 pixels of 8 bytes are already a multiple of 64, so no padding is added. The product,
    // 80 billion, fits 64 bits but not 32.
    EXPECT_EQ(bytesForRectAndFormat(DGMakeRect(0, 0, 100000, 100000), kDGFormatRGBA16, 0), 800000ull * 100000ull);
    EXPECT_FALSE(DGPageBytesFitBacking(800000ull * 100000ull));
    // Here the product overflows even 64 bits, so the result sticks at the maximum.
    EXPECT_EQ(bytesPerRowForRectAndFormat(DGMakeRect(0, 0, max / 2, 1), kDGFormatRGBAf), max);
    EXPECT_EQ(bytesForRectAndFormat(DGMakeRect(0, 0, 1, max), kDGFormatRGB8, 0), max);
    // The limit itself is still allowed and one byte more is not; it must also fit 32 bits.
    EXPECT_TRUE(DGPageBytesFitBacking(DGMaximumPageBytes()));
    EXPECT_FALSE(DGPageBytesFitBacking(DGMaximumPageBytes() + 1));
    EXPECT_LE(DGMaximumPageBytes(), std::numeric_limits<uint32_t>::max());
}

namespace {

// A raster of `width` x `height` pixels of `bytes` bytes whose every pixel
// encodes its own position.
struct PageGeometryTestRaster {
    std::vector<uint8_t> bytes;
    // Its buffer pointer leads into bytes above. Moving the struct keeps that valid, but a copy
    // would still point to the original's vector.
    DGImageData data;
};

PageGeometryTestRaster makePageGeometryPositionRaster(int format, uint64_t width, uint64_t height, uint64_t pad)
{
    const uint64_t p = DGFormatBytesPerPixel(format);
    PageGeometryTestRaster r;
    r.data.size = DGMakeSize(width, height);
    r.data.rowBytes = static_cast<uint32_t>(width * p + pad);
    r.data.format = format;
    r.data.byteOrder = 1;
    // Padding gets a value no pixel of these small rasters uses, so a turn that reads past a row's
    // end is noticed.
    r.bytes.assign(r.data.rowBytes * height, 0xEE);
    for (uint64_t y = 0; y < height; ++y) {
        for (uint64_t x = 0; x < width; ++x) {
            uint8_t* px = r.bytes.data() + y * r.data.rowBytes + x * p;
            // Pixel (2, 1) becomes 255, 33, 17, 3. Three-byte formats leave out the leading 255,
            // and pixels longer than four bytes repeat the pattern.
            const uint8_t v[4] = { 255, uint8_t(x * 16 + 1), uint8_t(y * 16 + 1), uint8_t(x + y) };
            for (uint64_t i = 0; i < p; ++i)
                px[i] = p == 3 ? v[i + 1] : v[i % 4];
        }
    }
    // Set after the vector has its final size, since growing it could move the bytes.
    r.data.buffer = r.bytes.data();
    return r;
}

} // namespace

// Three counter-clockwise quarter turns are one clockwise turn: the top row
// becomes the right column. Odd and even heights take the two turning paths.
TEST(DGImagePageGeometry, RasterQuarterTurnsMovePixels)
{
    for (int format : { kDGFormatARGB8, kDGFormatRGB8 }) {
        for (uint64_t height : { 4u, 3u }) {
            SCOPED_TRACE(testing::Message() << DGFormatName(format) << " height " << height);
            const uint64_t width = 6;
            // The 5 bytes of padding make source rows 29 or 23 bytes long, so the turn cannot
            // assume packed or aligned rows.
            auto src = makePageGeometryPositionRaster(format, width, height, 5);
            pages_detail::RotatedRaster turned;
            ASSERT_TRUE(pages_detail::rotateRasterByQuarters(src.data, 3, &turned));
            EXPECT_EQ(turned.width, height);
            EXPECT_EQ(turned.height, width);
            EXPECT_EQ(turned.rowBytes, 64u);
            std::vector<uint8_t> stored(turned.height * 64, 0);
            ASSERT_TRUE(pages_detail::storeRotatedRaster(turned, format, stored.data(), 64));
            const uint64_t p = DGFormatBytesPerPixel(format);
            for (uint64_t y = 0; y < turned.height; ++y) {
                for (uint64_t x = 0; x < turned.width; ++x) {
                    const uint8_t* got = stored.data() + y * 64 + x * p;
                    // Inverse mapping of a clockwise turn: target (x, y) comes from source column
                    // y, row height - 1 - x. With height 4, target (3, 0) is source (0, 0) and
                    // target (0, 0) is source (0, 3).
                    const uint8_t* want = src.bytes.data() + (height - 1 - x) * src.data.rowBytes + y * p;
                    for (uint64_t i = 0; i < p; ++i)
                        ASSERT_EQ(got[i], want[i]) << "at " << x << "," << y << " byte " << i;
                }
            }
        }
    }
}

TEST(DGImagePageGeometry, RasterTurnsRefuseOtherFormatsAndEmptyRasters)
{
    auto src = makePageGeometryPositionRaster(kDGFormatRGBA16, 4, 4, 0);
    pages_detail::RotatedRaster turned;
    EXPECT_FALSE(pages_detail::rotateRasterByQuarters(src.data, 1, &turned));
    auto empty = makePageGeometryPositionRaster(kDGFormatARGB8, 0, 4, 0);
    EXPECT_FALSE(pages_detail::rotateRasterByQuarters(empty.data, 1, &turned));
    // The same result object went through both refusals and must still hold no bytes.
    EXPECT_FALSE(turned.bytes);
}
