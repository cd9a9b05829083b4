// Quarter turns and rotations by any angle.

#include "vimage/vImage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

using namespace vimage;

namespace {

// Checks vImageRotate90_ARGB8888 first against hand-written results, then uses it as the reference
// for vImageRotate_ARGB8888. RotateImage owns the pixels and exposes them as a vImage_Buffer.
// rotateNumbered makes sources whose pixels can be told apart, and rotateSamePixels compares
// results whose row padding may differ. The remaining cases pin down which arguments are refused
// and with which error code.
const Pixel_8888 kRotateBackground = {1, 0, 0, 0};

/// 32-bit pixels, rows padded by `padding` pixels.
struct RotateImage {
    // Counted in pixels, not bytes. Stride must stay declared before pixels, because the
    // constructor sizes the vector from it.
    size_t width, height, stride;
    std::vector<uint32_t> pixels;
    // Points into the pixels vector, so resizing that vector, or copying the struct and dropping
    // the original, would leave the pointer dangling.
    vImage_Buffer buffer;

    RotateImage(size_t w, size_t h, size_t padding = 0, uint32_t fill = 0xEEEEEEEE)
        : width(w), height(h), stride(w + padding), pixels(stride * h, fill) {
        // The fields are data, height, width, row bytes, so the height comes before the width. A 3
        // pixel wide image with 1 pixel of padding has rows of 16 bytes.
        buffer = {pixels.data(), h, w, stride * 4};
    }
    uint32_t& at(size_t x, size_t y) { return pixels[y * stride + x]; }
};

// Pixels are distinct while w is at most 200: the top byte holds the column plus one and the lower
// bytes hold y * 7 + 3. Column 2 of row 1 gives 0x0300000A. Padding keeps the 0xEEEEEEEE fill.
RotateImage rotateNumbered(size_t w, size_t h, size_t padding = 0) {
    RotateImage image(w, h, padding);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) image.at(x, y) = static_cast<uint32_t>(0x01000000u * (x % 200 + 1) + y * 7 + 3);
    return image;
}

// Compares row by row and only over the visible width, so images with different strides can match
// and padding doesn't count.
bool rotateSamePixels(RotateImage& a, RotateImage& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (size_t y = 0; y < a.height; ++y)
        if (std::memcmp(&a.at(0, y), &b.at(0, y), a.width * 4) != 0) return false;
    return true;
}

}  // namespace

TEST(VImageRotate90, QuarterTurnsCounterClockwise) {
    // 3 x 2:   a b c
    //          d e f
    RotateImage source(3, 2);
    const uint32_t a = 1, b = 2, c = 3, d = 4, e = 5, f = 6;
    source.at(0, 0) = a, source.at(1, 0) = b, source.at(2, 0) = c;
    source.at(0, 1) = d, source.at(1, 1) = e, source.at(2, 1) = f;
    // Each case lists the turn count, the size of the result and its pixels row by row. For q = 1
    // the top left pixel is c, the source's top right; the general rule is out(x, y) =
    // source(width - 1 - y, x).
    const struct {
        uint8_t q;
        size_t width, height;
        std::vector<uint32_t> expected;
    } cases[] = {
        {0, 3, 2, {a, b, c, d, e, f}},
        {1, 2, 3, {c, f, b, e, a, d}},  // a quarter turn to the left
        {2, 3, 2, {f, e, d, c, b, a}},
        {3, 2, 3, {d, a, e, b, f, c}},  // a quarter turn to the right
    };
    for (const auto& t : cases) {
        // One padding pixel per row keeps the fill value, which the check after each row uses to
        // detect a write past the visible width.
        RotateImage out(t.width, t.height, 1);
        ASSERT_EQ(vImageRotate90_ARGB8888(&source.buffer, &out.buffer, t.q, kRotateBackground, kvImageDoNotTile),
                  kvImageNoError)
            << int(t.q);
        for (size_t y = 0; y < t.height; ++y) {
            for (size_t x = 0; x < t.width; ++x) EXPECT_EQ(out.at(x, y), t.expected[y * t.width + x]) << int(t.q);
            EXPECT_EQ(out.pixels[y * out.stride + t.width], 0xEEEEEEEEu) << "padding written";
        }
    }
}

TEST(VImageRotate90, TurnsComposeOnLargeImages) {
    // Sizes that are not multiples of the block size, with padded rows.
    RotateImage source = rotateNumbered(70, 45, 3);
    // Odd turns swap the sides, so 70 x 45 becomes 45 x 70 and a second turn restores it. The
    // paddings differ on purpose: a routine that mixed up the source and destination strides would
    // fail here.
    RotateImage left(45, 70, 2), twice(70, 45, 1), back(70, 45);
    ASSERT_EQ(vImageRotate90_ARGB8888(&source.buffer, &left.buffer, 1, kRotateBackground, 0), kvImageNoError);
    ASSERT_EQ(vImageRotate90_ARGB8888(&left.buffer, &twice.buffer, 1, kRotateBackground, 0), kvImageNoError);
    RotateImage half(70, 45);
    ASSERT_EQ(vImageRotate90_ARGB8888(&source.buffer, &half.buffer, 2, kRotateBackground, 0), kvImageNoError);
    // Two single turns must equal one half turn, which needs no expected pixels written by hand.
    EXPECT_TRUE(rotateSamePixels(twice, half));
    // Three more quarter turns on top of the first make a full circle, so the source must come
    // back exactly.
    ASSERT_EQ(vImageRotate90_ARGB8888(&left.buffer, &back.buffer, 3, kRotateBackground, 0), kvImageNoError);
    EXPECT_TRUE(rotateSamePixels(back, source));
}

TEST(VImageRotate90, RefusesBadConstantsAndSizes) {
    RotateImage source = rotateNumbered(4, 2);
    RotateImage wide(4, 2), tall(2, 4);
    // A snapshot taken before the refused calls, compared at the end to show that none of them
    // wrote to the destination.
    const std::vector<uint32_t> before = tall.pixels;
    EXPECT_EQ(vImageRotate90_ARGB8888(&source.buffer, &tall.buffer, 4, kRotateBackground, 0), kvImageInvalidParameter);
    EXPECT_EQ(vImageRotate90_ARGB8888(&source.buffer, &tall.buffer, 5, kRotateBackground, 0), kvImageInvalidParameter);
    // Turns 0 and 2 keep the 4 x 2 shape, so the 2 x 4 destination doesn't fit. Turn 1 needs 2 x 4
    // and so refuses the wide one below.
    EXPECT_EQ(vImageRotate90_ARGB8888(&source.buffer, &tall.buffer, 0, kRotateBackground, 0), kvImageBufferSizeMismatch);
    EXPECT_EQ(vImageRotate90_ARGB8888(&source.buffer, &tall.buffer, 2, kRotateBackground, 0), kvImageBufferSizeMismatch);
    EXPECT_EQ(vImageRotate90_ARGB8888(&source.buffer, &wide.buffer, 1, kRotateBackground, 0), kvImageBufferSizeMismatch);
    // The sizes agree for a half turn, so the refusal is about source and destination being the
    // same buffer.
    EXPECT_EQ(vImageRotate90_ARGB8888(&source.buffer, &source.buffer, 2, kRotateBackground, 0), kvImageInvalidParameter);
    vImage_Buffer shortRows = tall.buffer;
    // Two pixels of 4 bytes need 8 bytes a row, so 7 is one too few. The copy still points at
    // tall's pixels, which lets the final comparison cover this call too.
    shortRows.rowBytes = 7;
    EXPECT_EQ(vImageRotate90_ARGB8888(&source.buffer, &shortRows, 1, kRotateBackground, 0), kvImageInvalidRowBytes);
    EXPECT_EQ(vImageRotate90_ARGB8888(nullptr, &tall.buffer, 1, kRotateBackground, 0), kvImageNullPointerArgument);
    EXPECT_EQ(tall.pixels, before);
}

TEST(VImageRotate, QuarterAnglesEqualQuarterTurns) {
    // Even and odd sizes; the angle in single precision as callers compute it.
    for (const auto& [w, h] : {std::pair<size_t, size_t>{6, 4}, {7, 5}, {31, 18}}) {
        RotateImage source = rotateNumbered(w, h);
        for (uint8_t q = 0; q < 4; ++q) {
            const bool sideways = q % 2 == 1;
            RotateImage exact(sideways ? h : w, sideways ? w : h), resampled(sideways ? h : w, sideways ? w : h);
            ASSERT_EQ(vImageRotate90_ARGB8888(&source.buffer, &exact.buffer, q, kRotateBackground, kvImageDoNotTile),
                      kvImageNoError);
            // For q = 3 this is 1.5 times pi rounded to float, so the angle is only close to a
            // quarter turn. The result must still match the exact turn bit for bit, with no
            // tolerance.
            const float angle = static_cast<float>(q * 90) / 180.0f * std::numbers::pi_v<float>;
            for (vImage_Flags flags : {56u, 24u, kvImageBackgroundColorFill | kvImageHighQualityResampling}) {
                ASSERT_EQ(vImageRotate_ARGB8888(&source.buffer, &resampled.buffer, nullptr, angle, kRotateBackground, flags),
                          kvImageNoError);
                // A background pixel leaking in at an edge would show, because the lower bytes of
                // a numbered pixel are at least 3 and so never equal the background.
                EXPECT_TRUE(rotateSamePixels(exact, resampled)) << w << "x" << h << " q " << int(q) << " flags " << flags;
            }
        }
    }
}

TEST(VImageRotate, EdgesAndBackground) {
    RotateImage uniform(20, 20, 0, 0x80402010u);
    RotateImage out(40, 40);
    const Pixel_8888 background = {9, 8, 7, 6};
    uint32_t backgroundPixel;
    // Copying the bytes gives the value a uint32_t read of the output has, whatever the byte order
    // of the machine.
    std::memcpy(&backgroundPixel, background, 4);
    const float angle = std::numbers::pi_v<float> / 4;
    for (vImage_Flags quality : {0u, kvImageHighQualityResampling}) {
        ASSERT_EQ(vImageRotate_ARGB8888(&uniform.buffer, &out.buffer, nullptr, angle, background,
                                        kvImageBackgroundColorFill | quality),
                  kvImageNoError);
        // Turned about its centre, the 20 x 20 square reaches about 14.1 pixels from the middle,
        // while this corner of the 40 x 40 output is about 28 away. The middle pixel below lies
        // well inside.
        EXPECT_EQ(out.at(0, 0), backgroundPixel);
        EXPECT_EQ(out.at(20, 20), 0x80402010u);
        // Edge extension repeats the edge everywhere outside.
        ASSERT_EQ(vImageRotate_ARGB8888(&uniform.buffer, &out.buffer, nullptr, angle, nullptr,
                                        kvImageEdgeExtend | quality),
                  kvImageNoError);
        // The output has no padding, so this loop visits exactly the 1600 image pixels. With a
        // uniform source, any other value would come from the resampling itself.
        for (uint32_t pixel : out.pixels) ASSERT_EQ(pixel, 0x80402010u);
    }
    // Exactly one edge style; a background is needed to fill with it.
    EXPECT_EQ(vImageRotate_ARGB8888(&uniform.buffer, &out.buffer, nullptr, angle, background, kvImageDoNotTile),
              kvImageInvalidEdgeStyle);
    EXPECT_EQ(vImageRotate_ARGB8888(&uniform.buffer, &out.buffer, nullptr, angle, background, 12), kvImageInvalidEdgeStyle);
    EXPECT_EQ(vImageRotate_ARGB8888(&uniform.buffer, &out.buffer, nullptr, angle, nullptr, kvImageBackgroundColorFill),
              kvImageNullPointerArgument);
    EXPECT_EQ(vImageRotate_ARGB8888(&uniform.buffer, &out.buffer, nullptr, NAN, background, kvImageEdgeExtend),
              kvImageInvalidParameter);
}
