// Histogram equalisation: a narrow 8-bit range spread over 0 to 255 on every
// channel (alpha included), a one-valued channel kept, the float variant over
// its bins, and bad arguments refused with the destination untouched.

#include "vimage/Equalization.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace vimage;

TEST(Equalization, EightBitChannelsSpreadOverTheRange)
{
    // Four pixels; channels 0-2 take 100, 101, 102, 103; alpha stays 200.
    std::vector<uint8_t> src = { 100, 100, 100, 200, 101, 101, 101, 200, 102, 102, 102, 200, 103, 103, 103, 200 };
    std::vector<uint8_t> dst(16, 7);
    vImage_Buffer s { src.data(), 1, 4, 16 }, d { dst.data(), 1, 4, 16 };
    ASSERT_EQ(vImageEqualization_ARGB8888(&s, &d, kvImageNoFlags), kvImageNoError);
    const uint8_t expected[4] = { 0, 85, 170, 255 };
    for (int x = 0; x < 4; ++x) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(dst[4 * x + c], expected[x]) << x << "," << c;
        EXPECT_EQ(dst[4 * x + 3], 200);  // one value: kept
    }
    // In place gives the same.
    ASSERT_EQ(vImageEqualization_ARGB8888(&s, &s, kvImageNoFlags), kvImageNoError);
    EXPECT_EQ(src, dst);
}

TEST(Equalization, FloatChannelsOverBins)
{
    std::vector<float> src = { 0.1f, 0.1f, 0.1f, 0.5f, 0.2f, 0.2f, 0.2f, 1.0f };
    std::vector<float> dst(8, -1);
    vImage_Buffer s { src.data(), 1, 2, 32 }, d { dst.data(), 1, 2, 32 };
    ASSERT_EQ(vImageEqualization_ARGBFFFF(&s, &d, nullptr, 256, 0, 1, kvImageNoFlags), kvImageNoError);
    EXPECT_FLOAT_EQ(dst[0], 0);
    EXPECT_FLOAT_EQ(dst[4], 1);
    EXPECT_FLOAT_EQ(dst[3], 0);
    EXPECT_FLOAT_EQ(dst[7], 1);
}

TEST(Equalization, BadArgumentsLeaveTheDestination)
{
    std::vector<uint8_t> src(16, 1), dst(32, 9);
    vImage_Buffer s { src.data(), 1, 4, 16 }, wide { dst.data(), 1, 8, 32 };
    EXPECT_EQ(vImageEqualization_ARGB8888(&s, &wide, 0), kvImageInvalidParameter);
    EXPECT_EQ(vImageEqualization_ARGB8888(nullptr, &wide, 0), kvImageNullPointerArgument);
    EXPECT_EQ(dst[0], 9);
    std::vector<float> f(4, 0);
    vImage_Buffer fb { f.data(), 1, 1, 16 };
    EXPECT_EQ(vImageEqualization_ARGBFFFF(&fb, &fb, nullptr, 256, 1, 1, 0), kvImageInvalidParameter);
    EXPECT_EQ(vImageEqualization_ARGBFFFF(&fb, &fb, nullptr, 1, 0, 1, 0), kvImageInvalidParameter);
}
