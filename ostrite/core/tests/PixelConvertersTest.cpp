// Converters to and from RGBA float: component positions of every layout,
// exact round trips, truncation and clamping, luminance, pad bytes, in-place
// conversion and strides.

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/pixels/DGPixelConverters.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// One integer or float layout: component size in bytes, stored components,
// and where R, G, B and A sit (-1: none; gray layouts have one component).
struct ConverterLayout {
    const char* name;
    int format;
    int componentBytes;
    int components;
    int r, g, b, a;
};

constexpr ConverterLayout kConverterLayouts[] = {
    { "RGB8", kDGFormatRGB8, 1, 3, 0, 1, 2, -1 },     { "RGB16", kDGFormatRGB16, 2, 3, 0, 1, 2, -1 },
    { "RGBf", kDGFormatRGBf, 4, 3, 0, 1, 2, -1 },     { "RGBA8", kDGFormatRGBA8, 1, 4, 0, 1, 2, 3 },
    { "RGBA16", kDGFormatRGBA16, 2, 4, 0, 1, 2, 3 },  { "ARGB8", kDGFormatARGB8, 1, 4, 1, 2, 3, 0 },
    { "XRGB8", kDGFormatXRGB8, 1, 4, 1, 2, 3, -1 },   { "BGRA8", kDGFormatBGRA8, 1, 4, 2, 1, 0, 3 },
    { "BGRX8", kDGFormatBGRX8, 1, 4, 2, 1, 0, -1 },   { "I8", kDGFormatI8, 1, 1, 0, 0, 0, -1 },
    { "I16", kDGFormatI16, 2, 1, 0, 0, 0, -1 },       { "If", kDGFormatIf, 4, 1, 0, 0, 0, -1 },
    { "ARGB16", kDGFormatARGB16, 2, 4, 1, 2, 3, 0 },
};

// Component c of a stored pixel as a float, by the documented scale.
float converterStoredComponent(const ConverterLayout& l, const uint8_t* pixel, int c)
{
    const uint8_t* p = pixel + c * l.componentBytes;
    if (l.componentBytes == 1)
        return static_cast<float>(*p) * (1.0f / 255.0f);
    if (l.componentBytes == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return static_cast<float>(v) * (1.0f / 65535.0f);
    }
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

// Deterministic stored bytes: float layouts get values in [-0.5, 1.5].
std::vector<uint8_t> converterStoredPixels(const ConverterLayout& l, size_t count)
{
    const size_t bytes = count * l.componentBytes * l.components;
    std::vector<uint8_t> v(bytes);
    if (l.componentBytes == 4) {
        for (size_t i = 0; i < bytes / 4; ++i) {
            float f = -0.5f + static_cast<float>((i * 37) % 101) / 50.0f;
            std::memcpy(&v[i * 4], &f, 4);
        }
    } else {
        for (size_t i = 0; i < bytes; ++i)
            v[i] = static_cast<uint8_t>((i * 131 + 7) & 0xFF);
    }
    return v;
}

} // namespace

// Every to-float converter takes each component from its documented place,
// over a width that covers whole vector groups and a partial tail.
TEST(DGPixelConverters, ToFloatComponentPositions)
{
    constexpr size_t kWidth = 45;
    for (const auto& l : kConverterLayouts) {
        SCOPED_TRACE(l.name);
        const auto convert = dg::toFloatConverterForFormat(l.format);
        ASSERT_NE(convert, nullptr);
        const size_t pixelBytes = l.componentBytes * l.components;
        const std::vector<uint8_t> stored = converterStoredPixels(l, kWidth);
        std::vector<DGRGBAf_t> out(kWidth);
        convert(kWidth, 1, stored.data(), 0, out.data(), 0);
        for (size_t i = 0; i < kWidth; ++i) {
            const uint8_t* px = &stored[i * pixelBytes];
            EXPECT_EQ(out[i].r, converterStoredComponent(l, px, l.r)) << i;
            EXPECT_EQ(out[i].g, converterStoredComponent(l, px, l.g)) << i;
            EXPECT_EQ(out[i].b, converterStoredComponent(l, px, l.b)) << i;
            EXPECT_EQ(out[i].a, l.a < 0 ? 1.0f : converterStoredComponent(l, px, l.a)) << i;
        }
    }
}

TEST(DGPixelConverters, FromFloatComponentPositionsAndLuminance)
{
    constexpr size_t kWidth = 37;
    std::vector<DGRGBAf_t> in(kWidth);
    for (size_t i = 0; i < kWidth; ++i)
        in[i] = { static_cast<float>(i) / 40.0f, 1.0f - static_cast<float>(i) / 50.0f, 0.5f, static_cast<float>(i % 5) / 4.0f };
    for (const auto& l : kConverterLayouts) {
        SCOPED_TRACE(l.name);
        const auto convert = dg::fromFloatConverterForFormat(l.format);
        ASSERT_NE(convert, nullptr);
        const size_t pixelBytes = l.componentBytes * l.components;
        std::vector<uint8_t> out(kWidth * pixelBytes, 0xAB);
        convert(kWidth, 1, in.data(), 0, out.data(), 0);
        for (size_t i = 0; i < kWidth; ++i) {
            const float src[4] = { in[i].r, in[i].g, in[i].b, in[i].a };
            auto expectComponent = [&](int position, float value) {
                if (l.componentBytes == 4) {
                    EXPECT_EQ(converterStoredComponent(l, &out[i * pixelBytes], position), value) << i;
                    return;
                }
                const float scale = l.componentBytes == 1 ? 255.0f : 65535.0f;
                float x = value * scale;
                const uint32_t want = x <= 0 ? 0 : (x >= scale ? static_cast<uint32_t>(scale) : static_cast<uint32_t>(x));
                uint32_t got = 0;
                std::memcpy(&got, &out[i * pixelBytes + position * l.componentBytes], l.componentBytes);
                EXPECT_EQ(got, want) << i << " component " << position;
            };
            if (l.components == 1) {
                expectComponent(0, src[0] * 0.3f + src[1] * 0.59f + src[2] * 0.11f);
                continue;
            }
            expectComponent(l.r, src[0]);
            expectComponent(l.g, src[1]);
            expectComponent(l.b, src[2]);
            if (l.a >= 0) {
                expectComponent(l.a, src[3]);
            } else if (l.components == 4) { // the pad byte is never written
                EXPECT_EQ(out[i * pixelBytes + (6 - l.r - l.g - l.b)], 0xAB) << i;
            }
        }
    }
}

// Colour components only: a gray target goes through the single-precision
// luminance, whose weighted sum of equal components can land just below v.
TEST(DGPixelConverters, EveryEightBitValueSurvivesTheRoundTrip)
{
    for (int format : { kDGFormatRGB8, kDGFormatRGBA8, kDGFormatARGB8, kDGFormatXRGB8, kDGFormatBGRA8, kDGFormatBGRX8 }) {
        SCOPED_TRACE(DGFormatName(format));
        const size_t p = DGFormatBytesPerPixel(format);
        std::vector<uint8_t> stored(256 * p);
        for (size_t i = 0; i < stored.size(); ++i)
            stored[i] = static_cast<uint8_t>(i / p + (i % p) * 64); // every value in every component
        if (format == kDGFormatXRGB8 || format == kDGFormatBGRX8) {
            // The pad is neither read nor written: compare colour bytes only.
            const size_t pad = format == kDGFormatXRGB8 ? 0 : 3;
            for (size_t i = 0; i < 256; ++i)
                stored[i * 4 + pad] = 0x5A;
        }
        std::vector<DGRGBAf_t> floats(256);
        dg::toFloatConverterForFormat(format)(256, 1, stored.data(), 0, floats.data(), 0);
        std::vector<uint8_t> back(stored.size(), 0x5A);
        dg::fromFloatConverterForFormat(format)(256, 1, floats.data(), 0, back.data(), 0);
        EXPECT_EQ(back, stored);
    }
}

// The way back truncates: 512 of the 65,536 16-bit values come back one lower.
TEST(DGPixelConverters, SixteenBitRoundTripTruncates)
{
    std::vector<uint16_t> values(65536);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<uint16_t>(i);
    std::vector<DGRGBAf_t> floats(values.size());
    dg::convert1x16To4xf<DGI16_t, DGRGBAf_t>(values.size(), 1, values.data(), 0, floats.data(), 0);
    // Gray back through the luminance changes nothing for equal R, G and B
    // only when the weights sum exactly, so compare through RGB16 instead.
    std::vector<uint16_t> rgb(values.size() * 3);
    dg::convert4xfTo3x16<DGRGBAf_t, DGRGB16_t>(values.size(), 1, floats.data(), 0, rgb.data(), 0);
    size_t lower = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        const uint16_t back = rgb[i * 3];
        ASSERT_TRUE(back == values[i] || back + 1 == values[i]) << i;
        lower += back != values[i];
    }
    EXPECT_EQ(lower, 512u);
    EXPECT_EQ(rgb[257 * 3], 256);
}

TEST(DGPixelConverters, FromFloatTruncatesAndClamps)
{
    struct Case {
        float value;
        uint8_t eight;
        uint16_t sixteen;
    };
    const Case cases[] = {
        { 0.999f, 254, 65469 }, { 1.5f, 255, 65535 }, { -0.2f, 0, 0 }, { NAN, 0, 0 },
        { 1.0f, 255, 65535 },   { 0.0f, 0, 0 },       { 1e30f, 255, 65535 }, { -INFINITY, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const DGRGBAf_t px[1] = { { c.value, c.value, c.value, c.value } };
        DGRGBA8_t eight {};
        dg::convert4xfTo4x8<DGRGBAf_t, DGRGBA8_t>(1, 1, px, 0, &eight, 0);
        EXPECT_EQ(eight.r, c.eight);
        EXPECT_EQ(eight.a, c.eight);
        DGRGBA16_t sixteen {};
        dg::convert4xfTo4x16<DGRGBAf_t, DGRGBA16_t>(1, 1, px, 0, &sixteen, 0);
        EXPECT_EQ(sixteen.g, c.sixteen);
        // Float targets take the value unclamped.
        DGRGBf_t f {};
        dg::convert4xfTo3xf<DGRGBAf_t, DGRGBf_t>(1, 1, px, 0, &f, 0);
        EXPECT_TRUE(f.b == c.value || (std::isnan(f.b) && std::isnan(c.value)));
    }
}

TEST(DGPixelConverters, GrayTargetsAndSources)
{
    const DGRGBAf_t white[1] = { { 1, 1, 1, 1 } };
    DGI8_t i8 {};
    dg::convert4xfTo1x8<DGRGBAf_t, DGI8_t>(1, 1, white, 0, &i8, 0);
    EXPECT_EQ(i8.i, 255);
    DGI16_t i16 {};
    dg::convert4xfTo1x16<DGRGBAf_t, DGI16_t>(1, 1, white, 0, &i16, 0);
    EXPECT_EQ(i16.i, 65535);

    const DGRGBAf_t half[1] = { { 0.5f, 0.5f, 0.5f, 1.0f } };
    DGIf_t gray {};
    dg::convert4xfTo1xf<DGRGBAf_t, DGIf_t>(1, 1, half, 0, &gray, 0);
    EXPECT_EQ(gray.i, 0.5f);

    const DGIf_t quarter[1] = { { 0.25f } };
    DGRGBAf_t out {};
    dg::convert1xfTo4xf<DGIf_t, DGRGBAf_t>(1, 1, quarter, 0, &out, 0);
    EXPECT_EQ(out.r, 0.25f);
    EXPECT_EQ(out.g, 0.25f);
    EXPECT_EQ(out.b, 0.25f);
    EXPECT_EQ(out.a, 1.0f);
}

// In place with one stride, every to-float converter gives what it gives
// between separate buffers (the second pixel of a row is converted first),
// and so does every from-float converter.
TEST(DGPixelConverters, InPlaceMatchesSeparateBuffers)
{
    // The smallest case: two RGB8 pixels.
    {
        uint8_t buffer[32] = { 255, 0, 51, 0, 102, 255 };
        dg::convert3x8To4xf<DGRGB8_t, DGRGBAf_t>(2, 1, buffer, 32, buffer, 32);
        DGRGBAf_t px[2];
        std::memcpy(px, buffer, sizeof(px));
        EXPECT_EQ(px[0].r, 1.0f);
        EXPECT_EQ(px[0].b, 51 * (1.0f / 255.0f));
        EXPECT_EQ(px[1].g, 102 * (1.0f / 255.0f));
        EXPECT_EQ(px[1].b, 1.0f);
        EXPECT_EQ(px[1].a, 1.0f);
    }
    constexpr size_t kWidth = 41, kHeight = 3, kStride = kWidth * 16 + 16;
    for (const auto& l : kConverterLayouts) {
        SCOPED_TRACE(l.name);
        const size_t pixelBytes = l.componentBytes * l.components;
        const std::vector<uint8_t> stored = converterStoredPixels(l, kWidth * kHeight);
        std::vector<uint8_t> separate(kStride * kHeight), inPlace(kStride * kHeight);
        for (size_t y = 0; y < kHeight; ++y)
            std::memcpy(&inPlace[y * kStride], &stored[y * kWidth * pixelBytes], kWidth * pixelBytes);
        dg::toFloatConverterForFormat(l.format)(kWidth, kHeight, stored.data(), kWidth * pixelBytes, separate.data(), kStride);
        dg::toFloatConverterForFormat(l.format)(kWidth, kHeight, inPlace.data(), kStride, inPlace.data(), kStride);
        for (size_t y = 0; y < kHeight; ++y)
            EXPECT_EQ(std::memcmp(&separate[y * kStride], &inPlace[y * kStride], kWidth * 16), 0) << y;

        // And back, forwards, in place.
        std::vector<uint8_t> back(kStride * kHeight, 0);
        for (size_t y = 0; y < kHeight; ++y) // pad bytes of the targets start equal
            std::memcpy(&back[y * kStride], &inPlace[y * kStride], kStride);
        dg::fromFloatConverterForFormat(l.format)(kWidth, kHeight, separate.data(), kStride, back.data(), kStride);
        dg::fromFloatConverterForFormat(l.format)(kWidth, kHeight, inPlace.data(), kStride, inPlace.data(), kStride);
        for (size_t y = 0; y < kHeight; ++y)
            EXPECT_EQ(std::memcmp(&back[y * kStride], &inPlace[y * kStride], kWidth * pixelBytes), 0) << y;
    }
}

TEST(DGPixelConverters, EmptyAreasAndOtherFormats)
{
    uint8_t src[16] = { 1, 2, 3, 4 };
    uint8_t dst[16];
    std::memset(dst, 0xEE, sizeof(dst));
    dg::convert4x8To4xf<DGRGBA8_t, DGRGBAf_t>(0, 1, src, 4, dst, 16);
    dg::convert4x8To4xf<DGRGBA8_t, DGRGBAf_t>(1, 0, src, 4, dst, 16);
    for (uint8_t b : dst)
        EXPECT_EQ(b, 0xEE);
    for (int format : { kDGFormatNil, kDGFormatRGBh, kDGFormatRGBAh, kDGFormatRGBAf, kDGFormatCbYCrY8, kDGFormatIh,
                        kDGFormatAI8, kDGFormatAI16, kDGFormatHostARGB8, kDGFormatCMYK8, kDGFormatCMYK16, kDGFormatI1 }) {
        EXPECT_EQ(dg::toFloatConverterForFormat(format), nullptr) << format;
        EXPECT_EQ(dg::fromFloatConverterForFormat(format), nullptr) << format;
    }
}
