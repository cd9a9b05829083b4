// Colour matrix (rounding, saturation, biases, in place) and histograms.

#include "vimage/vImage.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace vimage;

namespace {

// Luminance into channel 0 (alpha), colours kept: rows are input channels A, R, G, B.
const int16_t kLuminanceMatrix[16] = {0, 0, 0, 0, 1225, 4096, 0, 0, 2404, 0, 4096, 0, 467, 0, 0, 4096};

// Checks the 4 × 4 colour matrix and the four-channel histogram on small images whose results can
// be worked out by hand or counted again in the test. An image owns its bytes and a buffer that
// points into them; it goes through the matrix, often in place, and then into the histogram or a
// direct comparison. Histogram bins start at a filler value, so both clearing by a good call and
// silence from a refused one can be seen.
struct MatrixImage {
    std::vector<uint8_t> bytes;
    vImage_Buffer buffer;
    MatrixImage(size_t width, size_t height, size_t rowBytes) : bytes(rowBytes * height) {
        buffer = {bytes.data(), height, width, rowBytes};
    }
    uint8_t* pixel(size_t x, size_t y) { return bytes.data() + y * buffer.rowBytes + 4 * x; }
};

// Width 37 takes 148 bytes, rounded up to 192; the 44 bytes of padding stay zero.
MatrixImage matrixUniform(size_t width, size_t height, const uint8_t (&argb)[4]) {
    // Rows rounded up to 64 bytes, as the histogram callers make them.
    MatrixImage image(width, height, (4 * width + 63) & ~size_t{63});
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x)
            for (int k = 0; k < 4; ++k) image.pixel(x, y)[k] = argb[k];
    // Returning by value keeps buffer valid: if the image is moved, the vector hands over its
    // storage and the address stays the same.
    return image;
}

// The four channel pointers lead into one array of 4 × 256 bins, so the whole result can be
// compared at once. They still point at the original's bins if the struct is copied.
struct MatrixHistogram {
    std::vector<vImagePixelCount> bins = std::vector<vImagePixelCount>(1024, 99);
    vImagePixelCount* channels[4] = {&bins[0], &bins[256], &bins[512], &bins[768]};
};

}  // namespace

TEST(VImageMatrix, MidGreyLuminanceAndItsHistogram) {
    // Alpha starts at 255 but has no weight in the matrix, so the grey of 128 must replace it
    // completely.
    MatrixImage image = matrixUniform(37, 23, {255, 128, 128, 128});
    ASSERT_EQ(vImageMatrixMultiply_ARGB8888(&image.buffer, &image.buffer, kLuminanceMatrix, 4096, nullptr, nullptr, 0),
              kvImageNoError);
    EXPECT_EQ(image.pixel(36, 22)[0], 128);  // (1225 + 2404 + 467) × 128 / 4096
    EXPECT_EQ(image.pixel(0, 0)[1], 128);
    MatrixHistogram histogram;
    ASSERT_EQ(vImageHistogramCalculation_ARGB8888(&image.buffer, histogram.channels, 0), kvImageNoError);
    // All 851 pixels fall in bin 128. Counting the zero padding by mistake would show in bin 0,
    // and bins not cleared first would still hold 99.
    for (int c = 0; c < 4; ++c)
        for (int b = 0; b < 256; ++b) ASSERT_EQ(histogram.channels[c][b], b == 128 ? 37u * 23u : 0u) << c << " " << b;
}

TEST(VImageMatrix, AllWhiteFillsTheTopBin) {
    // The weights add up to 4096, equal to the divisor, so white must reach exactly 255 and not
    // slip into bin 254.
    MatrixImage image = matrixUniform(64, 3, {255, 255, 255, 255});
    ASSERT_EQ(vImageMatrixMultiply_ARGB8888(&image.buffer, &image.buffer, kLuminanceMatrix, 4096, nullptr, nullptr, 0),
              kvImageNoError);
    MatrixHistogram histogram;
    ASSERT_EQ(vImageHistogramCalculation_ARGB8888(&image.buffer, histogram.channels, 0), kvImageNoError);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(histogram.channels[c][255], 64u * 3u);
        EXPECT_EQ(histogram.channels[c][254], 0u);
    }
}

TEST(VImageMatrix, RoundsToNearestAndSaturatesBothWays) {
    MatrixImage source = matrixUniform(5, 1, {0, 0, 0, 0});
    const uint8_t values[5] = {0, 1, 3, 100, 255};
    for (int x = 0; x < 5; ++x)
        for (int k = 0; k < 4; ++k) source.pixel(x, 0)[k] = values[x];
    MatrixImage out(5, 1, 20);
    // Channel 0 × 3 / 2 (halves round up), channel 1 × 2 (saturates high), channel 2 × -1 (saturates low),
    // channel 3 × 3 / 2 again; divisor 2 takes the shift path, divisor 6 the general one.
    const int16_t matrix[16] = {3, 0, 0, 0, 0, 4, 0, 0, 0, 0, -2, 0, 0, 0, 0, 3};
    ASSERT_EQ(vImageMatrixMultiply_ARGB8888(&source.buffer, &out.buffer, matrix, 2, nullptr, nullptr, 0), kvImageNoError);
    // For the value 3 the sums are 9, 12, -6 and 9; halved they are 4.5, 6, -3 and 4.5, giving 5,
    // 6, 0 and 5. For 255 the first two are 382.5 and 510, and both stop at 255.
    const uint8_t expected[5][4] = {{0, 0, 0, 0}, {2, 2, 0, 2}, {5, 6, 0, 5}, {150, 200, 0, 150}, {255, 255, 0, 255}};
    for (int x = 0; x < 5; ++x)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(out.pixel(x, 0)[k], expected[x][k]) << x << " " << k;

    const int16_t byThree[16] = {9, 0, 0, 0, 0, 9, 0, 0, 0, 0, 9, 0, 0, 0, 0, 9};  // v × 9 / 6 = 1.5 v
    ASSERT_EQ(vImageMatrixMultiply_ARGB8888(&source.buffer, &out.buffer, byThree, 6, nullptr, nullptr, 0), kvImageNoError);
    EXPECT_EQ(out.pixel(1, 0)[0], 2);    // 1.5 rounds up
    EXPECT_EQ(out.pixel(2, 0)[0], 5);    // 4.5 rounds up
    EXPECT_EQ(out.pixel(3, 0)[0], 150);

    // Biases: (v + pre) × 1 + post, floor division of negative sums.
    const int16_t identity[16] = {4, 0, 0, 0, 0, 4, 0, 0, 0, 0, 4, 0, 0, 0, 0, 4};
    const int16_t pre[4] = {-10, 0, 0, 300};
    // The post bias is added before the division, so it is written as a multiple of the divisor:
    // -12 / 4 takes 3 off the result.
    const int32_t post[4] = {0, -4 * 3, 4 * 7, 0};
    ASSERT_EQ(vImageMatrixMultiply_ARGB8888(&source.buffer, &out.buffer, identity, 4, pre, post, 0), kvImageNoError);
    const uint8_t biased[4] = {90, 97, 107, 255};  // pixel 3 (100): 90, 100 - 3, 100 + 7, 400 saturates
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out.pixel(3, 0)[k], biased[k]) << k;
    // The value 1 becomes 1 - 10 = -9 after the pre bias and must clamp to 0, not wrap to a large
    // byte.
    EXPECT_EQ(out.pixel(1, 0)[0], 0);

    // Alpha left as it was.
    ASSERT_EQ(vImageMatrixMultiply_ARGB8888(&source.buffer, &out.buffer, matrix, 2, nullptr, nullptr,
                                            kvImageLeaveAlphaUnchanged),
              kvImageNoError);
    // The matrix alone would give 150 and the previous call left 90 here, so 100 shows that alpha
    // is copied from the source.
    EXPECT_EQ(out.pixel(3, 0)[0], 100);
    EXPECT_EQ(out.pixel(3, 0)[1], 200);
}

TEST(VImageMatrix, VectorAndGeneralPathsAgreeAtEveryRowLength) {
    std::mt19937 random(5);
    for (size_t width : {1u, 7u, 16u, 33u, 67u}) {
        // The source rows carry 8 spare bytes and the outputs none, so the outputs can be compared
        // as whole arrays.
        MatrixImage source(width, 3, 4 * width + 8);
        for (auto& b : source.bytes) b = static_cast<uint8_t>(random());
        int16_t matrix[16];
        // Coefficients lie between -10000 and 10000. Four products with 255 reach at most
        // 10,200,000 in size, well inside 32 bits, while many results still saturate both ways.
        for (auto& m : matrix) m = static_cast<int16_t>(static_cast<int>(random() % 20001) - 10000);
        MatrixImage fast(width, 3, 4 * width), general(width, 3, 4 * width);
        const int32_t zeros[4] = {0, 0, 0, 0};  // a post bias takes the general path
        ASSERT_EQ(vImageMatrixMultiply_ARGB8888(&source.buffer, &fast.buffer, matrix, 1024, nullptr, nullptr, 0),
                  kvImageNoError);
        ASSERT_EQ(vImageMatrixMultiply_ARGB8888(&source.buffer, &general.buffer, matrix, 1024, nullptr, zeros, 0),
                  kvImageNoError);
        EXPECT_EQ(fast.bytes, general.bytes) << width;
    }
}

TEST(VImageMatrix, BadArguments) {
    MatrixImage image = matrixUniform(4, 4, {1, 2, 3, 4});
    MatrixImage bigger = matrixUniform(5, 4, {0, 0, 0, 0});
    const std::vector<uint8_t> before = bigger.bytes;
    EXPECT_EQ(vImageMatrixMultiply_ARGB8888(&image.buffer, &bigger.buffer, kLuminanceMatrix, 4096, nullptr, nullptr, 0),
              kvImageRoiLargerThanInputBuffer);
    EXPECT_EQ(vImageMatrixMultiply_ARGB8888(&bigger.buffer, &bigger.buffer, nullptr, 4096, nullptr, nullptr, 0),
              kvImageNullPointerArgument);
    EXPECT_EQ(vImageMatrixMultiply_ARGB8888(&bigger.buffer, &bigger.buffer, kLuminanceMatrix, 0, nullptr, nullptr, 0),
              kvImageInvalidParameter);
    // The shifted view is one pixel narrower, so it stays inside each row; it is refused because
    // it overlaps the source without being the same buffer.
    vImage_Buffer shifted = bigger.buffer;
    shifted.data = bigger.bytes.data() + 4;
    shifted.width = 4;
    EXPECT_EQ(vImageMatrixMultiply_ARGB8888(&bigger.buffer, &shifted, kLuminanceMatrix, 4096, nullptr, nullptr, 0),
              kvImageInvalidParameter);
    EXPECT_EQ(bigger.bytes, before);

    MatrixHistogram histogram;
    // One null channel is enough to refuse the call, even with the other three present.
    vImagePixelCount* missing[4] = {histogram.channels[0], nullptr, histogram.channels[2], histogram.channels[3]};
    EXPECT_EQ(vImageHistogramCalculation_ARGB8888(&image.buffer, missing, 0), kvImageNullPointerArgument);
    vImage_Buffer shortRows = image.buffer;
    // Four pixels need 16 bytes a row, so 15 is just too short.
    shortRows.rowBytes = 15;
    EXPECT_EQ(vImageHistogramCalculation_ARGB8888(&shortRows, histogram.channels, 0), kvImageInvalidRowBytes);
    // Bin 0 still holds the filler, so neither refused call had begun clearing the first channel.
    EXPECT_EQ(histogram.bins[0], 99u);
}

TEST(VImageHistogram, CountsEveryChannel) {
    std::mt19937 random(11);
    // Each row ends in 12 padding bytes that are also random, so reading past the 101 pixels would
    // disturb the counts.
    MatrixImage image(101, 13, 4 * 101 + 12);
    for (auto& b : image.bytes) b = static_cast<uint8_t>(random());
    MatrixHistogram histogram;
    ASSERT_EQ(vImageHistogramCalculation_ARGB8888(&image.buffer, histogram.channels, 0), kvImageNoError);
    // The expected counts use the same layout as the bins, channel c starting at 256 · c, and
    // start at zero while the tested bins start at 99.
    std::vector<vImagePixelCount> expected(1024, 0);
    for (size_t y = 0; y < 13; ++y)
        for (size_t x = 0; x < 101; ++x)
            for (int c = 0; c < 4; ++c) ++expected[256 * c + image.pixel(x, y)[c]];
    EXPECT_EQ(histogram.bins, expected);
}
