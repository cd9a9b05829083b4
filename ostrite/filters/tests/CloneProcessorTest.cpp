// The clone processor: per-format blends (single-precision arithmetic,
// alpha, pad bytes), cloning between memory buffers through a stroke,
// buffer reuse across areas, pressure, clipping and the held destination.

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/pixels/DGBufferProcessors.hpp"
#include "ostrite/filters/retouch/DGCloneProcessor.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(CloneBlend, PixelsMixInSinglePrecisionPerFormat)
{
    // One pixel per case: src and dst hold its bytes in the channel order of the format, and mask
    // is its coverage from 0 to 255, which the opacity scales further.
    struct Case {
        const char* label;
        int format;
        std::vector<uint8_t> src, dst;
        uint8_t mask;
        double opacity;
        std::vector<uint8_t> expected;
    };
    // Exact arithmetic for 0 over 255 at mask 128 gives 255 × 127/255 = 127. The expected 126 fits
    // a single-precision product just under 127 whose fraction is dropped, so rounding or double
    // precision would change these bytes. Alpha is copied from the source at full mask and full
    // opacity, becomes 255 on a partial blend, and stays as it was at mask 0. At opacity 0.99 the
    // colour is 252.45, stored as 252.
    const Case cases[] = {
        { "RGBA8 half mask, 255 over 0", kDGFormatRGBA8, { 255, 255, 255, 10 }, { 0, 0, 0, 20 },
            128, 1, { 128, 128, 128, 255 } },
        { "RGBA8 half mask, 0 over 255", kDGFormatRGBA8, { 0, 0, 0, 10 }, { 255, 255, 255, 20 },
            128, 1, { 126, 126, 126, 255 } },
        { "RGBA8 full mask copies alpha", kDGFormatRGBA8, { 1, 2, 3, 4 }, { 9, 9, 9, 9 }, 255, 1,
            { 1, 2, 3, 4 } },
        { "RGBA8 full mask below full opacity blends", kDGFormatRGBA8, { 255, 255, 255, 4 },
            { 0, 0, 0, 9 }, 255, 0.99, { 252, 252, 252, 255 } },
        { "uncovered pixel stays", kDGFormatRGBA8, { 1, 2, 3, 4 }, { 9, 9, 9, 9 }, 0, 1,
            { 9, 9, 9, 9 } },
        { "ARGB8 alpha first", kDGFormatARGB8, { 10, 255, 255, 255 }, { 20, 0, 0, 0 }, 128, 1,
            { 255, 128, 128, 128 } },
        { "XRGB8 pad kept", kDGFormatXRGB8, { 1, 255, 255, 255 }, { 77, 0, 0, 0 }, 128, 1,
            { 77, 128, 128, 128 } },
        { "XRGB8 pad kept on copy", kDGFormatXRGB8, { 1, 5, 6, 7 }, { 77, 0, 0, 0 }, 255, 1,
            { 77, 5, 6, 7 } },
        { "BGRX8 pad kept", kDGFormatBGRX8, { 5, 6, 7, 1 }, { 0, 0, 0, 66 }, 255, 1,
            { 5, 6, 7, 66 } },
        { "RGB8 no alpha", kDGFormatRGB8, { 255, 0, 255 }, { 0, 255, 0 }, 128, 1,
            { 128, 126, 128 } },
        { "I8", kDGFormatI8, { 255 }, { 0 }, 128, 1, { 128 } },
        { "half float is not blended", kDGFormatRGBAh, { 1, 2, 3, 4, 5, 6, 7, 8 },
            { 9, 9, 9, 9, 9, 9, 9, 9 }, 255, 1, { 9, 9, 9, 9, 9, 9, 9, 9 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> dst = c.dst;
        const uint8_t mask = c.mask;
        // The pixel is 1 by 1, so the row strides of 64 do not step past the short vectors.
        DGCloneBlendPixels(c.format, 1, 1, c.src.data(), 64, dst.data(), 64, &mask, 64, c.opacity);
        EXPECT_EQ(dst, c.expected);
    }

    // Float pixels: results limited to 1, alpha to its maximum.
    const float src[4] = { 3.0f, 0.5f, 0.0f, 0.2f };
    // With weight 128/255 red would be about 2.004 and is cut to 1, green mixes 0.5 with 0.5, and
    // blue keeps 127/255 of its old 1. Alpha becomes 1 instead of a mix of 0.2 and 0.1.
    float dst[4] = { 1.0f, 0.5f, 1.0f, 0.1f };
    const uint8_t mask = 128;
    DGCloneBlendPixels(kDGFormatRGBAf, 1, 1, reinterpret_cast<const uint8_t*>(src), 16,
        reinterpret_cast<uint8_t*>(dst), 16, &mask, 1, 1);
    EXPECT_EQ(dst[0], 1.0f);
    EXPECT_FLOAT_EQ(dst[1], 0.5f);
    EXPECT_NEAR(dst[2], 127.0f / 255.0f, 1e-6);
    EXPECT_EQ(dst[3], 1.0f);
    const uint16_t src16[3] = { 65535, 0, 65535 };
    uint16_t dst16[3] = { 0, 65535, 0 };
    const uint8_t full = 255;
    // Strides are in bytes: three 16-bit channels make 6. At full coverage the middle channel must
    // drop from 65535 to exactly 0, with no trace of the old value.
    DGCloneBlendPixels(kDGFormatRGB16, 1, 1, reinterpret_cast<const uint8_t*>(src16), 6,
        reinterpret_cast<uint8_t*>(dst16), 6, &full, 1, 1);
    EXPECT_EQ(dst16[1], 0);
}

// RGBA8 buffers over extents, with a source pattern.
struct Buffer {
    DGRect_st extent;
    std::vector<uint8_t> bytes;
    fnd::Ref<DGBufferProcessingAdapter> adapter;
    // The adapter is given a pointer into bytes, so the vector must be filled first and not be
    // resized afterwards.
    explicit Buffer(DGRect_st e, uint8_t fill)
        : extent(e)
        , bytes(e.size.width * e.size.height * 4, fill)
    {
        adapter = DGBufferProcessingAdapter::initWithExtent(
            e, bytes.data(), int64_t(e.size.width * 4), kDGFormatRGBA8);
    }
    const uint8_t* at(int64_t x, int64_t y) const
    {
        // Rows are packed with no padding, and coordinates are relative to the extent's origin. In
        // a 64-wide buffer at the origin, (2, 1) is byte (64 + 2) × 4 = 264. There is no bounds
        // check, so the caller must stay inside the extent.
        return &bytes[(size_t(y - extent.origin.y) * extent.size.width
                          + size_t(x - extent.origin.x))
            * 4];
    }
};

Buffer patternSource()
{
    Buffer source(DGMakeRect(0, 0, 64, 48), 0);
    for (int64_t y = 0; y < 48; ++y)
        for (int64_t x = 0; x < 64; ++x) {
            uint8_t* p = const_cast<uint8_t*>(source.at(x, y));
            // The largest values are 63 × 3 = 189 and 47 × 5 = 235, so neither channel wraps and
            // no two pixels are alike. The constant blue of 200 marks a cloned pixel in a
            // destination filled with 0.
            p[0] = uint8_t(x * 3);
            p[1] = uint8_t(y * 5);
            p[2] = 200;
            p[3] = 255;
        }
    // Returning moves the buffer or builds it in place, so the pixel storage keeps its address and
    // the adapter stays valid. A copied Buffer would have an adapter still pointing at the first
    // one's bytes.
    return source;
}

// A one-point stroke, full opacity, hard edge; stroke y counts from the last row up.
fnd::Ref<DGMutableBrushStroke> dab(double x, double strokeY, double radius, float pressure = 1)
{
    auto stroke = DGMutableBrushStroke::initWithRadius(radius, 0, 1);
    stroke->appendPoint({ x, strokeY, pressure });
    return stroke;
}

TEST(CloneProcessor, DestinationTakesTheSourceAtTheOffsetUnderTheStroke)
{
    Buffer source = patternSource();
    for (DGPoint_st offset : { DGPoint_st { 0, 0 }, DGPoint_st { 6, -4 } }) {
        SCOPED_TRACE(offset.x);
        Buffer dest(DGMakeRect(0, 0, 64, 48), 0);
        // Engine pixel (20, 30) is stroke pixel (20, 48 − 1 − 30).
        auto processor
            = DGCloneProcessor::initWithOffset(offset, dest.adapter, dab(20, 17, 6), true);
        ASSERT_TRUE(processor);
        source.adapter->processConstPixelsInArea(source.extent, processor.get());
        // The offset is added to the destination position to find the source: with (6, -4), pixel
        // (20, 30) takes (26, 26).
        EXPECT_EQ(0, std::memcmp(dest.at(20, 30), source.at(20 + offset.x, 30 + offset.y), 4));
        EXPECT_EQ(0, std::memcmp(dest.at(22, 28), source.at(22 + offset.x, 28 + offset.y), 4));
        const uint8_t zero[4] = { 0, 0, 0, 0 };
        // Row 40 is 10 rows from the centre, beyond the radius of 6.
        EXPECT_EQ(0, std::memcmp(dest.at(20, 40), zero, 4)); // outside the stroke
        EXPECT_EQ(0, std::memcmp(dest.at(40, 30), zero, 4));
    }
}

TEST(CloneProcessor, LaterAreasShowNoneOfTheEarlierStamps)
{
    Buffer source = patternSource();
    Buffer dest(DGMakeRect(0, 0, 64, 48), 0);
    // The stroke reaches the top-left area only.
    auto processor = DGCloneProcessor::initWithOffset({ 0, 0 }, dest.adapter, dab(8, 39, 6), true);
    ASSERT_TRUE(processor);
    // Stroke y 39 is row 48 − 1 − 39 = 8, so the dab of radius 6 lies wholly inside this first
    // area.
    source.adapter->processConstPixelsInArea(DGMakeRect(0, 0, 32, 24), processor.get());
    EXPECT_EQ(dest.at(8, 8)[2], 200);
    // The same processor now gets a smaller area far from the dab. Its local position (8, 8) is
    // pixel (48, 38), so a stamp left over in a reused buffer would show up inside the checked
    // block.
    source.adapter->processConstPixelsInArea(DGMakeRect(40, 30, 16, 12), processor.get());
    for (int64_t y = 30; y < 42; ++y)
        for (int64_t x = 40; x < 56; ++x)
            ASSERT_EQ(dest.at(x, y)[2], 0) << x << "," << y;
}

TEST(CloneProcessor, PressureScalesTheRadius)
{
    Buffer source = patternSource();
    Buffer dest(DGMakeRect(0, 0, 64, 48), 0);
    // Pressure 0.5 turns radius 10 into 5, and stroke y 23 puts the centre on row 24.
    auto processor
        = DGCloneProcessor::initWithOffset({ 0, 0 }, dest.adapter, dab(30, 23, 10, 0.5f), true);
    source.adapter->processConstPixelsInArea(source.extent, processor.get());
    EXPECT_EQ(dest.at(30, 24)[2], 200);
    EXPECT_EQ(dest.at(30 + 7, 24)[2], 0); // inside 10, outside 5
}

TEST(CloneProcessor, RefusesMismatchesAndHoldsItsDestination)
{
    Buffer source = patternSource();
    // A destination of another format is left alone.
    std::vector<uint8_t> rgb(64 * 48 * 3, 0);
    auto rgbDest = DGBufferProcessingAdapter::initWithExtent(
        DGMakeRect(0, 0, 64, 48), rgb.data(), 64 * 3, kDGFormatRGB8);
    // The dab covers pixels of this destination, so zeros afterwards come from the format
    // mismatch, three bytes a pixel against the source's four.
    auto mismatched = DGCloneProcessor::initWithOffset({ 0, 0 }, rgbDest, dab(20, 20, 8), true);
    source.adapter->processConstPixelsInArea(source.extent, mismatched.get());
    EXPECT_TRUE(std::all_of(rgb.begin(), rgb.end(), [](uint8_t b) { return b == 0; }));

    // An offset that moves every area off the destination writes nothing.
    Buffer dest(DGMakeRect(0, 0, 64, 48), 0);
    // INT64_MIN cannot be negated in 64 bits, so moving an area by this offset also tests the
    // range handling of the coordinate arithmetic.
    auto far
        = DGCloneProcessor::initWithOffset({ INT64_MIN, 0 }, dest.adapter, dab(20, 20, 8), true);
    source.adapter->processConstPixelsInArea(source.extent, far.get());
    EXPECT_TRUE(
        std::all_of(dest.bytes.begin(), dest.bytes.end(), [](uint8_t b) { return b == 0; }));

    // A brush stroke is an object but no pixel buffer, so creation must return null.
    EXPECT_FALSE(
        DGCloneProcessor::initWithOffset({ 0, 0 }, fnd::make<DGBrushStroke>(), dab(1, 1, 1), true));

    // The processor keeps the destination alive after the caller lets go.
    auto owned = std::make_unique<Buffer>(DGMakeRect(0, 0, 64, 48), 0);
    auto processor
        = DGCloneProcessor::initWithOffset({ 0, 0 }, owned->adapter, dab(20, 20, 8), true);
    // A raw pointer adds no reference, which keeps the count below meaningful: once the buffer
    // drops its own, the one left is the processor's.
    fnd::Object* adapter = owned->adapter.get();
    owned->adapter = nullptr;
    EXPECT_EQ(adapter->retainCount(), 1u);
    source.adapter->processConstPixelsInArea(source.extent, processor.get());
    // The Buffer itself is still alive, so its bytes can be read. Stroke y 20 is row 27, the
    // centre of the dab.
    EXPECT_EQ(owned->at(20, 27)[2], 200);
}

} // namespace
