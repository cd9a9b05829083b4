// The playback soundtrack's timing and volume rules.

#include "TavoloRenderer/Source/engine/soundtrack/TRSoundtrackTiming.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace trsoundtrack;

// Checks the soundtrack's arithmetic on plain numbers: when a movie has drifted far enough to be
// moved, where a seek lands, and how loud a movie sounds. closingFactor and duckingFactor each
// give a separate factor, and movieVolume multiplies both into the volume and clamps the product
// to 0 to 1.
TEST(SoundtrackTiming, DriftBeyondOneSecondSeeks)
{
    // The bound is strict and works both ways: exactly 1 s of drift is tolerated, 1.01 s ahead or
    // behind is not.
    EXPECT_FALSE(needsSeek(10.0, 11.0));
    EXPECT_TRUE(needsSeek(10.0, 11.01));
    EXPECT_TRUE(needsSeek(11.01, 10.0));
    // A plug from 5 s looping every 10 s: at 27 s, (27 - 5) mod 10 + 5.
    EXPECT_DOUBLE_EQ(movieTargetTime(27, 5, 30, 3), 7.0);
    EXPECT_DOUBLE_EQ(movieTargetTime(8, 0, 30, 0), 8); // no loop length
}

TEST(SoundtrackTiming, SeeksWrapOrStopBeforeTheEnd)
{
    const auto fifteen = media::makeMovieTime(15 * 600, 600);
    EXPECT_DOUBLE_EQ(seekTime(40, fifteen, true).seconds(), 10);
    // Without looping, 40 s lies past the end, so the seek lands one 1/600 s tick short of it:
    // 8999 / 600, about 14.998 s.
    EXPECT_EQ(seekTime(40, fifteen, false), media::QTMakeTimeWithTimeInterval((15.0 * 600 - 1) / 600));
    EXPECT_DOUBLE_EQ(seekTime(4, fifteen, false).seconds(), 4);
    EXPECT_EQ(seekTime(4, media::makeMovieTime(0, 0), false), media::zeroMovieTime());
    EXPECT_DOUBLE_EQ(localTime(40, 15, true), 10);
    EXPECT_DOUBLE_EQ(localTime(40, 15, false), 40);
}

TEST(SoundtrackTiming, ClosingFadeIsClampedPastTheEnd)
{
    // The fade covers the last 2 s before 60: (60 - 59) / 2 = 0.5. At 75 the same formula gives
    // -7.5, which must come out as 0.
    const std::pair<double, double> cases[] = { { 50, 1 }, { 58, 1 }, { 59, 0.5 }, { 60, 0 }, { 75, 0 } };
    for (auto [t, expected] : cases)
        EXPECT_DOUBLE_EQ(closingFactor(60, t, 2), expected) << t;
    EXPECT_EQ(closingFactor(60, 59.5, 0), 1.0); // no fade
    EXPECT_EQ(movieVolume(1.0f, closingFactor(60, 90, 2), 1.0), 0.0f); // never a negative gain
}

TEST(SoundtrackTiming, DuckingByHigherPrioritiesOnly)
{
    // Zero-length ramps keep each envelope flat from 0 to 100, so the factors below come from 0.5
    // and 0.25 alone.
    const auto half = TRVolumeEnvelope::ducking(0, 100, 0, 0, 0.5f);
    const auto quarter = TRVolumeEnvelope::ducking(0, 100, 0, 0, 0.25f);
    const DuckingSource two[] = { { 1, 10, { half } }, { 2, 10, { half } } };
    EXPECT_DOUBLE_EQ(duckingFactor(0, two), 0.25); // two more important movies multiply
    EXPECT_DOUBLE_EQ(duckingFactor(1, two), 0.5); // equal priority never ducks
    EXPECT_DOUBLE_EQ(duckingFactor(2, two), 1.0);
    const DuckingSource one[] = { { 1, 10, { half, quarter } } };
    EXPECT_DOUBLE_EQ(duckingFactor(0, one), 0.25); // envelopes of one movie: the lower
    EXPECT_FLOAT_EQ(movieVolume(0.5f, 1, 1), 0.5f);
    EXPECT_FLOAT_EQ(movieVolume(0.5f, 1, 0.5), 0.25f);
    EXPECT_EQ(movieVolume(3.0f, 1, 1), 1.0f);
    EXPECT_EQ(movieVolume(-1.0f, 1, 1), 0.0f);
    EXPECT_EQ(trackVolume(nullptr, 3), 1.0f);
    const auto fade = TRVolumeEnvelope::fading(0, 2, 8, 10, 1);
    EXPECT_FLOAT_EQ(trackVolume(&fade, 1), 0.5f);
}
