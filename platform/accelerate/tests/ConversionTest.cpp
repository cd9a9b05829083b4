// RGB888 <-> ARGB8888 conversions and the argument checks every vImage function shares.

#include "vimage/vImage.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace vimage;

namespace {

// Checks the conversions between 3-byte and 4-byte pixels on images that own their bytes and
// describe them through a vImage_Buffer. Sources are filled with seeded noise or with every colour
// and alpha pair, converted, and compared byte by byte with values worked out in the test.
// Destinations start with known contents, so a stray write to padding, or a write by a refused
// call, shows up against a saved copy.
struct ConversionImage {
    std::vector<uint8_t> bytes;
    vImage_Buffer buffer;

    // buffer points into bytes, so the vector must not be resized afterwards, and a copied image
    // would still describe the first one's memory.
    ConversionImage(size_t width, size_t height, size_t pixelBytes, size_t padding = 0, uint32_t seed = 1)
        : bytes(height * (width * pixelBytes + padding)) {
        std::mt19937 random(seed);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        // The buffer's fields run data, height, width, rowBytes: height comes before width, unlike
        // this constructor's parameters.
        buffer = {bytes.data(), height, width, width * pixelBytes + padding};
    }
};

}  // namespace

TEST(VImageConversion, PageRoundTripsThroughPremultipliedOpaqueARGB) {
    ConversionImage rgb(101, 37, 3, 5);
    ConversionImage argb(101, 37, 4, 12, 2);
    // The destination starts as noise from another seed; this copy is what the padding is compared
    // with after the conversion.
    const std::vector<uint8_t> argbBefore = argb.bytes;
    ASSERT_EQ(vImageConvert_RGB888toARGB8888(&rgb.buffer, nullptr, 255, &argb.buffer, true, kvImageDoNotTile),
              kvImageNoError);
    for (size_t y = 0; y < 37; ++y) {
        const uint8_t* s = rgb.bytes.data() + y * rgb.buffer.rowBytes;
        const uint8_t* d = argb.bytes.data() + y * argb.buffer.rowBytes;
        for (size_t x = 0; x < 101; ++x) {
            // Alpha 255 makes premultiplication leave colours as they are, which is why they can
            // be compared directly and survive the trip back.
            ASSERT_EQ(d[4 * x], 255);
            ASSERT_EQ(d[4 * x + 1], s[3 * x]);
            ASSERT_EQ(d[4 * x + 3], s[3 * x + 2]);
        }
        // Row padding is never written.
        for (size_t p = 404; p < argb.buffer.rowBytes; ++p)
            ASSERT_EQ(argb.bytes[y * argb.buffer.rowBytes + p], argbBefore[y * argb.buffer.rowBytes + p]);
    }
    ConversionImage back(101, 37, 3, 5, 3);
    ASSERT_EQ(vImageConvert_ARGB8888toRGB888(&argb.buffer, &back.buffer, kvImageDoNotTile), kvImageNoError);
    // Only the 3 × 101 = 303 pixel bytes of a row are compared, because the two images' padding
    // came from different seeds.
    for (size_t y = 0; y < 37; ++y)
        for (size_t i = 0; i < 303; ++i)
            ASSERT_EQ(back.bytes[y * back.buffer.rowBytes + i], rgb.bytes[y * rgb.buffer.rowBytes + i]);
}

TEST(VImageConversion, PremultipliesEveryPairExactlyWithAnAlphaPlane) {
    // Colour c in column c, alpha a in row a.
    std::vector<uint8_t> rgb(256 * 256 * 3), alpha(256 * 256), argb(256 * 256 * 4), plain(256 * 256 * 4);
    for (size_t a = 0; a < 256; ++a)
        for (size_t c = 0; c < 256; ++c) {
            for (int k = 0; k < 3; ++k) rgb[(a * 256 + c) * 3 + k] = static_cast<uint8_t>(c);
            alpha[a * 256 + c] = static_cast<uint8_t>(a);
        }
    vImage_Buffer rgbBuffer{rgb.data(), 256, 256, 768}, alphaBuffer{alpha.data(), 256, 256, 256};
    vImage_Buffer argbBuffer{argb.data(), 256, 256, 1024}, plainBuffer{plain.data(), 256, 256, 1024};
    // The constant alpha passed here is 0, yet the output must carry a: a given alpha plane takes
    // precedence over the constant.
    ASSERT_EQ(vImageConvert_RGB888toARGB8888(&rgbBuffer, &alphaBuffer, 0, &argbBuffer, true, 0), kvImageNoError);
    ASSERT_EQ(vImageConvert_RGB888toARGB8888(&rgbBuffer, &alphaBuffer, 0, &plainBuffer, false, 0), kvImageNoError);
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t c = 0; c < 256; ++c) {
            const uint8_t* p = &argb[(a * 256 + c) * 4];
            ASSERT_EQ(p[0], a);
            // Adding 127 before dividing rounds to nearest: c = 3, a = 128 gives (384 + 127) / 255
            // = 2, for an exact 1.506. Since 255 is odd there are no halves to settle.
            ASSERT_EQ(p[1], (c * a + 127) / 255) << c << " " << a;
            ASSERT_EQ(plain[(a * 256 + c) * 4 + 2], c);
        }
    // A constant alpha without premultiplication.
    ASSERT_EQ(vImageConvert_RGB888toARGB8888(&rgbBuffer, nullptr, 7, &plainBuffer, false, 0), kvImageNoError);
    EXPECT_EQ(plain[0], 7);
    // Pixel 300 is row 1, column 44, so its first colour byte must be 44, unscaled by the alpha of
    // 7.
    EXPECT_EQ(plain[4 * 300 + 1], 300 % 256);
}

TEST(VImageConversion, ARGBToRGBInPlace) {
    ConversionImage argb(33, 4, 4, 0, 9);
    // The conversion overwrites its own source, so the expected colours have to come from a copy
    // taken first.
    const std::vector<uint8_t> original = argb.bytes;
    // Both views share the start address and the row length of 132 bytes; only the packing within
    // a row changes, from 4 bytes a pixel to 3.
    vImage_Buffer rgb{argb.bytes.data(), 4, 33, argb.buffer.rowBytes};
    ASSERT_EQ(vImageConvert_ARGB8888toRGB888(&argb.buffer, &rgb, 0), kvImageNoError);
    for (size_t y = 0; y < 4; ++y)
        for (size_t x = 0; x < 33; ++x)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(argb.bytes[y * 132 + 3 * x + k], original[y * 132 + 4 * x + 1 + k]);
}

TEST(VImageConversion, BadArgumentsLeaveTheDestinationUntouched) {
    ConversionImage rgb(8, 4, 3);
    ConversionImage argb(8, 4, 4, 0, 5);
    const std::vector<uint8_t> before = argb.bytes;
    vImage_Buffer nullData = rgb.buffer;
    nullData.data = nullptr;
    vImage_Buffer zeroWidth = rgb.buffer;
    zeroWidth.width = 0;
    vImage_Buffer zeroHeight = rgb.buffer;
    zeroHeight.height = 0;
    vImage_Buffer shortRows = rgb.buffer;
    // Eight 3-byte pixels need 24 bytes, so 23 is the largest row length that must fail.
    shortRows.rowBytes = 23;
    vImage_Buffer hugeRows = rgb.buffer;
    hugeRows.height = 3;
    // Three such rows overflow size_t whether counted as 3 × rowBytes or as 2 × rowBytes plus the
    // last row's 24 bytes.
    hugeRows.rowBytes = ~size_t{0} / 2;
    vImage_Buffer hugeWidth = rgb.buffer;
    // Three times this width wraps round size_t. The expected error is the one for parameters, not
    // row bytes, so the overflow has to be noticed before the row length is judged.
    hugeWidth.width = ~size_t{0} / 2;
    vImage_Buffer smallSource = rgb.buffer;
    smallSource.width = 7;
    // The alpha plane has 3 rows where the destination has 4.
    ConversionImage tinyAlpha(8, 3, 1);
    const struct {
        const char* label;
        const vImage_Buffer* source;
        const vImage_Buffer* alpha;
        vImage_Flags flags;
        vImage_Error expected;
    } cases[] = {
        {"null buffer", nullptr, nullptr, 0, kvImageNullPointerArgument},
        {"null data", &nullData, nullptr, 0, kvImageNullPointerArgument},
        {"zero width", &zeroWidth, nullptr, 0, kvImageInvalidParameter},
        {"zero height", &zeroHeight, nullptr, 0, kvImageInvalidParameter},
        {"short rows", &shortRows, nullptr, 0, kvImageInvalidRowBytes},
        {"extent overflows", &hugeRows, nullptr, 0, kvImageInvalidParameter},
        {"width overflows", &hugeWidth, nullptr, 0, kvImageInvalidParameter},
        {"destination larger", &smallSource, nullptr, 0, kvImageRoiLargerThanInputBuffer},
        {"alpha plane smaller", &rgb.buffer, &tinyAlpha.buffer, 0, kvImageRoiLargerThanInputBuffer},
        {"unknown flag", &rgb.buffer, nullptr, 0x10000, kvImageUnknownFlagsBit},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vImageConvert_RGB888toARGB8888(c.source, c.alpha, 255, &argb.buffer, true, c.flags), c.expected)
            << c.label;
        // Compared after each case, so a partial write is reported under the label of the call
        // that made it.
        EXPECT_EQ(argb.bytes, before) << c.label;
    }
    // Overlapping buffers (other than the exact in-place ARGB -> RGB case).
    vImage_Buffer overlapping{argb.bytes.data() + 4, 4, 8, 32};
    EXPECT_EQ(vImageConvert_RGB888toARGB8888(&overlapping, nullptr, 255, &argb.buffer, false, 0),
              kvImageInvalidParameter);
    // One byte off the start is enough to lose the in-place exception.
    vImage_Buffer shifted{argb.bytes.data() + 1, 3, 8, 32};
    EXPECT_EQ(vImageConvert_ARGB8888toRGB888(&argb.buffer, &shifted, 0), kvImageInvalidParameter);
    EXPECT_EQ(argb.bytes, before);
}
