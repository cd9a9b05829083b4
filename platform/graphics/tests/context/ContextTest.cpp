// Bitmap contexts: layouts, geometry checks, state, fills and clears.

#include "cg/Context.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Draws into small bitmaps and checks the memory that results. The colour space helpers feed
// createBitmap, which gives either a context or null; the drawing tests then set a fill colour,
// fill or clear rectangles, and read pixels through their own buffer or through data(). User space
// starts at the bottom left while memory starts with the top row, so the expected offsets flip y.
// Transform, clip and fill colour are state kept in the context, so the order of calls decides
// what a fill does.
fnd::Ref<cg::ColorSpace> ctxSRGB() { return cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB); }
fnd::Ref<cg::ColorSpace> ctxGray() { return cg::ColorSpace::createWithName(cg::kCGColorSpaceGenericGray); }
fnd::Ref<cg::ColorSpace> ctxCMYK() { return cg::ColorSpace::createWithName(cg::kCGColorSpaceGenericCMYK); }

} // namespace

TEST(Context, OpensForTheDrawingLayoutsOnly)
{
    struct Case {
        const char* label;
        size_t bpc;
        fnd::Ref<cg::ColorSpace> space;
        uint32_t info;
        bool opens;
        // Stays 0 for refused layouts, where there is no context to measure.
        size_t bitsPerPixel;
    } cases[] = {
        { "RGBA8", 8, ctxSRGB(), 1, true, 32 },
        { "ARGB8", 8, ctxSRGB(), 2, true, 32 },
        { "XRGB8 (6)", 8, ctxSRGB(), 6, true, 32 },
        { "BGRA8", 8, ctxSRGB(), 0x2002, true, 32 },
        { "BGRX8", 8, ctxSRGB(), 0x2006, true, 32 },
        { "RGBX big-endian", 8, ctxSRGB(), 0x4005, true, 32 },
        { "RGBA16", 16, ctxSRGB(), 0x1001, true, 64 },
        { "RGBA float", 32, ctxSRGB(), 0x2101, true, 128 },
        { "I8", 8, ctxGray(), 0, true, 8 },
        { "I16", 16, ctxGray(), 0x1000, true, 16 },
        { "CMYK8", 8, ctxCMYK(), 0, true, 32 },
        { "CMYK16", 16, ctxCMYK(), 0x1000, true, 64 },
        { "24-bit RGB", 8, ctxSRGB(), 0, false, 0 },
        { "straight alpha", 8, ctxSRGB(), 3, false, 0 },
        { "gray with alpha", 8, ctxGray(), 1, false, 0 },
        { "CMYK with alpha", 8, ctxCMYK(), 1, false, 0 },
        { "32-bit integers", 32, ctxSRGB(), 1, false, 0 },
        { "no colour space", 8, nullptr, 1, false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A null buffer makes the context bring its own memory, and a row size of 0 lets it choose
        // the row length. The check below expects tight rows: 4 pixels of RGBA16 take 4 * 64 / 8 =
        // 32 bytes.
        auto context = cg::Context::createBitmap(nullptr, 4, 3, c.bpc, 0, c.space, c.info);
        EXPECT_EQ(bool(context), c.opens);
        if (context) {
            EXPECT_EQ(context->bitsPerPixel(), c.bitsPerPixel);
            EXPECT_EQ(context->bytesPerRow(), 4 * c.bitsPerPixel / 8);
        }
    }
}

TEST(Context, OneBytePixelsWithAnRGBSpaceCannotBeDrawnInto)
{
    // 16 bytes per row for 16 pixels leaves one byte per pixel, too little for the three
    // components of an RGB space.
    std::vector<uint8_t> buffer(16 * 16);
    EXPECT_FALSE(cg::Context::createBitmap(buffer.data(), 16, 16, 8, 16, ctxSRGB(), 0));
}

TEST(Context, BadGeometryGivesNullWithTheBufferUntouched)
{
    // Exactly 4 rows of 16 bytes, the size the 4 x 4 cases would need, prefilled so that a stray
    // write shows.
    std::vector<uint8_t> buffer(64, 0xAB);
    const size_t huge = SIZE_MAX / 4;
    EXPECT_FALSE(cg::Context::createBitmap(buffer.data(), 0, 4, 8, 16, ctxSRGB(), 1));
    EXPECT_FALSE(cg::Context::createBitmap(buffer.data(), 4, 0, 8, 16, ctxSRGB(), 1));
    // One byte short: 4 pixels of 4 bytes need a row of 16.
    EXPECT_FALSE(cg::Context::createBitmap(buffer.data(), 4, 4, 8, 15, ctxSRGB(), 1));
    // With a 64-bit size_t, this width times 4 bytes just fits, but times 32 bits it wraps, so the
    // row size must be worked out with an overflow check.
    EXPECT_FALSE(cg::Context::createBitmap(buffer.data(), huge, 4, 8, 0, ctxSRGB(), 1));
    // Here the row is fine and the product of height and row bytes overflows.
    EXPECT_FALSE(cg::Context::createBitmap(buffer.data(), 4, huge, 8, 16, ctxSRGB(), 1));
    // 2^30 rows of 2^33 bytes make 2^63 bytes, which fits a 64-bit size_t but is more than an
    // allocation can give, so this must end in null as well.
    EXPECT_FALSE(cg::Context::createBitmap(nullptr, 1u << 30, 1u << 30, 16, 0, ctxSRGB(), 0x1001));
    for (uint8_t b : buffer)
        ASSERT_EQ(b, 0xAB);
}

TEST(Context, OwnMemoryStartsZeroed)
{
    auto context = cg::Context::createBitmap(nullptr, 33, 7, 16, 0, ctxSRGB(), 0x1001);
    ASSERT_TRUE(context);
    const auto* bytes = static_cast<const uint8_t*>(context->data());
    // Taking the row length from the context covers row padding too, should there be some.
    for (size_t i = 0; i < context->bytesPerRow() * 7; ++i)
        ASSERT_EQ(bytes[i], 0);
}

TEST(Context, FillsCountFromTheBottomLeftWithExactEdgeCoverage)
{
    std::vector<uint8_t> buffer(4 * 4 * 4, 0);
    auto context = cg::Context::createBitmap(buffer.data(), 4, 4, 8, 16, ctxSRGB(), 2); // ARGB8
    ASSERT_TRUE(context);
    context->setRGBFillColor(1, 0, 0, 1);
    context->fillRect(fnd::makeRect(0, 0, 4, 1)); // the bottom row: memory row 3
    for (int x = 0; x < 4; ++x) {
        // Row 3 starts at byte 3 * 4 * 4 = 48, and in ARGB8 the first byte of a pixel is its
        // alpha.
        EXPECT_EQ(buffer[(3 * 4 + x) * 4 + 0], 255); // A
        EXPECT_EQ(buffer[(3 * 4 + x) * 4 + 1], 255); // R
        EXPECT_EQ(buffer[(0 * 4 + x) * 4 + 0], 0);
    }
    context->setGrayFillColor(1, 1);
    context->fillRect(fnd::makeRect(0.5, 3, 1, 1)); // half of pixels 0 and 1 of the top row
    // The rectangle spans x 0.5 to 1.5, so each of the two pixels gets coverage 0.5, and 0.5 * 255
    // = 127.5 rounds up to 128.
    EXPECT_EQ(buffer[0 * 4 + 0], 128);
    EXPECT_EQ(buffer[1 * 4 + 0], 128);
    EXPECT_EQ(buffer[2 * 4 + 0], 0);
}

TEST(Context, StateClipAndTransforms)
{
    auto context = cg::Context::createBitmap(nullptr, 8, 8, 8, 0, ctxGray(), 0);
    ASSERT_TRUE(context);
    auto* px = static_cast<uint8_t*>(context->data());
    context->saveGState();
    context->translateCTM(2, 2);
    // The clip is given in user space and passes through the current transform, so it must come
    // after the translation to land on these device pixels.
    context->clipToRect(fnd::makeRect(0, 0, 2, 2)); // device (2, 2)-(4, 4)
    context->setGrayFillColor(1, 1);
    // Far larger than the bitmap on purpose: the clip alone decides which pixels light up.
    context->fillRect(fnd::makeRect(-10, -10, 100, 100));
    EXPECT_EQ(context->getCTM(), (cg::AffineTransform { 1, 0, 0, 1, 2, 2 }));
    // Brings back the transform, the clip and the fill colour together. If the clip stayed, the
    // fill of the top row further down would be cut off.
    context->restoreGState();
    EXPECT_EQ(context->getCTM(), cg::AffineTransform {});
    int lit = 0;
    for (int i = 0; i < 64; ++i)
        lit += px[i] == 255;
    EXPECT_EQ(lit, 4);
    EXPECT_EQ(px[(8 - 3) * 8 + 2], 255); // device (2, 2) is memory row 5
    EXPECT_EQ(px[(8 - 4) * 8 + 3], 255);

    // A quarter turn about the centre moves a fill from the right edge to the top edge.
    context->clearRect(fnd::makeRect(0, 0, 8, 8));
    // Each call applies to points before the ones made earlier, so a point is moved by (-4, -4),
    // turned, then moved back. Corner (8, 0) becomes (4, -4), turns to (4, 4) and ends at (8, 8).
    context->translateCTM(4, 4);
    context->rotateCTM(M_PI / 2);
    context->translateCTM(-4, -4);
    // Plain cos(M_PI / 2) gives about 6e-17 in double. The exact zero keeps turned edges on pixel
    // boundaries.
    EXPECT_EQ(context->getCTM().m11, 0.0);
    context->setGrayFillColor(1, 1); // the fill colour went with the restored state
    context->fillRect(fnd::makeRect(7, 0, 1, 8)); // becomes the top row
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(px[x], 255);
    // First pixel of the second memory row: the turned fill is one pixel high and must not spill
    // over.
    EXPECT_EQ(px[8], 0);
}

TEST(Context, RotatedFillsHaveAnalyticCoverage)
{
    auto context = cg::Context::createBitmap(nullptr, 16, 16, 32, 0, ctxGray(), 0x2100); // gray float
    ASSERT_TRUE(context);
    context->translateCTM(8, 8);
    context->rotateCTM(M_PI / 4);
    context->setGrayFillColor(1, 1);
    // Half the diagonal is about 4.24, so the turned square around (8, 8) stays inside the 16 x 16
    // bitmap and none of its area is lost.
    context->fillRect(fnd::makeRect(-3, -3, 6, 6)); // area 36
    const auto* px = static_cast<const float*>(context->data());
    double sum = 0;
    for (int i = 0; i < 256; ++i)
        sum += px[i];
    // With white at full alpha a pixel's value is its coverage, so the sum is the area. Float
    // pixels keep 8-bit rounding out of the total.
    EXPECT_NEAR(sum, 36.0, 1e-3);
}

TEST(Context, ClearUsesCopyAndBlendFillsSourceOver)
{
    auto context = cg::Context::createBitmap(nullptr, 2, 1, 8, 0, ctxSRGB(), 1); // RGBA8
    ASSERT_TRUE(context);
    auto* px = static_cast<uint8_t*>(context->data());
    context->setRGBFillColor(0, 0, 1, 1);
    context->fillRect(fnd::makeRect(0, 0, 2, 1));
    context->setGrayFillColor(0, 0.5);
    context->fillRect(fnd::makeRect(0, 0, 1, 1));
    // Source over keeps 1 - 0.5 of what is below: 255 * 0.5 = 127.5, rounded to 128. Alpha becomes
    // 0.5 + 1 * 0.5 = 1, hence 255 in the next check.
    EXPECT_EQ(px[2], 128); // blue halved by black at alpha 0.5
    EXPECT_EQ(px[3], 255);
    context->clearRect(fnd::makeRect(1, 0, 1, 1));
    // Blending a transparent colour over the blue pixel would leave it blue, so four zero bytes
    // show that the clear replaces.
    EXPECT_EQ(std::vector<uint8_t>(px + 4, px + 8), std::vector<uint8_t>(4, 0));
}

TEST(Context, CMYKContextsTakeFills)
{
    auto context = cg::Context::createBitmap(nullptr, 2, 2, 8, 0, ctxCMYK(), 0);
    ASSERT_TRUE(context);
    // A gray colour in a CMYK context has to be converted: gray 0 ends up in the fourth byte, the
    // black component.
    context->setGrayFillColor(0, 1);
    context->fillRect(fnd::makeRect(0, 0, 2, 2));
    const auto* px = static_cast<const uint8_t*>(context->data());
    EXPECT_EQ(px[3], 255); // full black ink
}

TEST(Context, ImageOfTheContentIsIndependentOfLaterDrawing)
{
    std::vector<uint8_t> buffer(3 * 8, 0xCD); // rows with 4 bytes of padding
    auto context = cg::Context::createBitmap(buffer.data(), 1, 3, 8, 8, ctxSRGB(), 1);
    ASSERT_TRUE(context);
    context->clearRect(fnd::makeRect(0, 0, 1, 3));
    context->setRGBFillColor(0, 1, 0, 1);
    // y = 2 is the top of three rows, so the green pixel sits in memory row 0.
    context->fillRect(fnd::makeRect(0, 2, 1, 1));
    auto image = context->createImage();
    ASSERT_TRUE(image);
    // Paints the whole context green after the image was taken. If the image shared the buffer,
    // its last two rows would turn green as well.
    context->fillRect(fnd::makeRect(0, 0, 1, 3));
    EXPECT_EQ(image->bytesPerRow(), 4u); // tight rows: the padding is not handed on
    auto data = image->dataProvider()->copyData();
    const std::vector<uint8_t> expected { 0, 255, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0 };
    EXPECT_EQ(data->vector(), expected);
}
