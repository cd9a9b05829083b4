// The volume envelope: its value, its shapes and its byte form.

#include "TavoloRenderer/Source/engine/soundtrack/TRVolumeEnvelope.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

// Checks the four-point volume envelope: the builders for fades and ducking set its points,
// valueAt interpolates between them, and bytes and fromBytes carry them as raw floats. The cases
// sit on the corners and in the middle of ramps, where a wrong comparison or a division by a zero
// length would show. The gain clamp is tested on its own at the end.
TEST(TRVolumeEnvelope, ValueFollowsThePairsWithStrictTests)
{
    const auto envelope = TRVolumeEnvelope::fading(0, 2, 8, 10, 1.0f);
    const std::pair<double, double> cases[] = {
        { -1, 0 }, { 0, 0 }, { 1, 0.5 }, { 2, 1 }, { 5, 1 }, { 8, 1 }, { 9, 0.5 }, { 10, 0 }, { 11, 0 },
    };
    for (auto [t, expected] : cases)
        EXPECT_DOUBLE_EQ(envelope.valueAt(t), expected) << "at " << t;
}

TEST(TRVolumeEnvelope, ZeroLengthRampsJumpWithoutDividing)
{
    // Each ramp starts and ends at the same time, so interpolating would divide by zero. The later
    // value holds from the shared instant on: 0.8 at 3, silence at 7.
    const auto envelope = TRVolumeEnvelope::fading(3, 3, 7, 7, 0.8f);
    EXPECT_EQ(envelope.valueAt(2.999), 0.0);
    EXPECT_FLOAT_EQ(envelope.valueAt(3), 0.8f);
    EXPECT_FLOAT_EQ(envelope.valueAt(6.999), 0.8f);
    EXPECT_EQ(envelope.valueAt(7), 0.0);
    for (double t : { 2.0, 3.0, 5.0, 7.0, 8.0 })
        EXPECT_TRUE(std::isfinite(envelope.valueAt(t)));
}

TEST(TRVolumeEnvelope, OverlappingFadesMeetAtTheCrossing)
{
    // A 6 s song at 10 s with 4 s fades: the ramps cross 3 s in.
    const auto envelope = TRVolumeEnvelope::fadingWithOverlapRule(10, 14, 12, 16, 0.9f);
    // The ramps meet where (t - 10) / 4 = (16 - t) / 4, so at 13. Both middle points move there
    // but keep the full 0.9, not the 0.675 the original ramps have at that time.
    EXPECT_FLOAT_EQ(envelope.points[1].time, 13);
    EXPECT_FLOAT_EQ(envelope.points[2].time, 13);
    EXPECT_FLOAT_EQ(envelope.points[1].volume, 0.9f);
    EXPECT_FLOAT_EQ(envelope.points[2].volume, 0.9f);
    EXPECT_TRUE(envelope.isWellFormed());
    // Fades that do not overlap are kept.
    EXPECT_EQ(TRVolumeEnvelope::fadingWithOverlapRule(0, 2, 8, 10, 1), TRVolumeEnvelope::fading(0, 2, 8, 10, 1));
}

TEST(TRVolumeEnvelope, DuckingWindow)
{
    // The ramps lie outside the window, from 9 to 10 and from 20 to 22. Halfway down or up, the
    // value is 1 - 0.75 / 2 = 0.625.
    const auto duck = TRVolumeEnvelope::ducking(10, 20, 1, 2, 0.25f);
    EXPECT_EQ(duck.valueAt(8), 1.0);
    EXPECT_DOUBLE_EQ(duck.valueAt(9.5), 0.625);
    EXPECT_FLOAT_EQ(duck.valueAt(15), 0.25f);
    EXPECT_DOUBLE_EQ(duck.valueAt(21), 0.625);
    EXPECT_EQ(duck.valueAt(22), 1.0);
}

TEST(TRVolumeEnvelope, ByteFormIsFourHostOrderFloatPairsTimeFirst)
{
    const auto envelope = TRVolumeEnvelope::fading(0.5, 2, 8, 10, 0.75f);
    const auto bytes = envelope.bytes();
    ASSERT_EQ(bytes.size(), 32u);
    float first[2];
    std::memcpy(first, bytes.data(), 8);
    EXPECT_EQ(first[0], 0.5f);
    EXPECT_EQ(first[1], 0.0f);
    float third[2];
    std::memcpy(third, bytes.data() + 16, 8);
    EXPECT_EQ(third[0], 8.0f);
    EXPECT_EQ(third[1], 0.75f);
    EXPECT_EQ(TRVolumeEnvelope::fromBytes(bytes), envelope);
    // One byte short is refused as a whole instead of giving a partly filled envelope.
    EXPECT_FALSE(TRVolumeEnvelope::fromBytes(std::span(bytes).first(31)));
}

TEST(TRVolumeEnvelope, GainsAreClampedToUnitRange)
{
    // NaN compares false with everything, so an ordinary minimum and maximum could let it through;
    // it has to become silence.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<double, float> cases[] = {
        { -0.5, 0 }, { nan, 0 }, { 0, 0 }, { 0.5, 0.5f }, { 1, 1 }, { 1.5, 1 },
        { std::numeric_limits<double>::infinity(), 1 },
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(TRClampGain(in), out) << in;
}
