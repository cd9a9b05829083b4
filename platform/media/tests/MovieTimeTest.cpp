// The text form of movie times.

#include "media/MovieTime.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

// Checks the conversions of a movie time, a count of units and a scale of units per second, to
// text, to and from seconds, and to another scale. Tables of inputs and exact results cover
// ordinary values, and further cases cover the limits. Fractions of a unit are dropped toward
// zero, and input that cannot form a time gives an indefinite time, with an error where the call
// takes one.
TEST(MovieTime, TextForm)
{
    struct Case {
        media::MovieTime time;
        const char* text;
    };
    const Case cases[] = {
        { media::makeMovieTime(0, 600), "0:00:00:00.0/600" },
        { media::makeMovieTime(1, 600), "0:00:00:00.1/600" },
        { media::makeMovieTime(39150, 600), "0:00:01:05.150/600" },
        { media::makeMovieTime(-39150, 600), "-0:00:01:05.150/600" },
        { media::makeMovieTime(int64_t(90061) * 1000 + 5, 1000), "1:01:01:01.5/1000" },
        { media::makeMovieTime(INT64_MIN, 1), "-106751991167300:15:30:08.0/1" },
        { media::makeMovieTime(5, 0), "0:00:00:00.0/0" },
        { media::makeMovieTime(5, 600, media::kMovieTimeIsIndefinite), "INDEFINITE" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(media::movieTimeDescription(c.time).utf8(), c.text) << c.text;
}

TEST(MovieTime, FromSecondsTruncatesTowardZero)
{
    struct Case {
        double seconds;
        int32_t scale;
        int64_t value;
    };
    // The product of seconds and scale is cut, not rounded: -1.5 gives -1 and 0.96 of a unit gives
    // 0. The 24.99 case is the exception to keep, where the product misses 14994 only by the error
    // of double arithmetic and a plain cast would give 14993.
    const Case cases[] = {
        { 0.5, 600, 300 },
        { -1.5, 1, -1 },
        { 1.5, 1, 1 },
        { 24.99, 600, 14994 }, // 14993.999999999998 in doubles: a whole unit
        { 0.0016, 600, 0 }, // 0.96 of a unit
        { 1e9, 1000000, 1000000000000000 },
        { 10.0, 44100, 441000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const media::MovieTime time = media::movieTimeWithSeconds(c.seconds, c.scale);
        EXPECT_EQ(time.timeValue, c.value);
        EXPECT_EQ(time.timeScale, c.scale);
        EXPECT_FALSE(time.isIndefinite());
    }
    // This form takes no scale and counts in millionths of a second, so 1.5 becomes 1500000.
    EXPECT_EQ(media::QTMakeTimeWithTimeInterval(1.5), media::makeMovieTime(1500000, 1000000));
    EXPECT_EQ(media::QTMakeTimeWithTimeInterval(1e9).timeValue, 1000000000000000);
    EXPECT_DOUBLE_EQ(media::makeMovieTime(39150, 600).seconds(), 65.25);
    // Starts at -1 so that 65.25 can only have come from the call: 39150 / 600.
    double seconds = -1;
    EXPECT_TRUE(media::QTGetTimeInterval(media::makeMovieTime(39150, 600), &seconds));
    EXPECT_DOUBLE_EQ(seconds, 65.25);
    EXPECT_FALSE(media::QTGetTimeInterval(media::makeMovieTime(1, 0), &seconds));
    EXPECT_EQ(media::zeroMovieTime(), media::makeMovieTime(0, 1));
}

TEST(MovieTime, BadScalesAndSecondsGiveTheBadTimeError)
{
    // Zero and negative scales are refused alike, even though one second is a good value.
    for (int32_t scale : { 0, -600 }) {
        fnd::Ref<fnd::Error> error;
        const media::MovieTime time = media::movieTimeWithSeconds(1.0, scale, &error);
        EXPECT_TRUE(time.isIndefinite());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain().utf8(), media::kMovieErrorDomain);
        EXPECT_EQ(error->code(), media::kMovieErrorBadTime);
    }
    // 1e300 is finite, but times 600 it lies far beyond the 64-bit range of about 9.2e18. The cast
    // on INFINITY, which is a float, gives the list a single element type.
    for (double seconds : { std::nan(""), double(INFINITY), 1e300 }) {
        fnd::Ref<fnd::Error> error;
        EXPECT_TRUE(media::movieTimeWithSeconds(seconds, 600, &error).isIndefinite());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), media::kMovieErrorBadTime);
    }
}

TEST(MovieTime, RescaleTruncates)
{
    // 449 * 4 / 600 is 2.99 and becomes 2. The negative time becomes -2, where rounding down would
    // give -3.
    EXPECT_EQ(media::movieTimeRescaled(media::makeMovieTime(449, 600), 4), media::makeMovieTime(2, 4));
    EXPECT_EQ(media::movieTimeRescaled(media::makeMovieTime(-449, 600), 4), media::makeMovieTime(-2, 4));
    EXPECT_TRUE(media::movieTimeRescaled(media::makeMovieTime(1, 0), 600).isIndefinite());
}
