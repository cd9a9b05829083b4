// The tile flip's order and timing: the sweep of each direction, picks from
// the first five, the slots' times, the half-height factor.

#include "TavoloRenderer/Source/effects/transitions/TRQCTileFlip.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>

TEST(TRQCTileFlip, TheOrderShufflesEachDirectionsSweepLocally)
{
    // Picks of 0 keep the sweep; 3 columns by 2 rows.
    struct Case {
        int32_t direction;
        std::vector<uint32_t> sweep;
    };
    const Case cases[] = {
        { 0, { 0, 1, 2, 3, 4, 5 } }, // rows bottom up, numbered row by row
        { 1, { 0, 1, 2, 3, 4, 5 } }, // columns left to right, numbered column by column
        { 2, { 3, 4, 5, 0, 1, 2 } }, // rows top down
        { 3, { 4, 5, 2, 3, 0, 1 } }, // columns right to left
    };
    for (const Case& c : cases)
        EXPECT_EQ(TRQCTileFlip::tileOrder(3, 2, c.direction, [] { return 0u; }), c.sweep) << c.direction;
    // Picks of 4: the fifth while five are left, then 4 modulo the number left.
    EXPECT_EQ(TRQCTileFlip::tileOrder(3, 2, 0, [] { return 4u; }), (std::vector<uint32_t> { 4, 5, 0, 2, 1, 3 }));

    // Random picks: a permutation, every entry within five of its place in the sweep.
    fnd::AdditiveRandom random(7);
    for (int build = 0; build < 20; ++build) {
        const auto order = TRQCTileFlip::tileOrder(8, 6, 0, [&] { return uint32_t(random.next()); });
        auto sorted = order;
        std::sort(sorted.begin(), sorted.end());
        std::vector<uint32_t> all(48);
        std::iota(all.begin(), all.end(), 0u);
        ASSERT_EQ(sorted, all);
        for (size_t n = 0; n < order.size(); ++n)
            ASSERT_LT(order[n], n + 5) << build << ' ' << n;
    }
}

TEST(TRQCTileFlip, SlotsStartInStepsAndTheLastEndsAtOne)
{
    // Defaults: 48 tiles, overlap 0.8, step 1 / 10.4.
    const float step = 1 / 10.4f;
    EXPECT_NEAR(TRQCTileFlip::tileProgress(0.2f * 10 * step, 10, 48, 0.8f), 0.0f, 1e-5); // slot 10 starts at 0.192
    EXPECT_NEAR(TRQCTileFlip::tileProgress(0.2f * 10 * step + step / 2, 10, 48, 0.8f), 0.5f, 1e-5);
    EXPECT_NEAR(TRQCTileFlip::tileProgress(0.904f, 47, 48, 0.8f), 0.0f, 3e-3);
    EXPECT_FLOAT_EQ(TRQCTileFlip::tileProgress(1, 47, 48, 0.8f), 1.0f);
    EXPECT_LT(TRQCTileFlip::tileProgress(0.999f, 47, 48, 0.8f), 1.0f);
    // Overlap 1: all turn together over the whole time.
    for (uint32_t slot : { 0u, 5u, 47u })
        EXPECT_FLOAT_EQ(TRQCTileFlip::tileProgress(0.5f, slot, 48, 1), 0.5f);
    // Overlap 0, two tiles: one after the other.
    EXPECT_FLOAT_EQ(TRQCTileFlip::tileProgress(0.25f, 0, 2, 0), 0.5f);
    EXPECT_FLOAT_EQ(TRQCTileFlip::tileProgress(0.25f, 1, 2, 0), 0.0f);
    EXPECT_FLOAT_EQ(TRQCTileFlip::tileProgress(0.75f, 0, 2, 0), 1.0f);
    EXPECT_FLOAT_EQ(TRQCTileFlip::tileProgress(0.75f, 1, 2, 0), 0.5f);
    // One tile and no overlap is the whole time.
    EXPECT_FLOAT_EQ(TRQCTileFlip::tileProgress(0.3f, 0, 1, 0), 0.3f);

    EXPECT_FLOAT_EQ(TRQCTileFlip::halfHeightFactor(0x21A00), 0.5000005f);
    EXPECT_FLOAT_EQ(TRQCTileFlip::halfHeightFactor(0x21A00 | 0x80 | 0x1000000), 0.5000005f); // masked bits
    EXPECT_FLOAT_EQ(TRQCTileFlip::halfHeightFactor(0x22600), 0.5f);
    EXPECT_FLOAT_EQ(TRQCTileFlip::halfHeightFactor(0), 0.5f);
}

TEST(TRQCTileFlip, TheShuffleReproducesTheCLibrarySequencePerPatch)
{
    // The generator matches random() after srandom, for the default seed and others.
    for (uint32_t seed : { 1u, 0u, 42u, 0x7FFFFFFFu }) {
        ::srandom(seed);
        fnd::AdditiveRandom mine(seed);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(mine.next(), int32_t(::random())) << seed << ' ' << i;
    }
}
