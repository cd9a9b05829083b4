// Ordinal transform: unique ranks in sample order (ties in scan order), exact
// round trips, the sign of zero, and the windowed form's folded ranks.

#include "ostrite/repair/median/CMedian.hpp"
#include "ostrite/repair/median/tests/MedianReference.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

using namespace median_test;

namespace {

template <typename T>
void checkRoundTrip(Image<T>& src)
{
    auto bufs = std::make_unique<CMedian::Bufs13x9>();
    Image<uint16_t> ranks(src.width, src.height);
    Image<T> back(src.width, src.height);
    auto s = src.nav();
    auto rk = ranks.nav();
    auto b = back.nav();
    CMedian::OrdinalTransform(s, rk, bufs.get());
    std::set<uint16_t> seen(ranks.pixels.begin(), ranks.pixels.end());
    EXPECT_EQ(seen.size(), src.pixels.size());  // every rank once
    EXPECT_EQ(*seen.rbegin(), src.pixels.size() - 1);
    if constexpr (std::is_same_v<T, float>)
        CMedian::OrdinalTransform(rk, b, bufs->valuesF);
    else
        CMedian::OrdinalTransform(rk, b, bufs->values16);
    EXPECT_EQ(0, std::memcmp(back.pixels.data(), src.pixels.data(), src.pixels.size() * sizeof(T)));
    // Rank order is sample order; equal samples in scan order.
    for (size_t i = 0; i + 1 < src.pixels.size(); ++i)
        for (size_t j = i + 1; j < src.pixels.size(); j += 37) {
            T a = src.pixels[i], c = src.pixels[j];
            bool below = a < c || (a == c && std::signbit(double(a)) && !std::signbit(double(c)));
            bool same = !below && !(c < a) && std::signbit(double(a)) == std::signbit(double(c));
            if (below || same) {
                ASSERT_LT(ranks.pixels[i], ranks.pixels[j]) << i << " " << j;
            }
        }
}

} // namespace

TEST(OrdinalTransform, RanksAreUniqueOrderedAndInvertExactly)
{
    auto f = randomImage<float>(91, 90, 1);
    f.at(0, 0) = 0.0f;
    f.at(1, 0) = -0.0f;
    f.at(2, 0) = -std::numeric_limits<float>::infinity();
    checkRoundTrip(f);
    auto g = randomImage<uint16_t>(93, 88, 2);
    checkRoundTrip(g);
    Image<uint16_t> flat(40, 30, 777);
    checkRoundTrip(flat);
    Image<float> empty(0, 0);
    auto bufs = std::make_unique<CMedian::Bufs13x9>();
    Image<uint16_t> none(0, 0);
    auto e = empty.nav();
    auto n = none.nav();
    CMedian::OrdinalTransform(e, n, bufs.get());  // writes nothing
}

TEST(OrdinalTransform, NegativeZeroRanksBelowPositiveZero)
{
    Image<float> src(2, 1);
    src.at(0, 0) = 0.0f;
    src.at(1, 0) = -0.0f;
    Image<uint16_t> ranks(2, 1);
    auto bufs = std::make_unique<CMedian::Bufs13x9>();
    auto s = src.nav();
    auto r = ranks.nav();
    CMedian::OrdinalTransform(s, r, bufs.get());
    EXPECT_EQ(ranks.at(0, 0), 1);
    EXPECT_EQ(ranks.at(1, 0), 0);
    EXPECT_TRUE(std::signbit(bufs->valuesF[0]));
}

TEST(OrdinalTransform, WindowedFormFoldsPositionsOutsideTheWindow)
{
    auto bufs = std::make_unique<CMedian::Bufs32x128>();
    auto src = randomImage<float>(300, 300, 3);  // 90,000 samples
    Image<uint16_t> ranks(300, 300);
    auto s = src.nav();
    auto r = ranks.nav();
    const uint32_t skip = 10000;
    CMedian::OrdinalTransform(s, r, bufs.get(), skip);
    size_t zeros = 0, tops = 0;
    for (uint16_t v : ranks.pixels) {
        zeros += v == 0;
        tops += v == 65535;
    }
    EXPECT_EQ(zeros, skip + 1);                 // positions below the window, and its first
    EXPECT_EQ(tops, 90000 - (skip + 65535));    // the window's last and all above it
    // Every kept rank maps back to its own sample.
    for (size_t i = 0; i < ranks.pixels.size(); ++i)
        if (ranks.pixels[i] != 0 && ranks.pixels[i] != 65535) {
            ASSERT_EQ(bufs->valuesF[ranks.pixels[i]], src.pixels[i]);
        }

    Image<float> few = randomImage<float>(50, 50, 4);
    Image<uint16_t> fr(50, 50);
    auto fs = few.nav();
    auto fn = fr.nav();
    CMedian::OrdinalTransform(fs, fn, bufs.get(), 2500);  // N at most skip: all rank 0
    for (uint16_t v : fr.pixels)
        ASSERT_EQ(v, 0);
}
