// Date's text form and conversions, and the manual clock behind Date::now().

#include "fnd/Clock.hpp"
#include "fnd/Date.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Date, DescriptionForm)
{
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        { 0.0, "2001-01-01 00:00:00 +0000" },
        { 0.999, "2001-01-01 00:00:00 +0000" },     // seconds are cut, not rounded
        { -0.5, "2000-12-31 23:59:59 +0000" },      // before the reference date rounds down
        { -978307200.0, "1970-01-01 00:00:00 +0000" },
        { 86400.0 * 59, "2001-03-01 00:00:00 +0000" },
        { 63113904000.0, "4001-01-01 00:00:00 +0000" }, // the distant future
        { -63114076800.0, "0000-12-30 00:00:00 +0000" }, // the distant past, proleptic Gregorian
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(fnd::Date(c.seconds).description(), c.text);
    }
    EXPECT_EQ(fnd::Date(1e300).description(), fnd::Date::distantFuture().description());
}

TEST(Date, SystemClockIsNearTheWallClock)
{
    ASSERT_FALSE(fnd::isClockManual());
    double since1970 = fnd::Date::now().timeIntervalSince1970();
    EXPECT_NEAR(since1970, static_cast<double>(::time(nullptr)), 2.0);
    EXPECT_NEAR(fnd::Date::dateWithTimeIntervalSinceNow(10).timeIntervalSinceNow(), 10.0, 1.0);
}

TEST(Date, ManualClockDrivesNowUntilDestroyed)
{
    {
        fnd::ManualClock clock(fnd::Date(1000.0));
        EXPECT_TRUE(fnd::isClockManual());
        EXPECT_EQ(fnd::Date::now(), fnd::Date(1000.0));
        clock.advance(2.5);
        EXPECT_EQ(fnd::Date::now(), fnd::Date(1002.5));
        clock.setNow(fnd::Date(-5.0));
        EXPECT_EQ(fnd::Date::now().timeIntervalSinceReferenceDate(), -5.0);
    }
    EXPECT_FALSE(fnd::isClockManual());
    EXPECT_GT(fnd::Date::now().timeIntervalSinceReferenceDate(), 7e8); // back on the wall clock
}

} // namespace
