// The 96-wide 8-bit strip kernel with the AVX2 and the baseline strip code:
// ranks against the plain reference on photograph-like images (a part strip
// at the right edge), and bilateral outputs equal in both builds.

#include "ostrite/repair/median/CMedianParms.hpp"
#include "ostrite/repair/median/detail/Strip8.hpp"
#include "ostrite/repair/median/tests/MedianReference.hpp"

#include <gtest/gtest.h>

using namespace median_test;

namespace {

// A gradient with noise; with `edge` the right half jumps by 120 levels.
Image<uint8_t> photoImage8(int w, int h, uint32_t seed, int noise, bool edge)
{
    // The gradient rises one level every 4 columns and every 3 rows. The noise adds 0 to noise -
    // 1, so noise must be at least 1. Sums past 255 wrap: 50 + 199 + 120 = 369 becomes 113.
    Image<uint8_t> img(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.at(x, y) = uint8_t((x / 4 + y / 3 + int(rng() % uint32_t(noise)) + (edge && x > w / 2 ? 120 : 0)) % 256);
    return img;
}

// Runs the same call with the wide code first and the baseline second, reports in same whether the
// pixels agree, and returns the wide result.
Image<uint8_t> runBoth(CMedian::CParms& parms, Image<uint8_t>& src, int w, int h, bool& same)
{
    Image<uint8_t> out[2] = { Image<uint8_t>(w, h), Image<uint8_t>(w, h) };
    for (int i = 0; i < 2; ++i) {
        median_detail::setStrip8VectorsWide(i == 0);
        auto s = src.nav();
        auto d = out[i].nav();
        // ASSERT_EQ cannot be used in a function that returns a value; going on also makes sure
        // the switch below is set back.
        EXPECT_EQ(CMedian::Median(parms, s, d, nullptr), 0u);
    }
    // The switch is global, so without this the baseline code would stay on for later tests.
    median_detail::setStrip8VectorsWide(true);
    same = out[0].pixels == out[1].pixels;
    return out[0];
}

} // namespace

TEST(CMedianStrip8Vectors, RanksEqualTheReferenceInBothBuilds)
{
    CMemEnv env;
    struct C {
        float radius;
        int width, height;
    };
    // Each width leaves a part strip after the first 96 columns: 54, 4 and 1.
    const C cases[] = { { 48.0f, 150, 4 }, { 100.0f, 100, 3 }, { 127.0f, 97, 2 } };
    for (const C& c : cases)
        for (float pct : { 0.0f, 0.3f, 0.5f, 1.0f })
            for (int variant = 0; variant < 2; ++variant) {
                SCOPED_TRACE(::testing::Message() << "radius " << c.radius << " percentile " << pct << " variant "
                                                  << variant);
                const int r = int(c.radius);
                // Variant 0 is smooth with faint noise, variant 1 has strong noise and the jump.
                auto src = photoImage8(c.width + 2 * r, c.height + 2 * r, 7 + uint32_t(variant),
                                       variant ? 200 : 12, variant == 1);
                CMedian::CParms parms = parmsWith(&env, c.radius);
                parms.percentile = pct;
                ASSERT_STREQ(CMedian::ChoiceName(CMedian::ChooseKernel(parms, 8)), "CKernel8x96");
                bool same = false;
                auto wide = runBoth(parms, src, c.width, c.height, same);
                EXPECT_TRUE(same);
                CMedian::CxParms x(parms);
                // Only the wide result meets the reference; the check of same above extends the
                // finding to the baseline.
                EXPECT_TRUE(wide.pixels == referenceRank(x, src, c.width, c.height).pixels);
            }
}

TEST(CMedianStrip8Vectors, BilateralOutputsEqualInBothBuilds)
{
    CMemEnv env;
    const int r = 60, w = 110, h = 5;
    auto src = photoImage8(w + 2 * r, h + 2 * r, 11, 60, true);
    CMedian::CParms parms = parmsWith(&env, float(r));
    parms.bilateral = true;
    parms.range = 0.5f;
    bool same = false;
    // The returned image is dropped, as this test asks only for agreement between the builds and
    // has no reference for bilateral values.
    runBoth(parms, src, w, h, same);
    EXPECT_TRUE(same);
}
