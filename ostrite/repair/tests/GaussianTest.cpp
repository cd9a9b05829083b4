// Box-blur Gaussian: radius lists, exact levels, the box mean, and refusals.

#include "ostrite/repair/CGaussian.hpp"

#include "ostrite/repair/tests/RepairTestImage.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using repairtest::Img;

// The sum is the radius times the passes, rounded to the nearest integer, and it is spread over
// the passes as evenly as it goes, larger boxes first. Radius 2.2 with four passes gives 8.8, so
// 9, split into 3, 2, 2, 2.
TEST(CGaussian, GaussBoxes)
{
    struct Case {
        float radius;
        unsigned passes;
        std::vector<unsigned short> expected;
        uint32_t sum;
    };
    const Case cases[] = {
        { 32.0f, 3, { 32, 32, 32, 0 }, 96 }, { 32.4f, 3, { 33, 32, 32, 0 }, 97 },
        { 32.7f, 3, { 33, 33, 32, 0 }, 98 }, { 2.2f, 4, { 3, 2, 2, 2 }, 9 },
        { 0.3f, 3, { 1, 0, 0, 0 }, 1 },     { 10.0f, 5, { 0, 0, 0, 0 }, 0 },
        { -3.0f, 2, { 0, 0, 0, 0 }, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radius);
        // Filling the list with 9 beforehand proves that slots beyond the last pass are written as
        // 0, and that a refused request (five passes, negative radius) clears the four slots as
        // well.
        unsigned short list[4] = { 9, 9, 9, 9 };
        EXPECT_EQ(CGaussian::GaussBoxes(c.radius, c.passes, list), c.sum);
        EXPECT_EQ(std::vector<unsigned short>(list, list + 4), c.expected);
    }
    CMemEnv env;
    EXPECT_EQ(CGaussian::CParms(&env).IdealTSize(), std::make_pair(560u, 560u));
}

TEST(CGaussian, ConstantLevelsAreKept)
{
    CMemEnv env;
    CGaussian::CParms p(&env);
    {
        // The default blur uses up 96 samples on each side, so a destination is 192 smaller than
        // its source both ways: 300 by 260 leaves 108 by 68.
        Img<uint16_t> src(300, 260, 32768), dst(300 - 192, 260 - 192, 1);
        ASSERT_EQ(CGaussian::GaussianBlur(p, src.view(), dst.view()), 0u);
        for (uint16_t v : dst.px)
            ASSERT_EQ(v, 32768);
    }
    {
        Img<uint8_t> src(250, 250, 255);
        Img<uint16_t> dst(58, 58, 1);
        ASSERT_EQ(CGaussian::GaussianBlur(p, src.view(), dst.view()), 0u);
        // Eight-bit input is widened by a factor of 128 on this path: 255 × 128 = 32640. The
        // zero-radius copy maps 255 to 32768 instead, so the two expectations differ on purpose.
        for (uint16_t v : dst.px)
            ASSERT_EQ(v, 32640);
    }
}

// The kernel's scratch grids, work area and the means Variance makes for
// itself all go back to the environment, also when the kernel runs again.
TEST(CGaussian, WorkingMemoryGoesBack)
{
    CMemEnv env;
    CGaussian::CParms p(&env);
    p.radiusX = p.radiusY = 4;
    // Radius 4 over three passes needs 12 samples per side, 24 in total, which the difference of
    // 30 covers.
    Img<uint16_t> src(90, 80, 1000), dst(90 - 30, 80 - 30);
    Img<uint8_t> src8(90, 80, 10);
    {
        CGaussian::CKernelGaussian kernel(&p);
        ASSERT_EQ(kernel.Process(src.view(), dst.view(), nullptr), kStatusOK);
        ASSERT_EQ(kernel.Process(src.view(), dst.view(), nullptr), kStatusOK);
        EXPECT_GT(env.Count(), 0u);  // slots stay for the next run
    }
    // The kernel holds its slots until it is destroyed, so this count has to be read after the
    // inner scope has closed.
    EXPECT_EQ(env.Count(), 0u);
    ASSERT_EQ(CGaussian::Variance(p, src.view(), dst.view(), nullptr), kStatusOK);
    ASSERT_EQ(CGaussian::Variance(p, src8.view(), dst.view(), nullptr), kStatusOK);
    EXPECT_EQ(env.Count(), 0u);
}

// With a single pass the result can be checked against a direct sum: radii 3 and 2 give a window
// of 7 by 5, and the destination loses 6 columns and 4 rows.
TEST(CGaussian, OnePassIsTheBoxMean)
{
    CMemEnv env;
    CGaussian::CParms p(&env);
    p.radiusX = 3;
    p.radiusY = 2;
    p.passes = 1;
    p.scale = 65535;
    Img<uint16_t> src(47, 33), dst(47 - 6, 33 - 4);
    std::mt19937 rng(7);
    for (auto& v : src.px)
        v = uint16_t(rng() % 30000);
    for (uint32_t threads : { 1u, 3u }) {
        fnd::mp::setProcessorLimit(threads);
        ASSERT_EQ(CGaussian::GaussianBlur(p, src.view(), dst.view()), 0u);
        for (uint32_t y = 0; y < dst.h; ++y)
            for (uint32_t x = 0; x < dst.w; ++x) {
                // Destination (x, y) is centred on source (x + 3, y + 2), so its window starts at
                // source (x, y). Pixel (0, 0) averages columns 0 to 6 and rows 0 to 4, 35 samples.
                double sum = 0;
                for (int j = 0; j < 5; ++j)
                    for (int i = 0; i < 7; ++i)
                        sum += src.at(x + i, y + j);
                ASSERT_NEAR(dst.at(x, y), sum / 35, 4.0) << x << "," << y;  // fixed-point truncations
            }
    }
    // The limit belongs to no object of this test and would otherwise stay at 3 for the tests that
    // follow.
    fnd::mp::setProcessorLimit(0);
}

TEST(CGaussian, ZeroRadiiCopyAndWidenEightBits)
{
    CMemEnv env;
    CGaussian::CParms p(&env);
    p.radiusX = p.radiusY = 0;
    // Without a radius no margin is consumed, so source and destination have the same size.
    Img<uint8_t> src(4, 1);
    src.px = { 0, 255, 128, 7 };
    Img<uint16_t> dst(4, 1);
    ASSERT_EQ(CGaussian::GaussianBlur(p, src.view(), dst.view()), 0u);
    EXPECT_EQ(dst.px[0], 0);
    EXPECT_EQ(dst.px[1], 32768);
}

TEST(CGaussian, SmallSourceIsRefusedAndDestinationUntouched)
{
    CMemEnv env;
    CGaussian::CParms p(&env);
    // A 20 by 20 result would need a source of 212 by 212 with the default margins. The value 77
    // reveals any write made before the refusal.
    Img<uint16_t> src(100, 100, 5), dst(20, 20, 77);
    EXPECT_EQ(CGaussian::GaussianBlur(p, src.view(), dst.view()), kStatusBadInput);
    for (uint16_t v : dst.px)
        ASSERT_EQ(v, 77);
    CGaussian::CParms noEnv;
    EXPECT_EQ(CGaussian::GaussianBlur(noEnv, src.view(), dst.view()), kStatusBadInput);
}

// One channel of interleaved pixels is not a plane the tiles can walk: the
// blur says so instead of answering success with nothing written.
TEST(CGaussian, InterleavedViewsAreRefused)
{
    CMemEnv env;
    CGaussian::CParms p(&env);
    // Large enough for the default radius (32, three passes: 96 on each side).
    std::vector<uint8_t> rgba(208 * 208 * 4, 9), out(16 * 16 * 4, 77);
    // The arguments are base, bytes per row, bytes per pixel, width and height. A step of 4
    // between one-byte samples is what makes the view interleaved; 208 = 16 + 192 keeps the size
    // itself acceptable.
    CNav8 src(CGrNavigator(rgba.data(), 208 * 4, 4, 208, 208));
    CNav8 dst(CGrNavigator(out.data(), 16 * 4, 4, 16, 16));
    EXPECT_EQ(CGaussian::GaussianBlur(p, src, dst), kStatusBadInput);
    for (uint8_t v : out)
        ASSERT_EQ(v, 77);
}

TEST(CGaussian, VarianceIsTwiceTheDeviation)
{
    CMemEnv env;
    CGaussian::CParms p(&env);
    p.radiusX = p.radiusY = 4;
    Img<uint16_t> flat(60, 60, 20000), noisy(60, 60), dst(30, 30, 9);
    // The checkerboard of 16000 and 24000 has a mean of 20000 and lies 4000 from it everywhere, so
    // twice the deviation is 8000. The tolerance of 400 leaves room for windows that hold unequal
    // numbers of the two values.
    for (uint32_t y = 0; y < 60; ++y)
        for (uint32_t x = 0; x < 60; ++x)
            noisy.at(x, y) = uint16_t((x + y) % 2 ? 24000 : 16000);
    ASSERT_EQ(CGaussian::Variance(p, flat.view(), dst.view(), nullptr), 0u);
    for (uint16_t v : dst.px)
        ASSERT_LT(v, 500);  // only the rounding of the fixed-point blurs
    ASSERT_EQ(CGaussian::Variance(p, noisy.view(), dst.view(), nullptr), 0u);
    for (uint16_t v : dst.px)
        ASSERT_NEAR(v, 8000, 400);
}


// FNV-1a over the samples of an image.
template <typename T>
uint64_t digest(const Img<T>& img)
{
    uint64_t h = 14695981039346656037ull;
    for (T v : img.px)
        for (size_t b = 0; b < sizeof(T); ++b) {
            // Samples are fed low byte first by shifting, not by reading memory, so the digest
            // does not depend on the byte order of the machine. The product below wraps modulo
            // 2^64, as the hash requires.
            h ^= uint8_t(uint64_t(v) >> (8 * b));
            h *= 1099511628211ull;
        }
    return h;
}

// The blurs of a noisy image spanning several tiles, with a height that leaves
// rows over after groups of four, keep the outputs recorded from the plain
// one-row-at-a-time implementation, bit for bit, at 1, 2 and 8 threads.
TEST(CGaussian, TiledOutputsStayAsRecorded)
{
    struct Case {
        float rx, ry;
        uint32_t passes;
        bool dither;
        uint64_t d16, d8to16, d8;
    };
    // The cases cover equal radii, unequal radii with dithering, and a blur along one axis only.
    // Changing a parameter, the seed or the image size invalidates the recorded digests.
    const Case cases[] = {
        { 10.0f, 10.0f, 3, false, 0xd1af256a0ce33feeull, 0xeb42a1ec06af9f92ull, 0xe821589a864525acull },
        { 3.0f, 7.5f, 2, true, 0xeaeeb636694d3753ull, 0xd1b37c85dc9456dcull, 0x2cf6b4bd7c75c691ull },
        { 1.0f, 0.0f, 4, false, 0xb33b7678bd4970b5ull, 0xc4e10df3d621b802ull, 0x7d09cb4e808110e6ull },
    };
    // Both sides exceed the ideal tile size of 560, and 613 = 4 × 153 + 1 leaves one row after the
    // groups of four.
    const uint32_t dw = 1100, dh = 613;
    for (const Case& c : cases) {
        CMemEnv env;
        CGaussian::CParms p(&env);
        p.radiusX = c.rx;
        p.radiusY = c.ry;
        p.passes = c.passes;
        p.dither = c.dither;
        // A null list asks for the sum alone, which is the margin per side. Radius 7.5 with two
        // passes gives 15, so that source is 613 + 30 = 643 rows high.
        const uint32_t bx = CGaussian::GaussBoxes(c.rx, c.passes, nullptr);
        const uint32_t by = CGaussian::GaussBoxes(c.ry, c.passes, nullptr);
        Img<uint16_t> src16(dw + 2 * bx, dh + 2 * by), dst16(dw, dh), dst8to16(dw, dh);
        Img<uint8_t> src8(dw + 2 * bx, dh + 2 * by), dst8(dw, dh);
        std::mt19937 rng(11);
        // Both images draw from one generator in turn, so the order of these two draws is part of
        // the recorded input. The modulus 32769 lets the 16-bit samples reach 32768 itself.
        for (size_t i = 0; i < src16.px.size(); ++i) {
            src16.px[i] = uint16_t(rng() % 32769);
            src8.px[i] = uint8_t(rng());
        }
        // One digest must hold for each thread count, so neither the sharing out of tiles nor the
        // dithering may depend on which thread does the work.
        for (uint32_t threads : { 1u, 2u, 8u }) {
            SCOPED_TRACE(::testing::Message() << "radii " << c.rx << " " << c.ry << " threads " << threads);
            fnd::mp::setProcessorLimit(threads);
            ASSERT_EQ(CGaussian::GaussianBlur(p, src16.view(), dst16.view()), 0u);
            ASSERT_EQ(CGaussian::GaussianBlur(p, src8.view(), dst8to16.view()), 0u);
            ASSERT_EQ(CGaussian::GaussianBlur(p, src8.view(), dst8.view()), 0u);
            EXPECT_EQ(digest(dst16), c.d16);
            EXPECT_EQ(digest(dst8to16), c.d8to16);
            EXPECT_EQ(digest(dst8), c.d8);
        }
    }
    fnd::mp::setProcessorLimit(0);
}

} // namespace
