// Rank filters of interleaved channels against the plane filter of each
// channel: every sample kind, two to four channels, the in-place networks
// (radius 1 and 2, several ranks, rows narrower and wider than a vector and
// than the float path's column chunks) and the split road (larger and
// circular windows); the same result on one and eight tasks; refused calls
// leave the destination untouched.

#include "ostrite/repair/median/CMedianParms.hpp"
#include "ostrite/repair/median/tests/MedianReference.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace median_test;

namespace {

// Interleaved samples: `channels` per pixel, w × h pixels.
template <typename T>
struct Interleaved {
    // Sizes count pixels, not samples: 11 × 7 pixels of 3 channels hold 231 samples, with no
    // padding between rows.
    int width, height, channels;
    std::vector<T> samples;
    Interleaved(int w, int h, int c) : width(w), height(h), channels(c), samples(size_t(w) * h * c) {}
    // Both steps are in bytes and take in all channels: 11 pixels of three uint16_t samples give a
    // row step of 66 and a pixel step of 6. The navigator points into `samples`, so this object
    // must outlive it.
    CGrNavigator nav()
    {
        return CGrNavigator(samples.data(), int32_t(width * channels * sizeof(T)), uint32_t(channels * sizeof(T)),
                            uint32_t(width), uint32_t(height));
    }
    // Sample c of pixel i lies at i * channels + c, so with 4 channels, channel 2 of pixel 5 is
    // sample 22. The copy is tightly packed, as the plane filter's input and as the form in which
    // results are compared.
    Image<T> plane(int c) const
    {
        Image<T> p(width, height);
        for (size_t i = 0; i < p.pixels.size(); ++i)
            p.pixels[i] = samples[i * channels + c];
        return p;
    }
};

template <typename T>
Interleaved<T> randomInterleaved(int w, int h, int c, uint32_t seed)
{
    // One image w * c samples wide has just as many samples as the interleaved one, so its vector
    // is taken over whole. The channels then differ from each other, and a mix-up between them
    // shows.
    Image<T> flat = randomImage<T>(w * c, h, seed);
    Interleaved<T> out(w, h, c);
    out.samples = flat.pixels;
    return out;
}

template <typename T>
unsigned depthOf()
{
    return std::is_same_v<T, float> ? 32u : unsigned(8 * sizeof(T));
}

// Each channel of the interleaved result equals Median over that channel's plane.
template <typename T>
void matchesPlanes(const CMedian::CParms& parms, int w, int h, int channels, uint32_t seed)
{
    // The source needs a border of r pixels on every side, hence w + 2r by h + 2r. At radius 5 a 3
    // × 7 destination reads a 13 × 17 source.
    const int r = int(parms.radius);
    Interleaved<T> src = randomInterleaved<T>(w + 2 * r, h + 2 * r, channels, seed);
    Interleaved<T> dst(w, h, channels);
    auto s = src.nav();
    auto d = dst.nav();
    // A failed ASSERT returns from this helper only, so the loops in everyCase go on to the next
    // case.
    ASSERT_EQ(CMedian::MedianInterleaved(parms, s, d, depthOf<T>(), uint32_t(channels)), 0u);
    for (int c = 0; c < channels; ++c) {
        Image<T> in = src.plane(c);
        Image<T> expected(w, h);
        auto ns = in.nav();
        auto ne = expected.nav();
        ASSERT_EQ(CMedian::Median(parms, ns, ne, nullptr), 0u);
        Image<T> got = dst.plane(c);
        // Comparing bytes tells -0.0f from 0.0f, which == would not. randomImage plants both zeros
        // among the float samples, so their order in the ranking is tested as well.
        ASSERT_EQ(std::memcmp(got.pixels.data(), expected.pixels.data(), got.pixels.size() * sizeof(T)), 0)
            << "channel " << c;
    }
}

template <typename T>
void everyCase()
{
    CMemEnv env;
    struct Case {
        float radius, percentile;
        bool circular;
    };
    // Radius 1 and 2 at the median and other ranks run in place; 5 and the
    // circular window take the split road.
    const Case cases[] = { { 1, 0.5f, false }, { 1, 0.0f, false }, { 1, 1.0f, false }, { 2, 0.5f, false },
                           { 2, 0.3f, false }, { 5, 0.5f, false }, { 2, 0.5f, true } };
    // Seven windows, three channel counts and four widths make 84 runs for each sample type. All
    // are 7 rows high, so for the larger windows the border outweighs the output.
    for (const Case& k : cases)
        for (int channels : { 2, 3, 4 })
            for (int w : { 3, 11, 70, 300 }) {
                SCOPED_TRACE(::testing::Message() << "depth " << depthOf<T>() << " radius " << k.radius << " percentile "
                                                  << k.percentile << (k.circular ? " circular" : "") << " channels "
                                                  << channels << " width " << w);
                CMedian::CParms parms = parmsWith(&env, k.radius, k.circular);
                parms.percentile = k.percentile;
                // The seed depends on width and channels alone, 80 for width 11 with 3 channels,
                // so a failing case repeats exactly.
                matchesPlanes<T>(parms, w, 7, channels, uint32_t(w * 7 + channels));
            }
}

} // namespace

TEST(CMedianInterleaved, EachChannelEqualsItsPlaneFiltered)
{
    everyCase<uint8_t>();
    everyCase<uint16_t>();
    everyCase<float>();
}

TEST(CMedianInterleaved, SameResultOnOneAndEightTasks)
{
    CMemEnv env;
    const int w = 900, h = 500;
    // The 2 extra pixels are the border of radius 1 on both sides.
    Interleaved<uint8_t> src = randomInterleaved<uint8_t>(w + 2, h + 2, 4, 7);
    Interleaved<uint8_t> one(w, h, 4), eight(w, h, 4);
    CMedian::CParms parms = parmsWith(&env, 1);
    auto s = src.nav();
    CMedian::SetProcessorCount(1);
    auto d1 = one.nav();
    ASSERT_EQ(CMedian::MedianInterleaved(parms, s, d1, 8, 4), 0u);
    CMedian::SetProcessorCount(8);
    auto d8 = eight.nav();
    ASSERT_EQ(CMedian::MedianInterleaved(parms, s, d8, 8, 4), 0u);
    // The task count is set by a static call and is not part of `parms`, so the test ends with 0
    // instead of leaving 8 for the tests that follow.
    CMedian::SetProcessorCount(0);
    EXPECT_EQ(one.samples, eight.samples);
}

TEST(CMedianInterleaved, RefusedCallsLeaveTheDestinationUntouched)
{
    CMemEnv env;
    Interleaved<uint8_t> src = randomInterleaved<uint8_t>(12, 12, 4, 3);
    Interleaved<uint8_t> small = randomInterleaved<uint8_t>(9, 9, 4, 4);
    struct Case {
        const char* what;
        Interleaved<uint8_t>* source;
        unsigned depth;
        uint32_t channels;
        float radius;
    };
    // Each row changes one value of a call that fits: `src`, depth 8, 4 channels, radius 1. An 8 ×
    // 8 destination then needs a 10 × 10 source, which the 12 × 12 `src` covers and the 9 × 9
    // `small` misses by one.
    const Case cases[] = {
        { "pixel size is not channels x sample size", &src, 8, 3, 1 },
        { "sixteen bits on 8-bit pixels", &src, 16, 4, 1 },
        { "no channels", &src, 8, 0, 1 },
        { "five channels", &src, 8, 5, 1 },
        { "a depth of 12 bits", &src, 12, 4, 1 },
        { "a source without the border", &small, 8, 4, 1 },
        { "a negative radius", &src, 8, 4, -1 },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Interleaved<uint8_t> dst(8, 8, 4);
        // The destination starts as zeros, so without this fill a refused call that cleared it
        // would go unnoticed.
        std::fill(dst.samples.begin(), dst.samples.end(), uint8_t(77));
        CMedian::CParms parms = parmsWith(&env, k.radius);
        auto s = k.source->nav();
        auto d = dst.nav();
        // EXPECT rather than ASSERT, so the destination is still examined when the status is
        // wrong.
        EXPECT_EQ(CMedian::MedianInterleaved(parms, s, d, k.depth, k.channels), kStatusBadInput);
        EXPECT_TRUE(std::all_of(dst.samples.begin(), dst.samples.end(), [](uint8_t v) { return v == 77; }));
    }
}
