// Every rank filter against the plain reference filter: exact equality over
// kernels × window shapes × seeds × percentiles, with destination widths that
// are not multiples of the strip widths and tiles that overlap.

#include "ostrite/repair/median/CMedianParms.hpp"
#include "ostrite/repair/median/tests/MedianReference.hpp"

#include "ostrite/repair/CLock.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace median_test;

namespace {

// One setup of the filter together with the kernel name it must lead to. The name is checked
// before the filter runs, so a moved dispatch limit fails by name and does not leave a kernel
// silently untested.
struct Case {
    const char* kernel;  // the kernel the dispatch must choose
    unsigned depth;      // 8, 16, or 32 for float
    float radius;
    bool circular;
    bool circularKernels;
    int width, height;   // destination
};

// Several radii sit right at a switch between kernels: for 8 bits 23.9 still takes CKernel8x16 and
// 24.0 takes CKernel8x48, and for 16 bits 49 and 50 part CKernel16x128 from CKernel16x96. When a
// limit in the dispatch moves, these rows must move with it.
const Case kCases[] = {
    { "CKernel8C", 8, 1.0f, false, false, 23, 9 },
    { "CKernel8C", 8, 2.9f, false, false, 40, 6 },
    { "CKernel8C", 8, 2.0f, true, false, 31, 7 },
    { "CKernel8C", 8, 7.5f, true, false, 45, 5 },
    { "CKernel8C", 8, 4.0f, false, true, 20, 4 },
    { "CKernel8x16", 8, 3.0f, false, false, 37, 9 },
    { "CKernel8x16", 8, 23.9f, false, false, 100, 4 },
    { "CKernel8x48", 8, 24.0f, false, false, 60, 4 },
    { "CKernel8x48", 8, 47.9f, false, false, 37, 3 },
    { "CKernel8x96", 8, 48.0f, false, false, 150, 3 },
    { "CKernel8x96", 8, 127.0f, false, false, 97, 1 },
    { "CKernel13x9C", 16, 1.5f, false, false, 30, 20 },
    { "CKernel13x9C", 16, 5.0f, true, false, 50, 30 },
    { "CKernel13x9", 16, 4.0f, false, false, 100, 100 },
    { "CKernel13x9", 16, 7.0f, false, false, 40, 10 },
    { "CKernel16x128", 16, 8.0f, false, false, 70, 20 },
    { "CKernel16x128", 16, 20.0f, false, false, 130, 6 },
    { "CKernel16x128", 16, 49.0f, false, false, 40, 3 },
    { "CKernel16x96", 16, 50.0f, false, false, 100, 3 },
    { "CKernel16x96", 16, 54.0f, false, false, 200, 2 },
    { "CKernel16C", 16, 25.0f, true, false, 30, 10 },
    { "CKernel16C", 16, 26.0f, false, true, 20, 5 },
    { "CKernel16C", 16, 60.5f, true, false, 20, 3 },
    { "CKernel13x9C", 32, 2.0f, false, false, 33, 12 },
    { "CKernel13x9C", 32, 24.0f, true, false, 20, 8 },
    { "CKernel13x9", 32, 5.0f, false, false, 60, 10 },
    { "CKernel32x128", 32, 8.0f, false, false, 72, 20 },
    { "CKernel32x128", 32, 30.0f, false, false, 40, 5 },
    { "CKernel32x128", 32, 127.0f, false, false, 16, 1 },
};

// The lowest sample, the median and the highest sample of the window.
const float kPercentiles[] = { 0.0f, 0.5f, 1.0f };

// The levels are not part of the failure trace, so each entry needs its own seed number to be told
// apart there.
struct Seed {
    uint32_t seed;
    int levels;  // 0: full range; otherwise that many distinct values
};
// The last entry draws from only three values, so nearly every window is full of ties.
const Seed kSeeds[] = { { 1, 0 }, { 7, 0 }, { 42, 3 } };

// Compares bytes, not values, so 0.0 and -0.0 count as different. The loops take their bounds from
// a alone, so b must be at least as large. Stops at the first difference in row order.
template <typename T>
::testing::AssertionResult sameImage(const Image<T>& a, const Image<T>& b)
{
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (std::memcmp(&a.at(x, y), &b.at(x, y), sizeof(T)) != 0)
                return ::testing::AssertionFailure()
                    << "differs at (" << x << ", " << y << "): " << double(a.at(x, y)) << " vs "
                    << double(b.at(x, y));
    return ::testing::AssertionSuccess();
}

// Returns void because ASSERT_EQ needs it. A failed assertion here ends only this call, and the
// loops of the caller go on to the next combination.
template <typename T>
void runCase(const Case& c, const CMedian::CParms& parms, const Seed& seed)
{
    // The fraction of the radius adds nothing to the margin. Radius 2.9 with a 40 x 6 destination
    // gives r = 2 and a source of 44 x 10, that is r extra samples on each side.
    const int r = int(c.radius);
    Image<T> src = randomImage<T>(c.width + 2 * r, c.height + 2 * r, seed.seed, seed.levels);
    Image<T> dst(c.width, c.height);
    auto s = src.nav();
    auto d = dst.nav();
    ASSERT_EQ(CMedian::Median(parms, s, d, nullptr), 0u);
    // Built from the same parms as the filter call, so that both sides work from one rank and one
    // window shape.
    CMedian::CxParms x(parms);
    bool middle = c.depth == 8 && c.circularKernels;  // the 8-bit square pass is always the median
    EXPECT_TRUE(sameImage(dst, referenceRank(x, src, c.width, c.height, middle)));
}

} // namespace

TEST(CMedian, EveryRankFilterEqualsTheReference)
{
    // Declared outside the loops because every parms below keeps a pointer to it.
    CMemEnv env;
    for (const Case& c : kCases)
        for (float pct : kPercentiles)
            for (const Seed& seed : kSeeds) {
                SCOPED_TRACE(::testing::Message() << c.kernel << " depth " << c.depth << " radius " << c.radius
                                                  << (c.circular ? " circular" : "")
                                                  << (c.circularKernels ? " circularKernels" : "") << " "
                                                  << c.width << "x" << c.height << " percentile " << pct
                                                  << " seed " << seed.seed);
                CMedian::CParms parms;
                parms.memEnv = &env;
                parms.radius = c.radius;
                parms.percentile = pct;
                parms.circular = c.circular;
                parms.circularKernels = c.circularKernels;
                // Unlike a failure inside runCase, a wrong name here leaves the whole test, and
                // the remaining rows are not run.
                ASSERT_STREQ(CMedian::ChoiceName(CMedian::ChooseKernel(parms, c.depth)), c.kernel);
                // The sample type must match the depth given to ChooseKernel above, or the name
                // checked would not be that of the kernel run.
                if (c.depth == 8)
                    runCase<uint8_t>(c, parms, seed);
                else if (c.depth == 16)
                    runCase<uint16_t>(c, parms, seed);
                else
                    runCase<float>(c, parms, seed);
            }
}

// A flat tile and a tile where far more than k + 1 samples share the lowest
// value: the flattening shortcuts must give the exact answers too.
TEST(CMedian, FlatAndHeavyTiesTiles)
{
    CMemEnv env;
    // By the table above, 10 and 50 belong to two different square 16-bit kernels, and 30, made
    // circular below, to the circular one.
    for (float radius : { 10.0f, 50.0f, 30.0f }) {
        for (int variant = 0; variant < 2; ++variant) {
            SCOPED_TRACE(::testing::Message() << "radius " << radius << " variant " << variant);
            const int r = int(radius), w = 100, h = 4;
            Image<uint16_t> src(w + 2 * r, h + 2 * r, 1234);
            std::mt19937 rng(5);
            // Variant 0 keeps the flat 1234. In variant 1 about eight samples in ten become 7: a
            // radius of 10 has 21 x 21 = 441 samples in its window, of which some 353 are 7, well
            // over half.
            if (variant == 1)
                for (auto& p : src.pixels)
                    p = (rng() % 10) < 8 ? 7 : uint16_t(rng());
            Image<uint16_t> dst(w, h);
            CMedian::CParms parms;
            parms.memEnv = &env;
            parms.radius = radius;
            // An exact float comparison works here because radius is a copy of the same literal.
            parms.circular = radius == 30.0f;
            auto s = src.nav();
            auto d = dst.nav();
            ASSERT_EQ(CMedian::Median(parms, s, d, nullptr), 0u);
            CMedian::CxParms x(parms);
            EXPECT_TRUE(sameImage(dst, referenceRank(x, src, w, h)));
        }
    }
}

// The compound mode: every place uses its own level's disc and rank (and,
// for the 8-bit and 16-bit circular kernels, its centre weight).
TEST(CMedian, CompoundEqualsPerPlaceReference)
{
    CMemEnv env;
    struct C {
        unsigned depth;
        float radius;
        bool blocky;
    };
    // The two 16-bit radii lie on either side of the r >= 25 test below, so the reference runs
    // once without and once with the centre weight.
    const C cases[] = { { 8, 6.5f, false }, { 8, 6.5f, true }, { 16, 5.0f, false }, { 16, 30.0f, false },
                        { 16, 30.0f, true } };
    for (const C& c : cases) {
        SCOPED_TRACE(::testing::Message() << "depth " << c.depth << " radius " << c.radius
                                          << (c.blocky ? " blocky" : " random"));
        const int r = int(c.radius), w = 41, h = 9;
        CMedian::CParms parms;
        parms.memEnv = &env;
        parms.radius = c.radius;
        parms.circular = true;
        parms.compound = true;
        // Away from the middle, so that a kernel which always took the median would not pass.
        parms.percentile = 0.3f;
        // The mask has the size of the destination, without the margin of r that the source
        // carries.
        Image<uint8_t> mask = randomImage<uint8_t>(w, h, 99);
        // Blocks 7 wide and 3 high with the values 0, 120 and 240, so that neighbours share a
        // level; at x = 8, y = 3 the sum is 1 + 1 = 2, giving 240. The random mask instead changes
        // level at almost every place.
        if (c.blocky)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    mask.at(x, y) = uint8_t(((x / 7 + y / 3) % 3) * 120);
        auto m = mask.nav();
        CMedian::CxParms x(parms);
        // Checked before the table is locked, since the lock and the reference both depend on x
        // having been built.
        ASSERT_TRUE(x.built);
        // Held to the end of the loop body, so it covers the reference call that is handed x.
        // Declared after x, it is destroyed before it.
        CLock lock(x.compoundTable);
        if (c.depth == 8) {
            Image<uint8_t> src = randomImage<uint8_t>(w + 2 * r, h + 2 * r, 3);
            Image<uint8_t> dst(w, h);
            auto s = src.nav();
            auto d = dst.nav();
            ASSERT_EQ(CMedian::Median(parms, s, d, &m), 0u);
            EXPECT_TRUE(sameImage(dst, referenceCompound(x, src, mask, true)));
        } else {
            Image<uint16_t> src = randomImage<uint16_t>(w + 2 * r, h + 2 * r, 3);
            Image<uint16_t> dst(w, h);
            auto s = src.nav();
            auto d = dst.nav();
            ASSERT_EQ(CMedian::Median(parms, s, d, &m), 0u);
            // The 13x9 circular kernel does not blend; the 16-bit circular one does.
            EXPECT_TRUE(sameImage(dst, referenceCompound(x, src, mask, r >= 25)));
        }
    }
}

// Results do not depend on the number of tasks.
TEST(CMedian, SameResultWithOneTwoAndEightTasks)
{
    CMemEnv env;
    const float radii[] = { 2.0f, 5.0f, 12.0f, 30.0f, 50.0f };
    for (float radius : radii) {
        SCOPED_TRACE(radius);
        const int r = int(radius), w = 400, h = 300;
        // Forty levels give the 8-bit image many ties, while the 16-bit one uses the full range.
        Image<uint8_t> src8 = randomImage<uint8_t>(w + 2 * r, h + 2 * r, 11, 40);
        Image<uint16_t> src16 = randomImage<uint16_t>(w + 2 * r, h + 2 * r, 12);
        CMedian::CParms parms;
        parms.memEnv = &env;
        parms.radius = radius;
        std::vector<Image<uint8_t>> out8;
        std::vector<Image<uint16_t>> out16;
        for (uint32_t tasks : { 1u, 2u, 8u }) {
            // The count belongs to the class and not to parms, so it stays in force until it is
            // set again.
            CMedian::SetProcessorCount(tasks);
            Image<uint8_t> d8(w, h);
            Image<uint16_t> d16(w, h);
            auto s8 = src8.nav();
            auto v8 = d8.nav();
            auto s16 = src16.nav();
            auto v16 = d16.nav();
            // EXPECT and not ASSERT: an early return would skip the reset below and leave the
            // forced count to the tests that follow.
            EXPECT_EQ(CMedian::Median(parms, s8, v8, nullptr), 0u);
            EXPECT_EQ(CMedian::Median(parms, s16, v16, nullptr), 0u);
            out8.push_back(d8);
            out16.push_back(d16);
        }
        CMedian::SetProcessorCount(0);
        // Only the runs are compared with each other, each against the one with a single task;
        // whether the values are right is left to the reference tests above.
        EXPECT_TRUE(sameImage(out8[0], out8[1]));
        EXPECT_TRUE(sameImage(out8[0], out8[2]));
        EXPECT_TRUE(sameImage(out16[0], out16[1]));
        EXPECT_TRUE(sameImage(out16[0], out16[2]));
    }
}
