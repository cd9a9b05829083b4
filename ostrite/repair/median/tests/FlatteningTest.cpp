// The 16-bit flattening of the 16x128 and 16x96 kernels on tiles where one
// value holds 65,536 samples or more, so that a 16-bit count of it wraps: the
// outputs must still be the exact window ranks. And tiles whose first reads
// start far from their answers, so that they walk across most indices. The
// samples take few distinct values, so the reference counts each window
// through per-value sums over the rectangle.

#include "ostrite/repair/median/CMedianParms.hpp"
#include "ostrite/repair/median/tests/MedianReference.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace median_test;

namespace {

constexpr int kLevels = 22;  // sample values 0 to 21

// The sample of rank k in each (2r + 1)² window, from per-value rectangle sums.
Image<uint16_t> rankByLevelSums(const Image<uint16_t>& src, int r, uint64_t k, int w, int h)
{
    const int sw = src.width, sh = src.height;
    std::vector<uint32_t> sums(size_t(kLevels) * (sw + 1) * (sh + 1), 0);
    auto at = [&](int v, int x, int y) -> uint32_t& { return sums[(size_t(v) * (sh + 1) + y) * (sw + 1) + x]; };
    for (int v = 0; v < kLevels; ++v)
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x)
                at(v, x + 1, y + 1) = at(v, x, y + 1) + at(v, x + 1, y) - at(v, x, y) + (src.at(x, y) == v);
    Image<uint16_t> out(w, h);
    const int D = 2 * r + 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint64_t run = 0;
            for (int v = 0; v < kLevels; ++v) {
                run += at(v, x + D, y + D) - at(v, x, y + D) - at(v, x + D, y) + at(v, x, y);
                if (run > k) {
                    out.at(x, y) = uint16_t(v);
                    break;
                }
            }
        }
    return out;
}

::testing::AssertionResult equalPlanes(const Image<uint16_t>& a, const Image<uint16_t>& b)
{
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (a.at(x, y) != b.at(x, y))
                return ::testing::AssertionFailure()
                    << "differs at (" << x << ", " << y << "): " << a.at(x, y) << " vs " << b.at(x, y);
    return ::testing::AssertionSuccess();
}

struct HeavyCase {
    float radius;
    int width, height;  // one whole tile
    int heavyRows;      // source rows of the heavy value from the top
};

// Radius 64 goes to the 16x128 kernel (tile 128 × 193, 256 × 256 samples of
// the heavy value, so its count wraps to 0, and the last rows' windows hold
// fewer of it than their rank); radius 66 to the 16x96 kernel.
const HeavyCase kHeavyCases[] = { { 64.0f, 128, 193, 256 }, { 66.0f, 192, 122, 203 } };

} // namespace

TEST(CMedianFlattening, ValueWithSixtyFiveThousandSamplesInATile)
{
    CMemEnv env;
    for (const HeavyCase& c : kHeavyCases) {
        SCOPED_TRACE(::testing::Message() << "radius " << c.radius);
        const int r = int(c.radius);
        Image<uint16_t> src(c.width + 2 * r, c.height + 2 * r, 7);
        std::mt19937 rng(11);
        for (int y = c.heavyRows; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x) {
                const int v = int(rng() % (kLevels - 1));
                src.at(x, y) = uint16_t(v < 7 ? v : v + 1);
            }
        CMedian::CParms parms = parmsWith(&env, c.radius);
        CMedian::CxParms x(parms);
        const Image<uint16_t> expected = rankByLevelSums(src, r, x.rankIndex, c.width, c.height);
        for (int threads : { 1, 2 }) {
            CMedian::SetProcessorCount(uint32_t(threads));
            Image<uint16_t> dst(c.width, c.height);
            auto s = src.nav();
            auto d = dst.nav();
            ASSERT_EQ(CMedian::Median(parms, s, d, nullptr), 0u);
            EXPECT_TRUE(equalPlanes(dst, expected)) << threads << " threads";
        }
        CMedian::SetProcessorCount(0);
    }
}

// Every eighth sample of every eighth row (from 4, 4) holds the lowest or the
// highest value, the others the values between: the spread samples where the
// first reads start are all of that extreme, while the answers lie between,
// most of the tile's indices away.
TEST(CMedianFlattening, FirstReadsStartingFarFromTheAnswer)
{
    CMemEnv env;
    constexpr int r = 64, w = 128, h = 193;
    for (const int extreme : { 0, kLevels - 1 }) {
        SCOPED_TRACE(::testing::Message() << "extreme " << extreme);
        Image<uint16_t> src(w + 2 * r, h + 2 * r, 0);
        std::mt19937 rng(5);
        for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x)
                src.at(x, y) = uint16_t(x % 8 == 4 && y % 8 == 4 ? extreme : 1 + int(rng() % (kLevels - 2)));
        CMedian::CParms parms = parmsWith(&env, float(r));
        CMedian::CxParms x(parms);
        const Image<uint16_t> expected = rankByLevelSums(src, r, x.rankIndex, w, h);
        CMedian::SetProcessorCount(1);
        Image<uint16_t> dst(w, h);
        auto s = src.nav();
        auto d = dst.nav();
        ASSERT_EQ(CMedian::Median(parms, s, d, nullptr), 0u);
        EXPECT_TRUE(equalPlanes(dst, expected));
        CMedian::SetProcessorCount(0);
    }
}
