// Median parameters: window support, ranks, validity, compound levels and the
// tile sizes (including that every tile fits its kernel's rank tables).

#include "ostrite/repair/median/CMedianParms.hpp"

#include "ostrite/repair/CLock.hpp"
#include "ostrite/repair/median/tests/MedianReference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using median_test::parmsWith;

TEST(CMedianParms, DefaultsAndWindowShapes)
{
    CMemEnv env;
    // The fraction of the radius is dropped: 32.5 gives 32, a side of 65 and 65 × 65 = 4225
    // samples. The median is the middle index counted from 0, (4225 - 1) / 2 = 2112.
    CMedian::CxParms d(parmsWith(&env, 32.5f));
    EXPECT_TRUE(d.built);
    EXPECT_EQ(d.radius, 32u);
    EXPECT_EQ(d.supportCount, 4225u);
    EXPECT_EQ(d.rankIndex, 2112u);
    EXPECT_EQ(d.range8, 255u);
    EXPECT_EQ(d.outsideCount, 0u);

    CMedian::CxParms one(parmsWith(&env, 1.0f, true));
    EXPECT_EQ(one.supportCount, 9u);  // the full 3 × 3 square
    // An indent is the number of columns left out at each end of a window row. Indents 2, 1, 0, 1,
    // 2 in a side of 5 leave 1 + 3 + 5 + 3 + 1 = 13 samples.
    CMedian::CxParms two(parmsWith(&env, 2.0f, true));
    EXPECT_EQ(two.supportCount, 13u);
    const uint8_t indents[] = { 2, 1, 0, 1, 2 };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(two.indent[i], indents[i]) << i;

    CMedian::CxParms tiny(parmsWith(&env, 0.5f));
    EXPECT_EQ(tiny.radius, 0u);
    EXPECT_EQ(tiny.supportCount, 1u);
    EXPECT_EQ(tiny.rankIndex, 0u);
}

TEST(CMedianParms, PercentileAndRangeConversions)
{
    CMemEnv env;
    // Radius 5 has 121 samples, so percentiles 0 and 1 must land on the first and last index, 0
    // and 120. A rank of 121 would read past the window.
    CMedian::CParms p = parmsWith(&env, 5.0f);
    p.percentile = 0.0f;
    EXPECT_EQ(CMedian::CxParms(p).rankIndex, 0u);
    p.percentile = 1.0f;
    EXPECT_EQ(CMedian::CxParms(p).rankIndex, 120u);
    // Out-of-range values are held at the ends, 2.0 at 255 and -0.5 at 0. NaN must also give 0,
    // and 0.5 gives 128 rather than 127.
    const std::pair<float, uint32_t> ranges[] = { { 0.0f, 0 }, { -0.5f, 0 }, { 0.5f, 128 }, { 2.0f, 255 },
                                                  { std::numeric_limits<float>::quiet_NaN(), 0 } };
    for (auto [range, expected] : ranges) {
        p.range = range;
        EXPECT_EQ(CMedian::CxParms(p).range8, expected) << range;
    }
}

TEST(CMedianParms, ValidAndConstructRefuseWhatTheTablesCannotHold)
{
    CMemEnv env;
    // 127.9 still truncates to 127, the largest radius accepted.
    EXPECT_TRUE(parmsWith(&env, 127.9f).Valid());
    EXPECT_FALSE(parmsWith(&env, 128.0f).Valid());
    EXPECT_FALSE(parmsWith(nullptr, 5.0f).Valid());
    EXPECT_FALSE(parmsWith(&env, std::nanf("")).Valid());
    // Only the percentile is wrong in `p`; it is used again at the end for Construct.
    CMedian::CParms p = parmsWith(&env, 5.0f);
    p.percentile = 1.5f;
    EXPECT_FALSE(p.Valid());

    // Construct has to refuse by itself, without a prior call of Valid, and must leave `built`
    // false. NaN and infinity are included because converting them to an integer is undefined.
    for (float radius : { 128.0f, 1000.0f, -1.0f, std::nanf(""), std::numeric_limits<float>::infinity() }) {
        CMedian::CxParms x;
        EXPECT_NE(x.Construct(parmsWith(&env, radius)), 0u) << radius;
        EXPECT_FALSE(x.built);
    }
    CMedian::CxParms x;
    EXPECT_NE(x.Construct(p), 0u);  // percentile outside 0..1
}

TEST(CMedianParms, CompoundLevels)
{
    CMemEnv env;
    // The compound request has no effect on a square window: the flag is cleared and no table is
    // made.
    CMedian::CParms p = parmsWith(&env, 32.5f, false);
    p.compound = true;
    CMedian::CxParms square(p);
    EXPECT_FALSE(square.compound);
    EXPECT_EQ(square.compoundTable, nullptr);

    p.circular = true;
    CMedian::CxParms x(p);
    ASSERT_TRUE(x.built);
    ASSERT_NE(x.compoundTable, nullptr);
    // The blend is the centre sample's weight in 256ths. At 255, a centre of 200 and a median of
    // 100 give 100 + (255 * 100 >> 8) = 199, nearly the source; at 0 the median stands alone.
    // Weight therefore falls from level 0 to level 255 as the disc grows from radius 1 to 32.
    EXPECT_EQ(x.levelBlend[0], 255);
    EXPECT_EQ(x.levelRadius[0], 1);
    EXPECT_EQ(x.levelCount[0], 5u);  // the cross
    EXPECT_EQ(x.levelRadius[255], 32);
    EXPECT_EQ(x.levelBlend[255], 0);
    CLock lock(x.compoundTable);
    // Each level has 128 bytes, indexed by the row's distance from the disc's centre. An entry is
    // the half-width plus one, so that 0 can mark a row outside the disc; index 33 is the first
    // such row at radius 32.
    const uint8_t* row255 = x.Indent() + 255 * 128;
    EXPECT_EQ(row255[0], 33);  // half-width 32, plus one
    EXPECT_EQ(row255[33], 0);

    // A radius below 1 still gets one-pixel levels: no disc reaches beyond the border.
    CMedian::CParms small = p;
    small.radius = 0.5f;
    CMedian::CxParms s(small);
    for (int L = 0; L < 256; ++L) {
        EXPECT_EQ(s.levelRadius[L], 0) << L;
        EXPECT_EQ(s.levelCount[L], 1u) << L;
    }
}

// The compound table is the record's own: rebuilding replaces it, and
// Destruct and the destructor give it back.
TEST(CMedianParms, CompoundTableGoesBack)
{
    CMemEnv env;
    CMedian::CParms p = parmsWith(&env, 8.0f, true);
    p.compound = true;
    {
        // The inner scope lets the destructor run before the final count.
        CMedian::CxParms x(p);
        ASSERT_TRUE(x.built);
        EXPECT_EQ(env.Count(), 1u);
        // Building again over a live table must not add to the count; if the old table were kept,
        // it would read 2.
        EXPECT_EQ(x.Construct(p), kStatusOK);
        EXPECT_EQ(env.Count(), 1u);
        x.Destruct();
        EXPECT_EQ(x.compoundTable, nullptr);
        EXPECT_EQ(env.Count(), 0u);
        // Gives the destructor a table to release. Without this call the last expectation would
        // already be met by Destruct.
        EXPECT_EQ(x.Construct(p), kStatusOK);
    }
    EXPECT_EQ(env.Count(), 0u);
}

TEST(CMedianParms, IdealTileSizes)
{
    CMemEnv env;
    struct C {
        float radius;
        bool circular;
        unsigned bits;
        uint32_t w, h;
    };
    // Sizes are those of the output; the source tile adds 2r each way. At radius 4 the tile 81 ×
    // 84 reads 89 × 92 = 8188 samples, just under the 8192 that the capacity test allows.
    const C cases[] = {
        { 1.0f, false, 16, 90, 87 },    { 2.0f, false, 16, 81, 92 },    { 4.0f, false, 16, 81, 84 },
        { 8.0f, false, 16, 64, 256 },   { 40.0f, false, 16, 80, 320 },  { 50.0f, false, 16, 192, 156 },
        { 100.0f, false, 16, 128, 122 }, { 25.0f, true, 16, 207, 207 }, { 127.0f, true, 16, 28, 28 },
        { 24.0f, false, 16, 64, 256 },  { 10.0f, false, 8, 96, 1024 },  { 2.0f, false, 8, 256, 384 },
        { 10.0f, true, 8, 256, 384 },   { 0.0f, false, 16, 256, 384 },
    };
    for (const C& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.radius << (c.circular ? " circular" : "") << " bits " << c.bits);
        auto size = parmsWith(&env, c.radius, c.circular).IdealTSize(c.bits, false);
        EXPECT_EQ(size.first, c.w);
        EXPECT_EQ(size.second, c.h);
    }
    CMedian::CParms b = parmsWith(&env, 10.0f);
    b.bilateral = true;
    EXPECT_EQ(b.IdealTSize(8, false), std::make_pair(160u, 160u));
    EXPECT_EQ(b.IdealTSize(16, false), std::make_pair(160u, 160u));
    b.radius = 12.0f;
    EXPECT_EQ(b.IdealTSize(16, false), std::make_pair(96u, 1024u));  // the 8-bit rule
}

// Every radius and window flag gives full tiles within the rank capacities.
TEST(CMedianParms, TileSizesKeepRankTablesWithinCapacity)
{
    CMemEnv env;
    // Counting in whole tenths covers 1.0 to 127.9 without the drift of adding 0.1f repeatedly.
    // With three flag settings this makes 3810 tiles.
    for (int tenth = 10; tenth < 1280; ++tenth) {
        // 0 is the plain square, 1 the circular window, 2 the square with `circularKernels` set.
        for (int flags = 0; flags < 3; ++flags) {
            CMedian::CParms p = parmsWith(&env, float(tenth) / 10.0f, flags == 1);
            p.circularKernels = flags == 2;
            CMedian::CxParms x(p);
            ASSERT_TRUE(x.built);
            const uint64_t r = x.radius;
            const bool f = flags != 0;
            auto [w, h] = x.IdealTSize(16, false);
            SCOPED_TRACE(::testing::Message() << p.radius << " flags " << flags << " tile " << w << "x" << h);
            ASSERT_GT(w, 0u);
            ASSERT_GT(h, 0u);
            // Samples of the source tile, border included, since the tables must rank these and
            // not just the output places. The 64-bit type keeps the products from wrapping.
            const uint64_t cells = (w + 2 * r) * (h + 2 * r);
            if (r <= 24 && (f || r < 8)) {
                EXPECT_LE(cells, 8192u);  // 13x9 kernels
                EXPECT_LE(w + 2 * r, 256u);
                EXPECT_LE(h + 2 * r, 256u);
            } else if (!f) {
                // A window holds supportCount samples of its tile, so this bound leaves at most
                // 65535 outside it, a number that fits 16 bits. At radius 50 the tile 192 × 156
                // reads 292 × 256 = 74752, against a limit of 10201 + 65535 = 75736.
                EXPECT_LE(cells, uint64_t(x.supportCount) + 65535);  // 16x128, 32x128, 16x96
                EXPECT_LE(cells, 131072u);
                EXPECT_LE(uint64_t(w) * h, 65536u);
            } else {
                EXPECT_LE(cells - x.outsideCount, 65535u);  // 16C: ranks 1..N in 16 bits
                // 79524 is 282 × 282, reached at radius 127, where a 28 × 28 tile has a border of
                // 254 in each direction.
                EXPECT_LE(cells, 79524u);
                EXPECT_LE(uint64_t(w) * h, 57600u);
            }
        }
    }
}
