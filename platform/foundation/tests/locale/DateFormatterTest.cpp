// DateFormatter: fixed patterns both ways in UTC, a named zone and a fixed
// offset, the HTTP date form, date styles, and strict parsing.

#include "fnd/CalendarDate.hpp"
#include "fnd/DateFormatter.hpp"

#include <gtest/gtest.h>

using namespace fnd;

namespace {

// Checks conversion between instants and text in both directions. The helper builds a fresh
// formatter with a pinned POSIX English locale, one pattern and one zone, so day and month names
// do not depend on the machine. Most tests go through it; the one for styles sets up its own,
// because it must start with no pattern. Instants count seconds from 2001-01-01 00:00:00 UTC,
// which is therefore Date(0).
Ref<DateFormatter> dateTestFormatter(const char* pattern, const char* zone)
{
    Ref<DateFormatter> f = DateFormatter::create();
    f->setLocale(Locale::create("en_US_POSIX"));
    f->setDateFormat(pattern);
    EXPECT_TRUE(f->setTimeZone(zone));
    return f;
}

// 2001-07-01 00:00:00 UTC.
constexpr Date kDateTestSummer(15638400.0);

} // namespace

TEST(DateFormatter, FixedPatternBothWays)
{
    // The summer instant is 181 days of 86400 seconds after Date(0). Paris is one hour ahead of
    // UTC in January but two in July, so the offset must be looked up per date.
    const struct {
        const char* zone;
        Date date;
        const char* text;
    } cases[] = {
        { "UTC", Date(0), "2001-01-01 00:00:00" },
        { "UTC", kDateTestSummer, "2001-07-01 00:00:00" },
        { "Europe/Paris", Date(0), "2001-01-01 01:00:00" },
        { "Europe/Paris", kDateTestSummer, "2001-07-01 02:00:00" }, // summer time
        { "America/New_York", Date(0), "2000-12-31 19:00:00" },
        { "GMT+05:30", Date(0), "2001-01-01 05:30:00" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.text);
        Ref<DateFormatter> f = dateTestFormatter("yyyy-MM-dd HH:mm:ss", c.zone);
        EXPECT_EQ(f->stringFromDate(c.date), c.text);
        std::optional<Date> back = f->dateFromString(c.text);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->timeIntervalSinceReferenceDate(), c.date.timeIntervalSinceReferenceDate());
    }
    // The formatter agrees with the calendar-date fields of the same zone.
    Ref<DateFormatter> ymd = dateTestFormatter("yyyy-MM-dd", "UTC");
    // Replaces the helper's UTC. 3600 seconds is 01:00 UTC on 1 January, which is 22:00 the day
    // before at three hours west, so both sides must give 2000-12-31.
    ASSERT_TRUE(ymd->setTimeZoneSecondsFromGMT(-3 * 3600));
    CalendarDate calendar(Date(3600), -3 * 3600);
    EXPECT_EQ(ymd->stringFromDate(Date(3600)), calendar.descriptionWithCalendarFormat("%Y-%m-%d"));
}

TEST(DateFormatter, HttpDateForm)
{
    Ref<DateFormatter> f = dateTestFormatter("EEE, dd MMM yyyy HH:mm:ss zzz", "GMT");
    EXPECT_EQ(f->stringFromDate(Date(0)), "Mon, 01 Jan 2001 00:00:00 GMT");
    EXPECT_EQ(f->stringFromDate(kDateTestSummer), "Sun, 01 Jul 2001 00:00:00 GMT");
    std::optional<Date> back = f->dateFromString("Sun, 01 Jul 2001 00:00:00 GMT");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, kDateTestSummer);
}

TEST(DateFormatter, MismatchedTextGivesNothing)
{
    Ref<DateFormatter> f = dateTestFormatter("yyyy-MM-dd HH:mm:ss", "UTC");
    // Parsing must neither skip missing fields, ignore trailing text nor roll 30 February over
    // into March.
    const char* texts[] = {
        "", "garbage", "2001-01-01", "2001-13-01 00:00:00", "2001-02-30 00:00:00", "2001-01-01 24:00:00",
        "2001-01-01 00:00:00 and more", "2001/01/01 00:00:00",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(f->dateFromString(text));
    }
    EXPECT_FALSE(f->setTimeZone("Mars/Olympus_Mons"));
    EXPECT_FALSE(f->setTimeZone(""));
    EXPECT_FALSE(f->setTimeZoneSecondsFromGMT(19 * 3600));
    EXPECT_EQ(f->timeZoneName(), "UTC"); // unchanged by the refusals
}

TEST(DateFormatter, StylesAndNothingToFormatWith)
{
    Ref<DateFormatter> f = DateFormatter::create();
    f->setLocale(Locale::create("en_US"));
    ASSERT_TRUE(f->setTimeZone("UTC"));
    EXPECT_EQ(f->stringFromDate(Date(0)), ""); // no pattern, no styles
    f->setDateStyle(DateFormatterStyle::Medium);
    EXPECT_EQ(f->stringFromDate(Date(0)), "Jan 1, 2001");
    // Reading the format back gives the pattern that the style and locale produced.
    EXPECT_EQ(f->dateFormat(), "MMM d, y");
    std::optional<Date> back = f->dateFromString("Jan 1, 2001");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, Date(0));
    f->setDateStyle(DateFormatterStyle::Short);
    EXPECT_EQ(f->stringFromDate(Date(0)), "1/1/01");
    // An explicit pattern replaces the style, which falls back to None.
    f->setDateFormat("yyyy");
    EXPECT_EQ(f->dateStyle(), DateFormatterStyle::None);
    EXPECT_EQ(f->stringFromDate(Date(0)), "2001");
}
