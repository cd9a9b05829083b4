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

namespace {

// The windowed ranks by a plain stable sort of the sort keys.
std::vector<uint16_t> referenceWindowedRanks(const Image<float>& src, uint32_t skip)
{
    auto key = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return (u & 0x80000000u) ? ~u : (u ^ 0x80000000u);
    };
    std::vector<uint32_t> order(src.pixels.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return key(src.pixels[a]) < key(src.pixels[b]); });
    std::vector<uint16_t> ranks(order.size());
    for (uint32_t pos = 0; pos < order.size(); ++pos)
        ranks[order[pos]] = uint16_t(pos < skip ? 0 : std::min<uint32_t>(pos - skip, 65535));
    return ranks;
}

} // namespace

// Tiles of few keys (numbered by buckets), of few keys with some buckets of
// many (those sorted bucket by bucket), of many keys throughout and of one
// bucket too large to sort bucket by bucket (both by the full sort, the
// second over a narrow span of keys), of finely stepped values with keys far
// below the others off the sampled rows (the span first taken as narrow), and
// of buckets counted past 256: the ranks of the stable sort, the window's
// values.
TEST(OrdinalTransform, WindowedFormEqualsTheStableSort)
{
    auto bufs = std::make_unique<CMedian::Bufs32x128>();
    struct Kind {
        const char* name;
        int w, h;
        uint32_t skip;
    };
    const Kind kinds[] = { { "few keys", 300, 300, 10000 }, { "many keys", 328, 322, 20200 },
                           { "one wide bucket", 300, 300, 5000 }, { "many keys, small tile", 90, 40, 100 },
                           { "few keys, nothing kept", 40, 40, 5000 }, { "few keys, some varying", 328, 322, 20200 },
                           { "16-bit steps", 328, 322, 20200 }, { "16-bit steps, low keys off the sampled rows", 328, 322, 20200 },
                           { "16-bit steps, one low key off the sampled rows", 328, 322, 20200 } };
    std::mt19937 rng(17);
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        Image<float> src(k.w, k.h);
        const std::string name = k.name;
        for (size_t i = 0; i < src.pixels.size(); ++i) {
            float& p = src.pixels[i];
            const size_t row = i / size_t(k.w);
            if (name.rfind("16-bit steps", 0) == 0) {
                p = float(32768 + rng() % 20000) / 65535.0f;
                if (name == "16-bit steps, low keys off the sampled rows" && row % 4 == 1 && rng() % 8 == 0)
                    p -= 0.01f;  // below the sampled smallest, inside the room below it
                if (name == "16-bit steps, one low key off the sampled rows" && i == size_t(k.w) * 2 + 5)
                    p = 1e-6f;   // below any base the sampled rows allow
            } else if (name == "few keys, some varying" && rng() % 10 == 0)
                p = float(rng() % 1000003) / 1000003.0f;  // buckets of several keys among those of one
            else if (name.rfind("few keys", 0) == 0)
                p = float(rng() % 50) / 255.0f * ((rng() & 7) == 0 ? -1.0f : 1.0f);  // counts past 256
            else if (name == "one wide bucket")
                p = 1.0f + float(rng() % 60000) * 1e-9f;  // one top-16-bit bucket, many keys
            else
                p = float(rng() % 1000003) / 1000003.0f - 0.25f;
        }
        Image<uint16_t> ranks(k.w, k.h);
        auto s = src.nav();
        auto r = ranks.nav();
        CMedian::OrdinalTransform(s, r, bufs.get(), k.skip);
        const std::vector<uint16_t> expected = referenceWindowedRanks(src, k.skip);
        ASSERT_EQ(0, std::memcmp(ranks.pixels.data(), expected.data(), expected.size() * 2));
        const uint32_t n = uint32_t(src.pixels.size());
        for (size_t i = 0; i < ranks.pixels.size(); ++i) {
            const uint16_t rank = ranks.pixels[i];
            const bool own = n > k.skip && rank != 0 && (rank != 65535 || n - k.skip == 65536);
            if (own)
                ASSERT_EQ(0, std::memcmp(&bufs->valuesF[rank], &src.pixels[i], 4)) << i;
        }
    }
}
