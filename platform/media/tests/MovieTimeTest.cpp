// The text form of movie times.

#include "media/MovieTime.hpp"

#include <gtest/gtest.h>

#include <climits>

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
