// Median dispatch: the kernel choice, the radius-0 copy, the float path
// through 16 bits, and refused calls that leave the destination untouched.

#include "ostrite/repair/median/CMedianParms.hpp"
#include "ostrite/repair/median/tests/MedianReference.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace median_test;

TEST(CMedianDispatch, ChoosesTheKernelByTypeRadiusAndFlags)
{
    // ChooseKernel takes only parameters and a depth, so the whole table runs without an image.
    CMemEnv env;
    struct C {
        unsigned depth;
        float radius;
        bool circular;
        bool bilateral;
        const char* expected;
    };
    // Rows come in pairs around a limit, such as 2.9 and 3.0 or 23.9 and 24.0 at 8 bits. For large
    // 16-bit squares, bit 1 of the radius decides: 50 and 54 have it set and expect CKernel16x96,
    // 49 and 52 do not and expect CKernel16x128. Radius 47 has the bit set too but still expects
    // CKernel16x128, so the bit counts only above it. A radius below 1 is a copy even with the
    // bilateral flag.
    const C cases[] = {
        { 8, 2.9f, false, false, "CKernel8C" },      { 8, 3.0f, false, false, "CKernel8x16" },
        { 8, 23.9f, false, false, "CKernel8x16" },   { 8, 24.0f, false, false, "CKernel8x48" },
        { 8, 47.9f, false, false, "CKernel8x48" },   { 8, 48.0f, false, false, "CKernel8x96" },
        { 8, 10.0f, true, false, "CKernel8C" },      { 8, 10.0f, false, true, "CKernel8x16" },
        { 16, 3.0f, false, false, "CKernel13x9C" },  { 16, 4.0f, false, false, "CKernel13x9" },
        { 16, 7.0f, false, false, "CKernel13x9" },   { 16, 8.0f, false, false, "CKernel16x128" },
        { 16, 47.0f, false, false, "CKernel16x128" }, { 16, 49.0f, false, false, "CKernel16x128" },
        { 16, 52.0f, false, false, "CKernel16x128" }, { 16, 50.0f, false, false, "CKernel16x96" },
        { 16, 54.0f, false, false, "CKernel16x96" }, { 16, 24.0f, true, false, "CKernel13x9C" },
        { 16, 25.0f, true, false, "CKernel16C" },    { 16, 10.0f, false, true, "Bilateral16_" },
        { 16, 0.5f, false, false, "copy" },          { 32, 30.0f, true, false, "through16" },
        { 32, 10.0f, false, false, "CKernel32x128" }, { 32, 5.0f, false, false, "CKernel13x9" },
        { 32, 3.0f, false, false, "CKernel13x9C" },  { 32, 10.0f, false, true, "CKernelBilateral" },
        { 32, 0.0f, false, true, "copy" },           { 16, 0.0f, false, true, "copy" },
        { 8, 128.0f, false, false, "refused" },      { 16, 128.0f, false, false, "refused" },
        { 32, -1.0f, false, false, "refused" },      { 8, std::nanf(""), false, false, "refused" },
    };
    for (const C& c : cases) {
        CMedian::CParms p = parmsWith(&env, c.radius, c.circular);
        p.bilateral = c.bilateral;
        // STREQ compares the text of the names, not their addresses, and a mismatch lets the
        // remaining rows run.
        EXPECT_STREQ(CMedian::ChoiceName(CMedian::ChooseKernel(p, c.depth)), c.expected)
            << "depth " << c.depth << " radius " << c.radius;
    }
}

TEST(CMedianDispatch, RadiusZeroCopiesEveryType)
{
    CMemEnv env;
    CMedian::CParms p = parmsWith(&env, 0.0f);
    // The bilateral flag is set to show that radius 0 takes precedence over it.
    p.bilateral = true;
    auto s8 = randomImage<uint8_t>(13, 5, 1);
    auto s16 = randomImage<uint16_t>(13, 5, 2);
    auto sf = randomImage<float>(13, 5, 3);
    // The destinations are smaller than the 13 × 5 sources, so a copy has to advance by each
    // image's own row step. Treating the rows as one block would go wrong from the second row on.
    Image<uint8_t> d8(9, 4);
    Image<uint16_t> d16(9, 4);
    Image<float> df(9, 4);
    auto n8 = s8.nav(), m8 = d8.nav();
    auto n16 = s16.nav(), m16 = d16.nav();
    auto nf = sf.nav(), mf = df.nav();
    ASSERT_EQ(CMedian::Median(p, n8, m8, nullptr), 0u);
    ASSERT_EQ(CMedian::Median(p, n16, m16, nullptr), 0u);
    ASSERT_EQ(CMedian::Median(p, nf, mf, nullptr), 0u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x) {
            // Radius 0 has no border, so places match without an offset.
            EXPECT_EQ(d8.at(x, y), s8.at(x, y));
            EXPECT_EQ(d16.at(x, y), s16.at(x, y));
            EXPECT_EQ(df.at(x, y), sf.at(x, y));
        }
}

// Bad parameters, geometry or buffers: a non-zero status before any pixel is written.
TEST(CMedianDispatch, RefusedCallsLeaveTheDestinationUntouched)
{
    CMemEnv env;
    auto src = randomImage<uint8_t>(40, 40, 4);
    auto src16 = randomImage<uint16_t>(40, 40, 4);
    // Fits the 20 × 20 destinations, while `smallMask` has only half their width.
    Image<uint8_t> mask(20, 20, 9);
    Image<uint8_t> smallMask(10, 20, 9);
    struct C {
        const char* label;
        float radius;
        bool circular;
        int dstW, dstH;
        bool nullEnv;
        int maskKind;  // 0 none, 1 fitting, 2 too small
    };
    // The sources are 40 × 40. Radius 10 with 21 columns needs 21 + 20 = 41, and radius 3 with 35
    // rows needs 35 + 6 = 41, so both miss by a single pixel. The mask row is circular because a
    // square 8-bit window accepts a mask of any size, as SquareEightBitIgnoresTheMask shows.
    const C cases[] = {
        { "radius 128", 128.0f, false, 4, 4, false, 0 },
        { "radius 1000", 1000.0f, true, 4, 4, false, 0 },
        { "negative radius", -2.0f, false, 4, 4, false, 0 },
        { "source too narrow", 10.0f, false, 21, 4, false, 0 },
        { "source too low", 3.0f, false, 4, 35, false, 0 },
        { "no environment", 3.0f, false, 20, 20, true, 0 },
        { "mask too small", 5.0f, true, 20, 20, false, 2 },
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.label);
        CMedian::CParms p = parmsWith(c.nullEnv ? nullptr : &env, c.radius, c.circular);
        Image<uint8_t> dst(c.dstW, c.dstH, 0xAB);
        Image<uint16_t> dst16(c.dstW, c.dstH, 0xABCD);
        // 0.25 is exact in a float, so the later comparison needs no tolerance. The source is 0.5
        // throughout, so any sample copied or filtered from it would stand out.
        Image<float> dstF(c.dstW, c.dstH, 0.25f);
        Image<float> srcF(40, 40, 0.5f);
        auto s = src.nav(), d = dst.nav();
        auto s16 = src16.nav(), d16 = dst16.nav();
        auto sF = srcF.nav(), dF = dstF.nav();
        auto m = (c.maskKind == 2 ? smallMask : mask).nav();
        // `mp` points at the local `m`, which lives until the end of this pass, beyond the three
        // calls.
        const CGrNavigatorT<unsigned char, 1ul>* mp = c.maskKind ? &m : nullptr;
        EXPECT_NE(CMedian::Median(p, s, d, mp), 0u);
        EXPECT_NE(CMedian::Median(p, s16, d16, mp), 0u);
        EXPECT_NE(CMedian::Median(p, sF, dF, mp), 0u);
        // The three destinations have the same dimensions, so one index serves them all.
        for (size_t i = 0; i < dst.pixels.size(); ++i) {
            ASSERT_EQ(dst.pixels[i], 0xAB);
            ASSERT_EQ(dst16.pixels[i], 0xABCD);
            ASSERT_EQ(dstF.pixels[i], 0.25f);
        }
    }
    // Views of the wrong pixel size are refused too.
    Image<uint8_t> dst(4, 4, 0xAB);
    // A pixel step of 2 on one-byte samples: 20 pixels fill the 40-byte row, so the view stays
    // inside the buffer. Its 20 × 40 pixels exceed the 10 × 10 that radius 3 needs here, which
    // leaves the pixel size as the only ground for refusal.
    CGrNavigatorT<unsigned char, 1ul> wide(src.pixels.data(), 40, 2, 20, 40);
    auto d = dst.nav();
    EXPECT_NE(CMedian::Median(parmsWith(&env, 3.0f), wide, d, nullptr), 0u);
    EXPECT_EQ(dst.pixels[0], 0xAB);
}

TEST(CMedianDispatch, FloatLargeCircularGoesThroughSixteenBits)
{
    CMemEnv env;
    const int r = 30, w = 12, h = 3;
    Image<float> src = randomImage<float>(w + 2 * r, h + 2 * r, 8);
    for (int x = 0; x < 20; ++x)
        src.at(x, 0) = 2.0f;
    Image<float> dst(w, h);
    auto s = src.nav(), d = dst.nav();
    CMedian::CParms p = parmsWith(&env, 30.0f, true);
    ASSERT_EQ(CMedian::Median(p, s, d, nullptr), 0u);
    // The reference on the quantised samples, scaled back.
    Image<uint16_t> q(w + 2 * r, h + 2 * r);
    for (size_t i = 0; i < q.pixels.size(); ++i) {
        // Samples scale by 65536 and lose their fraction: 0.25 becomes 16384. Negative values and
        // NaN fail v > 0 and become 0, and anything from 65535 up is held there, so 2.0 becomes
        // 65535 instead of overflowing the conversion.
        float v = src.pixels[i] * 65536.0f;
        q.pixels[i] = !(v > 0.0f) ? 0 : v >= 65535.0f ? 65535 : uint16_t(v);
    }
    CMedian::CxParms x(p);
    Image<uint16_t> ref = referenceRank(x, q, w, h);
    for (size_t i = 0; i < dst.pixels.size(); ++i)
        EXPECT_EQ(dst.pixels[i], float(ref.pixels[i]) / 65536.0f) << i;

    // With every sample at 1.5 the scaled value 98304 is held at 65535, so the result is just
    // under 1, neither 1.5 nor 1.0.
    Image<float> ones(w + 2 * r, h + 2 * r, 1.5f);
    auto o = ones.nav();
    ASSERT_EQ(CMedian::Median(p, o, d, nullptr), 0u);
    EXPECT_EQ(dst.pixels[0], 65535.0f / 65536.0f);
}

TEST(CMedianDispatch, SquareEightBitIgnoresTheMask)
{
    CMemEnv env;
    auto src = randomImage<uint8_t>(60, 40, 5);
    Image<uint8_t> a(40, 20), b(40, 20);
    // A 2 × 2 mask cannot cover the 40 × 20 destination, so a path that used it would refuse the
    // call or change the output.
    Image<uint8_t> tooSmall(2, 2, 255);
    auto s = src.nav(), na = a.nav(), nb = b.nav(), m = tooSmall.nav();
    CMedian::CParms p = parmsWith(&env, 10.0f);
    ASSERT_EQ(CMedian::Median(p, s, na, nullptr), 0u);
    ASSERT_EQ(CMedian::Median(p, s, nb, &m), 0u);
    EXPECT_EQ(a.pixels, b.pixels);
}
