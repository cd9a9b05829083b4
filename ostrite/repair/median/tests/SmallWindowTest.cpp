// The selection networks of the 3 × 3 and 5 × 5 square windows against the
// plain reference filter: every rank, every sample kind, rows narrower and
// wider than a vector (the last vector overlaps the one before it), floats
// with both zeros and infinities, and tiles shared among several tasks; the
// network path itself on rows wider than its column chunks and on odd and
// single-row heights (the 3 × 3 median takes rows two at a time), floats with
// and without sign bits, on every instruction set the processor runs.

#include "ostrite/repair/median/CMedianParms.hpp"
#include "ostrite/repair/median/detail/SmallWindow.hpp"
#include "ostrite/repair/median/tests/MedianReference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace median_test;

namespace {

template <typename T>
int firstDifference(const Image<T>& a, const Image<T>& b)
{
    for (size_t i = 0; i < a.pixels.size(); ++i)
        if (std::memcmp(&a.pixels[i], &b.pixels[i], sizeof(T)) != 0)
            return int(i);
    return -1;
}

template <typename T>
void everyRank(unsigned depth, int w, int h, uint32_t seed, int levels)
{
    CMemEnv env;
    for (int r : { 1, 2 }) {
        const int n = (2 * r + 1) * (2 * r + 1);
        Image<T> src = randomImage<T>(w + 2 * r, h + 2 * r, seed, levels);
        if constexpr (std::is_same_v<T, float>) {
            src.at(0, 0) = std::numeric_limits<float>::infinity();
            src.at(3, 1) = -std::numeric_limits<float>::infinity();
        }
        for (int k = 0; k < n; ++k) {
            SCOPED_TRACE(::testing::Message() << "depth " << depth << " radius " << r << " rank " << k << " width "
                                              << w);
            CMedian::CParms parms = parmsWith(&env, float(r));
            parms.percentile = float(k) / float(n - 1);
            CMedian::CxParms x(parms);
            ASSERT_EQ(x.rankIndex, uint32_t(k));
            Image<T> dst(w, h);
            auto s = src.nav();
            auto d = dst.nav();
            ASSERT_EQ(CMedian::Median(parms, s, d, nullptr), 0u);
            EXPECT_EQ(firstDifference(dst, referenceRank(x, src, w, h)), -1);
        }
    }
}

} // namespace

TEST(CMedianSmallWindow, EveryRankEqualsTheReference)
{
    for (int w : { 5, 31, 33, 70, 300 }) {
        everyRank<uint8_t>(8, w, 6, uint32_t(w), 0);
        everyRank<uint8_t>(8, w, 4, 3, 4);  // many ties
        everyRank<uint16_t>(16, w, 6, uint32_t(w) + 1, 0);
        everyRank<float>(32, w, 6, uint32_t(w) + 2, 0);
        everyRank<float>(32, w, 4, 5, 3);
    }
}

TEST(CMedianSmallWindow, SameResultOnOneTwoAndEightTasks)
{
    CMemEnv env;
    const int w = 700, h = 300;
    for (int r : { 1, 2 }) {
        SCOPED_TRACE(r);
        Image<uint8_t> src8 = randomImage<uint8_t>(w + 2 * r, h + 2 * r, 21);
        Image<float> srcF = randomImage<float>(w + 2 * r, h + 2 * r, 22);
        // Positive floats in the left half: those tiles have no sign bit.
        for (int y = 0; y < srcF.height; ++y)
            for (int xx = 0; xx < srcF.width / 2; ++xx)
                srcF.at(xx, y) = std::fabs(srcF.at(xx, y));
        CMedian::CParms parms = parmsWith(&env, float(r));
        CMedian::CxParms x(parms);
        const Image<uint8_t> ref8 = referenceRank(x, src8, w, h);
        const Image<float> refF = referenceRank(x, srcF, w, h);
        for (uint32_t tasks : { 1u, 2u, 8u }) {
            SCOPED_TRACE(tasks);
            CMedian::SetProcessorCount(tasks);
            Image<uint8_t> d8(w, h);
            Image<float> dF(w, h);
            auto s8 = src8.nav();
            auto v8 = d8.nav();
            auto sF = srcF.nav();
            auto vF = dF.nav();
            EXPECT_EQ(CMedian::Median(parms, s8, v8, nullptr), 0u);
            EXPECT_EQ(CMedian::Median(parms, sF, vF, nullptr), 0u);
            EXPECT_EQ(firstDifference(d8, ref8), -1);
            EXPECT_EQ(firstDifference(dF, refF), -1);
        }
        CMedian::SetProcessorCount(0);
    }
}

namespace {

// Floats: with a sign bit in the image (−0.0 beside 0.0), or with none
// (values, zeros and an infinity all positive: the samples are read in place).
template <typename T>
void directRanks(median_detail::SmallKind kind, median_detail::SmallIsa isa, int w, int h, uint32_t seed,
                 bool signBits = true)
{
    CMemEnv env;
    for (int r : { 1, 2 }) {
        const int n = (2 * r + 1) * (2 * r + 1);
        Image<T> src = randomImage<T>(w + 2 * r, h + 2 * r, seed + uint32_t(r));
        if constexpr (std::is_same_v<T, float>) {
            if (signBits) {
                src.at(1, 1) = -0.0f;
                src.at(2, 1) = 0.0f;
            } else {
                for (float& p : src.pixels)
                    p = std::fabs(p);
                src.at(0, 0) = std::numeric_limits<float>::infinity();
            }
        }
        for (int k : { 0, n / 2, n - 1 }) {
            SCOPED_TRACE(::testing::Message() << "bytes " << sizeof(T) << " radius " << r << " rank " << k
                                              << " size " << w << " x " << h << " set " << int(isa));
            CMedian::CParms parms = parmsWith(&env, float(r));
            parms.percentile = float(k) / float(n - 1);
            CMedian::CxParms x(parms);
            ASSERT_EQ(x.rankIndex, uint32_t(k));
            Image<T> dst(w, h);
            auto s = src.nav();
            auto d = dst.nav();
            median_detail::smallSquareRank(s, d, r, uint32_t(k), kind, isa);
            EXPECT_EQ(firstDifference(dst, referenceRank(x, src, w, h)), -1);
        }
    }
}

} // namespace

TEST(CMedianSmallWindow, NetworkPathOnWideRowsAndOddHeights)
{
    using median_detail::SmallIsa;
    using median_detail::SmallKind;
    const int sizes[][2] = { { 1100, 5 }, { 513, 1 }, { 40, 3 }, { 7, 2 }, { 3, 1 } };
    for (SmallIsa isa : { SmallIsa::Base, SmallIsa::Avx2, SmallIsa::Avx512 }) {
        if (isa > median_detail::smallWidestIsa())
            continue;
        for (const auto& sz : sizes) {
            directRanks<uint8_t>(SmallKind::U8, isa, sz[0], sz[1], 40);
            directRanks<uint16_t>(SmallKind::U16, isa, sz[0], sz[1], 41);
            directRanks<float>(SmallKind::F32, isa, sz[0], sz[1], 42);
            directRanks<float>(SmallKind::F32, isa, sz[0], sz[1], 43, false);
        }
    }
}
