// Bilateral filters (8-bit strip read-out, 16-bit through the guide, float)
// against a plain reference, their worked values, and the integer sort.

#include "ostrite/repair/median/CMedianParms.hpp"
#include "ostrite/repair/median/tests/MedianReference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace median_test;

namespace {

// The tent-weighted mean of one window, as the strip kernels define it.
int referenceBilateral8(const CMedian::CxParms& x, const Image<uint8_t>& src, int px, int py, int ref, int mod,
                        bool out16)
{
    const int r = int(x.radius);
    const int T = int(5 * x.range8 / 2);
    // The smallest shift that brings the tent height down to 8 bits: a T of 510 gives shift 1 and
    // height 255, a T of 640 gives shift 2 and height 160.
    const int s = T <= 255 ? 0 : (T >> 1) <= 255 ? 1 : 2;
    const int Tp = T >> s;
    // A modulator scales the height by roughly mod / 256, with no modulator when negative. At 255
    // the height stays whole; at 128 a height of 100 loses 3,276,700 >> 16 = 49 and becomes 51; at
    // 0 any non-zero height becomes 1, so only samples whose shifted difference from ref is 0
    // still count.
    const int Tj = mod < 0 ? Tp : Tp - int((uint32_t(Tp) * (65535u - 256u * uint32_t(mod))) >> 16);
    uint64_t D = 0, N = 0;
    for (int i = 0; i <= 2 * r; ++i)
        for (int j = 0; j <= 2 * r; ++j) {
            // src has a border of r on each side, so (px, py) is the window's top-left corner and
            // its centre is (px + r, py + r).
            int v = src.at(px + j, py + i);
            // The difference is shifted like the height, so with shift 1 differences of 4 and 5
            // both take 2 off the weight.
            int w = Tj - (std::abs(v - ref) >> s);
            if (w > 0) {
                D += uint64_t(w);
                N += uint64_t(w) * uint64_t(v);
            }
        }
    // Both sums lose their low bit before the division, which can move the quotient slightly, so
    // the reference has to halve at the same threshold to match exactly.
    if (N >= (uint64_t(1) << 31)) {
        D >>= 1;
        N >>= 1;
    }
    // The centre sample differs from ref by 0 and weighs Tj, so the sum is zero only when the
    // height itself is 0, as with range 0.
    if (D == 0)
        return 0;
    float q = float(N) / float(D);
    // The factor 128.5 stretches 0..255 over 15 bits: 100 gives 12,850, while 255 rounds to 32,768
    // and is clamped to 32,767.
    if (out16)
        return std::min(32767, int(q * 128.5f + 0.5f));
    return std::min(255, int(q + 0.5f));
}

} // namespace

TEST(CMedianBilateral, StripKernelsEqualTheReference)
{
    CMemEnv env;
    struct C {
        float radius;
        float range;
        bool relative;
        bool withMask;
        int width;
    };
    const C cases[] = { { 3.0f, 0.4f, false, false, 37 }, { 10.0f, 1.0f, false, true, 20 },
                        { 5.0f, 0.8f, true, false, 16 },  { 30.0f, 0.3f, false, true, 60 },
                        { 50.0f, 0.6f, false, false, 100 }, { 8.0f, 0.0f, false, false, 16 } };
    for (const C& c : cases) {
        SCOPED_TRACE(::testing::Message() << "radius " << c.radius << " range " << c.range);
        const int r = int(c.radius), w = c.width, h = 3;
        // The source exceeds the destination by r on every side, so each window lies wholly inside
        // it.
        auto src = randomImage<uint8_t>(w + 2 * r, h + 2 * r, 21, 0);
        for (auto& p : src.pixels)
            p = uint8_t(100 + (p % 60));  // a narrow spread keeps many weights non-zero
        auto mask = randomImage<uint8_t>(w, h, 22);
        CMedian::CParms p;
        p.memEnv = &env;
        p.radius = c.radius;
        p.range = c.range;
        p.bilateral = true;
        p.relativeRange = c.relative;
        Image<uint8_t> dst(w, h);
        auto s = src.nav(), d = dst.nav(), m = mask.nav();
        // The 8-bit entry gives the strip kernels no mask.
        ASSERT_EQ(CMedian::Median(p, s, d, c.withMask ? &m : nullptr), 0u);
        // The 16-bit entry runs them on the guide v >> 7, with the mask, to 16 bits.
        Image<uint16_t> src16(src.width, src.height);
        // The low 7 bits are filler that the guide's shift drops, so the guide equals src and one
        // reference serves both entries. The largest sample, 159 << 7 | 127 = 20,479, stays below
        // 32,768.
        for (size_t i = 0; i < src.pixels.size(); ++i)
            src16.pixels[i] = uint16_t(src.pixels[i] << 7 | (i & 127));
        Image<uint16_t> dst16(w, h);
        auto s16 = src16.nav(), d16 = dst16.nav();
        ASSERT_EQ(CMedian::Median(p, s16, d16, c.withMask ? &m : nullptr), 0u);
        // Built from the same parameters as the calls, so the reference works with the radius and
        // range8 derived from them.
        CMedian::CxParms x(p);
        for (int y = 0; y < h; ++y)
            for (int xx = 0; xx < w; ++xx) {
                int ref = src.at(xx + r, y + r);
                int mod8 = c.relative ? ref : -1;
                // A relative range takes precedence over the mask: the centre value modulates the
                // height, and the mask does so only without it.
                int mod16 = c.relative ? ref : c.withMask ? mask.at(xx, y) : -1;
                ASSERT_EQ(dst.at(xx, y), referenceBilateral8(x, src, xx, y, ref, mod8, false)) << xx << "," << y;
                ASSERT_EQ(dst16.at(xx, y), referenceBilateral8(x, src, xx, y, ref, mod16, true)) << xx << "," << y;
            }
    }
}

TEST(CMedianBilateral, WorkedValues)
{
    CMemEnv env;
    CMedian::CParms p;
    p.memEnv = &env;
    p.bilateral = true;
    // A window of one value gives it back; on 16 bits 100 gives 12,850 and 255 gives 32,767.
    for (auto [value, expected16] : { std::pair { 100, 12850 }, std::pair { 255, 32767 } }) {
        p.radius = 4.0f;
        Image<uint8_t> src(16 + 8, 1 + 8, uint8_t(value));
        Image<uint8_t> d8(16, 1);
        auto s = src.nav(), d = d8.nav();
        ASSERT_EQ(CMedian::Median(p, s, d, nullptr), 0u);
        EXPECT_EQ(d8.at(5, 0), value);
        // 16 bits through the guide: v >> 7 for v below 32,768, else 255.
        Image<uint16_t> s16(16 + 8, 1 + 8, uint16_t(value == 255 ? 40000 : 100 << 7));
        Image<uint16_t> d16(16, 1);
        auto n16 = s16.nav(), m16 = d16.nav();
        ASSERT_EQ(CMedian::Median(p, n16, m16, nullptr), 0u);
        EXPECT_EQ(d16.at(3, 0), expected16);
    }
    // Radius 127, range8 204, 65,025 values of 255: the sums are halved; still 255.
    p.radius = 127.0f;
    // T is 5 * 204 / 2 = 510, so the shifted height is 255 and each sample of the flat window has
    // that weight. The weighted sum is 65,025 * 255 * 255 = 4,228,250,625, above 2^31.
    p.range = 204.0f / 256.0f;
    Image<uint8_t> big(96 + 254, 1 + 254, 255);
    Image<uint8_t> out(96, 1);
    auto b = big.nav(), o = out.nav();
    ASSERT_EQ(CMedian::Median(p, b, o, nullptr), 0u);
    for (uint8_t v : out.pixels)
        EXPECT_EQ(v, 255);
    // Range 0 gives 0.
    p.radius = 5.0f;
    p.range = 0.0f;
    ASSERT_EQ(CMedian::Median(p, b, o, nullptr), 0u);
    // out still held 255 from the call before, so a 0 here was written by this call.
    EXPECT_EQ(out.pixels[0], 0);
}

TEST(CMedianBilateral, FloatKernel)
{
    CMemEnv env;
    CMedian::CParms p;
    p.memEnv = &env;
    p.bilateral = true;
    p.radius = 3.0f;
    p.range = 0.5f;
    const int r = 3, w = 20, h = 6;
    Image<float> flat(w + 2 * r, h + 2 * r, 0.625f);
    Image<float> dst(w, h);
    auto f = flat.nav(), d = dst.nav();
    ASSERT_EQ(CMedian::Median(p, f, d, nullptr), 0u);
    for (float v : dst.pixels)
        EXPECT_FLOAT_EQ(v, 0.625f);

    auto src = randomImage<float>(w + 2 * r, h + 2 * r, 31);
    auto s = src.nav();
    ASSERT_EQ(CMedian::Median(p, s, d, nullptr), 0u);
    CMedian::CxParms x(p);
    const float t = float(x.range8) / 256.0f;
    for (int y = 0; y < h; ++y)
        for (int xx = 0; xx < w; ++xx) {
            float c = src.at(xx + r, y + r), sw = 0, swv = 0;
            for (int i = 0; i <= 2 * r; ++i)
                for (int j = 0; j <= 2 * r; ++j) {
                    float v = src.at(xx + j, y + i);
                    float e = t - std::fabs(v - c);
                    // Twice the positive part of e, without a branch: with t = 0.5 a difference of
                    // 0.2 weighs 0.6 and one of 0.7 weighs 0. The factor 2 cancels in the
                    // quotient.
                    float wgt = e + std::fabs(e);
                    sw += wgt;
                    swv += wgt * v;
                }
            // The comparison is exact, so the order of the float additions above matters. A zero
            // weight sum divides by 1 and gives 0 instead of NaN.
            ASSERT_EQ(dst.at(xx, y), swv / (sw > 0 ? sw : 1.0f));
        }
    // relativeRange with a centre of 0 or below has no weight: 0.
    p.relativeRange = true;
    Image<float> neg(w + 2 * r, h + 2 * r, -0.5f);
    auto n = neg.nav();
    ASSERT_EQ(CMedian::Median(p, n, d, nullptr), 0u);
    EXPECT_EQ(dst.pixels[0], 0.0f);
}

TEST(CMedianVodsort, SortsInPlace)
{
    uint16_t two[] = { 5, 5 };
    CMedian::vodsort(two, 2);
    EXPECT_EQ(two[0], 5);
    uint16_t three[] = { 1, 2, 3 };
    do {
        // Sorting a copy leaves three intact for next_permutation, which starts from ascending
        // order and so visits all six arrangements.
        uint16_t v[] = { three[0], three[1], three[2] };
        CMedian::vodsort(v, 3);
        EXPECT_TRUE(std::is_sorted(v, v + 3));
    } while (std::next_permutation(three, three + 3));
    std::mt19937 rng(9);
    for (int n : { 2, 4, 17, 515, 5000 }) {
        std::vector<uint32_t> a(n);
        // Below 100 elements the values are only 0 to 2, which forces many duplicates; larger
        // arrays draw from 20 bits, so keys go beyond 16 bits.
        for (auto& v : a)
            v = rng() % (n < 100 ? 3 : 1u << 20);
        std::vector<uint32_t> b = a;
        std::sort(b.begin(), b.end());
        CMedian::vodsort(a.data(), uint32_t(n));
        EXPECT_EQ(a, b) << n;
    }
    // With all keys equal, splitting by value never separates anything, an edge case for sorts
    // that partition.
    std::vector<uint16_t> same(300, 42);
    CMedian::vodsort(same.data(), 300);
    EXPECT_TRUE(std::all_of(same.begin(), same.end(), [](uint16_t v) { return v == 42; }));
    CMedian::vodsort(static_cast<uint16_t*>(nullptr), 0);  // fewer than two: nothing
}
